#include "users/user.hpp"

namespace mervane::users {

std::vector<CertificatePtr>& User::getCertificates() {
    if (!certificates_) {
        auto loader = std::move(certificatesLoader_);
        certificatesLoader_ = nullptr;
        certificates_ = loader ? loader() : std::vector<CertificatePtr>{};
    }
    return *certificates_;
}

std::vector<ConfigurationPtr>& User::getConfigurations() {
    if (!configuration_) configuration_.emplace();
    return *configuration_;
}

std::vector<UserKeyPairPtr>& User::getKeyPairs() {
    if (!keyPairs_) {
        auto loader = std::move(keyPairsLoader_);
        keyPairsLoader_ = nullptr;
        keyPairs_ = loader ? loader() : std::vector<UserKeyPairPtr>{};
    }
    return *keyPairs_;
}

// Credentials and salt stay out of every text form.
std::string User::toString() const {
    return "User(userName=" + userName_.value_or("null") +
           ", role=" + (role_ ? std::string(name(*role_)) : std::string("null")) + ", " + AbstractEntity::toString() +
           ")";
}

std::optional<std::string> UserKeyPair::getUserId() const {
    if (auto owner = user_.lock()) {
        if (auto id = owner->getEntityId()) return id;
    }
    return userId_;
}

std::string UserKeyPair::toString() const {
    return "UserKeyPair(publicKey=" + publicKey_.value_or("null") + ", " + AbstractEntity::toString() + ")";
}

}  // namespace mervane::users

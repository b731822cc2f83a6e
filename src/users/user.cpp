/*
 * Creates a user's lists on first access and defines text forms and equality by identifier.
 * Certificates and key pairs come from a loader that the first getter call runs; settings rows
 * have no loader and start empty.
 */
#include "users/user.hpp"

namespace mervane::users {

std::vector<CertificatePtr>& User::getCertificates() {
    if (!certificates_) {
        // The loader leaves the member before it runs, so an access from inside the load cannot
        // start it again.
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
           ", role=" + (role_ ? std::string(name(*role_)) : std::string("null")) + ", " +
           AbstractEntity::toString() + ")";
}

namespace {
template <class T>
bool sameRow(const T& self, const db::AbstractEntity* other) {
    if (other == &self) return true;
    // Null or an unrelated type casts to null and is unequal; a User and a MervaneUser with one id
    // are equal.
    auto* typed = dynamic_cast<const T*>(other);
    return typed != nullptr && self.getEntityId() == typed->getEntityId();
}
}  // namespace

bool User::equals(const db::AbstractEntity* other) const { return sameRow(*this, other); }
bool UserKeyPair::equals(const db::AbstractEntity* other) const { return sameRow(*this, other); }

std::optional<std::string> UserKeyPair::getUserId() const {
    if (auto owner = user_.lock()) {
        // The live owner may have received its id after setUser copied it, so it is asked first.
        if (auto id = owner->getEntityId()) return id;
    }
    return userId_;
}

std::string UserKeyPair::toString() const {
    return "UserKeyPair(publicKey=" + publicKey_.value_or("null") + ", " + AbstractEntity::toString() + ")";
}

}  // namespace mervane::users

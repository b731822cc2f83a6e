#pragma once

// The stored users (table r_user, single-table inheritance by DTYPE: "User" and the subclass
// "MervaneUser"), their key pairs (r_key_store) and the small list form UserData.
//
// The three lists never come back absent: a list that was neither loaded nor set is created
// empty on first access, so callers may add to it at once. The settings rows are loaded with
// the user; certificates and key pairs on first access.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "configuration/configuration.hpp"
#include "db/abstract_entity.hpp"
#include "users/user_role.hpp"

namespace mervane::users {

class UserKeyPair;
using UserKeyPairPtr = std::shared_ptr<UserKeyPair>;
using certificates::entity::CertificatePtr;
using configuration::Configuration;
using configuration::ConfigurationPtr;

// The owner of a certificate store (certificates::entity::CertificateOwner) and of settings rows.
class User : public db::AbstractEntity,
             public configuration::ConfigurationHolder,
             public certificates::entity::CertificateOwner {
public:
    static constexpr const char* kDiscriminator = "User";

    User() = default;
    ~User() override = default;

    const std::optional<std::string>& getUserName() const { return userName_; }
    void setUserName(std::optional<std::string> v) { userName_ = std::move(v); }
    // The credential check value (password proof, or the default user's sealed password).
    const std::optional<std::string>& getUserPassword() const { return userCredentials_; }
    void setUserPassword(std::optional<std::string> v) { userCredentials_ = std::move(v); }
    const std::optional<std::string>& getSalt() const { return salt_; }
    void setSalt(std::optional<std::string> v) { salt_ = std::move(v); }
    const std::optional<UserRole>& getRole() const { return role_; }
    void setRole(std::optional<UserRole> v) { role_ = v; }
    const std::optional<std::string>& getOrganisation() const { return organisation_; }
    void setOrganisation(std::optional<std::string> v) { organisation_ = std::move(v); }

    std::optional<std::string> getEntityId() const override { return db::AbstractEntity::getEntityId(); }
    std::vector<CertificatePtr>& getCertificates() override;
    void setCertificates(std::vector<CertificatePtr> v) {
        certificates_ = std::move(v);
        certificatesLoader_ = nullptr;
    }
    std::vector<ConfigurationPtr>& getConfigurations() override;
    void setConfigurations(std::vector<ConfigurationPtr> v) { configuration_ = std::move(v); }
    std::vector<UserKeyPairPtr>& getKeyPairs();

    // For the persistence layer.
    bool certificatesLoaded() const { return certificates_.has_value(); }
    bool configurationsSet() const { return configuration_.has_value(); }
    bool keyPairsLoaded() const { return keyPairs_.has_value(); }
    void setCertificatesLoader(std::function<std::vector<CertificatePtr>()> loader) {
        certificatesLoader_ = std::move(loader);
    }
    void setKeyPairsLoader(std::function<std::vector<UserKeyPairPtr>()> loader) {
        keyPairsLoader_ = std::move(loader);
    }
    void setLoadedKeyPairs(std::vector<UserKeyPairPtr> v) {
        keyPairs_ = std::move(v);
        keyPairsLoader_ = nullptr;
    }

    std::string toString() const override;
    // Equal exactly when the identifiers are equal (two loaded copies of one row are equal).
    bool equals(const db::AbstractEntity* other) const override;

private:
    std::optional<std::string> userName_;
    std::optional<std::string> userCredentials_;
    std::optional<std::string> salt_;
    std::optional<UserRole> role_;
    std::optional<std::string> organisation_;
    std::optional<std::vector<CertificatePtr>> certificates_;
    std::optional<std::vector<ConfigurationPtr>> configuration_;
    std::optional<std::vector<UserKeyPairPtr>> keyPairs_;
    std::function<std::vector<CertificatePtr>()> certificatesLoader_;
    std::function<std::vector<UserKeyPairPtr>()> keyPairsLoader_;
};

using UserPtr = std::shared_ptr<User>;

// The class of every user the system creates; adds the failed-login counter.
class MervaneUser : public User {
public:
    static constexpr const char* kDiscriminator = "MervaneUser";

    // Absent on a new user; counts as 0.
    const std::optional<std::int32_t>& getNumberOfFailedLoginAttempts() const {
        return numberOfFailedLoginAttempts_;
    }
    void setNumberOfFailedLoginAttempts(std::optional<std::int32_t> v) { numberOfFailedLoginAttempts_ = v; }

private:
    std::optional<std::int32_t> numberOfFailedLoginAttempts_;
};

using MervaneUserPtr = std::shared_ptr<MervaneUser>;

// A private and a public key of a user. The pair refers to its owner without owning it (the
// owner's list owns the pair).
class UserKeyPair : public db::AbstractEntity {
public:
    UserKeyPair() = default;
    UserKeyPair(std::string publicKey, std::string privateKey, const UserPtr& user)
        : publicKey_(std::move(publicKey)), privateKey_(std::move(privateKey)) {
        setUser(user);
    }
    UserKeyPair(std::string publicKey, std::string privateKey, const UserPtr& user,
                CertificatePtr certificate)
        : UserKeyPair(std::move(publicKey), std::move(privateKey), user) {
        certificate_ = std::move(certificate);
    }

    // Raw public-key bits as hexadecimal text.
    const std::optional<std::string>& getPublicKey() const { return publicKey_; }
    // PKCS#8 private key sealed under the owner's container key, Base64.
    const std::optional<std::string>& getPrivateKey() const { return privateKey_; }
    const CertificatePtr& getCertificate() const { return certificate_; }
    void setCertificate(CertificatePtr v) { certificate_ = std::move(v); }
    UserPtr getUser() const { return user_.lock(); }
    // Identifier of the owner as stored (also when the owner object is no longer loaded).
    std::optional<std::string> getUserId() const;

    // For the persistence layer.
    void setStoredKeys(std::optional<std::string> publicKey, std::optional<std::string> privateKey) {
        publicKey_ = std::move(publicKey);
        privateKey_ = std::move(privateKey);
    }
    void setUser(const UserPtr& user) {
        user_ = user;
        userId_ = user ? user->getEntityId() : std::nullopt;
    }
    void setStoredUserId(std::optional<std::string> id) { userId_ = std::move(id); }

    std::string toString() const override;
    bool equals(const db::AbstractEntity* other) const override;

private:
    std::optional<std::string> publicKey_;
    std::optional<std::string> privateKey_;
    CertificatePtr certificate_;
    std::weak_ptr<User> user_;
    std::optional<std::string> userId_;
};

// The user list entry of the REST interface.
struct UserData {
    std::optional<std::string> id;
    std::optional<std::string> userName;

    static UserData from(const User& user) { return UserData{user.getEntityId(), user.getUserName()}; }
};

}  // namespace mervane::users

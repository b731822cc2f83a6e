#pragma once

// Table access for users. Every operation runs in the caller's transaction, or in a new one
// when none is active. Name lookups ignore letter case.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/abstract_repository.hpp"
#include "users/user_mappings.hpp"

namespace mervane::users {

class UserRepository : public db::AbstractRepository<User> {
public:
    explicit UserRepository(db::TransactionManager& transactions);

    // Stores a new user with its settings rows, key pairs and new certificates; reloads it.
    Ptr create(const Ptr& user) override;
    // Writes the user's state (also its settings rows); returns the managed copy.
    Ptr update(const Ptr& user) override;
    // Deletes the user with its settings rows, key pairs and certificate links (not the
    // certificate rows). False when there is no such user.
    bool deleteUserById(const std::string& id);

    std::optional<UserPtr> findUserById(const std::string& id);
    // "Select u from User u where upper(u.userName)=upper(:userName)": the first row.
    std::optional<UserPtr> findUserByName(const std::string& userName);
    // Users with a settings row DELETE_EXPIRED_CERTS whose value is exactly "true".
    std::vector<UserPtr> findUsersWithDeleteExpiredCertsTrue();
    std::vector<UserPtr> findAllUsers();
    // "Select kp from UserKeyPair kp JOIN kp.certificate c WHERE c =:certificate".
    // The transaction's pending changes are written first, so that the query sees them; a check
    // that changes nothing passes `Pending::Unwritten`: writing them compares every loaded entity,
    // and a check of every certificate of a store would pay that once for each.
    enum class Pending { Written, Unwritten };
    std::vector<UserKeyPairPtr> findUserKeyPairByCertificate(const CertificatePtr& certificate,
                                                             Pending pending = Pending::Written);
    // findUserKeyPairByCertificate(c, Pending::Unwritten) for every certificate of the user at
    // once: certificate id -> its key pairs in that order; a certificate without any is absent.
    // For a check that looks up the key pair of every certificate of a store.
    std::unordered_map<std::string, std::vector<UserKeyPairPtr>> findUserKeyPairsOfCertificatesOf(
        const std::string& userId);

protected:
    const db::EntityMeta& metaOf(const User& user) const override;
};

}  // namespace mervane::users

#pragma once

// Table mappings of the users feature: r_user (User and MervaneUser by DTYPE), r_key_store
// (UserKeyPair, owned by the user through its R_USER column) and r_configuration. The two
// join-table lists of a user, settings (r_user_configurations: stored, updated and deleted
// with the user) and certificates (r_user_certificates: new certificates are stored with the
// user, a certificate taken out of the list is only unlinked), are written by
// user_collections when the transaction commits, or earlier through flush().

#include <memory>

#include "db/entity_manager.hpp"
#include "users/user.hpp"

namespace mervane::db {
template <>
const EntityMeta& entityMeta<users::User>();
template <>
const EntityMeta& entityMeta<users::MervaneUser>();
template <>
const EntityMeta& entityMeta<users::UserKeyPair>();
}  // namespace mervane::db

namespace mervane::users {

namespace user_collections {

// Writes the join-table lists of every user loaded or stored in the manager's transaction.
void flush(db::EntityManager& em);
// Starts tracking a user just stored by this manager (its lists are written by flush()).
void trackNew(db::EntityManager& em, const UserPtr& user);

}  // namespace user_collections

// Lets the certificate rows read through `transactions` name their owner (a User of this store).
void bindCertificateOwners(db::TransactionManager& transactions);

}  // namespace mervane::users

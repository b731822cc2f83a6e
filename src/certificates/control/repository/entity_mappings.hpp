#pragma once

// Table mappings of the certificate model: r_certificate (Certificate, single-table with the
// stored subclass MervaneCertificate, discriminator DTYPE), manifest_data, permission and
// enhanced_permission. Stored forms: type, state and testing type by constant name, the PKI
// state by its value text, key usage and certificate data in the entity's byte forms, text
// lists with TextListCodec, timestamps as milliseconds, booleans as 0/1.

#include <functional>
#include <optional>
#include <string>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "db/entity_manager.hpp"

namespace mervane::db {
template <>
const EntityMeta& entityMeta<certificates::entity::Certificate>();
template <>
const EntityMeta& entityMeta<certificates::entity::MervaneCertificate>();
template <>
const EntityMeta& entityMeta<certificates::entity::ManifestDataEntity>();
template <>
const EntityMeta& entityMeta<certificates::entity::PermissionEntity>();
template <>
const EntityMeta& entityMeta<certificates::entity::EnhanceRightsPermissionEntity>();
}  // namespace mervane::db

namespace mervane::certificates::control::repository {

// How certificate rows reach their owner (f_user_id). The users feature installs this at
// start-up, since the user class lives there: `idOf` gives a user's entity id, `find` the
// managed user of an id (through the manager, so that one row stays one object).
struct UserBinding {
    std::function<std::optional<std::string>(const entity::UserPtr&)> idOf;
    std::function<entity::UserPtr(db::EntityManager&, const std::string&)> find;
};
void setUserBinding(UserBinding binding);
// The stored id of a user, absent for no user. Throws db::IllegalArgumentException for a user
// when no binding is installed.
std::optional<std::string> userIdOf(const entity::UserPtr& user);

// Run after each certificate row is loaded (after its transient fields are rebuilt); other
// features attach their own lazy lists here (root replacement packages).
void addCertificateLoadHook(std::function<void(db::EntityManager&, entity::Certificate&)> hook);

}  // namespace mervane::certificates::control::repository

#pragma once

// Table mappings of the certificate model: r_certificate (Certificate, single-table with the
// stored subclass MervaneCertificate, discriminator DTYPE), manifest_data, permission and
// enhanced_permission. Stored forms: type, state and testing type by constant name, the PKI
// state by its value text, key usage and certificate data in the entity's byte forms, text
// lists with text_list, timestamps as milliseconds, booleans as 0/1.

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

namespace mervane::certificates::repository {

// How a loaded certificate row reaches its owner (f_user_id): `find` gives the managed owner of
// an id (through the manager, so that one row stays one object). The users feature, which
// implements the owners, binds it on the transaction manager (TransactionManager::bind); without
// it a loaded row keeps only the id.
struct UserBinding {
    std::function<entity::UserPtr(db::EntityManager&, const std::string&)> find;
};
// The stored id of a user, absent for no user.
inline std::optional<std::string> userIdOf(const entity::UserPtr& user) {
    return user ? user->getEntityId() : std::nullopt;
}

// Run after each certificate row is loaded (after its transient fields are rebuilt), when bound
// on the transaction manager; other features attach their own lazy lists here (root replacement
// packages).
struct CertificateLoadHook {
    std::function<void(db::EntityManager&, entity::Certificate&)> run;
};

}  // namespace mervane::certificates::repository

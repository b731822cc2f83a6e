#pragma once

// The bound values and the row list that the certificate queries of this folder share: an absent
// text binds NULL (so that it never matches in an equality), a user binds its entity id.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::repository::query_values {

inline db::Value text(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(); }
inline db::Value text(std::string_view v) { return db::Value(std::string(v)); }
inline db::Value user(const entity::UserPtr& u) { return text(userIdOf(u)); }
inline db::Value typeName(entity::CertificateType t) { return text(entity::name(t)); }
inline db::Value issued() { return text(name(entity::CertificateState::ISSUED)); }

inline const db::EntityMeta& certificates() { return db::entityMeta<entity::Certificate>(); }
inline const db::EntityMeta& stored() { return db::entityMeta<entity::MervaneCertificate>(); }

inline std::string marks(std::vector<db::Value>& params, const std::vector<std::string>& values) {
    return db::bindList(params, values);
}

// The certificates a query over R_CERTIFICATE finds, in its order.
inline std::vector<entity::CertificatePtr> list(db::EntityManager& em, const db::QuerySpec& spec) {
    return db::typedRows<entity::Certificate>(em.query(certificates(), spec));
}

}  // namespace mervane::certificates::repository::query_values

#pragma once

// Small helpers of the search feature (not part of its interface): the emptiness tests the
// selection and permission rules are written in (their trims, case folds and splits are
// common/control/ascii.hpp), and the attribute-map entries every lookup builds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::control::search::text {

// Absent or "".
bool isEmpty(const std::optional<std::string>& text);
// Absent, or white space only.
bool isBlank(const std::optional<std::string>& text);

}  // namespace mervane::certificates::control::search::text

namespace mervane::certificates::control::search::detail {

// A literal text entry; an absent value is compared with NULL and matches no row.
void putText(db::AttributeMap& map, const std::string& attribute, const std::optional<std::string>& value);
void putType(db::AttributeMap& map, entity::CertificateType type);
void putState(db::AttributeMap& map, entity::CertificateState state);
void putUser(db::AttributeMap& map, const entity::UserPtr& user);
// The entity's id, or NULL.
db::Value idOf(const db::AbstractEntity* entity);

}  // namespace mervane::certificates::control::search::detail

#pragma once

// Small text helpers of the search feature (not part of its interface): the trims, case folds
// and list splits that the selection and permission rules are written in, and the attribute-map
// entries every lookup builds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::control::search::text {

// Without the characters up to the blank (controls included) at both ends.
std::string trim(std::string_view text);
// English case folding of the ASCII letters.
std::string lower(std::string text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Absent or "".
bool isEmpty(const std::optional<std::string>& text);
// Absent, or white space only.
bool isBlank(const std::optional<std::string>& text);
// The pieces between the separators; trailing empty pieces are dropped, leading and inner ones
// stay; a text without separator is one piece (the empty text too).
std::vector<std::string> split(std::string_view text, std::string_view separator);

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

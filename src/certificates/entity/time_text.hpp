#pragma once

// The two text forms in which the model shows a date-time: the stored time-stamp form
// ("2024-03-05 14:03:07.0") and the in-memory date form ("Tue Mar 05 14:03:07 CET 2024"), both
// in local time.

#include <optional>
#include <string>

#include "db/database.hpp"

namespace mervane::certificates::entity::time_text {

std::string timestampText(db::Timestamp time);
std::string dateText(db::Timestamp time);
// ISO form used in JSON: "2024-03-05T13:03:07.000Z" (UTC).
std::string isoText(db::Timestamp time);
// Reads the ISO form (fraction optional); absent when the text does not match.
std::optional<db::Timestamp> parseIso(const std::string& text);
// "yyyy-MM-dd" as UTC midnight, and back.
std::optional<db::Timestamp> parseDate(const std::string& text);
std::string dateOnlyText(db::Timestamp time);

}  // namespace mervane::certificates::entity::time_text

#pragma once

// The column filters of the logs table as the browser sends them: "message=match=/TEXT/i" and
// "type=in=(INFO,WARNING)" ("valid=in=(false)"). Only the two base operators of the table-filter
// language are read here; every other parameter passes through without a filter.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mervane::logs {

struct FilterObject {
    bool isMatch = false;
    // A text for a match filter, a list of texts for an in filter.
    std::variant<std::monostate, std::string, std::vector<std::string>> value;

    const std::string* text() const { return std::get_if<std::string>(&value); }
    const std::vector<std::string>* list() const { return std::get_if<std::vector<std::string>>(&value); }
    // The operand as text; a list as "[" items joined by ", " "]".
    std::string valueText() const;
};

using FilterMap = std::map<std::string, FilterObject, std::less<>>;

namespace log_filter {

inline constexpr std::string_view MALFORMED = "Cannot create filters, wrong input params";

// One filter per parameter whose value holds "match" (match) or, failing that, "in" (in).
// A malformed value fails the whole parse with KAVROCertificateException MALFORMED.
FilterMap getFilters(const std::map<std::string, std::string>& parameters);

}  // namespace log_filter

}  // namespace mervane::logs

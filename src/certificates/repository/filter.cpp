#include "certificates/repository/filter.hpp"

#include <chrono>
#include <ctime>

#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::repository {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string removeAll(std::string text, std::string_view part) {
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos))
        text.erase(pos, part.size());
    return text;
}

// A run of decimal digits at `pos`; more than nine digits is refused so that no field overflows.
std::optional<long> number(std::string_view text, std::size_t& pos) {
    const std::string_view digits = common::control::decimal::leadingDigits(text.substr(pos));
    if (digits.size() > 9) return std::nullopt;
    pos += digits.size();
    return common::control::decimal::parseDigits<long>(digits);
}

bool literal(std::string_view text, std::size_t& pos, char expected) {
    if (pos >= text.size() || text[pos] != expected) return false;
    ++pos;
    return true;
}

}  // namespace

std::string Filter::dateValuePattern() {
    const std::string n = "[0-9]{1,9}";
    const std::string date = n + "-" + n + "-" + n + "T" + n + ":" + n + ":" + n + "\\." + n + "Z[^/]*";
    // The pieces between "/" (empty ones at the end dropped): two are both bounds, one or more
    // than two give the first alone.
    const std::string first = "(?:gte=|lte=)?" + date;
    const std::string one = first + "/*";
    const std::string two = "(?:gte=)?" + date + "/(?:lte=)?" + date + "/*";
    const std::string more = first + "/[^/]*/[\\s\\S]*[^/][\\s\\S]*";
    // The value is read by the operators of the language as well: it must be one of its forms too.
    const std::string language = common::control::forms::tableFilterPattern();
    return "^(?=" + language.substr(1) + ")(?:" + one + "|" + two + "|" + more + ")$";
}

void Filter::malformed() { throw common::control::KAVROCertificateException(std::string(MALFORMED)); }

std::vector<std::string> Filter::split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        pieces.emplace_back();
        return pieces;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

std::string Filter::commas(std::string text) {
    for (char& c : text) {
        if (c == ';') c = ',';
    }
    return text;
}

FilterMap Filter::getFilters(const FilterParameters* parameters) const {
    FilterMap filters;
    if (parameters == nullptr) return filters;
    for (const auto& [name, value] : *parameters) determineFilterForEntry(filters, name, value);
    return filters;
}

void Filter::determineFilterForEntry(FilterMap& filters, const std::string& name,
                                     const std::string& value) const {
    dateMatch(filters, name, value);
    if (contains(value, "match")) {
        match(filters, name, value);
    } else if (contains(value, "in")) {
        in(filters, name, value);
    }
}

void Filter::dateMatch(FilterMap& filters, const std::string& name, const std::string& value) const {
    if (name != "validFrom" && name != "validTo") return;
    filters[name] = std::make_shared<FilterObject>(false, getDateFilter(split(value, '/')));
}

void Filter::match(FilterMap& filters, const std::string& name, const std::string& value) const {
    filters[name] = std::make_shared<FilterObject>(true, getValue(value));
}

void Filter::in(FilterMap& filters, const std::string& name, const std::string& value) const {
    filters[name] = std::make_shared<FilterObject>(false, getList(value));
}

std::string Filter::getValue(const std::string& value) {
    const auto pieces = split(value, '/');
    if (pieces.size() < 2) malformed();
    return commas(pieces[1]);
}

TextList Filter::getList(const std::string& value) {
    const auto open = value.find('(');
    if (open == std::string::npos) malformed();
    const auto close = value.find(')', open + 1);
    if (close == std::string::npos) malformed();
    TextList items;
    for (auto& piece : split(std::string_view(value).substr(open + 1, close - open - 1), ',')) {
        items.emplace_back(commas(std::move(piece)));
    }
    return items;
}

DateFilter Filter::getDateFilter(const std::vector<std::string>& pieces) {
    DateFilter range;
    if (pieces.empty()) malformed();
    if (pieces.size() == 2) {
        range.start = getDate(removeAll(pieces[0], "gte="));
        range.end = getDate(removeAll(pieces[1], "lte="));
    } else if (contains(pieces[0], "gte=")) {
        range.start = getDate(removeAll(pieces[0], "gte="));
    } else {
        range.end = getDate(removeAll(pieces[0], "lte="));
    }
    return range;
}

DateTime Filter::getDate(const std::string& text) {
    // Lenient: numbers of any width (up to nine digits) and out-of-range fields that roll over
    // into the next unit; anything after the literal Z is ignored.
    std::size_t pos = 0;
    long fields[7];
    const char separators[7] = {'-', '-', 'T', ':', ':', '.', 'Z'};
    for (int i = 0; i < 7; ++i) {
        auto n = number(text, pos);
        if (!n || !literal(text, pos, separators[i])) malformed();
        fields[i] = *n;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(fields[0] - 1900);
    tm.tm_mon = static_cast<int>(fields[1] - 1);
    tm.tm_mday = static_cast<int>(fields[2]);
    tm.tm_hour = static_cast<int>(fields[3]);
    tm.tm_min = static_cast<int>(fields[4]);
    tm.tm_sec = static_cast<int>(fields[5]);
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime sets it on success; -1 is also a valid time
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) && tm.tm_wday == -1) malformed();
    return DateTime{std::chrono::seconds{seconds}} + std::chrono::milliseconds{fields[6]};
}

}  // namespace mervane::certificates::repository

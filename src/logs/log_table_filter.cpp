/*
 * Turns request parameters into column filters, choosing the operator by searching each value for
 * its word, and renders a filter's operand back as text.
 */
#include "logs/log_table_filter.hpp"

#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::logs {

namespace {

// Must run after a list is split at its commas: "a;b,c" gives the items "a,b" and "c", whereas
// converting first would give three.
std::string commas(std::string text) {
    for (auto& c : text) {
        if (c == ';') c = ',';
    }
    return text;
}

[[noreturn]] void malformed() {
    throw common::control::KAVROCertificateException(std::string(log_filter::MALFORMED));
}

}  // namespace

std::string FilterObject::valueText() const {
    if (const auto* t = text()) return *t;
    if (const auto* items = list()) {
        std::string out = "[";
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i > 0) out += ", ";
            out += (*items)[i];
        }
        return out + "]";
    }
    // Reached only when the filter holds no operand; an empty list gives "[]".
    return "null";
}

FilterMap log_filter::getFilters(const std::map<std::string, std::string>& parameters) {
    FilterMap filters;
    for (const auto& [name, value] : parameters) {
        // "match" is tested first because its text may contain "in", as "match=/login/i" does.
        if (value.find("match") != std::string::npos) {
            const auto pieces = common::control::ascii::splitWholeOrDroppingTrailingEmpty(value, "/");
            if (pieces.size() < 2) malformed();
            filters[name] = FilterObject{true, commas(pieces[1])};
        } else if (value.find("in") != std::string::npos) {
            const auto open = value.find('(');
            if (open == std::string::npos) malformed();
            const auto close = value.find(')', open + 1);
            if (close == std::string::npos) malformed();
            std::vector<std::string> items;
            // For "in=(false)" the brackets are at 3 and 9, so five characters from 4 on are
            // taken.
            for (auto& piece : common::control::ascii::splitWholeOrDroppingTrailingEmpty(
                     std::string_view(value).substr(open + 1, close - open - 1), ",")) {
                items.push_back(commas(std::move(piece)));
            }
            filters[name] = FilterObject{false, std::move(items)};
        }
    }
    return filters;
}

}  // namespace mervane::logs

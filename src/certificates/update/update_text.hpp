#pragma once

// Small text helpers of the update's records and comparisons.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::certificates::update::text {

// "[a, b]": the usual bracketed form of a list in log records.
template <class T, class Text>
std::string listText(const std::vector<T>& items, Text text) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += text(items[i]);
    }
    return out + "]";
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace mervane::certificates::update::text

#pragma once

// The text form of the update's lists in log records.

#include <string>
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

}  // namespace mervane::certificates::update::text

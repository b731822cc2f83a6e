#include "common/control/ascii.hpp"

#include <algorithm>

namespace mervane::common::control::ascii {

namespace {

template <class Removed>
std::string_view trimWhile(std::string_view text, Removed removed) noexcept {
    while (!text.empty() && removed(text.front())) text.remove_prefix(1);
    while (!text.empty() && removed(text.back())) text.remove_suffix(1);
    return text;
}

// Every piece between the separators, in order; the empty text is one empty piece.
std::vector<std::string> pieces(std::string_view text, std::string_view separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator, start);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

void dropTrailingEmpty(std::vector<std::string>& out) {
    while (!out.empty() && out.back().empty()) out.pop_back();
}

}  // namespace

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toLower(c);
    return out;
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toUpper(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return toLower(x) == toLower(y); });
}

bool lessIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(toLower(x)) < static_cast<unsigned char>(toLower(y));
    });
}

std::string_view trimUpToSpace(std::string_view text) noexcept {
    return trimWhile(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

std::string_view trimWhitespace(std::string_view text) noexcept { return trimWhile(text, isWhitespace); }

std::string_view trimBlanksTabsAndLineEnds(std::string_view text) noexcept {
    return trimWhile(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string_view trimBlanksAndTabs(std::string_view text) noexcept {
    return trimWhile(text, [](char c) { return c == ' ' || c == '\t'; });
}

std::vector<std::string> splitKeepingEmpty(std::string_view text, std::string_view separator) {
    return pieces(text, separator);
}

std::vector<std::string> splitSkippingEmpty(std::string_view text, std::string_view separator) {
    std::vector<std::string> out = pieces(text, separator);
    out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& piece) { return piece.empty(); }),
              out.end());
    return out;
}

std::vector<std::string> splitDroppingTrailingEmpty(std::string_view text, std::string_view separator) {
    std::vector<std::string> out = pieces(text, separator);
    dropTrailingEmpty(out);
    return out;
}

std::vector<std::string> splitWholeOrDroppingTrailingEmpty(std::string_view text,
                                                           std::string_view separator) {
    std::vector<std::string> out = pieces(text, separator);
    if (out.size() > 1) dropTrailingEmpty(out);
    return out;
}

std::string withoutEvery(std::string_view text, std::string_view piece) {
    if (piece.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, start)) {
        out.append(text.substr(start, at - start));
        start = at + piece.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace mervane::common::control::ascii

#include "certificates/control/validation/validation_text.hpp"

namespace mervane::certificates::control::validation::text {

std::size_t characterLength(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t width = 1;
        std::size_t add = 1;
        if (b >= 0xF0 && b <= 0xF4) {
            width = 4;
            add = 2;
        } else if (b >= 0xE0) {
            width = 3;
        } else if (b >= 0xC2 && b <= 0xDF) {
            width = 2;
        }
        if (width > 1) {
            bool ok = i + width <= utf8.size();
            for (std::size_t k = 1; ok && k < width; ++k)
                ok = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
            if (!ok) {
                width = 1;
                add = 1;
            }
        }
        units += add;
        i += width;
    }
    return units;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return std::string(text.substr(begin, end - begin));
}

bool isBlank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(", ", start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            break;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 2;
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

std::string removeAll(std::string_view text, std::string_view what) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(what, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        start = at + what.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace mervane::certificates::control::validation::text

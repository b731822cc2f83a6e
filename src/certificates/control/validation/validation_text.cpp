#include "certificates/control/validation/validation_text.hpp"

#include "common/control/ascii.hpp"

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

bool isBlank(const std::optional<std::string>& text) {
    return !text || common::control::ascii::trimUpToSpace(*text).empty();
}

}  // namespace mervane::certificates::control::validation::text

#include "common/control/hex_util.hpp"

#include <algorithm>
#include <cctype>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trim of characters up to and including U+0020 at both ends.
std::string_view trimControl(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string hex::bytesToHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    if (bytes.empty()) return out;
    out.reserve(bytes.size() * 3 - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

Bytes hex::hexStringToByteArray(std::string_view hex) {
    std::string cleaned;
    cleaned.reserve(hex.size());
    for (char c : hex) {
        if (c != '-') cleaned += c;
    }
    if (cleaned.size() % 2 != 0) return {};
    Bytes bytes(cleaned.size() / 2);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const int value = 16 * digitValue(cleaned[2 * k]) + digitValue(cleaned[2 * k + 1]);
        bytes[k] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return bytes;
}

std::string hex::base64ToHex(std::string_view base64) { return bytesToHex(base64::decode(base64)); }

std::string hex::hexToBase64(std::string_view hex) { return base64::encode(hexStringToByteArray(hex)); }

std::string hex::hexStringToSeparatedHexString(std::optional<std::string_view> hex) {
    if (!hex || std::all_of(hex->begin(), hex->end(), isWhitespace)) return {};
    std::string cleaned;
    cleaned.reserve(hex->size());
    for (char c : *hex) {
        if (c == '-' || isWhitespace(c)) continue;
        cleaned += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const bool allDigits = std::all_of(cleaned.begin(), cleaned.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    if (cleaned.empty() || !allDigits || cleaned.size() % 2 != 0) {
        throw KAVROException("The string " + cleaned +
                             " is not a valid hex string and can not be converted.");
    }
    std::string out;
    out.reserve(cleaned.size() / 2 * 3);
    for (std::size_t i = 0; i < cleaned.size(); i += 2) {
        if (i > 0) out += '-';
        out.append(cleaned, i, 2);
    }
    return out;
}

std::optional<std::string> hex::omitLeadingZeros(std::optional<std::string_view> hex) {
    if (!hex) return std::nullopt;
    if (*hex == "00") return std::string(*hex);

    std::vector<std::string_view> groups;
    std::size_t start = 0;
    while (true) {
        const auto dash = hex->find('-', start);
        if (dash == std::string_view::npos) {
            groups.push_back(hex->substr(start));
            break;
        }
        groups.push_back(hex->substr(start, dash - start));
        start = dash + 1;
    }
    while (!groups.empty() && groups.back().empty()) groups.pop_back();

    if (groups.empty() || groups.front() != "00") return std::string(*hex);
    std::size_t first = 1;
    while (first < groups.size() && groups[first] == "00") ++first;

    std::string out;
    for (std::size_t i = first; i < groups.size(); ++i) {
        if (i > first) out += '-';
        out.append(groups[i]);
    }
    return out;
}

bool hex::arrayContainsValue(const std::vector<std::optional<std::string>>& values,
                             std::optional<std::string_view> value) {
    if (!value || std::all_of(value->begin(), value->end(), isWhitespace)) return false;
    const std::string_view wanted = trimControl(*value);
    return std::any_of(values.begin(), values.end(), [&](const std::optional<std::string>& element) {
        return element && equalsIgnoreCase(trimControl(*element), wanted);
    });
}

bool hex::arrayContainsValue(const std::vector<std::string>& values, std::optional<std::string_view> value) {
    if (!value || std::all_of(value->begin(), value->end(), isWhitespace)) return false;
    const std::string_view wanted = trimControl(*value);
    return std::any_of(values.begin(), values.end(), [&](const std::string& element) {
        return equalsIgnoreCase(trimControl(element), wanted);
    });
}

}  // namespace mervane::common::control

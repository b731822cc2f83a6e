#include "common/control/hex.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

namespace {

constexpr char digits[] = "0123456789ABCDEF";
constexpr char lowerDigits[] = "0123456789abcdef";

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

std::string hex::lowerHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += lowerDigits[byte >> 4];
        out += lowerDigits[byte & 0x0F];
    }
    return out;
}

std::string hex::withoutDashes(std::string_view hex) {
    std::string out(hex);
    std::erase(out, '-');
    return out;
}

std::string hex::lowerCaseWithoutDashes(std::string_view hex) {
    std::string out;
    out.reserve(hex.size());
    for (const char c : hex) {
        if (c != '-') out += ascii::toLower(c);
    }
    return out;
}

Bytes hex::hexToBytesUnchecked(std::string_view hex) {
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

Bytes hex::hexToBytesChecked(std::string_view hex) {
    const auto digit = [](char c) {
        const int value = digitValue(c);
        if (value < 0) throw std::invalid_argument("Illegal hexadecimal character " + std::string(1, c));
        return value;
    };
    if (hex.size() % 2 != 0) throw std::invalid_argument("Odd number of characters.");
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    return bytes;
}

std::string hex::base64ToHex(std::string_view base64) { return bytesToHex(base64::decode(base64)); }

std::string hex::hexToBase64(std::string_view hex) { return base64::encode(hexToBytesUnchecked(hex)); }

std::string hex::hexStringToSeparatedHexString(std::optional<std::string_view> hex) {
    if (!hex || std::all_of(hex->begin(), hex->end(), ascii::isWhitespace)) return {};
    std::string cleaned;
    cleaned.reserve(hex->size());
    for (char c : *hex) {
        if (c == '-' || ascii::isWhitespace(c)) continue;
        cleaned += ascii::toUpper(c);
    }
    const bool allDigits = std::all_of(cleaned.begin(), cleaned.end(), isHexDigit);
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

    const std::vector<std::string> groups = ascii::splitDroppingTrailingEmpty(*hex, "-");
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
    if (!value || std::all_of(value->begin(), value->end(), ascii::isWhitespace)) return false;
    const std::string_view wanted = ascii::trimUpToSpace(*value);
    return std::any_of(values.begin(), values.end(), [&](const std::optional<std::string>& element) {
        return element && ascii::equalsIgnoringCase(ascii::trimUpToSpace(*element), wanted);
    });
}

bool hex::arrayContainsValue(const std::vector<std::string>& values, std::optional<std::string_view> value) {
    if (!value || std::all_of(value->begin(), value->end(), ascii::isWhitespace)) return false;
    const std::string_view wanted = ascii::trimUpToSpace(*value);
    return std::any_of(values.begin(), values.end(), [&](const std::string& element) {
        return ascii::equalsIgnoringCase(ascii::trimUpToSpace(element), wanted);
    });
}

}  // namespace mervane::common::control

#include "common/control/text_forms.hpp"

#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"

namespace mervane::common::control::forms {

namespace {

constexpr std::string_view kAlphabet = "[A-Za-z0-9+/]";

std::string repeat(std::size_t least, std::optional<std::size_t> most) {
    std::string group = "(?:" + std::string(kAlphabet) + "{4})";
    if (most && *most == least) return least == 0 ? std::string() : group + "{" + std::to_string(least) + "}";
    return group + "{" + std::to_string(least) + "," + (most ? std::to_string(*most) : std::string()) + "}";
}

// The texts of `bytes.least` to `bytes.most` bytes: for each length of the last group (three
// bytes in full groups, then none, one or two bytes more) the counts of full groups that fit.
std::string pattern(ByteCount bytes, bool padded) {
    const std::string tails[3] = {
        "",
        std::string(kAlphabet) + (padded ? "{2}==" : "{2}(?:==)?"),
        std::string(kAlphabet) + (padded ? "{3}=" : "{3}=?"),
    };
    std::string alternatives;
    for (std::size_t rest = 0; rest < 3; ++rest) {
        // Full groups q with least <= 3q + rest <= most.
        const std::size_t lowest = bytes.least <= rest ? 0 : (bytes.least - rest + 2) / 3;
        std::optional<std::size_t> highest;
        if (bytes.most) {
            if (*bytes.most < rest) continue;
            highest = (*bytes.most - rest) / 3;
            if (*highest < lowest) continue;
        }
        if (!alternatives.empty()) alternatives += '|';
        alternatives += repeat(lowest, highest) + tails[rest];
    }
    return "^(?:" + alternatives + ")$";
}

std::string bytesText(ByteCount bytes) {
    if (bytes.most && *bytes.most == bytes.least) return " of " + std::to_string(bytes.least) + " bytes";
    if (bytes.most && bytes.least > 0)
        return " of " + std::to_string(bytes.least) + " to " + std::to_string(*bytes.most) + " bytes";
    if (bytes.most) return " of at most " + std::to_string(*bytes.most) + " bytes";
    return {};
}

// Base64 of as many bytes as the bounds take (four when they take any number).
std::string exampleOf(ByteCount bytes) {
    std::size_t n = bytes.least > 0 ? bytes.least : 4;
    if (bytes.most && *bytes.most < n) n = *bytes.most;
    return base64::encode(Bytes(n, 0x2A));
}

}  // namespace

std::string base64Pattern(ByteCount bytes) { return pattern(bytes, false); }

std::string paddedBase64Pattern(ByteCount bytes) {
    if (bytes.least == 0) bytes.least = 1;
    return pattern(bytes, true);
}

JsonShape base64(std::string description, ByteCount bytes) {
    return JsonShape::text(std::move(description) + " (Base64" + bytesText(bytes) + ")")
        .withFormat("byte")
        .withPattern(base64Pattern(bytes))
        .withExample(exampleOf(bytes));
}

JsonShape paddedBase64(std::string description, ByteCount bytes) {
    if (bytes.least == 0) bytes.least = 1;
    return JsonShape::text(std::move(description) + " (Base64" + bytesText(bytes) + ", padded with \"=\")")
        .withFormat("byte")
        .withPattern(paddedBase64Pattern(bytes))
        .withExample(exampleOf(bytes));
}

JsonShape flag(std::string description) {
    return JsonShape::boolean(std::move(description) + " (\"true\" in any case; any other text is false)")
        .withDefault(false);
}

JsonShape looseHex(std::string description) {
    return JsonShape::text(std::move(description) +
                           " (hex digits of either case, an even number of them; \"-\" and white space are "
                           "dropped)")
        .withPattern(std::string(LOOSE_HEX_PATTERN))
        .withExample("0A1B2C3D");
}

}  // namespace mervane::common::control::forms

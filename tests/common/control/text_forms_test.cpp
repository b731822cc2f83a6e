// The patterns of the text forms accept what the checks that read the values accept: Base64 as
// the decoder reads it, with and without bounds on its bytes, and hex as the separated form reads it.

#include "common/control/text_forms.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"

namespace mervane::common::control {
namespace {

bool matches(const std::string& pattern, const std::string& text) {
    return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
}

// Texts around the Base64 rules: every length of 0 to 25 bytes padded and unpadded, wrong
// padding, a lone last character, foreign characters, padding inside.
std::vector<std::string> base64Samples() {
    std::vector<std::string> samples{"",      "A",      "AB=",  "ABC==",    "A===", "AB=C",    "AB CD",
                                     "ABCD=", "ABCD==", "AB-_", "ABC=DEFG", "=AAA", "AAAA===="};
    std::mt19937 random(7);
    for (std::size_t n = 0; n <= 25; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string padded = base64::encode(bytes);
        samples.push_back(padded);
        std::string bare = padded;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        samples.push_back(bare);
        samples.push_back(bare + "=");
        samples.push_back(padded + "=");
    }
    return samples;
}

TEST(TextFormsTest, TheBase64PatternAcceptsWhatTheDecoderReads) {
    struct Case {
        forms::ByteCount bytes;
        const char* why;
    };
    const Case cases[] = {{{}, "any length"},
                          {{20, 20}, "a key identifier: exactly 20 bytes"},
                          {{1, 16}, "a serial number: 1 to 16 bytes"},
                          {{0, 16}, "at most 16 bytes"},
                          {{32, 32}, "a nonce: 32 bytes"},
                          {{3, std::nullopt}, "at least 3 bytes"}};
    for (const auto& c : cases) {
        const std::string pattern = forms::base64Pattern(c.bytes);
        for (const auto& text : base64Samples()) {
            const auto decoded = base64::tryDecode(text);
            const bool accepted = decoded && decoded->size() >= c.bytes.least &&
                                  (!c.bytes.most || decoded->size() <= *c.bytes.most);
            EXPECT_EQ(matches(pattern, text), accepted) << c.why << ": \"" << text << "\"";
        }
    }
}

TEST(TextFormsTest, ThePaddedPatternTakesWholeGroupsOnly) {
    const std::string pattern = forms::paddedBase64Pattern({20, 20});
    for (const auto& text : base64Samples()) {
        const auto decoded = base64::tryDecode(text);
        const bool accepted = decoded && decoded->size() == 20 && text.size() % 4 == 0;
        EXPECT_EQ(matches(pattern, text), accepted) << "\"" << text << "\"";
    }
    EXPECT_FALSE(matches(forms::paddedBase64Pattern(), "")) << "at least one group";
}

TEST(TextFormsTest, FormsCarryTheirFormatAndPattern) {
    const auto schema = forms::base64("A key identifier", {20, 20}).schema();
    EXPECT_EQ(schema["type"], "string");
    EXPECT_EQ(schema["format"], "byte");
    EXPECT_EQ(schema["pattern"], forms::base64Pattern({20, 20}));
    EXPECT_EQ(schema["description"], "A key identifier (Base64 of 20 bytes)");
    const auto flag = forms::flag("Delete all").schema();
    EXPECT_EQ(flag["type"], "boolean");
    EXPECT_EQ(flag["default"], false);
}

}  // namespace
}  // namespace mervane::common::control

namespace mervane::common::control {
namespace {

TEST(TextFormsTest, TheLooseHexPatternIsWhatTheSeparatedFormReads) {
    const std::string pattern(forms::LOOSE_HEX_PATTERN);
    for (const char* text :
         {"", "  ", "0A", "0a1B", "0A-1B", " 0a 1b ", "0A1", "0G", "-", "0A--1b\t", "0x0A", "0A:1B"}) {
        bool read = true;
        try {
            hex::hexStringToSeparatedHexString(std::string_view(text));
        } catch (const std::exception&) {
            read = false;
        }
        EXPECT_EQ(matches(pattern, text), read) << "\"" << text << "\"";
    }
}

}  // namespace
}  // namespace mervane::common::control

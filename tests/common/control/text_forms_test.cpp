// The patterns of the text forms accept what the checks that read the values accept: Base64 as
// the decoder reads it, with and without bounds on its bytes, and hex as the separated form reads it.

#include "common/control/text_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"

namespace mervane::common::control {
namespace {

// regex_match wants the whole text to fit, so a pattern needs no anchors to refuse a foreign
// character at either end. Pattern and text are compared byte by byte here, which suits the ASCII
// forms.
bool matches(const std::string& pattern, const std::string& text) {
    return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
}

// Texts around the Base64 rules: every length of 0 to 25 bytes padded and unpadded, wrong
// padding, a lone last character, foreign characters, padding inside.
std::vector<std::string> base64Samples() {
    std::vector<std::string> samples{"",      "A",      "AB=",  "ABC==",    "A===", "AB=C",    "AB CD",
                                     "ABCD=", "ABCD==", "AB-_", "ABC=DEFG", "=AAA", "AAAA===="};
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t n = 0; n <= 25; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string padded = base64::encode(bytes);
        samples.push_back(padded);
        // Without its padding; for a length that divides by three this equals the padded text, and
        // the sample simply occurs twice.
        std::string bare = padded;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        samples.push_back(bare);
        // One '=' means something different by length: for 1 byte it is one of the two needed, for
        // 2 bytes it is the correct padding, for 3 bytes it is one too many.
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
    // A pair gives the least and the most bytes. Empty braces leave the count open, and nullopt as
    // the second value means no upper bound.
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
            // The decoder is the authority, not a list of expected verdicts: a text counts as
            // accepted if it decodes and its byte count lies within the bounds. A change to the
            // decoder's rules therefore shows up here until the pattern follows.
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
        // The multiple of four rules out the unpadded form: 20 bytes are 28 characters with their
        // one '=', and 27 without it.
        const bool accepted = decoded && decoded->size() == 20 && text.size() % 4 == 0;
        EXPECT_EQ(matches(pattern, text), accepted) << "\"" << text << "\"";
    }
    EXPECT_FALSE(matches(forms::paddedBase64Pattern(), "")) << "at least one group";
}

// The patterns as a JSON Schema validator reads them: pattern and text over their characters
// (UTF-8 decoded), with the "\\uXXXX" escapes of ECMAScript.
std::wstring characters(const std::string& text) {
    std::wstring wide;
    // Advances by whole characters. The text must be well-formed UTF-8, since the lead byte alone
    // decides how many bytes are read.
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A lead byte below 0x80 stands alone, one below 0xE0 begins two bytes, one below 0xF0
        // three, and the rest four.
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. U+00A0 is C2 A0: 0xC2 & 0x1F is 2, then (2 << 6) | 0x20 gives 0xA0.
        std::uint32_t value = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // One element per character needs a wchar_t of 32 bits, as on Linux, for characters above
        // U+FFFF.
        wide.push_back(static_cast<wchar_t>(value));
        i += length;
    }
    return wide;
}

// Both sides are widened, so that one element of a character set stands for one character. Over
// bytes, U+00A0 would be two elements, and a set naming it could not match it.
bool matchesText(const std::string& pattern, const std::string& text) {
    return std::regex_match(characters(text), std::wregex(characters(pattern), std::regex::ECMAScript));
}

TEST(TextFormsTest, TheDecimalPatternTakesWhatTheNumberParsersRead) {
    struct Case {
        std::int64_t least, most;
        // Whether the pattern admits a leading minus. Where it is false, even "-0" must be
        // refused, although its value 0 lies within the bounds.
        bool minus;
        const char* why;
    };
    const Case cases[] = {{INT32_MIN, INT32_MAX, true, "a 32-bit number"},
                          {INT64_MIN, INT64_MAX, true, "a 64-bit number"},
                          {0, 65535, true, "a port"},
                          {0, INT32_MAX, false, "a bound of a range without minus"},
                          {7, 1234, true, "bounds that are no powers of ten"},
                          {-40, -3, true, "negative values only"},
                          {0, 8, true, "one digit"}};
    // The texts lie on both sides of the bounds, such as 6 and 7, 1234 and 1235, -41 and -40, -3
    // and -2. Others vary signs and leading zeros, or are no whole decimal numbers at all.
    const std::vector<std::string> texts{"",
                                         "+",
                                         "-",
                                         "0",
                                         "-0",
                                         "+0",
                                         "00",
                                         "007",
                                         "8",
                                         "9",
                                         "10",
                                         "-1",
                                         "-3",
                                         "-40",
                                         "-41",
                                         "-2",
                                         "6",
                                         "7",
                                         "1234",
                                         "1235",
                                         "0001234",
                                         "65535",
                                         "65536",
                                         "+65535",
                                         "-65535",
                                         "2147483647",
                                         "2147483648",
                                         "-2147483648",
                                         "-2147483649",
                                         "+2147483647",
                                         "9223372036854775807",
                                         "9223372036854775808",
                                         "-9223372036854775808",
                                         "-9223372036854775809",
                                         "99999999999999999999",
                                         "1 ",
                                         " 1",
                                         "1.5",
                                         "1e3",
                                         "a",
                                         "--1",
                                         "+-1",
                                         "0x1",
                                         "12a"};
    for (const auto& c : cases) {
        const std::string pattern = forms::decimalPattern(c.least, c.most, c.minus);
        for (const auto& text : texts) {
            // The parser decides, and the sign rule is added on top because readDecimal is not
            // told about it. For the empty text, text[0] would be the null character, so the index
            // is valid there too.
            const bool read =
                forms::readDecimal(text, c.least, c.most).has_value() && (c.minus || text[0] != '-');
            EXPECT_EQ(matchesText(pattern, text), read) << c.why << ": \"" << text << "\"";
        }
    }
    // Leading zeros do not mean octal: "-0012" is -12, not -10.
    EXPECT_EQ(forms::readDecimal("-0012", -20, 20), std::optional<std::int64_t>(-12));
}

TEST(TextFormsTest, TheAnyCasePatternTakesTheTextsInAnyCase) {
    // The second argument also admits a blank text, which here covers the empty one as well as
    // spaces, tabs and line breaks.
    const std::string pattern = forms::anyCasePattern({"DIRECT", "MANUAL"}, true);
    for (const char* text : {"DIRECT", "direct", "Direct", "mAnUaL", "", " ", "\t \n"})
        EXPECT_TRUE(matchesText(pattern, text)) << "\"" << text << "\"";
    // Blanks are taken only on their own, not after a name. Part of a name or two names joined are
    // refused as well.
    for (const char* text : {"DIRECT ", "DIREC", "SYSTEM", "a b", "directmanual"})
        EXPECT_FALSE(matchesText(pattern, text)) << "\"" << text << "\"";
    EXPECT_FALSE(matchesText(forms::anyCasePattern({"true"}), "")) << "a blank text only when asked";
    EXPECT_TRUE(matchesText(forms::anyCasePattern({"a.b(c)"}), "A.B(C)")) << "the syntax is escaped";
    // An unescaped '.' would take the 'x'.
    EXPECT_FALSE(matchesText(forms::anyCasePattern({"a.b(c)"}), "AxB(C)"));
}

// Characters at the edges of the escaped sets, in UTF-8.
TEST(TextFormsTest, TheExcludingPatternRefusesExactlyTheExcludedCharacters) {
    // ']', '\\' and '^' have a meaning of their own inside a bracket expression, so they show
    // whether the pattern escapes them. The rest are a plain character, a blank, a whole range and
    // two single characters outside ASCII.
    const auto excluded = [](char32_t c) {
        return c == U'&' || c == U']' || c == U'\\' || c == U'^' || c == U' ' || (c >= 0xA0 && c <= 0xFF) ||
               c == 0x2009 || c == 0x2022;
    };
    const std::string pattern = forms::excludingPattern(excluded);
    EXPECT_TRUE(matchesText(pattern, ""));
    // '[' and '-' also matter to the syntax of a set, but they are not excluded and must pass.
    EXPECT_TRUE(matchesText(pattern, "tool-request_1%[-"));
    // The direct neighbours of the excluded characters: U+009F and U+0100 around the range A0 to
    // FF, U+2021 and U+2023 around U+2022. A bound that is off by one fails here.
    EXPECT_TRUE(matchesText(pattern, "\u009F\u0100\u2021\u2023"));
    for (const char* text : {"&", "a&b", "]", "a\\b", "^", "a b", "\u00A0", "\u00FF", "\u2009", "x\u2022"})
        EXPECT_FALSE(matchesText(pattern, text)) << text;
}

TEST(TextFormsTest, FormsCarryTheirFormatAndPattern) {
    const auto schema = forms::base64("A key identifier", {20, 20}).schema();
    EXPECT_EQ(schema["type"], "string");
    EXPECT_EQ(schema["format"], "byte");
    EXPECT_EQ(schema["pattern"], forms::base64Pattern({20, 20}));
    // The byte count is appended to the description given; equal bounds appear as a single number.
    EXPECT_EQ(schema["description"], "A key identifier (Base64 of 20 bytes)");
    // Every text is taken: "true" in any case is true, any other text false.
    const auto flag = forms::flag("Delete all").schema();
    EXPECT_EQ(flag["type"], "string");
    // The default is the text "false", not a JSON boolean, in keeping with the type "string".
    EXPECT_EQ(flag["default"], "false");
    EXPECT_FALSE(flag.contains("pattern"));
}

}  // namespace
}  // namespace mervane::common::control

namespace mervane::common::control {
namespace {

TEST(TextFormsTest, TheLooseHexPatternIsWhatTheSeparatedFormReads) {
    const std::string pattern(forms::LOOSE_HEX_PATTERN);
    for (const char* text :
         {"", "  ", "0A", "0a1B", "0A-1B", " 0a 1b ", "0A1", "0G", "-", "0A--1b\t", "0x0A", "0A:1B"}) {
        // The conversion has no result that says "refused"; it throws. Whether it threw is
        // therefore the verdict the pattern has to match, and the converted text is ignored.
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

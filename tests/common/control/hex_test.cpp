#include "common/control/hex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"

using mervane::common::control::Bytes;
namespace hex = mervane::common::control::hex;
using mervane::common::control::KAVROException;

TEST(HexUtilTest, BytesToHexWritesUpperCasePairsJoinedByDash) {
    EXPECT_EQ(hex::bytesToHex(Bytes{}), "");
    EXPECT_EQ(hex::bytesToHex(Bytes{0x00}), "00");
    EXPECT_EQ(hex::bytesToHex(Bytes{0xFF, 0x80}), "FF-80");
    EXPECT_EQ(hex::bytesToHex(Bytes{0x0A, 0x1B, 0xFF}), "0A-1B-FF");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string hex = hex::bytesToHex(all);
    EXPECT_EQ(hex.size(), 3u * 256 - 1);
    EXPECT_EQ(hex::hexToBytesUnchecked(hex), all);
}

// For the stored and shown identifiers, which are hex already: whatever else comes in gives
// bytes all the same, and no error.
TEST(HexUtilTest, HexToBytesUncheckedNeverFails) {
    struct Case {
        std::string input;
        Bytes expected;
    };
    const Case cases[] = {
        {"0a-1B", {0x0A, 0x1B}},
        {"0A1B", {0x0A, 0x1B}},
        {"ABC", {}},  // odd length
        {"", {}},
        {"0A 1B", {}},   // the blank counts: five characters
        {"G1", {0xF1}},  // non-digits give wrong bytes, not errors
        {"1G", {0x0F}},
        {"GG", {0xEF}},
        {"--ff--", {0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(hex::hexToBytesUnchecked(c.input), c.expected) << c.input;
}

// For text from outside: two digits a byte and nothing else, with the messages the signing
// requests and the package IV check report.
TEST(HexUtilTest, HexToBytesCheckedRefusesAnythingButDigitPairs) {
    EXPECT_EQ(hex::hexToBytesChecked("0a1BfF"), (Bytes{0x0A, 0x1B, 0xFF}));
    EXPECT_EQ(hex::hexToBytesChecked(""), Bytes{});
    struct Case {
        const char* input;
        const char* message;
    };
    const Case refused[] = {
        {"G1", "Illegal hexadecimal character G"},   {"1G", "Illegal hexadecimal character G"},
        {"0A-1B", "Odd number of characters."},      {"0A-B", "Illegal hexadecimal character -"},
        {"0A 1", "Illegal hexadecimal character  "}, {"ABC", "Odd number of characters."},
    };
    for (const auto& c : refused) {
        try {
            hex::hexToBytesChecked(c.input);
            ADD_FAILURE() << c.input << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.input;
        }
    }
}

TEST(HexUtilTest, CompactFormsOfHex) {
    EXPECT_EQ(hex::lowerHex(Bytes{}), "");
    EXPECT_EQ(hex::lowerHex(Bytes{0x00, 0x0A, 0xFF, 0x80}), "000aff80");
    EXPECT_EQ(hex::withoutDashes("0A-1B--ff"), "0A1Bff");
    EXPECT_EQ(hex::lowerCaseWithoutDashes("0A-1B-FF"), "0a1bff");
    EXPECT_EQ(hex::lowerCaseWithoutDashes("AB CD-Ä"), "ab cdÄ");  // nothing else changes
    for (char c : std::string_view("09afAF")) EXPECT_TRUE(hex::isHexDigit(c)) << c;
    for (char c : std::string_view("gG/:@`-\xC3")) EXPECT_EQ(hex::digitValue(c), -1) << c;
    EXPECT_EQ(hex::digitValue('f'), 15);
    EXPECT_EQ(hex::digitValue('A'), 10);
}

TEST(HexUtilTest, Base64AndHexConvertBothWays) {
    EXPECT_EQ(hex::hexToBase64("0A-1B-FF"), "Chv/");
    EXPECT_EQ(hex::hexToBase64("0A1"), "");
    EXPECT_EQ(hex::base64ToHex("Chv/"), "0A-1B-FF");
    EXPECT_EQ(hex::base64ToHex("AQ"), "01");  // last group without padding
    EXPECT_THROW(hex::base64ToHex("Ch\nv/"), std::invalid_argument);
    EXPECT_THROW(hex::base64ToHex("Ch v/"), std::invalid_argument);
}

TEST(HexUtilTest, SeparatedHexStringNormalisesOrRefuses) {
    EXPECT_EQ(hex::hexStringToSeparatedHexString(std::nullopt), "");
    EXPECT_EQ(hex::hexStringToSeparatedHexString(" \t "), "");
    EXPECT_EQ(hex::hexStringToSeparatedHexString("0a 1b-FF"), "0A-1B-FF");
    EXPECT_EQ(hex::hexStringToSeparatedHexString("0a\r\n1b\f\v"), "0A-1B");

    struct Case {
        std::string input;
        std::string shown;
    };
    const Case refused[] = {
        {"0A:1B", "0A:1B"}, {"ABC", "ABC"}, {"--", ""}, {"0g", "0G"}, {"ab cd e", "ABCDE"}};
    for (const auto& c : refused) {
        try {
            hex::hexStringToSeparatedHexString(c.input);
            ADD_FAILURE() << c.input << " was accepted";
        } catch (const KAVROException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The string " + c.shown + " is not a valid hex string and can not be converted.");
        }
    }
}

TEST(HexUtilTest, OmitLeadingZerosDropsOnlyLeadingZeroGroups) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"00", "00"},
        {"00-00-1A-00-2B", "1A-00-2B"},
        {"00-7F", "7F"},
        {"0A-00", "0A-00"},
        {"00-00", ""},
        {"001A2B", "001A2B"},
        {"00-1A-", "1A"},
        {"0-1A", "0-1A"},
        {"000-1A", "000-1A"},
        {"00-000-1A", "000-1A"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto input = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
        EXPECT_EQ(hex::omitLeadingZeros(input), c.expected) << c.input.value_or("<absent>");
    }
}

TEST(HexUtilTest, ArrayContainsValueTrimsAndIgnoresCase) {
    const std::vector<std::optional<std::string>> values{std::nullopt, " ab "};
    EXPECT_TRUE(hex::arrayContainsValue(values, "AB"));
    EXPECT_TRUE(hex::arrayContainsValue(values, "\tab\n"));
    EXPECT_FALSE(hex::arrayContainsValue(values, "abc"));
    EXPECT_FALSE(hex::arrayContainsValue(values, std::nullopt));
    const std::vector<std::string> blanks{" ", ""};
    EXPECT_FALSE(hex::arrayContainsValue(blanks, " "));
    EXPECT_FALSE(hex::arrayContainsValue(blanks, ""));
}

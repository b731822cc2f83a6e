/*
 * Checks the conversion of decimal text to integers: which texts are accepted, and that a value
 * outside the target type gives an empty result and not a wrapped number. A table runs each text
 * through a 64-bit and a 32-bit parse, and separate tests cover narrow and unsigned types and the
 * helpers for plain digit runs.
 */
#include "common/control/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mervane::common::control {
namespace {

struct SignedCase {
    const char* name;
    const char* text;
    // Empty when the text must be refused. The two expectations differ for values such as
    // 2147483648, which fits 64 bits but not 32.
    std::optional<std::int64_t> asInt64;
    std::optional<std::int32_t> asInt32;
};

// The negative end reaches one further than the positive one, so 9223372036854775808 is accepted
// with a minus and refused without. INT64_MIN is used because that magnitude does not fit a signed
// 64-bit literal.
const SignedCase kSignedCases[] = {
    {"Digits", "42", 42, 42},
    {"PlusSign", "+42", 42, 42},
    {"MinusSign", "-42", -42, -42},
    {"LeadingZeros", "007", 7, 7},
    {"MinusZero", "-0", 0, 0},
    {"Int32Maximum", "2147483647", 2147483647, 2147483647},
    {"Int32Minimum", "-2147483648", -2147483648LL, INT32_MIN},
    {"OnePastInt32", "2147483648", 2147483648LL, std::nullopt},
    {"OneBelowInt32", "-2147483649", -2147483649LL, std::nullopt},
    {"Int64Maximum", "9223372036854775807", INT64_MAX, std::nullopt},
    {"Int64Minimum", "-9223372036854775808", INT64_MIN, std::nullopt},
    {"OnePastInt64", "9223372036854775808", std::nullopt, std::nullopt},
    // Ten times the magnitude of the minimum wraps a 64-bit accumulator to 0: still too large.
    {"WrapsAnAccumulator", "92233720368547758080", std::nullopt, std::nullopt},
    {"ManyDigits", "123456789012345678901234567890", std::nullopt, std::nullopt},
    {"Empty", "", std::nullopt, std::nullopt},
    {"SignAlone", "+", std::nullopt, std::nullopt},
    {"MinusAlone", "-", std::nullopt, std::nullopt},
    {"TwoSigns", "+-5", std::nullopt, std::nullopt},
    {"TwoPlus", "++5", std::nullopt, std::nullopt},
    {"LeadingBlank", " 5", std::nullopt, std::nullopt},
    {"TrailingBlank", "5 ", std::nullopt, std::nullopt},
    {"Fraction", "5.0", std::nullopt, std::nullopt},
    {"Hex", "0x10", std::nullopt, std::nullopt},
    {"NonAsciiDigit", "\xd9\xa3", std::nullopt, std::nullopt},
};

class SignedCases : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedCases, ReadAsTheirTypesAllow) {
    const auto& c = GetParam();
    EXPECT_EQ(decimal::parse<std::int64_t>(c.text), c.asInt64);
    EXPECT_EQ(decimal::parse<std::int32_t>(c.text), c.asInt32);
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Texts, SignedCases, ::testing::ValuesIn(kSignedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecimalTest, SmallAndUnsignedTypesKeepTheirRanges) {
    EXPECT_EQ(decimal::parse<std::int8_t>("127"), 127);
    EXPECT_EQ(decimal::parse<std::int8_t>("-128"), -128);
    EXPECT_EQ(decimal::parse<std::int8_t>("128"), std::nullopt);
    EXPECT_EQ(decimal::parse<std::int8_t>("-129"), std::nullopt);
    // A plus sign is accepted for unsigned types as well.
    EXPECT_EQ(decimal::parse<std::uint32_t>("+4294967295"), 4294967295u);
    EXPECT_EQ(decimal::parse<std::uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(decimal::parse<std::uint32_t>("-1"), std::nullopt);
    // The value 0 would fit, yet a minus is refused for unsigned types whatever follows it.
    EXPECT_EQ(decimal::parse<std::uint32_t>("-0"), std::nullopt) << "no sign of its own";
    EXPECT_EQ(decimal::parse<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    // This is 2 to the power of 64, which would wrap to 0 in a 64-bit accumulator.
    EXPECT_EQ(decimal::parse<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(DecimalTest, DigitsTakeNoSignAndScannersReadTheLeadingRun) {
    // Leading zeros do not switch to octal: 0042 is 42.
    EXPECT_EQ(decimal::parseDigits<int>("0042"), 42);
    EXPECT_EQ(decimal::parseDigits<int>("+42"), std::nullopt);
    EXPECT_EQ(decimal::parseDigits<int>("-42"), std::nullopt);
    EXPECT_EQ(decimal::parseDigits<int>(""), std::nullopt);
    EXPECT_EQ(decimal::parseDigits<std::int8_t>("128"), std::nullopt);
    // Returns the text of the run and not a number. Without a digit in front the run is empty,
    // which parseDigits in turn refuses.
    EXPECT_EQ(decimal::leadingDigits("12ms"), "12");
    EXPECT_EQ(decimal::leadingDigits("ms"), "");
    EXPECT_EQ(decimal::leadingDigits("2026"), "2026");
    EXPECT_EQ(decimal::forInputString("x1"), "For input string: \"x1\"");
    // Evaluated while compiling, so a parse that stops being constexpr breaks the build.
    static_assert(decimal::parse<int>("-17") == -17, "usable in constant expressions");
}

}  // namespace
}  // namespace mervane::common::control

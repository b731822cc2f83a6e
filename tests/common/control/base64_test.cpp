/*
 * Checks the Base64 encoder and the strict decoder against known vectors, malformed texts and
 * random data. The decoder has two forms that must agree on what they refuse: decode throws
 * std::invalid_argument, while tryDecode returns no value.
 */
#include "common/control/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace base64 = mervane::common::control::base64;
using mervane::common::control::Bytes;

namespace {
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
}  // namespace

TEST(Base64Test, EncodesTheRfcVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(plain), encoded);
        EXPECT_EQ(base64::decode(encoded), bytesOf(plain));
    }
    // The bits 111110 111111 1111 give the indexes 62, 63 and, filled up with two zero bits, 60:
    // "+", "/" and "8". The vectors above use neither of the first two characters.
    EXPECT_EQ(base64::encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64Test, AcceptsMissingPaddingOfTheLastGroup) {
    EXPECT_EQ(base64::decode("Zg"), bytesOf("f"));
    EXPECT_EQ(base64::decode("Zm8"), bytesOf("fo"));
    EXPECT_EQ(base64::decode("Zm9vYg"), bytesOf("foob"));
}

TEST(Base64Test, RefusesMalformedText) {
    // These are std::string objects so that the last entry can hold a NUL; its length of 4 is
    // given because the literal would otherwise end there.
    const std::string refused[] = {
        "Z",      // final group of one character
        "Zm9vY",  // the same after full groups
        "Zg=",    // wrong padding
        "Zg===",  // too much padding
        "Zm8==",  // padding that does not fit the group
        "Z===",   // padding after one character
        "====",
        "Zg==Zg==",  // padding inside the text
        "Zm9v\n",    // line break
        "Zm 9v",     // blank
        " Zm9v",
        "Zm9v-_",    // URL alphabet
        "Zm9v\x80",  // outside ASCII
        std::string("Zm\0v", 4),
    };
    for (const auto& text : refused) {
        EXPECT_THROW(base64::decode(text), std::invalid_argument) << text;
        EXPECT_FALSE(base64::tryDecode(text).has_value()) << text;
    }
}

TEST(Base64Test, RoundTripsRandomBytesAndRandomTextNeverCrashes) {
    std::mt19937 random(7);
    // Lengths 0 to 199 cover the three possible sizes of the last group many times.
    for (int length = 0; length < 200; ++length) {
        Bytes bytes(static_cast<std::size_t>(length));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string encoded = base64::encode(bytes);
        EXPECT_EQ(encoded.size(), base64::encodedLength(bytes.size()));
        EXPECT_EQ(base64::decode(encoded), bytes);
    }
    for (int i = 0; i < 2000; ++i) {
        std::string text(static_cast<std::size_t>(random() % 12), '\0');
        // The literal has twelve characters, and the remainder of 13 also reaches its closing NUL.
        for (auto& c : text) c = static_cast<char>("AZaz09+/= \n\x01"[random() % 13]);
        if (auto decoded = base64::tryDecode(text)) {
            EXPECT_LE(decoded->size(), text.size());
        }
    }
}

TEST(Base64Test, DecodesLongInputWithoutRecursion) {
    // The size leaves a remainder of 1 when divided by 3, so this long text also ends in a padded
    // group.
    const Bytes big(4 * 1024 * 1024, 0x5A);
    const std::string encoded = base64::encode(big);
    EXPECT_EQ(base64::decode(encoded), big);
}

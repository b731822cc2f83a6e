/*
 * Checks that the generated random text is padded Base64 of the requested number of bytes, and
 * that a negative count is refused.
 */
#include "common/control/random.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/control/base64.hpp"

namespace base64 = mervane::common::control::base64;
namespace secure_random = mervane::common::control::secure_random;

TEST(GenerateSecureRandomTest, GivesBase64OfTheRequestedLength) {
    // 32 bytes make ten groups of three and two bytes over: 11 * 4 = 44 characters, ending in
    // exactly one '='.
    const std::string nonce = secure_random::generateSecureNumber(32);
    EXPECT_EQ(nonce.size(), 44u);
    EXPECT_EQ(nonce.back(), '=');
    EXPECT_NE(nonce[42], '=');
    EXPECT_EQ(base64::decode(nonce).size(), 32u);

    const std::string salt = secure_random::generateSecureNumber(36);
    EXPECT_EQ(salt.size(), 48u);
    EXPECT_EQ(salt.find('='), std::string::npos);

    EXPECT_EQ(secure_random::generateSecureNumber(0), "");
    EXPECT_THROW(secure_random::generateSecureNumber(-1), std::invalid_argument);
}

TEST(GenerateSecureRandomTest, TwoCallsDiffer) {
    EXPECT_NE(secure_random::generateSecureNumber(32), secure_random::generateSecureNumber(32));
}

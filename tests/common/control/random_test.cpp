#include "common/control/random.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/control/base64.hpp"

using mervane::common::control::Base64;
using mervane::common::control::GenerateSecureRandom;

TEST(GenerateSecureRandomTest, GivesBase64OfTheRequestedLength) {
    const std::string nonce = GenerateSecureRandom::generateSecureNumber(32);
    EXPECT_EQ(nonce.size(), 44u);
    EXPECT_EQ(nonce.back(), '=');
    EXPECT_NE(nonce[42], '=');
    EXPECT_EQ(Base64::decode(nonce).size(), 32u);

    const std::string salt = GenerateSecureRandom::generateSecureNumber(36);
    EXPECT_EQ(salt.size(), 48u);
    EXPECT_EQ(salt.find('='), std::string::npos);

    EXPECT_EQ(GenerateSecureRandom::generateSecureNumber(0), "");
    EXPECT_THROW(GenerateSecureRandom::generateSecureNumber(-1), std::invalid_argument);
}

TEST(GenerateSecureRandomTest, TwoCallsDiffer) {
    EXPECT_NE(GenerateSecureRandom::generateSecureNumber(32), GenerateSecureRandom::generateSecureNumber(32));
}

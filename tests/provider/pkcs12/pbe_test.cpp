/*
 * Checks the password-based cryptography beneath the key store: PBES2 encryption, the PKCS#12
 * password form, the MAC and the byte search. One parameterised test takes every cipher in the
 * table through a round trip, and plain tests cover refused input and exact byte values. Iteration
 * counts stay at 3 or below to keep the runs short.
 */
#include "provider/pkcs12/pbe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12 {
namespace {

// keyBits counts bits but ivLength counts bytes. The name becomes part of the test's name, so it
// must be a valid identifier without spaces.
struct SchemeCase {
    const char* name;
    const char* oid;
    int keyBits;
    std::size_t ivLength;
};

class Pbes2Schemes : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(Pbes2Schemes, KeySizeTableAndRoundTrip) {
    const SchemeCase& c = GetParam();
    EXPECT_EQ(pbe_key::getKeySize(c.oid), c.keyBits);
    Pbes2Parameters params;
    params.salt = Bytes(8, 0x11);
    params.iterations = 3;
    params.prfOid = "1.2.840.113549.2.11";  // hmacWithSHA512
    params.encryptionScheme = c.oid;
    params.iv = Bytes(c.ivLength, 0x22);
    const Bytes plain{'m', 'e', 'r', 'v', 'a', 'n', 'e'};
    const Bytes encrypted = pbes2Crypt(params, CipherMode::Encrypt, "pw", plain);
    EXPECT_NE(encrypted, plain);
    // Seven bytes are padded to one full block, 8 or 16 bytes depending on the cipher, and both
    // divide by 8.
    EXPECT_EQ(encrypted.size() % 8, 0u);
    EXPECT_EQ(pbes2Crypt(params, CipherMode::Decrypt, "pw", encrypted), plain);
    // CBC has no integrity check, so a wrong key shows up as bad padding. With salt, IV and count
    // fixed, the outcome is the same on every run.
    EXPECT_THROW(pbes2Crypt(params, CipherMode::Decrypt, "other", encrypted), std::exception);
}

INSTANTIATE_TEST_SUITE_P(Table, Pbes2Schemes,
                         ::testing::Values(SchemeCase{"DesEde3Cbc", "1.2.840.113549.3.7", 192, 8},
                                           SchemeCase{"Aes128Cbc", "2.16.840.1.101.3.4.1.2", 128, 16},
                                           SchemeCase{"Aes192Cbc", "2.16.840.1.101.3.4.1.22", 192, 16},
                                           SchemeCase{"Aes256Cbc", "2.16.840.1.101.3.4.1.42", 256, 16},
                                           SchemeCase{"Cast5Cbc", "1.2.840.113533.7.66.10", 128, 8},
                                           SchemeCase{"Camellia128Cbc", "1.2.392.200011.61.1.1.1.2", 128, 16},
                                           SchemeCase{"Camellia192Cbc", "1.2.392.200011.61.1.1.1.3", 192, 16},
                                           SchemeCase{"Camellia256Cbc", "1.2.392.200011.61.1.1.1.4", 256,
                                                      16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pbes2Schemes, OutsideTheTable) {
    // This OID has a key size but no usable cipher. The two failures below therefore differ: an
    // unknown size is an invalid key spec, a known size without a cipher is a missing algorithm.
    EXPECT_EQ(pbe_key::getKeySize("1.2.643.2.2.21"), 256);
    EXPECT_EQ(pbe_key::getKeySize("1.2.3"), -1);
    Pbes2Parameters params;
    params.salt = Bytes(8, 1);
    params.iterations = 1;
    params.encryptionScheme = "1.2.3";
    EXPECT_THROW(pbes2Crypt(params, CipherMode::Decrypt, "pw", Bytes(16)), crypto::InvalidKeySpecException);
    params.encryptionScheme = "1.2.643.2.2.21";
    params.iv = Bytes(8);
    EXPECT_THROW(pbes2Crypt(params, CipherMode::Decrypt, "pw", Bytes(16)), crypto::NoSuchAlgorithmException);
}

TEST(Pkcs12Password, Rfc7292Form) {
    // The form is big-endian UTF-16 with two closing zero bytes. An empty password can mean no
    // bytes or just the terminator, which the flag decides.
    EXPECT_EQ(pkcs12PasswordBytes("", false), Bytes{});
    EXPECT_EQ(pkcs12PasswordBytes("", true), (Bytes{0, 0}));
    EXPECT_EQ(pkcs12PasswordBytes("Aé", false), (Bytes{0, 'A', 0, 0xE9, 0, 0}));
    // U+1F511 less 0x10000 is 0xF511; its upper ten bits 0x3D give D83D and its lower ten 0x111
    // give DD11.
    EXPECT_EQ(pkcs12PasswordBytes("\xF0\x9F\x94\x91", false),
              (Bytes{0xD8, 0x3D, 0xDD, 0x11, 0, 0}));  // surrogate pair
}

TEST(Pkcs12Mac, DigestsAndFailures) {
    const Bytes data{1, 2, 3};
    EXPECT_EQ(calculatePbeMac(oids::sha1, Bytes(8), 1, "pw", false, data).size(), 20u);
    EXPECT_EQ(calculatePbeMac(oids::sha256, Bytes(8), 1, "pw", false, data).size(), 32u);
    // The two forms of an empty password derive different MAC keys, so a file made with one does
    // not verify with the other.
    EXPECT_NE(calculatePbeMac(oids::sha256, Bytes(8), 1, "", false, data),
              calculatePbeMac(oids::sha256, Bytes(8), 1, "", true, data));
    EXPECT_THROW(calculatePbeMac("1.2.840.113549.2.5", Bytes(8), 1, "pw", false, data),
                 crypto::NoSuchAlgorithmException);
    EXPECT_THROW(calculatePbeMac(oids::sha256, Bytes(8), 0, "pw", false, data), crypto::ArgumentError);
    EXPECT_TRUE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 2}));
    // A shared prefix is not enough; the lengths must match too.
    EXPECT_FALSE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 2, 3}));
    EXPECT_FALSE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 3}));
}

TEST(Pkcs12ByteSearch, KnuthMorrisPratt) {
    // Entry i is the length of the longest proper prefix that also ends at i: 2 at index 3 for the
    // repeated 1, 2, then 0 at the 3.
    EXPECT_EQ(Pkcs12Object::computeFailure(Bytes{1, 2, 1, 2, 3}), (std::vector<int>{0, 0, 1, 2, 0}));
    EXPECT_EQ(Pkcs12Object::computeFailure(Bytes{7, 7, 7}), (std::vector<int>{0, 1, 2}));
    // At index 4 the text has 1 where the pattern wants 3. The table falls back to two matched
    // bytes, and the match completes at index 6, so it starts at 2.
    EXPECT_EQ(Pkcs12Object::searchInBytes(Bytes{1, 2, 1, 2, 1, 2, 3}, Bytes{1, 2, 1, 2, 3}), 2);
    EXPECT_EQ(Pkcs12Object::searchInBytes(Bytes{1, 2, 1}, Bytes{1, 2, 1, 2}), -1);
    EXPECT_EQ(Pkcs12Object::searchInBytes(Bytes{}, Bytes{1}), -1);
    // The leading 0x00 shows that the match may start later than the first byte. The array below
    // shares the run up to 0x04, 0x01 but ends in 0x02, so that run alone must not count.
    EXPECT_TRUE(Pkcs12Object::isAESEncryptionScheme(
        Bytes{0x00, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A, 0x04}));
    EXPECT_FALSE(Pkcs12Object::isAESEncryptionScheme(
        Bytes{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02}));
}

}  // namespace
}  // namespace mervane::provider::pkcs12

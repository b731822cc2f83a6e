#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/objects.h>

#include "provider/pkcs12/pkcs12_object.hpp"
#include "testing/pkcs12_fixtures.hpp"

namespace mervane::provider::pkcs12 {
namespace {

namespace fx = mervane::testing::pkcs12;
using ::testing::HasSubstr;

struct Material {
    fx::Key caKey = fx::generateEcKey();
    fx::Cert ca = fx::makeCertificate("Test Root", caKey.get(), nullptr, nullptr, true, 1);
    fx::Key key = fx::generateEcKey();
    fx::Cert leaf = fx::makeCertificate("Leaf", key.get(), ca.get(), caKey.get(), false, 2);
};

struct ProducerCase {
    const char* label;
    int keyPbe;
    int certPbe;
    int macIterations;
};

class OpenSslProducedFile : public ::testing::TestWithParam<ProducerCase> {};

TEST_P(OpenSslProducedFile, ReadsKeyCertificatesNamesAndIds) {
    const ProducerCase& c = GetParam();
    Material m;
    fx::P12Options options;
    options.name = "1234567890";
    options.keyPbe = c.keyPbe;
    options.certPbe = c.certPbe;
    options.macIterations = c.macIterations;
    const Bytes file = fx::opensslPkcs12("secret", m.key.get(), m.leaf.get(), {m.ca.get()}, options);

    Pkcs12Object object(ByteView(file), std::string("secret"));
    ASSERT_EQ(object.keyBagEntries().size(), 1u);
    ASSERT_EQ(object.certBagEntries().size(), 2u);
    const KeyBagEntry& key = object.keyBagEntries()[0];
    EXPECT_EQ(key.friendlyName(), "1234567890");
    ASSERT_TRUE(key.localKeyId().bytes());
    EXPECT_EQ(key.privateKey()->encoded(), fx::pkcs8(m.key.get()));
    EXPECT_EQ(object.getCertificate(*key.localKeyId().bytes())->getEncoded(), fx::der(m.leaf.get()));
    EXPECT_EQ(object.certBagEntries()[1].certificate()->getEncoded(), fx::der(m.ca.get()));
    EXPECT_FALSE(object.certBagEntries()[1].localKeyId().bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, OpenSslProducedFile,
    ::testing::Values(ProducerCase{"Aes256Pbes2", NID_aes_256_cbc, NID_aes_256_cbc, 2048},
                      ProducerCase{"Aes256Pbes2NoMac", NID_aes_256_cbc, NID_aes_256_cbc, -1},
                      ProducerCase{"TripleDesLegacy", NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048},
                      ProducerCase{"Rc2CertificatesTripleDesKey", NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And40BitRC2_CBC, 2048},
                      ProducerCase{"Aes128Pbes2", NID_aes_128_cbc, NID_aes_128_cbc, 2048},
                      ProducerCase{"Rc4KeyRc2Certificates128", NID_pbe_WithSHA1And128BitRC4,
                                   NID_pbe_WithSHA1And128BitRC2_CBC, 2048},
                      ProducerCase{"TripleDesPbes2", NID_des_ede3_cbc, NID_des_ede3_cbc, 2048}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace mervane::provider::pkcs12

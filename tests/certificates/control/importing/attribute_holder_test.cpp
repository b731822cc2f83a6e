#include "certificates/control/importing/attribute_holder.hpp"

#include <gtest/gtest.h>

#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/asn1.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::control::importing {
namespace {

namespace forge = mervane::testing::forge;
namespace asn1 = crypto::asn1;
using common::control::Bytes;

class HolderGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = forge::forRole(forge::Role::ROOT_CA);
        root = forge::forgeX509(r);
        auto b = forge::forRole(forge::Role::BACKEND_CA, &root);
        b.subject = "CN=Generator Backend";
        backend = forge::forgeX509(b);
        auto d = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
        d.subject = "CN=Diagnostic";
        d.serial = {0x0A, 0x1B, 0x2C};
        diagnostic = forge::forgeX509(d);
        parent = forge::toRecord(diagnostic);
        request.validTo = std::chrono::sys_days{std::chrono::year{2031} / 5 / 17};
    }

    forge::ForgedCertificate root, backend, diagnostic;
    entity::MervaneCertificatePtr parent;
    entity::CertificateSignRequest request;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
};

TEST_F(HolderGeneratorTest, HolderNamesTheParentAndCarriesItsAuthorityKeyAndSignature) {
    request.targetSubjectKeyIdentifier = "AB-CD";
    // 2027-03-01 08:30:15.250 UTC: the holder starts at the whole second.
    const auto created = std::chrono::sys_days{std::chrono::year{2027} / 3 / 1} + std::chrono::hours(8) +
                         std::chrono::minutes(30) + std::chrono::milliseconds(15250);
    const auto holder = attribute_holder::generate(*parent, request, created, logger, messages);
    const auto x509 = diagnostic.x509();

    EXPECT_EQ(holder->getVersion(), 2);
    EXPECT_EQ(holder->getSerialNumber(), x509->getSerialNumber());
    ASSERT_TRUE(holder->getHolderBaseCertificateID());
    ASSERT_EQ(holder->getHolderBaseCertificateID()->issuer.size(), 1u);
    EXPECT_EQ(holder->getHolderBaseCertificateID()->issuer[0].getEncoded(), x509->getIssuer().getEncoded());
    EXPECT_EQ(holder->getHolderBaseCertificateID()->serial, x509->getSerialNumber());
    ASSERT_EQ(holder->getIssuerNames().size(), 1u);
    EXPECT_EQ(holder->getIssuerNames()[0].getEncoded(), x509->getIssuer().getEncoded());
    EXPECT_EQ(holder->getNotBefore(), std::chrono::floor<std::chrono::seconds>(created));
    EXPECT_EQ(holder->getNotAfter(),
              std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2031} / 5 / 17}});

    // The attribute and the issuer unique id hold the parent's authority key identifier, not
    // its own subject key identifier.
    const Bytes aki = x509->findExtension("2.5.29.35")->valueBytes();
    const auto attributes = holder->getAttributes(asn1::Oid::fromString("2.5.29.35"));
    ASSERT_EQ(attributes.size(), 1u);
    ASSERT_EQ(attributes[0]->values.size(), 1u);
    EXPECT_EQ(attributes[0]->values.child(0).encodedBytes(), aki);
    EXPECT_NE(aki, x509->findExtension("2.5.29.14")->valueBytes());
    const auto info = asn1::decode(Bytes(holder->getAcinfo().begin(), holder->getAcinfo().end()));
    ASSERT_GE(info.size(), 8u);
    EXPECT_EQ(info.child(7).asBitString().bytes, aki);

    const auto* target = holder->getExtension(asn1::Oid::fromString(attribute_holder::TARGET_SKI_OID));
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->critical);
    EXPECT_EQ(target->valueBytes(), asn1::encodeOctetString(Bytes{'A', 'B', '-', 'C', 'D'}));

    EXPECT_EQ(holder->getSignature(), x509->getSignature());
    EXPECT_EQ(holder->getSignatureAlgorithm().encoded, x509->getSignatureAlgorithm().encoded);
    EXPECT_ANY_THROW(holder->verify(backend.x509()->getPublicKey()));
    EXPECT_TRUE(logger.audit().empty());
}

TEST_F(HolderGeneratorTest, NoExtensionsWithoutATargetKeyIdentifier) {
    for (const std::optional<std::string>& target :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        request.targetSubjectKeyIdentifier = target;
        const auto holder =
            attribute_holder::generate(*parent, request, std::chrono::system_clock::now(), logger, messages);
        EXPECT_TRUE(holder->getExtensions().empty());
        const auto info = asn1::decode(Bytes(holder->getAcinfo().begin(), holder->getAcinfo().end()));
        EXPECT_EQ(info.size(), 8u);
    }
}

TEST_F(HolderGeneratorTest, ParentWithoutAuthorityKeyOrX509Fails) {
    auto d = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
    d.authorityKeyIdentifier = Bytes{};
    const auto noAki = forge::toRecord(forge::forgeX509(d));
    const auto attribute =
        forge::toRecord(forge::forgeAttribute(forge::forEnhancedRights(&backend, diagnostic)));
    for (const auto& bad : {noAki, attribute}) {
        try {
            attribute_holder::generate(*bad, request, std::chrono::system_clock::now(), logger, messages);
            ADD_FAILURE();
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_EQ(e.getMessageKey(), "couldNotGenerateHolder");
        }
    }
    EXPECT_EQ(logger.withCode("000048X").size(), 2u);
}

}  // namespace
}  // namespace mervane::certificates::control::importing

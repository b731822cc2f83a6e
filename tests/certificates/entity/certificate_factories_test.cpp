#include "certificates/entity/certificate_factories.hpp"

#include <gtest/gtest.h>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "entity_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::entity {
namespace {

using namespace fixtures;
using common::control::InvalidInputException;
using common::control::KAVROCertificateException;
std::string arc(int n) { return "1.3.6.1.4.1.2916.3.6.509.5." + std::to_string(n); }

X509Ptr ofRole(std::uint8_t role) {
    X509Spec spec;
    spec.extensions = {octet(arc(101), {role}), subjectKeyIdentifier(Bytes{0x01, 0x02}),
                       authorityKeyIdentifier(Bytes{0x03, 0x04})};
    return x509(spec);
}

TEST(HolderFactoryTest, ZkNumberIsKeptOnlyForBackendCertificates) {
    MervaneCertificateHolderFactory factory{ModelLog()};
    auto backend =
        factory.createCertificateHolder("store.p12", ofRole(2), std::string("1234567890"), nullptr);
    EXPECT_EQ(backend.getCertificate()->getZkNo(), "1234567890");
    EXPECT_EQ(backend.getCertificate()->workstation.storedStatus, "1");
    EXPECT_EQ(backend.getFileName(), "store.p12");
    EXPECT_FALSE(backend.getPrivateKey());
    auto ecu = factory.createCertificateHolder("store.p12", ofRole(4), std::string("1234567890"), nullptr);
    EXPECT_EQ(ecu.getCertificate()->getZkNo(), "");
    EXPECT_THROW(
        factory.createCertificateHolder("store.p12", ofRole(4), PrivateKeyRef(), std::nullopt, nullptr),
        std::invalid_argument);
}

TEST(HolderFactoryTest, AttributeFormAcceptsOnlyAttributeCertificates) {
    MervaneCertificateHolderFactory factory{ModelLog()};
    const auto x = ofRole(4);
    EXPECT_FALSE(factory.createCertificateHolder("f", static_cast<const crypto::CertificateObject*>(x.get()),
                                                 nullptr));
    AttributeSpec spec;
    spec.extensions = {octet(arc(101), {0x05})};
    const auto ac = attribute(spec);
    auto holder = factory.createCertificateHolder(
        "f", static_cast<const crypto::CertificateObject*>(ac.get()), nullptr);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->getCertificate()->getType(), CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    EXPECT_EQ(holder->getCertificate()->workstation.storedStatus, "1");

    const auto pkcs12Ac = provider::pkcs12::CertificateObject::fromAttribute(
        provider::pkcs12::AttributeCertificate::parse(attributeDer(spec)));
    auto fromPkcs12 = factory.createCertificateHolder("f", *pkcs12Ac, nullptr);
    ASSERT_TRUE(fromPkcs12);
    EXPECT_EQ(fromPkcs12->getCertificate()->x509.subject, "EnhRights Certificate");
    const auto pkcs12X509 = provider::pkcs12::CertificateObject::parseX509(x->getEncoded());
    EXPECT_FALSE(factory.createCertificateHolder("f", *pkcs12X509, nullptr));
}

TEST(ImportResultFactoryTest, RowOfAHolder) {
    MervaneCertificateHolderFactory factory{ModelLog()};
    auto holder = factory.createCertificateHolder("a.cer", ofRole(4), std::nullopt, nullptr);
    const auto row = ImportResultFactory().getImportResult(holder, std::nullopt, false);
    EXPECT_EQ(row.fileName, "a.cer");
    EXPECT_EQ(row.subjectKeyIdentifier, "01-02");
    EXPECT_EQ(row.authorityKeyIdentifier, "03-04");
    EXPECT_EQ(row.message, "");
    EXPECT_FALSE(row.isSuccess);
    EXPECT_TRUE(ImportResultFactory().getImportResult(holder, std::string("ok"), true).isSuccess);
}

class TestingHandlerTest : public ::testing::Test {
protected:
    MervaneCertificatePtr marked(TestingUseCaseType useCase) {
        auto c = std::make_shared<MervaneCertificate>();
        c->store.storedType = CertificateType::ECU_CERTIFICATE;
        c->workstation.activeForTesting = true;
        c->workstation.testingType = useCase;
        return c;
    }
    MervaneCertificatePtr select(std::vector<MervaneCertificatePtr> candidates, TestingUseCaseType useCase) {
        auto search = [candidates, this](const UserPtr&, CertificateType type) {
            searchedType = type;
            return candidates;
        };
        return testing_use_case::extractCertificateSpecificUseCase(
            [] { return UserPtr(); }, messages, search, useCase, CertificateType::ECU_CERTIFICATE, logger);
    }
    common::control::MetadataManager messages;
    testing::RecordingLogger logger;
    std::optional<CertificateType> searchedType;
};

TEST_F(TestingHandlerTest, SpecificUseCaseWinsOverTheGeneralOne) {
    auto vsm = marked(TestingUseCaseType::VSM);
    auto general = marked(TestingUseCaseType::G);
    EXPECT_EQ(select({general, vsm}, TestingUseCaseType::VSM), vsm);
    EXPECT_EQ(searchedType, CertificateType::ECU_CERTIFICATE);
    EXPECT_EQ(select({general}, TestingUseCaseType::VSM), general);
}

TEST_F(TestingHandlerTest, MoreThanOneIsAnErrorEvenWithAGeneralCandidate) {
    auto general = marked(TestingUseCaseType::G);
    try {
        select({marked(TestingUseCaseType::VSM), marked(TestingUseCaseType::VSM), general},
               TestingUseCaseType::VSM);
        FAIL();
    } catch (const KAVROCertificateException& e) {
        EXPECT_NE(std::string(e.what()).find("ECU Certificate"), std::string::npos);
    }
    ASSERT_EQ(logger.withCode("000444").size(), 1u);
    EXPECT_EQ(logger.withCode("000444")[0].level, common::control::Level::INFO);
    EXPECT_THROW(select({general, marked(TestingUseCaseType::G)}, TestingUseCaseType::VSM),
                 KAVROCertificateException);
}

TEST_F(TestingHandlerTest, NoneMarkedForTheUseCaseOrGenerally) {
    try {
        select({marked(TestingUseCaseType::RP)}, TestingUseCaseType::VSM);
        FAIL();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Manual selection: No Certificates provided.");
    }
    EXPECT_EQ(logger.withCode("000444").size(), 1u);
    EXPECT_THROW(select({}, TestingUseCaseType::RP), CertificateNotFoundException);
}

class CodingDataCheckTest : public ::testing::Test {
protected:
    void check(std::optional<std::string> codingData, std::optional<std::string> ecu,
               std::optional<std::string> vin) {
        signature_input::validateVarCodUsrSignaturesInput(
            MervaneCreateSignatureInput{std::move(codingData), std::move(ecu), std::move(vin)}, messages,
            logger);
    }
    common::control::MetadataManager messages;
    testing::RecordingLogger logger;
};

TEST_F(CodingDataCheckTest, CodingDataIsRequired) {
    for (auto data : {std::optional<std::string>(), std::optional<std::string>("")}) {
        try {
            check(data, std::string("ECU"), std::string(17, 'V'));
            FAIL();
        } catch (const InvalidInputException& e) {
            EXPECT_STREQ(e.what(), "Invalid input for coding data. Field cannot be empty.");
            EXPECT_EQ(e.getMessageKey(), "invalidInputCodingData");
        }
    }
    ASSERT_EQ(logger.withCode("000309X").size(), 2u);
    EXPECT_EQ(logger.withCode("000309X")[0].message, "invalidInputCodingData");
}

TEST_F(CodingDataCheckTest, TargetLengths) {
    EXPECT_NO_THROW(check(std::string("AQI="), std::string(30, 'E'), std::string(17, 'V')));
    EXPECT_NO_THROW(check(std::string("AQI="), std::nullopt, std::nullopt));
    EXPECT_NO_THROW(check(std::string("AQI="), std::string(""), std::string("")));
    EXPECT_THROW(check(std::string("AQI="), std::string(31, 'E'), std::nullopt), InvalidInputException);
    EXPECT_EQ(logger.withCode("000180X").size(), 1u);
    for (std::size_t length : {16u, 18u}) {
        EXPECT_THROW(check(std::string("AQI="), std::nullopt, std::string(length, 'V')),
                     InvalidInputException);
    }
    EXPECT_EQ(logger.withCode("000192X").size(), 2u);
    try {
        check(std::string("AQI="), std::string(30, 'E') + "<", std::nullopt);
        FAIL();
    } catch (const InvalidInputException& e) {
        EXPECT_NE(std::string(e.what()).find("&lt;"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find('<'), std::string::npos);
    }
}

}  // namespace
}  // namespace mervane::certificates::entity

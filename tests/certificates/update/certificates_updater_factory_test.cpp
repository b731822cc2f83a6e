#include "certificates/update/certificates_updater_factory.hpp"

#include <gtest/gtest.h>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/update/update_task.hpp"
#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::update::test {
namespace {

namespace forge = mervane::testing::forge;

entity::MervaneCertificatePtr signingRequest(const entity::CertificatePtr& parent) {
    auto csr = std::make_shared<entity::MervaneCertificate>();
    csr->setEntityId(std::string("csr-1"));
    csr->store.pkcs10 = std::string("MIIBcsr");
    csr->store.storedType = entity::CertificateType::TIME_CERTIFICATE;
    csr->setParent(parent);
    return csr;
}

TEST(CertificatesUpdaterFactory, SimpleRequestNamesTheParentCaInLowerCaseWithoutDashes) {
    auto parent = std::make_shared<entity::MervaneCertificate>();
    parent->x509.storedSubjectKeyIdentifier = std::string("AB-CD-EF");
    const auto request = certificates_updater_factory::getSimplePKIRequest(*signingRequest(parent));
    EXPECT_EQ(request->caIdentifier, "abcdef");
    EXPECT_EQ(request->internalCSRId, "csr-1");
    EXPECT_EQ(request->csr, "MIIBcsr");
    EXPECT_EQ(request->certificateType, "TIME_CERTIFICATE");
    EXPECT_TRUE(request->notBasedOnPermission);
    EXPECT_FALSE(request->enrollmentId);
}

TEST(CertificatesUpdaterFactory, EnhancedRequestCarriesTheHolderAndItsCa) {
    mervane::testing::RecordingLogger logger;
    const forge::ForgedCertificate holderCertificate =
        forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC));
    auto holder = forge::toRecord(holderCertificate);
    auto backend = std::make_shared<entity::MervaneCertificate>();
    backend->x509.storedSubjectKeyIdentifier = std::string("01-02");
    holder->setParent(backend);
    auto csr = signingRequest(std::make_shared<entity::MervaneCertificate>());
    csr->store.storedType = entity::CertificateType::SEC_OC_IS;

    const auto request = certificates_updater_factory::getEhhRightSimpleRequest(*csr, *holder, logger);
    EXPECT_EQ(request->caIdentifier, "0102");
    EXPECT_EQ(request->holderCertificate, common::control::base64::encode(holderCertificate.der));
    EXPECT_EQ(request->certificateType, "SEC_OC_IS");
    EXPECT_TRUE(request->notBasedOnPermission);

    auto empty = std::make_shared<entity::MervaneCertificate>();
    EXPECT_THROW(certificates_updater_factory::getEhhRightSimpleRequest(*csr, *empty, logger),
                 entity::SecOCISException);
    const auto warning = logger.withCode("000269");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].className, "CertificatesUpdaterFactory");
    EXPECT_EQ(warning[0].message.rfind("Could not extract certificate bytes. Reason: ", 0), 0u);
}

TEST(UpdateTaskRenewal, DueOnlyWithinTheRenewalPeriod) {
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    const common::control::SystemClock clock;
    UpdateTask task(logger, messages, clock);
    auto certificate = std::make_shared<entity::MervaneCertificate>();
    certificate->x509.storedAuthorityKeyIdentifier = std::string("AA-BB");
    certificate->x509.serialNo = std::string("0F");
    certificate->x509.validTo = std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now() + std::chrono::hours(24 * 10));

    EXPECT_TRUE(task.isCertificateValidityExceeded(UpdateType::DIFFERENTIAL, *certificate, "P30D", "Task"));
    EXPECT_TRUE(logger.audit().empty());
    EXPECT_FALSE(task.isCertificateValidityExceeded(UpdateType::DIFFERENTIAL, *certificate, "P5D", "Task"));
    const auto kept = logger.withCode("000278");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].className, "Task");
    EXPECT_EQ(
        kept[0].message,
        "DIFFERENTIAL update - Did not create CSR for certificate with authority key identifier: AA-BB and "
        "serial number: 0F because the certificate is still valid.");
}

}  // namespace
}  // namespace mervane::certificates::update::test

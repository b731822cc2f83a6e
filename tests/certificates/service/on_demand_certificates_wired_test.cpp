// Certificates obtained on demand, end to end: the store service bound to the update's real
// tasks (as the composition root binds them), a registered user logged in with a token, an
// encrypted store holding the PKI backend double's CAs, dynamic permissions seeded in the double
// and in the store, and the double issuing real certificates from the CSRs it receives.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "service_pki_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

using entity::CertificateState;
using entity::CertificateType;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

constexpr const char* kVin = "WVWZZZ1JZXW000001";
constexpr const char* kOtherVin = "WVWZZZ1JZXW000002";
constexpr const char* kEcu = "0x1A";

class OnDemandCertificatesWiredTest : public ServicePkiFixture {
protected:
    // A dynamic permission of diagnostic certificates under the first backend, known to the
    // double and stored for the current user.
    std::shared_ptr<entity::PermissionEntity> dynamicPermission(bool vinByCsr = true, bool ecuByCsr = true,
                                                                const std::string& renewal = "P30D") {
        return ServicePkiFixture::dynamicPermission("0x05", renewal, 3, vinByCsr, ecuByCsr);
    }
    std::vector<std::shared_ptr<entity::PermissionEntity>> storedDynamicPermissions() {
        return transactions->run(
            [&] { return permissionRepository->findDynamicPermissionsByPkiRole("0x03", "TESTUSER"); });
    }
    CertificatePtr download(const std::vector<std::shared_ptr<entity::PermissionEntity>>& permissions,
                            const OptText& vin = std::string(kVin), const OptText& ecu = std::string(kEcu)) {
        // A step of the diagnostic use cases: it runs in the caller's transaction.
        return transactions->run([&] {
            return service->onDemand.createCSRandDownloadcertificate(permissions, vin, ecu, {"5"}, ski);
        });
    }
    // The user's diagnostic certificates of the enrollment id, or its CSRs under the first backend.
    std::vector<CertificatePtr> rowsOf(const std::string& enrollmentId, CertificateState state) {
        return transactions->run([&] {
            const auto user = users->session.getCurrentUser();
            if (state == CertificateState::SIGNING_REQUEST)
                return certificates->lookups.findCsrsByEnrollmentId(enrollmentId, user, ski);
            std::vector<CertificatePtr> found;
            for (const auto& row : certificates->repository.findByType<entity::Certificate>(
                     user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)) {
                if (row->store.enrollmentId == enrollmentId) found.push_back(row);
            }
            return found;
        });
    }
};

TEST_F(OnDemandCertificatesWiredTest, NothingStoredGivesOneCsrThatIsIssuedImportedAndFoundAgain) {
    const auto permission = dynamicPermission();
    const auto enrollmentId = *permission->enrollmentId;
    CertificatePtr got;
    // The request's own transaction fails afterwards: the CSR and the import committed on their own.
    EXPECT_THROW(transactions->run([&] {
        got = download(storedDynamicPermissions());
        throw std::runtime_error("the caller fails later");
    }),
                 std::runtime_error);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getState(), CertificateState::ISSUED);
    EXPECT_EQ(got->getType(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    EXPECT_EQ(got->extensions.targetVIN, OptText(kVin));
    EXPECT_EQ(got->extensions.targetECU, OptText(kEcu));
    EXPECT_EQ(got->extensions.userRole, OptText("After-Sales STANDARD"));
    EXPECT_EQ(got->store.enrollmentId, OptText(enrollmentId));

    const auto issued = backend.issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].enrollmentId, OptText(enrollmentId));
    EXPECT_EQ(issued[0].caIdentifier, first().ski());
    EXPECT_EQ(tools->factory.getCertificateBytes(*got), issued[0].certificate);
    EXPECT_EQ(sentCsrs().size(), 1u);

    const auto kept = rowsOf(enrollmentId, CertificateState::ISSUED);
    ASSERT_EQ(kept.size(), 1u) << "still there after the caller's rollback";
    EXPECT_EQ(kept[0]->getEntityId(), got->getEntityId()) << "the CSR row became the certificate";
    EXPECT_TRUE(rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).empty());
    EXPECT_GE(backupMarks, 1);
}

TEST_F(OnDemandCertificatesWiredTest, AnswerWithoutCertificateKeepsTheCsrForTheNextRequest) {
    const auto permission = dynamicPermission();
    const auto enrollmentId = *permission->enrollmentId;
    answerWithoutCertificate();
    try {
        download(storedDynamicPermissions());
        FAIL() << "nothing was issued";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate was not downloaded from PKI.");
    }
    EXPECT_EQ(logger.withCode("000740X").size(), 1u);
    const auto waiting = rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST);
    ASSERT_EQ(waiting.size(), 1u);

    // The same permission, backend and targets: the stored CSR goes again, no second one is made.
    const auto got = download(storedDynamicPermissions());
    const auto csrs = sentCsrs();
    ASSERT_EQ(csrs.size(), 2u);
    EXPECT_EQ(csrs[0], csrs[1]);
    EXPECT_EQ(got->getEntityId(), waiting[0]->getEntityId());
    EXPECT_EQ(rowsOf(enrollmentId, CertificateState::ISSUED).size(), 1u);
    EXPECT_TRUE(rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).empty());
}

TEST_F(OnDemandCertificatesWiredTest, StoredCsrIsReusedOnlyUnderTheSameBackendForFittingTargets) {
    const auto permission = dynamicPermission();
    const auto enrollmentId = *permission->enrollmentId;
    answerWithoutCertificate();
    EXPECT_THROW(download(storedDynamicPermissions()), entity::CertificateNotFoundException);
    const auto user = users->session.getCurrentUser();

    const auto reused = transactions->run([&] {
        return service->onDemand.checkForExistingCsrAndCreatePkiRequest(permission, user, ski,
                                                                        std::string(kEcu), std::string(kVin));
    });
    EXPECT_EQ(reused->internalCSRId,
              rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).at(0)->getEntityId());
    EXPECT_EQ(reused->caIdentifier, first().ski());
    EXPECT_EQ(reused->enrollmentId, OptText(enrollmentId));
    EXPECT_EQ(reused->certificateType, OptText("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE"));

    // Another vehicle: a CSR of its own.
    transactions->run([&] {
        return service->onDemand.checkForExistingCsrAndCreatePkiRequest(
            permission, user, ski, std::string(kEcu), std::string(kOtherVin));
    });
    EXPECT_EQ(rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).size(), 2u);
    // The other backend: a CSR of its own under it.
    const auto secondSki = common::control::hex::bytesToHex(backend.pki().backend(1).keyIdentifier);
    const auto underSecond = transactions->run([&] {
        return service->onDemand.checkForExistingCsrAndCreatePkiRequest(permission, user, secondSki,
                                                                        std::string(kEcu), std::string(kVin));
    });
    EXPECT_EQ(underSecond->caIdentifier, backend.pki().backend(1).ski());
    EXPECT_EQ(rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).size(), 2u);
    const auto csrsUnderSecond = transactions->run(
        [&] { return certificates->lookups.findCsrsByEnrollmentId(enrollmentId, user, secondSki); });
    ASSERT_EQ(csrsUnderSecond.size(), 1u);
    EXPECT_EQ(csrsUnderSecond[0]->getEntityId(), underSecond->internalCSRId);
}

TEST_F(OnDemandCertificatesWiredTest, UnreadableOrRefusedAnswersLeaveTheCsrAndTheStoreConsistent) {
    const auto permission = dynamicPermission();
    const auto enrollmentId = *permission->enrollmentId;
    struct Case {
        const char* why;
        doubles::Scripted answer;
    } cases[] = {
        {"a body that is no JSON", doubles::script::malformed(200)},
        {"a certificate text that is no certificate",
         doubles::script::answer(doubles::HttpResponse::json(200, R"([{"certificate":"AAAA"}])"))},
        {"a refusal", doubles::script::status(403, R"({"message":"not for you"})")},
        {"a server error", doubles::script::status(500, R"({"message":"down"})")},
    };
    for (const auto& c : cases) {
        backend.http().script({"POST", std::string(doubles::paths::certificates)}, c.answer);
        EXPECT_ANY_THROW(download(storedDynamicPermissions())) << c.why;
        EXPECT_TRUE(rowsOf(enrollmentId, CertificateState::ISSUED).empty()) << c.why;
        EXPECT_EQ(rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).size(), 1u) << c.why;
    }
    // Once the backend answers, that one CSR is issued.
    const auto got = download(storedDynamicPermissions());
    EXPECT_EQ(got->getState(), CertificateState::ISSUED);
    EXPECT_TRUE(rowsOf(enrollmentId, CertificateState::SIGNING_REQUEST).empty());
    EXPECT_EQ(backend.issued().size(), 1u);
}

TEST_F(OnDemandCertificatesWiredTest, DefaultUserCannotHaveANewCsr) {
    const auto permission = dynamicPermission();
    users->service.logout(false);
    ASSERT_TRUE(users->session.isDefaultUser());
    prepareStore();
    ski = common::control::hex::bytesToHex(first().keyIdentifier);
    try {
        download({permission});
        FAIL() << "no CSR for the default user";
    } catch (const common::control::KAVROException& e) {
        EXPECT_EQ(e.getMessage(), "No certificate found. Can not create CSR since no user is logged in.");
    }
    EXPECT_TRUE(sentCsrs().empty());
}

TEST_F(OnDemandCertificatesWiredTest, RenewalHappensExactlyWhenValidToReachesNowPlusThePeriod) {
    const auto permission = dynamicPermission(true, true, "PT1H");
    const auto enrollmentId = *permission->enrollmentId;
    CertificatePtr current = download(storedDynamicPermissions());
    using std::chrono::hours, std::chrono::milliseconds;
    // When the check runs, relative to the certificate's validTo.
    struct Case {
        const char* why;
        const char* period;
        milliseconds beforeValidTo;
        bool renewed;
    } cases[] = {
        {"one millisecond before it is due", "PT1H", hours(1) + milliseconds(1), false},
        {"31 days ahead with thirty days", "P30D", hours(24 * 31), false},
        {"exactly now plus the period", "PT1H", hours(1), true},
        {"30 days ahead with thirty days", "P30D", hours(24 * 30), true},
        {"already expired", "PT1H", -hours(1), true},
    };
    std::size_t requests = sentCsrs().size();
    for (const auto& c : cases) {
        transactions->run([&] {
            (*permissionRepository->findByEnrollmentIdAndUserName(enrollmentId, "TESTUSER"))->renewal =
                c.period;
        });
        serviceClock.setWallTime(*current->x509.validTo - c.beforeValidTo);
        logger.clear();
        const auto result =
            transactions->run([&] { return service->onDemand.validateRenewal(current, ski); });
        const auto sent = sentCsrs().size();
        if (!c.renewed) {
            EXPECT_EQ(result, current) << c.why;
            EXPECT_EQ(sent, requests) << c.why << ": nothing asked of the backend";
            continue;
        }
        EXPECT_EQ(sent, requests + 1) << c.why;
        EXPECT_NE(result->getEntityId(), current->getEntityId()) << c.why;
        EXPECT_EQ(result->getState(), CertificateState::ISSUED) << c.why;
        EXPECT_EQ(result->extensions.targetVIN, OptText(kVin)) << c.why << ": the old certificate's targets";
        EXPECT_EQ(result->extensions.targetECU, OptText(kEcu)) << c.why;
        EXPECT_EQ(backend.issued().back().enrollmentId, OptText(enrollmentId)) << c.why;
        // The renewal leaves the old certificate alone; the import of its successor supersedes
        // it (the same certificate with another validity, key and serial).
        const auto stored = rowsOf(enrollmentId, CertificateState::ISSUED);
        ASSERT_EQ(stored.size(), 1u) << c.why;
        EXPECT_EQ(stored[0]->getEntityId(), result->getEntityId()) << c.why;
        EXPECT_EQ(logger.withCode("000051").size(), 1u) << c.why;
        current = result;
        requests = sent;
    }
}

TEST_F(OnDemandCertificatesWiredTest, RenewalLeavesCertificatesOfOtherOriginsAlone) {
    const auto permission = dynamicPermission(true, true, "P30D");
    const auto enrollmentId = *permission->enrollmentId;
    const auto old = download(storedDynamicPermissions());
    serviceClock.setWallTime(*old->x509.validTo + std::chrono::hours(24));
    const auto before = sentCsrs().size();
    {
        SCOPED_TRACE("the permission lost both flags");
        transactions->run([&] {
            auto stored = *permissionRepository->findByEnrollmentIdAndUserName(enrollmentId, "TESTUSER");
            stored->targetVINDefinedByCsr = false;
            stored->targetECUDefinedByCsr = false;
        });
        EXPECT_EQ(transactions->run([&] { return service->onDemand.validateRenewal(old, ski); }), old);
    }
    {
        SCOPED_TRACE("no enrollment id");
        // The detached copy the caller holds; nothing of it is written back.
        old->store.enrollmentId = std::nullopt;
        EXPECT_EQ(transactions->run([&] { return service->onDemand.validateRenewal(old, ski); }), old);
    }
    EXPECT_EQ(sentCsrs().size(), before);
}

TEST_F(OnDemandCertificatesWiredTest, RenewalWhoseDownloadFailsKeepsTheOldCertificate) {
    const auto permission = dynamicPermission(true, true, "P30D");
    const auto old = download(storedDynamicPermissions());
    serviceClock.setWallTime(*old->x509.validTo);
    answerWithoutCertificate();
    EXPECT_EQ(transactions->run([&] { return service->onDemand.validateRenewal(old, ski); }), old);
    EXPECT_EQ(rowsOf(*permission->enrollmentId, CertificateState::SIGNING_REQUEST).size(), 1u);
    // A renewal period that is no duration is an error, not a silent "not due".
    transactions->run([&] {
        (*permissionRepository->findByEnrollmentIdAndUserName(*permission->enrollmentId, "TESTUSER"))
            ->renewal = std::string("thirty days");
    });
    EXPECT_ANY_THROW(transactions->run([&] { return service->onDemand.validateRenewal(old, ski); }));
}

TEST_F(OnDemandCertificatesWiredTest, ZkNumberMappingRefreshStoresTheBackendsZkNumbers) {
    integration::BackendIdentifier identifier;
    identifier.subjectKeyIdentifier = first().ski();
    identifier.zkNo = "0123456789";
    identifier.type = "SUB_CA";
    identifier.pkiState = "active";
    transactions->run([&] { updateTasks->updateBackendsForZkNoMapping({identifier}); });
    const auto stored = storedCa(first());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getZkNo(), "0123456789");
    EXPECT_NE(storedCa(backend.pki().backend(1))->getZkNo(), "0123456789");
}

class ServiceCsrRowsTest : public OnDemandCertificatesWiredTest {
protected:
    void SetUp() override {
        qualifier = "Production";
        OnDemandCertificatesWiredTest::SetUp();
    }
    entity::CertificateSignRequest timeRequest() {
        entity::CertificateSignRequest r;
        r.setValid(true);
        r.certificateType = "Time Certificate";
        r.subject = "CN=TESTUSER";
        r.authorityKeyIdentifier = common::control::base64::encode(first().keyIdentifier);
        r.userRole = "After-Sales BASIC";
        r.targetVIN = kVin;
        r.targetECU = kEcu;
        r.nonce = common::control::base64::encode(common::control::Bytes(32, 7));
        return r;
    }
};

TEST_F(ServiceCsrRowsTest, CsrRowsOfTheServiceCarryTheQualifierAndBelongToTheCallersTransaction) {
    auto request = timeRequest();
    const auto row = transactions->run(
        [&] { return service->onDemand.createCertificateInSignRequestState(request, true); });
    EXPECT_EQ(row->getState(), CertificateState::SIGNING_REQUEST);
    EXPECT_EQ(row->extensions.prodQualifier, OptText("Production"));
    const auto stored =
        transactions->run([&] { return *certificates->repository.findCertificate(*row->getEntityId()); });
    EXPECT_EQ(stored->extensions.prodQualifier, OptText("Production")) << "written with the row";

    std::optional<std::string> rolledBack;
    EXPECT_THROW(transactions->run([&] {
        auto again = timeRequest();
        again.nonce = common::control::base64::encode(common::control::Bytes(32, 8));
        rolledBack = service->onDemand.createCertificateInSignRequestState(again, true)->getEntityId();
        throw std::runtime_error("the caller fails later");
    }),
                 std::runtime_error);
    ASSERT_TRUE(rolledBack);
    EXPECT_FALSE(transactions->run([&] { return certificates->repository.findCertificate(*rolledBack); }));

    // The ETM form leaves the row's qualifier as the engine made it.
    entity::ETMCertificateSigningRequest etm;
    etm.setValid(true);
    etm.certificateType = "ETM ECU Certificate";
    etm.subject = "CN=ETM ECU";
    etm.prodQualifier = "Test";
    const auto etmRow = transactions->run(
        [&] { return service->onDemand.createETMCertificateInSignRequestState(etm, true); });
    EXPECT_EQ(etmRow->getState(), CertificateState::SIGNING_REQUEST);
    EXPECT_NE(etmRow->extensions.prodQualifier, OptText("Production"));

    // A failed check is raised at once, nothing is stored.
    auto noType = timeRequest();
    noType.certificateType = std::string("No Such Type");
    EXPECT_ANY_THROW(transactions->run(
        [&] { return service->onDemand.createCertificateInSignRequestState(noType, true); }));
}

}  // namespace
}  // namespace mervane::certificates::service::testing

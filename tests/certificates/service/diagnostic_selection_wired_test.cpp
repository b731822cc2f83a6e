// Diagnostic selection and central authentication end to end: the store service on the update's
// real tasks, the PKI backend double issuing real certificates for dynamic permissions, and what
// it was asked (its recorded requests) for each case of the on-demand, higher-priority and
// renewal paths.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "service_pki_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using entity::CertificateNotFoundException;
using OptText = std::optional<std::string>;

constexpr const char* kVin = "WVWZZZ1JZXW000001";
constexpr const char* kEcu = "0x1A";
constexpr const char* kZkNo = "0001234567";

class DiagnosticSelectionWiredTest : public ServicePkiFixture {
protected:
    void SetUp() override {
        ServicePkiFixture::SetUp();
        transactions->run([&] { storedCa(first())->extensions.storedZkNo = std::string(kZkNo); });
    }
    entity::ExtendedCertificateWithSNAndUserRoleResult diag(std::int8_t role,
                                                            const OptText& ecu = std::string(kEcu)) {
        return service->diagnosticSelection.getDiagExtendedCert(ski, std::string(kVin), ecu, role);
    }
    // The certificate data of the double's last issued certificate, as the service answers it.
    std::string lastIssued() { return base64::encode(backend.issued().back().certificate); }
};

TEST_F(DiagnosticSelectionWiredTest, NothingStoredGivesOneCsrWhoseCertificateIsAnsweredThenTheStoreIs) {
    const auto permission = dynamicPermission("0x05");
    const auto first = diag(0);
    ASSERT_EQ(sentCsrs().size(), 1u);
    const auto issued = backend.issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].enrollmentId, permission->enrollmentId);
    EXPECT_EQ(first.getCertificateData(), base64::encode(issued[0].certificate));
    EXPECT_EQ(first.getUserRole(), "After-Sales STANDARD");
    EXPECT_EQ(first.getUserRoleNumber(), "5");
    EXPECT_EQ(first.getBackendZkNo(), kZkNo);

    // The same request, and the version-1 search, are answered from the store.
    EXPECT_EQ(diag(0).getCertificateData(), first.getCertificateData());
    EXPECT_EQ(service->diagnosticSelection.getDiagCert(ski, std::string(kVin), std::string(kEcu), 5)
                  .getCertificateData(),
              first.getCertificateData());
    EXPECT_EQ(sentCsrs().size(), 1u);
}

TEST_F(DiagnosticSelectionWiredTest, AnAnswerWithoutCertificateKeepsTheCsrForTheNextRequest) {
    dynamicPermission("0x05");
    answerWithoutCertificate();
    try {
        diag(0);
        FAIL() << "nothing was issued";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate was not downloaded from PKI.");
    }
    // Once the backend issues, the stored CSR goes again: no second one is made.
    const auto answer = diag(0);
    EXPECT_EQ(answer.getCertificateData(), lastIssued());
    const auto csrs = sentCsrs();
    ASSERT_EQ(csrs.size(), 2u);
    EXPECT_EQ(csrs[0], csrs[1]);
}

TEST_F(DiagnosticSelectionWiredTest, AMorePowerfulPermissionIsDownloadedOnlyWhenNoRoleIsAsked) {
    dynamicPermission("0x06");
    const auto basic = diag(6);
    EXPECT_EQ(basic.getUserRole(), "After-Sales BASIC");
    ASSERT_EQ(sentCsrs().size(), 1u);
    const auto production = dynamicPermission("0x03");

    // A role asked for: the stored certificate, after the renewal check (not due).
    EXPECT_EQ(diag(6).getCertificateData(), basic.getCertificateData());
    EXPECT_EQ(sentCsrs().size(), 1u);

    // No role: the more powerful permission gives a certificate of its own, without target ECU.
    const auto stronger = diag(0);
    ASSERT_EQ(sentCsrs().size(), 2u);
    EXPECT_EQ(backend.issued().back().enrollmentId, production->enrollmentId);
    EXPECT_EQ(stronger.getCertificateData(), lastIssued());
    EXPECT_EQ(stronger.getUserRole(), "Production");
    EXPECT_EQ(stronger.getBackendZkNo(), kZkNo);
    for (const auto& row : stored(entity::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE))
        if (row->extensions.userRole == OptText("Production")) {
            EXPECT_EQ(row->extensions.targetECU.value_or(""), "");
            EXPECT_EQ(row->extensions.targetVIN, OptText(kVin));
        }

    // From now on the store holds the most powerful one: nothing more is asked.
    EXPECT_EQ(diag(0).getCertificateData(), stronger.getCertificateData());
    EXPECT_EQ(sentCsrs().size(), 2u);
}

TEST_F(DiagnosticSelectionWiredTest, TheSelectedCertificateIsRenewedExactlyWhenItsPeriodIsReached) {
    dynamicPermission("0x05", "P30D");
    const auto issued = diag(5);
    ASSERT_EQ(sentCsrs().size(), 1u);
    const auto validTo = transactions->run([&] {
        return *certificates->selection
                    .findValidDiagnosticCertificate(users->session.getCurrentUser(), ski, std::string(kVin),
                                                    std::string(kEcu), std::string("After-Sales STANDARD"))
                    ->x509.validTo;
    });
    using std::chrono::hours;
    struct Case {
        const char* why;
        hours beforeValidTo;
        bool renewed;
    };
    const std::vector<Case> cases = {
        {"31 days before the end", hours(24 * 31), false},
        {"30 days before the end", hours(24 * 30), true},
    };
    std::string current = issued.getCertificateData().value_or("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        serviceClock.setWallTime(validTo - c.beforeValidTo);
        const std::size_t before = sentCsrs().size();
        const auto answer = diag(5);
        EXPECT_EQ(sentCsrs().size(), before + (c.renewed ? 1 : 0));
        if (c.renewed) {
            EXPECT_EQ(answer.getCertificateData(), lastIssued());
            EXPECT_NE(answer.getCertificateData(), current);
        } else {
            EXPECT_EQ(answer.getCertificateData(), current);
        }
    }
}

TEST_F(DiagnosticSelectionWiredTest, CentralAuthenticationWithAndWithoutTheProductionFlag) {
    const auto production = dynamicPermission("0x03");
    struct Case {
        const char* why;
        OptText flag;
        bool found;
        std::size_t csrs;  // sent to the backend so far
    };
    const std::vector<Case> cases = {
        {"Production left out: no permission of another role", std::string("1"), false, 0},
        {"nothing stored: the permission's certificate", std::nullopt, true, 1},
        {"the stored Production certificate is left out again", std::string("-5"), false, 1},
        {"a flag of 0 leaves Production in: the store answers", std::string("0"), true, 1},
    };
    std::string downloaded;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            const auto answer = service->diagnosticSelection.getDiagCertForCentralAuthentication(
                ski, c.flag, std::string(kVin));
            EXPECT_TRUE(c.found);
            EXPECT_EQ(answer.getUserRole(), "Production");
            EXPECT_EQ(answer.getBackendZkNo(), kZkNo);
            if (downloaded.empty()) downloaded = answer.getCertificateData().value_or("");
            EXPECT_EQ(answer.getCertificateData(), downloaded);
        } catch (const CertificateNotFoundException& e) {
            EXPECT_FALSE(c.found);
            EXPECT_EQ(e.getMessage(), "Certificate not found.");
        }
        EXPECT_EQ(sentCsrs().size(), c.csrs);
    }
    EXPECT_EQ(backend.issued().back().enrollmentId, production->enrollmentId);
}

}  // namespace
}  // namespace mervane::certificates::service::testing

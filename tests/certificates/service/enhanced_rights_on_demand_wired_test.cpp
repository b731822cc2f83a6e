// Enhanced-rights certificates on demand: with nothing stored and a target key, the service asks
// the PKI backend double for one certificate per fitting enhanced-rights permission of the
// holder's permission, each from a signing request of its own, and puts each under the holder.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "pki_service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace doubles = mervane::testing::doubles;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateNotFoundException;
using OptText = std::optional<std::string>;

// The enhanced-rights permissions of the holder's permission, by enrollment id.
struct Grant {
    const char* enrollmentId;
    std::vector<std::string> serviceIds;
    bool keyDefinedByCsr;
};

class EnhancedRightsOnDemandTest : public PkiServiceFixture {
protected:
    void SetUp() override {
        PkiServiceFixture::SetUp();
        loginAs("TESTUSER");
        importChain();
        targetKey = hex::bytesToHex(Bytes(32, 0x4B));
        targetKey.erase(std::remove(targetKey.begin(), targetKey.end(), '-'), targetKey.end());
    }

    // The holder's permission, at the backend double and in the store, with these grants.
    void grantHolder(const entity::CertificatePtr& holder, const std::vector<Grant>& grants) {
        auto seed = doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend());
        seed.enrollmentId = "E-DIAG";
        std::vector<doubles::EnhancedRightsPermissionSeed> seeds;
        auto permission = std::make_shared<entity::PermissionEntity>();
        permission->enrollmentId = std::string("E-DIAG");
        permission->pkiRole = std::string("0x03");
        std::vector<entity::EnhanceRightsPermissionPtr> nested;
        for (const auto& g : grants) {
            auto s = doubles::seed::enhancedRights(g.serviceIds);
            s.enrollmentId = g.enrollmentId;
            seeds.push_back(s);
            auto e = std::make_shared<entity::EnhanceRightsPermissionEntity>();
            e->enrollmentId = std::string(g.enrollmentId);
            e->serviceIds = g.serviceIds;
            e->renewal = std::string("P30D");
            e->targetEcuPubKeyDefinedByCsr = g.keyDefinedByCsr;
            nested.push_back(e);
        }
        seed.services = seeds;
        backend.addPermission("TESTUSER", seed);
        permission->services = nested;
        transactions->run([&] {
            permissionRepository->create(permission);
            (*certificates->repository.findCertificate(*holder->getEntityId()))->store.enrollmentId =
                std::string("E-DIAG");
        });
    }
    std::vector<std::string> enrollmentsAsked() {
        std::vector<std::string> asked;
        for (const auto& issued : backend.issued())
            if (issued.resource == doubles::paths::enhancedRights)
                asked.push_back(issued.enrollmentId.value_or("null"));
        return asked;
    }
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> ask(const OptText& aki,
                                                                        const entity::CertificatePtr& holder,
                                                                        const OptText& services) {
        return service->enhancedRights.getEnhanceCert(aki, holder->x509.serialNo, std::nullopt, std::nullopt,
                                                      services, targetKey);
    }
    OptText backendAki() { return hex::bytesToHex(backend.pki().backend().keyIdentifier); }
    // The stored certificate of an answer row, found by its serial under the backend.
    entity::CertificatePtr storedOf(const entity::ExtendedCertificateWithSNAndIssuerSNResult& row) {
        return transactions->run([&]() -> entity::CertificatePtr {
            const auto serial = hex::bytesToHex(base64::decode(row.getSerialNumber().value_or("")));
            for (const auto& c : certificates->repository.findByType<entity::Certificate>(
                     users->session.getCurrentUser(), entity::CertificateType::ENHANCED_RIGHTS_CERTIFICATE))
                if (c->x509.serialNo == serial) return c;
            return nullptr;
        });
    }

    std::string targetKey;
};

TEST_F(EnhancedRightsOnDemandTest, OneCertificatePerFittingPermissionUnderTheHolderThenTheStoreAnswers) {
    const auto holder = storedDiagnostic();
    // The third grant leaves the target key to the permission: it does not serve this path.
    grantHolder(
        holder,
        {{"E-R1", {"0xff01"}, true}, {"E-R2", {"0xff02", "0xff03"}, true}, {"E-R3", {"0xff01"}, false}});

    const auto rows = ask(backendAki(), holder, std::nullopt);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(enrollmentsAsked(), (std::vector<std::string>{"E-R1", "E-R2"}));
    const auto issued = backend.issued();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto stored = storedOf(rows[i]);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getType(), entity::CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
        EXPECT_EQ(stored->getState(), entity::CertificateState::ISSUED);
        EXPECT_EQ(parentIdOf(*stored->getEntityId()), holder->getEntityId());
        EXPECT_EQ(rows[i].getCertificateData(), base64::encode(issued[issued.size() - 2 + i].certificate));
    }
    // Each CSR row became its certificate: none is left waiting.
    transactions->run([&] {
        for (const auto& c : certificates->repository.findByType<entity::Certificate>(
                 users->session.getCurrentUser(), entity::CertificateType::ENHANCED_RIGHTS_CERTIFICATE))
            EXPECT_EQ(c->getState(), entity::CertificateState::ISSUED) << c->getEntityId().value_or("");
    });
    EXPECT_FALSE(logger.withCode("000738X").empty());
    EXPECT_EQ(logger.withCode("000738X").back().message, "Certificate not found in DB, importing from PKI.");
    // Certificates obtained on demand leave no "found" record of the service.
    for (const auto& r : logger.withCode("000498"))
        EXPECT_NE(r.className, "AbstractMervaneCertificatesService");

    // The same request again is answered from the store: nothing more is asked.
    const auto again = ask(backendAki(), holder, std::nullopt);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(enrollmentsAsked().size(), 2u);
}

TEST_F(EnhancedRightsOnDemandTest, RequestedServicesPickThePermissionsWithLetterCaseCounting) {
    const auto holder = storedDiagnostic();
    grantHolder(holder, {{"E-R1", {"0xff01"}, true}, {"E-R2", {"0xff02", "0xff03"}, true}});

    // "FF01" is no service of either permission: every one is skipped, nothing is asked.
    try {
        ask(backendAki(), holder, std::string("FF01"));
        ADD_FAILURE() << "answered without a fitting service";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    EXPECT_TRUE(enrollmentsAsked().empty());
    EXPECT_EQ(ask(backendAki(), holder, std::string("0xff03, abcd")).size(), 1u);
    EXPECT_EQ(enrollmentsAsked(), (std::vector<std::string>{"E-R2"}));
}

TEST_F(EnhancedRightsOnDemandTest, TheHolderIsFoundBySerialPreferringTheRequestedBackend) {
    // Another backend's diagnostic certificate, stored first and without key pair, whose stored
    // serial is then made the holder's: the lookup by serial answers it first (oldest first), and
    // taking it would leave no key to sign the request with.
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Other Root";
    const auto otherRoot = forge::forgeX509(rootOptions);
    auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &otherRoot);
    backendOptions.subject = "CN=Other Backend";
    const auto otherBackend = forge::forgeX509(backendOptions);
    auto diagOptions = forge::forRole(forge::Role::DIAGNOSTIC, &otherBackend);
    diagOptions.subject = "CN=TESTUSER";
    const std::string twin =
        storeForged(forge::forgeX509(diagOptions), storeForged(otherBackend, storeForged(otherRoot)));
    const auto holder = storedDiagnostic();
    transactions->run(
        [&] { (*certificates->repository.findCertificate(twin))->x509.serialNo = holder->x509.serialNo; });
    grantHolder(holder, {{"E-R1", {"0xff01"}, true}});
    const auto both = transactions->run([&] {
        return certificates->lookups.getDiagnosticCertificateBySerialNo(users->session.getCurrentUser(),
                                                                        holder->x509.serialNo);
    });
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(both.front()->getEntityId(), twin) << "the twin must come first";

    const auto rows = ask(backendAki(), holder, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    const auto stored = storedOf(rows[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(parentIdOf(*stored->getEntityId()), holder->getEntityId());
}

TEST_F(EnhancedRightsOnDemandTest, ASingleHolderUnderAnotherBackendStillServes) {
    const auto holder = storedDiagnostic();
    grantHolder(holder, {{"E-R1", {"0xff01"}, true}});
    const OptText otherBackend = hex::bytesToHex(Bytes(20, 0x5A));
    const auto rows = ask(otherBackend, holder, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(enrollmentsAsked(), (std::vector<std::string>{"E-R1"}));
}

TEST_F(EnhancedRightsOnDemandTest, WithoutTheHoldersPermissionNothingIsAsked) {
    const auto holder = storedDiagnostic();
    transactions->run([&] {
        (*certificates->repository.findCertificate(*holder->getEntityId()))->store.enrollmentId =
            std::string("E-UNKNOWN");
    });
    try {
        ask(backendAki(), holder, std::nullopt);
        ADD_FAILURE() << "answered without permission";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "No parent permission found for enrollmentId: E-UNKNOWN");
    }
    // No diagnostic certificate with the serial at all.
    try {
        service->enhancedRights.getEnhanceCert(backendAki(), hex::bytesToHex(Bytes{0x7E, 0x01}), std::nullopt,
                                               std::nullopt, std::nullopt, targetKey);
        ADD_FAILURE() << "answered without holder";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Could not find Diagnostic Authentication certificate.");
    }
    EXPECT_TRUE(enrollmentsAsked().empty());
}

}  // namespace
}  // namespace mervane::certificates::service::testing

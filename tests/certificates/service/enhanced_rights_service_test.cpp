// The store service's enhanced-rights operations over a forged store: the result rows, the
// records, manual selection, a miss with and without target key, and the serial numbers by service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateNotFoundException;
using OptText = std::optional<std::string>;

class EnhancedRightsServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        tree = storeTree(defaultUser, "Rights");
        transactions->run([&] {
            (*certificates->repository.findCertificate(tree.backendId))->extensions.storedZkNo = "0001112223";
            return 0;
        });
        // The holder keeps no key pair here; the parent checks of extended validation are the
        // search engine's and tested there.
        setSetting("VALIDATE_CERTS", "false");
    }
    // An enhanced-rights certificate for the tree's diagnostic certificate, stored under it.
    std::string grant(std::uint8_t serial, std::vector<std::string> services) {
        auto options = forge::forEnhancedRights(&tree.backend, tree.diag);
        options.serial = {serial};
        options.holderIssuer = "CN=Rights Backend";
        options.privateExtensions.services = std::move(services);
        forged.push_back(forge::forgeAttribute(options));
        return transactions->run([&] {
            auto record = forge::toRecord(forged.back());
            record->setUser(defaultUser);
            record->setParent(*certificates->repository.findCertificate(tree.diagId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }
    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }
    OptText aki() { return hex::bytesToHex(tree.backend.key.keyIdentifier); }
    OptText holderSerial() { return hex::bytesToHex(tree.diag.serial); }

    Tree tree;
    std::vector<forge::ForgedAttributeCertificate> forged;
};

TEST_F(EnhancedRightsServiceTest, StoredRightsAreAnsweredWithTheirSerialsAndBackendZkNumber) {
    grant(0x61, {"0xFF01", "0xFF02"});
    const auto rows = service->enhancedRights.getEnhDiagCert(aki(), holderSerial(), std::nullopt,
                                                             std::nullopt, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getCertificateData(), base64::encode(forged[0].der));
    EXPECT_EQ(rows[0].getSerialNumber(), base64::encode(Bytes{0x61}));
    EXPECT_EQ(rows[0].getBackendZkNo(), "0001112223");
    EXPECT_EQ(logger.withCode("000498").size(), 1u);

    // The version-3 form leaves one "found" record of each operation.
    logger.clear();
    EXPECT_EQ(
        service->enhancedRights
            .getEnhanceCert(aki(), holderSerial(), std::nullopt, std::nullopt, std::nullopt, std::nullopt)
            .size(),
        1u);
    const auto found = logger.withCode("000498");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].className, "CertificatesService");
    EXPECT_EQ(found[1].className, "AbstractMervaneCertificatesService");
}

TEST_F(EnhancedRightsServiceTest, AMissIsAnErrorOrAnEmptyListAsEachOperationSays) {
    grant(0x62, {"0x31"});
    const OptText otherSerial = hex::bytesToHex(Bytes{0x77});
    try {
        service->enhancedRights.getEnhDiagCert(aki(), otherSerial, std::nullopt, std::nullopt,
                                               std::string("22"));
        ADD_FAILURE() << "a miss answered";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(),
                  "No Certificate was found matching the filter criteria. Params: "
                  "[BackendCert-Subject-KeyIdentifier: " +
                      *aki() +
                      "], [TargetECU: null], [TargetVIN: null], [Diag SN: 77, "
                      "[Services: 22], [TargetECUPubKey: null].");
    }
    EXPECT_EQ(logger.withCode("000123X").size(), 1u);

    EXPECT_TRUE(
        service->enhancedRights
            .getEnhCertFromDB(aki(), otherSerial, std::nullopt, std::nullopt, std::nullopt, std::nullopt)
            .empty());
    try {
        service->enhancedRights.getEnhanceCert(aki(), otherSerial, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt);
        ADD_FAILURE() << "a miss answered";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    EXPECT_EQ(logger.withCode("000738X").size(), 1u);
}

TEST_F(EnhancedRightsServiceTest, ManualSelectionAnswersEveryMarkedCertificate) {
    const auto marked = grant(0x63, {"0x31"});
    grant(0x64, {"0x31"});
    transactions->run([&] {
        (*certificates->repository.findCertificate<entity::MervaneCertificate>(marked))
            ->workstation.activeForTesting = true;
        return 0;
    });
    setSetting("CERT_SELECTION", "manual");
    // Another holder serial and services: the mark alone decides.
    const auto rows = service->enhancedRights.getEnhDiagCert(aki(), hex::bytesToHex(Bytes{0x55}),
                                                             std::nullopt, std::nullopt, std::string("7F"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getSerialNumber(), base64::encode(Bytes{0x63}));
}

TEST_F(EnhancedRightsServiceTest, RightIdsListHolderAndCertificateSerialsByService) {
    grant(0x65, {"ff01", "ff02"});
    grant(0x66, {"ff03"});
    const std::string identifier = base64::encode(tree.backend.key.keyIdentifier);
    const auto response = service->enhancedRights.getEnhancedRightIds(identifier, std::string("FF01"));
    EXPECT_EQ(response.backendSubjectKeyIdentifier, identifier);
    EXPECT_EQ(response.backendZkNo, "0001112223");
    ASSERT_EQ(response.certificates.size(), 1u);
    EXPECT_EQ(response.certificates[0].serialNoEnhRightsCert, base64::encode(Bytes{0x65}));
    EXPECT_EQ(response.certificates[0].serialNoHolder, base64::encode(tree.diag.serial));
    EXPECT_EQ(logger.withCode("000536").size(), 1u);
    EXPECT_EQ(logger.withCode("000535").size(), 1u);

    const auto none = service->enhancedRights.getEnhancedRightIds(identifier, std::string("abcd"));
    EXPECT_TRUE(none.certificates.empty());
    EXPECT_EQ(none.backendZkNo, std::nullopt);

    EXPECT_THROW(
        service->enhancedRights.getEnhancedRightIds(base64::encode(Bytes(19, 0x01)), std::string("ff01")),
        common::control::InvalidInputException);
}

TEST_F(EnhancedRightsServiceTest, RightIdsTakeAZkNumberForTheBackend) {
    grant(0x67, {"ff01"});
    const auto response =
        service->enhancedRights.getEnhancedRightIds(std::string("0001112223"), std::string("ff01"));
    // The answer names the backend as it was asked.
    EXPECT_EQ(response.backendSubjectKeyIdentifier, "0001112223");
    ASSERT_EQ(response.certificates.size(), 1u);
    EXPECT_EQ(response.certificates[0].serialNoEnhRightsCert, base64::encode(Bytes{0x67}));
    // A ZK number of no backend is that lookup's error.
    EXPECT_THROW(service->enhancedRights.getEnhancedRightIds(std::string("0009999999"), std::string("ff01")),
                 CertificateNotFoundException);
}

// Which enhanced-rights permissions serve an on-demand request for these services.
TEST(EnhancedRightsServiceMatching, ServicesAreComparedWithoutPrefixAndWithLetterCase) {
    struct Case {
        const char* why;
        OptText requested;
        std::vector<std::string> serviceIds;
        bool grants;
    };
    const std::vector<Case> cases = {
        {"letter case counts", std::string("FF01"), {"0xff01"}, false},
        {"the prefix goes on the permission's side", std::string("ff01"), {"0xff01"}, true},
        {"and on the request's side", std::string("0xff01"), {"0xff01"}, true},
        {"every prefix goes", std::string("ff01"), {"0x0xff01"}, true},
        {"requested pieces are trimmed", std::string(" ff01 ,ab"), {"0xff01"}, true},
        {"permission ids are not trimmed", std::string("ff01"), {" ff01"}, false},
        {"one common service is enough", std::string("ab, ff02"), {"0xff01", "0xff02"}, true},
        {"no common service", std::string("ff03"), {"0xff01", "0xff02"}, false},
        {"a comma without blank splits", std::string("ff01,ff02"), {"ff02"}, true},
        {"a permission without ids", std::string("ff01"), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        entity::EnhanceRightsPermissionEntity permission;
        permission.serviceIds = c.serviceIds;
        const auto requested = requestedEnhancedServices(c.requested);
        EXPECT_EQ(grantsRequestedService(permission, requested), c.grants);
    }
    // A blank text requests nothing: every permission serves then.
    EXPECT_TRUE(requestedEnhancedServices(std::string("  ")).empty());
    EXPECT_TRUE(requestedEnhancedServices(std::nullopt).empty());
}

}  // namespace
}  // namespace mervane::certificates::service::testing

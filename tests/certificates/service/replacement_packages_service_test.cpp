// The store service's replacement-package operations over the real replacement feature: which
// interface version may download from the PKI, the version-1 rule, the VIN warning of version 3
// and the records around each search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "common/control/base64.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;
using common::control::Level;

// Counts every download the packages ask for and delivers nothing.
class CountingDownloads : public control::importing::PkiCertificateDownloads {
public:
    std::vector<control::importing::PKIEcuCertificateResponse> downloadVsmCertificates(
        const std::vector<control::importing::VsmCertificateRequest>&, bool) override {
        // All three overrides raise the same counter, so a test sees that a download was asked for
        // but not of which kind.
        ++calls;
        return {};
    }
    std::vector<control::importing::PKIEcuCertificateResponse> downloadNonVsmCertificates(
        const std::vector<control::importing::NonVsmCertificateRequest>&, bool) override {
        ++calls;
        return {};
    }
    std::vector<control::importing::PKILinkCertificateResponse> downloadLinkCertificates(
        const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        ++calls;
        return {};
    }
    // Runs on until a test sets it back to zero; it belongs to the fixture's one instance, so
    // rebuilding the service does not reset it.
    int calls = 0;
};

// Adds the replacement feature to the service of the base fixture. The base builds its service
// without these packages, so SetUp has to replace it, and a test that changes a property calls
// rebuild to make it count.
class ReplacementServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The downloads are handed over as a function that returns the fixture's counter by
        // reference, so every call the feature makes lands on the object the tests read.
        replacement = std::make_unique<replacement::ReplacementComponents>(replacement::ReplacementWiring{
            *transactions, messages, logger, *session, *certificates,
            [this]() -> control::importing::PkiCertificateDownloads& { return downloads; }});
        rebuild();
    }
    void TearDown() override {
        // The service holds pointers to the package factory and the target determination inside
        // the replacement components, so it must go before them.
        service.reset();
        replacement.reset();
        ServiceFixture::TearDown();
    }
    // The service with the replacement feature (the settings read again).
    void rebuild() {
        // The old service is destroyed before the new one is built, so two services never share
        // the pool and the import session at the same time.
        service.reset();
        service = std::make_unique<StoreComponents>(StoreWiring{*transactions,
                                                                logger,
                                                                messages,
                                                                *configurator,
                                                                *session,
                                                                certificates->environment,
                                                                certificates->repository,
                                                                certificates->lookups,
                                                                certificates->storeQueries,
                                                                certificates->packages,
                                                                *tools,
                                                                certificates->importSession,
                                                                certificates->policy,
                                                                *pool,
                                                                *backendLogin,
                                                                coupling,
                                                                pki,
                                                                updateTasks,
                                                                [this] { return updateStatus; },
                                                                [this] { ++backupMarks; },
                                                                zkNumbers,
                                                                &replacement->packageFactory,
                                                                &replacement->targetDetermination});
    }
    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            // Only rows that exist are changed: a key the current user has no row for is passed
            // over without an error, and the setting then keeps its default.
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }
    // Returns the texts in the order in which the logger hands them out, so the first entry can be
    // compared with the first call of a test.
    std::vector<std::string> messagesOf(const std::string& code) {
        std::vector<std::string> texts;
        for (const auto& r : logger.withCode(code)) texts.push_back(r.message);
        return texts;
    }

    CountingDownloads downloads;
    std::unique_ptr<replacement::ReplacementComponents> replacement;
};

// The summaries look only at whether a pointer is set. The results used here are empty, which
// shows that no certificate content is needed to get an x.
TEST_F(ReplacementServiceTest, SummariesMarkEachCertificateOfThePackage) {
    entity::CertificateReplacementPackageExtendedResult package;
    package.backendCertificate = std::make_shared<entity::ExtendedCertificateWithSnSkiResult>(
        entity::CertificateWithSnSkiResult(), std::nullopt);
    package.rootCertificate = std::make_shared<entity::ExtendedCertificateWithSnSkiResult>(
        entity::CertificateWithSnSkiResult(), std::nullopt);
    EXPECT_EQ(getReplacementLoggingString(package), "backend [x], ecu [ ], link [ ], root [x]");
    package.ecuCertificate = package.rootCertificate;
    // The same object now stands in two places and both are marked, so the places are judged one
    // by one.
    EXPECT_EQ(getReplacementLoggingString(package), "backend [x], ecu [x], link [ ], root [x]");
    entity::ChainReplacementPackageResult chain;
    // The chain summary has its own order, root first, and no place for an ECU certificate.
    chain.rootCertificate = package.rootCertificate;
    chain.backendCertificate = package.rootCertificate;
    EXPECT_EQ(getChainReplacementLoggingMessage(chain), "root [x], backend [x], link [ ]");
}

TEST_F(ReplacementServiceTest, OnlyVersionThreeWithTheFeatureMayDownloadTheEcuCertificate) {
    // The request's ECU certificate hangs under the stored, PKI-known target backend, which holds
    // no ECU certificate for its id: the package can only be completed by a download.
    const auto tree = storeTree(defaultUser, "Target");
    // The flag is set on the stored backend itself, in a transaction, because the service reads
    // the backend from the repository and not from the forged tree.
    transactions->run([&] {
        (*certificates->repository.findCertificate<entity::MervaneCertificate>(tree.backendId))
            ->workstation.pkiKnown = true;
        return 0;
    });
    // This certificate is forged but not stored. It only travels in the request, so a search of
    // the store cannot find it.
    auto ecuOptions = forge::forRole(forge::Role::ECU, &tree.backend);
    ecuOptions.privateExtensions.uniqueEcuIds = std::vector<std::string>{"ECU-7"};
    const auto ecu = forge::forgeX509(ecuOptions);
    const std::string certificate = base64::encode(ecu.der);
    // The target is named by the Base64 form of the backend's raw key identifier, the same form
    // the chain test expects after its ZK numbers are replaced.
    const std::string target = base64::encode(tree.backend.key.keyIdentifier);

    struct Case {
        const char* why;
        std::string chainExchange;
        int version;
        bool downloads;
    };
    // Two conditions must hold together: version 2 fails the first although the feature is on,
    // version 3 with the feature off fails the second, and only the last case meets both.
    const std::vector<Case> cases = {
        {"version 2 never downloads", "true", 2, false},
        {"version 3 with the feature off", "false", 3, false},
        {"version 3 with the feature on", "true", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The property is read when the service is built, so setting it alone would leave the
        // previous case's value in force until rebuild runs.
        properties["feature.certificate.chain.exchange"] = c.chainExchange;
        rebuild();
        // Without this the count of an earlier case would carry over and hide a missing download.
        downloads.calls = 0;
        if (c.version == 2) {
            entity::CertificateReplacementPackageV2Input request;
            request.certificate = certificate;
            request.targetBackendCertSubjKeyId = target;
            request.uniqueEcuId = "ECU-7";
            request.target = entity::ReplacementTarget::ECU;
            // Every case ends in this same exception, since the counting double delivers nothing
            // even when it is asked. The download counter is what tells the cases apart.
            EXPECT_THROW(service->replacementPackages.getCertificateReplacementPackage(request, false),
                         entity::CertificateNotFoundException);
        } else {
            entity::CertificateReplacementPackageV3Input request;
            request.certificate = certificate;
            request.targetBackendCertSubjKeyId = target;
            request.uniqueEcuId = "ECU-7";
            EXPECT_THROW(
                service->replacementPackages.getCertificateReplacementPackageWithTargetDetermination(request),
                entity::CertificateNotFoundException);
            // The request was sent without a target. The service determines it from the
            // certificate and writes it into the caller's request, which is why the request is not
            // const.
            EXPECT_EQ(request.getTarget(), entity::ReplacementTarget::ECU);
        }
        // Only whether a download was asked for is compared; how many calls one search makes is
        // left open.
        EXPECT_EQ(downloads.calls > 0, c.downloads);
    }
    // The search is recorded with its target and selection; a failed search leaves no result record.
    const auto searches = messagesOf("000443");
    // The first record belongs to the version 2 case, the first in the table. The assertion stops
    // the test before front would be called on an empty list.
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches.front(),
              "GetReplacementPackage - Searching for target [ECU] and selectionType [automatic]");
    for (const auto& text : searches)
        EXPECT_EQ(text.find("The following was found"), std::string::npos) << text;
}

// The selection setting is automatic unless a test changes it, so the first call meets the refusal
// and the second, after the switch to manual, gets as far as looking for a certificate.
TEST_F(ReplacementServiceTest, VersionOneIsServedOnlyUnderManualSelection) {
    entity::CertificateReplacementPackageV1Input request;
    request.certificate = "AAAA";
    request.target = entity::ReplacementTarget::ECU;
    // Twenty bytes is the length of a SHA-1 key identifier, so the value has the usual form of a
    // target.
    request.targetBackendCertSubjKeyId = base64::encode(common::control::Bytes(20, 0x11));
    // A try block is used instead of EXPECT_THROW because the message has to be compared too.
    try {
        service->replacementPackages.getCertificateReplacementPackageV1(request);
        ADD_FAILURE() << "served under automatic selection";
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    // No search record exists at this point, so the refusal comes before the search is recorded.
    EXPECT_TRUE(logger.withCode("000443").empty());

    // Manual: the marked certificates decide; none is marked here.
    setSetting("CERT_SELECTION", "manual");
    EXPECT_THROW(service->replacementPackages.getCertificateReplacementPackageV1(request),
                 entity::CertificateNotFoundException);
}

// A wrong VIN length alone must not end the call. The exception expected below comes from the
// certificate text, and the warning must have been recorded before it.
TEST_F(ReplacementServiceTest, VersionThreeRecordsAWrongVinLengthAndGoesOn) {
    entity::CertificateReplacementPackageV3Input request;
    // The text is valid Base64, so decoding succeeds and the failure comes from the content, which
    // cannot be read as a certificate.
    request.certificate = base64::encode(std::string("no certificate"));
    request.targetBackendCertSubjKeyId = base64::encode(common::control::Bytes(20, 0x22));
    // A VIN has 17 characters, so this one is short by one and sits right at the edge of the
    // length rule.
    request.targetVIN = "WDB1234567890123";  // 16 characters
    // The target cannot be determined for a text that is no certificate: that error passes.
    EXPECT_THROW(
        service->replacementPackages.getCertificateReplacementPackageWithTargetDetermination(request),
        entity::CertificateNotFoundException);
    const auto warnings = logger.withCode("000192X");
    // Exactly one warning is wanted, and the assertion also guards the index in the two checks
    // that follow.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, Level::WARNING);
    // The warning is recorded under this class name, which is part of what the test fixes; moving
    // the check to another class must keep it.
    EXPECT_EQ(warnings[0].className, "MervaneCertificatesService");
    EXPECT_FALSE(logger.withCode("000475X").empty());
}

// A version 2 request can arrive without a target. The search record has to print null for it and
// must be written before the call fails, otherwise nothing would show which request failed.
TEST_F(ReplacementServiceTest, VersionTwoWithoutTargetRecordsNull) {
    entity::CertificateReplacementPackageV2Input request;
    request.certificate = "AAAA";
    request.targetBackendCertSubjKeyId = base64::encode(common::control::Bytes(20, 0x33));
    // Which exception comes is left open on purpose of the record check: only the failure itself
    // and the text below count.
    EXPECT_ANY_THROW(service->replacementPackages.getCertificateReplacementPackage(request, false));
    const auto searches = messagesOf("000443");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0],
              "GetReplacementPackage - Searching for target [null] and selectionType [automatic]");
}

TEST_F(ReplacementServiceTest, AChainRequestTakesZkNumbersAndHoldsTheKeyIdentifiersAfterwards) {
    // Backends A and B under one root, and the link for B signed by A.
    const auto tree = storeTree(defaultUser, "Chain");
    // Backend B gets a subject of its own, since it shares the root with backend A and would
    // otherwise be hard to tell from it.
    auto otherOptions = forge::forRole(forge::Role::BACKEND_CA, &tree.root);
    otherOptions.subject = "CN=Chain Backend B";
    const auto other = forge::forgeX509(otherOptions);
    const auto otherId = store(other, defaultUser, tree.rootId);
    // The link carries B's subject and B's key but is issued by A, so whoever trusts A can go on
    // to B. It is stored under B, the backend it leads to.
    auto linkOptions = forge::forRole(forge::Role::BACKEND_CA_LINK, &tree.backend);
    linkOptions.subject = other.subject;
    linkOptions.subjectKey = other.key;
    const auto link = forge::forgeX509(linkOptions);
    store(link, defaultUser, otherId);
    // The numbers are stored on the backends themselves, A as 0000000001 and B as 0000000002,
    // because the service finds a backend for a ZK number by this field.
    transactions->run([&] {
        (*certificates->repository.findCertificate(tree.backendId))->extensions.storedZkNo = "0000000001";
        (*certificates->repository.findCertificate(otherId))->extensions.storedZkNo = "0000000002";
        return 0;
    });

    entity::ChainReplacementPackageInput request;
    // The request asks for the way from A to B: the source ends in 1 and the target in 2.
    request.targetBackendCertSubjKeyId = "0000000002";
    request.sourceBackendCertSubjKeyId = "0000000001";
    const auto result = service->replacementPackages.getChainReplacementPackage(request);
    // The service replaces the numbers inside the caller's request. After the call, 0000000002 has
    // become the Base64 key identifier of B and 0000000001 that of A.
    EXPECT_EQ(request.targetBackendCertSubjKeyId, base64::encode(other.key.keyIdentifier));
    EXPECT_EQ(request.sourceBackendCertSubjKeyId, base64::encode(tree.backend.key.keyIdentifier));
    ASSERT_TRUE(result.linkCertificate);
    // Comparing the whole encoded certificate matters here: link and backend B share subject and
    // key, so a check of those alone would accept either one.
    EXPECT_EQ(result.linkCertificate->getCertificateData(), base64::encode(link.der));
    ASSERT_TRUE(result.backendCertificate);
    EXPECT_EQ(result.backendCertificate->getCertificateData(), base64::encode(other.der));

    // A key identifier stays as it is; a ZK number of no backend is that lookup's error.
    entity::ChainReplacementPackageInput mixed;
    mixed.targetBackendCertSubjKeyId = base64::encode(other.key.keyIdentifier);
    // Neither stored backend has this number, so the lookup for the source fails although the
    // target is valid.
    mixed.sourceBackendCertSubjKeyId = "0000000009";
    EXPECT_THROW(service->replacementPackages.getChainReplacementPackage(mixed),
                 entity::CertificateNotFoundException);
    EXPECT_EQ(mixed.targetBackendCertSubjKeyId, base64::encode(other.key.keyIdentifier));
    // A number that could not be resolved stays in the request as it was sent.
    EXPECT_EQ(mixed.sourceBackendCertSubjKeyId, "0000000009");
}

}  // namespace
}  // namespace mervane::certificates::service::testing

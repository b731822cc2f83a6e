#include "certificates/control/importing/download_certificates_handler.hpp"

#include <gtest/gtest.h>

#include "certificates/control/importing/certificate_factory.hpp"
#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/logs_fixtures.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::importing {
namespace {

namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;

class RecordingClient : public PkiCertificateDownloads {
public:
    std::vector<VsmCertificateRequest> vsm;
    std::vector<NonVsmCertificateRequest> nonVsm;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> links;
    std::vector<bool> flags;

    std::vector<PKIEcuCertificateResponse> downloadVsmCertificates(
        const std::vector<VsmCertificateRequest>& r, bool duringUpdate) override {
        vsm = r;
        flags.push_back(duringUpdate);
        return {{"vsm-1"}, {"vsm-2"}};
    }
    std::vector<PKIEcuCertificateResponse> downloadNonVsmCertificates(
        const std::vector<NonVsmCertificateRequest>& r, bool duringUpdate) override {
        nonVsm = r;
        flags.push_back(duringUpdate);
        return {{"ecu-1"}};
    }
    std::vector<PKILinkCertificateResponse> downloadLinkCertificates(
        const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa,
        bool duringUpdate) override {
        links.emplace_back(sourceCa, targetCa);
        flags.push_back(duringUpdate);
        return {{"link-1"}, {"link-2"}};
    }
};

class DownloadHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = forge::forRole(forge::Role::ROOT_CA);
        root = forge::forgeX509(r);
        auto b = forge::forRole(forge::Role::BACKEND_CA, &root);
        b.subject = "CN=Download Backend";
        backend = forge::forgeX509(b);
        backendRecord = forge::toRecord(backend);
        rootRecord = forge::toRecord(root);
    }

    std::string ecu(const std::string& subject, std::optional<std::uint8_t> special,
                    std::optional<std::vector<std::string>> ids) {
        auto e = forge::forRole(forge::Role::ECU, &backend);
        e.subject = subject;
        if (special) e.privateExtensions.specialEcu = forge::Bytes{*special};
        e.privateExtensions.uniqueEcuIds = std::move(ids);
        return base64::encode(forge::forgeX509(e).der);
    }

    static std::string dashless(std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        return text;
    }

    forge::ForgedCertificate root, backend;
    entity::MervaneCertificatePtr backendRecord, rootRecord;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    entity::UserPtr user = std::make_shared<users::User>();
    provider::pkcs12::ZkNoValidator zkNumbers;
    MervaneCertificateFactory factory{logger, messages, [this] { return user; }, zkNumbers};
    RecordingClient client;
    MervaneDownloadCertificatesHandler handler{client, factory};
};

TEST_F(DownloadHandlerTest, VsmEcuCertificateIsSentAsItCameWithTheVinOfTheRequestForm) {
    const auto text = ecu("CN=VSM", 1, std::nullopt);
    entity::CertificateReplacementPackageV2Input v2;
    v2.certificate = text;
    EXPECT_EQ(handler.downloadEcuCertificates(*backendRecord, v2),
              (std::vector<std::string>{"vsm-1", "vsm-2"}));
    ASSERT_EQ(client.vsm.size(), 1u);
    EXPECT_EQ(client.vsm[0].caId, dashless(*backendRecord->getSubjectKeyIdentifier()));
    EXPECT_EQ(client.vsm[0].caId->find('-'), std::string::npos);
    EXPECT_EQ(client.vsm[0].vsmCert, text);
    EXPECT_FALSE(client.vsm[0].vin.has_value());

    entity::CertificateReplacementPackageV3Input v3;
    v3.certificate = text;
    v3.targetVIN = "WDD1234567";
    handler.downloadEcuCertificates(*backendRecord, v3);
    EXPECT_EQ(client.vsm[0].vin, "WDD1234567");
    EXPECT_TRUE(client.nonVsm.empty());
    EXPECT_EQ(client.flags, (std::vector<bool>{false, false}));
}

TEST_F(DownloadHandlerTest, NonVsmRequestCarriesKeyNameAndBothIdLists) {
    entity::CertificateReplacementPackageV2Input request;
    request.certificate = ecu("CN=ECU_1", std::nullopt, std::vector<std::string>{"A", "B"});
    request.uniqueEcuId = "B,C";
    EXPECT_EQ(handler.downloadEcuCertificates(*backendRecord, request), (std::vector<std::string>{"ecu-1"}));
    ASSERT_EQ(client.nonVsm.size(), 1u);
    const auto& sent = client.nonVsm[0];
    const auto stored = factory.getCertificateFromBase64(*request.certificate);
    EXPECT_EQ(sent.caId, dashless(*backendRecord->getSubjectKeyIdentifier()));
    EXPECT_EQ(sent.ski, dashless(*stored->getSubjectKeyIdentifier()));
    EXPECT_EQ(sent.cn, "ECU_1");
    EXPECT_EQ(sent.ecuUniqueIds, (std::vector<std::string>{"A", "B", "B", "C"}));
    EXPECT_TRUE(client.vsm.empty());

    // Only the first "CN=" goes; no ids on either side give an empty list.
    request.certificate = ecu("CN=ECU CN=2", 0, std::nullopt);
    request.uniqueEcuId.reset();
    handler.downloadEcuCertificates(*backendRecord, request);
    EXPECT_EQ(client.nonVsm[0].cn, "ECU CN=2");
    EXPECT_TRUE(client.nonVsm[0].ecuUniqueIds.empty());
}

TEST_F(DownloadHandlerTest, UnreadableCertificateFailsBeforeAnyRequest) {
    entity::CertificateReplacementPackageV2Input request;
    request.certificate = "not base64!";
    EXPECT_ANY_THROW(handler.downloadEcuCertificates(*backendRecord, request));
    EXPECT_TRUE(client.flags.empty());
}

TEST_F(DownloadHandlerTest, LinksAreAskedFromTheSecondToTheFirst) {
    EXPECT_EQ(handler.downloadLinkCertificates(*rootRecord, *backendRecord),
              (std::vector<std::string>{"link-1", "link-2"}));
    handler.downloadLinkCertificates(*backendRecord, *rootRecord);
    ASSERT_EQ(client.links.size(), 2u);
    EXPECT_EQ(client.links[0].first, backendRecord->getSubjectKeyIdentifier());
    EXPECT_EQ(client.links[0].second, rootRecord->getSubjectKeyIdentifier());
    EXPECT_EQ(client.links[1].first, rootRecord->getSubjectKeyIdentifier());
    EXPECT_EQ(client.links[1].second, backendRecord->getSubjectKeyIdentifier());
}

TEST(DownloadHandlerAsList, SplitsOnCommasWithTheirBlanks) {
    using H = MervaneDownloadCertificatesHandler;
    EXPECT_TRUE(H::asList(std::nullopt).empty());
    EXPECT_TRUE(H::asList(std::string()).empty());
    EXPECT_EQ(H::asList(std::string("A, B ,C")), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(H::asList(std::string("A,,B,")), (std::vector<std::string>{"A", "", "B"}));
}

}  // namespace
}  // namespace mervane::certificates::control::importing

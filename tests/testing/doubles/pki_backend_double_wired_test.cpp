#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "crypto/x509_certificate.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace {

using namespace mervane::testing::doubles;
namespace certificate = mervane::certificates::control::validation::certificate;
using mervane::certificates::entity::CertificateParser;
using mervane::certificates::entity::CertificateType;
using mervane::certificates::entity::MervaneCertificate;
using mervane::certificates::entity::MervaneCertificatePtr;
namespace base64 = mervane::common::control::base64;
using mervane::crypto::KeyPair;
using nlohmann::json;
namespace CCE = mervane::crypto::certificate_crypto;
using test::Reply;

CertificateParser parser() { return CertificateParser(mervane::certificates::entity::ModelLog()); }

const mervane::common::control::MetadataManager& messages() {
    static const mervane::common::control::MetadataManager m;
    return m;
}

MervaneCertificatePtr x509Record(const Bytes& der, const MervaneCertificatePtr& parent = nullptr) {
    auto record = std::make_shared<MervaneCertificate>(mervane::crypto::X509Certificate::fromDer(der),
                                                       std::optional<Bytes>(der), nullptr,
                                                       mervane::certificates::entity::ModelLog());
    if (parent) record->setParent(parent);
    return record;
}

MervaneCertificatePtr attributeRecord(const Bytes& der, const MervaneCertificatePtr& parent) {
    auto record = std::make_shared<MervaneCertificate>(
        mervane::crypto::AttributeCertificateHolder::fromDer(der), std::optional<Bytes>(der), nullptr,
        mervane::certificates::entity::ModelLog());
    record->setParent(parent);
    return record;
}

// The CSR text as the store keeps and sends it: Base64 of the PEM text.
std::string csrText(const Bytes& der) { return CCE::convertSignedCSRToBase64EncodedPemFormat(der); }

class PkiBackendDoubleTest : public ::testing::Test {
protected:
    Reply send(const std::string& method, std::string_view path, const std::string& body = "",
               const std::string& token = "token-1") {
        std::vector<std::string> headers{"Content-Type: application/json"};
        if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
        return test::call(method, backend.baseUrl() + std::string(path), body, headers, trust.get());
    }
    json answer(const Reply& reply) {
        EXPECT_EQ(reply.code, CURLE_OK) << reply.refusal;
        return json::parse(reply.body);
    }

    Bytes issueOne(std::string_view path, const Bytes& csr, const CaCertificate& ca,
                   std::optional<std::string> enrollmentId = std::nullopt) {
        json request{{"enrollmentId", enrollmentId ? json(*enrollmentId) : json(nullptr)},
                     {"csr", csrText(csr)},
                     {"caIdentifier", ca.ski()}};
        const Reply reply = send("POST", path, json::array({request}).dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        const json body = answer(reply);
        return base64::decode(body.at(0).at("certificate").get<std::string>());
    }

    Bytes diagnosticCsr(const KeyPair& pair) {
        return CCE::createCertificateSignRequestAsPKCS10(
            {.subject = "CN=ALICE",
             .type = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
             .pkiRole = 3,
             .userRole = 5,
             .targetVin = "WVW1234567890ABCD",
             .targetEcu = "ECU-A, ECU-B",
             .prodQualifier = 1},
            pair);
    }

    mervane::testing::RecordingLogger logger;
    const mervane::common::control::SystemClock clock;
    const mervane::certificates::entity::EntityEnvironment environment{clock};
    TestTls tls;
    test::TempDir dir;
    PkiBackendDouble backend{tls};
    std::shared_ptr<mervane::common::control::OutboundTlsContext> trust = test::serverTrust(tls, dir, logger);
    MervaneCertificatePtr rootRecord = x509Record(backend.pki().root().der);
    MervaneCertificatePtr backendRecord = x509Record(backend.pki().backend().der, rootRecord);
};

TEST_F(PkiBackendDoubleTest, CsrsOfOurCsrCodeComeBackAsCertificatesThatValidateUnderTheTestRoot) {
    struct Case {
        const char* why;
        std::string_view path;
        std::uint8_t pkiRole;
        std::optional<std::uint8_t> userRole;
        std::optional<std::string> targetVin, targetEcu;
        std::optional<Bytes> nonce;
        std::optional<std::string> uniqueEcuId, specialEcu;
        CertificateType type;
    };
    const std::vector<Case> cases = {
        {"a diagnostic certificate keeps its user role and both target lists", paths::certificates, 3, 5,
         "WVW1234567890ABCD, WVW1234567890ABCE", "ECU-A, ECU-B", std::nullopt, std::nullopt, std::nullopt,
         CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {"a time certificate keeps the nonce bytes", paths::timeCertificates, 8, 5, std::nullopt,
         std::nullopt, Bytes(32, 0xAA), std::nullopt, std::nullopt, CertificateType::TIME_CERTIFICATE},
        {"an ECU certificate gets the special-ECU text of the request as one octet", paths::certificates, 4,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, "UECU-7, UECU-8", "1",
         CertificateType::ECU_CERTIFICATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const KeyPair pair = mervane::crypto::UserCryptoEngine().generateKeyPair();
        const Bytes csr = CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=ALICE",
                                                                     .type = c.type,
                                                                     .pkiRole = c.pkiRole,
                                                                     .userRole = c.userRole,
                                                                     .targetVin = c.targetVin,
                                                                     .targetEcu = c.targetEcu,
                                                                     .nonce = c.nonce,
                                                                     .uniqueEcuId = c.uniqueEcuId,
                                                                     .specialEcu = c.specialEcu,
                                                                     .prodQualifier = 1},
                                                                    pair);
        const Bytes der = issueOne(c.path, csr, backend.pki().backend());
        auto issued = x509Record(der, backendRecord);
        EXPECT_EQ(issued->getType(), c.type);
        EXPECT_TRUE(certificate::isValidInChain(*issued, messages(), logger, environment));
        EXPECT_TRUE(certificate::isValidInChain(*backendRecord, messages(), logger, environment));
        EXPECT_TRUE(certificate::isValidInChain(*rootRecord, messages(), logger, environment));
        const auto x509 = mervane::crypto::X509Certificate::fromDer(der);
        EXPECT_EQ(x509->getSubject().toRfc2253(), "CN=ALICE");
        EXPECT_EQ(parser().getTargetVin(x509.get()), c.targetVin.value_or(""));
        EXPECT_EQ(parser().getTargetEcus(x509.get()), c.targetEcu.value_or(""));
        EXPECT_EQ(parser().getNonce(x509.get()),
                  c.nonce ? mervane::common::control::hex::bytesToHex(*c.nonce) : "");
        EXPECT_EQ(parser().getUniqueEcuIds(x509.get()), c.uniqueEcuId.value_or(""));
        EXPECT_EQ(parser().getSpecialEcu(x509.get()), c.specialEcu.value_or(""));
        EXPECT_EQ(parser().getProdQualifier(x509.get()), "1");
        EXPECT_EQ(parser().getAuthorityKeyIdentifierRaw(x509.get()), backend.pki().backend().keyIdentifier);
    }
    const auto issued = backend.issued();
    ASSERT_EQ(issued.size(), cases.size());
    EXPECT_EQ(issued[0].user, "TESTUSER");
    EXPECT_EQ(issued[1].resource, paths::timeCertificates);
    EXPECT_EQ(issued[0].caIdentifier, backend.pki().backend().ski());
}

TEST_F(PkiBackendDoubleTest, OnlyTheTestCaSettingMakesTheOutboundTrustAcceptTheBackend) {
    using mervane::common::control::SSLValidation;
    using mervane::common::control::StoreTrustManager;
    const auto caFile = tls.writeCaFile(dir.path() / "ca.pem").string();
    auto emptyPlatform = [] { return StoreTrustManager::platformDefault(std::string()); };
    const std::string url = backend.baseUrl() + std::string(paths::identifiers);
    const std::vector<std::string> headers{"Authorization: Bearer t"};

    EXPECT_EQ(test::call("GET", url, "", headers, trust.get()).status, 200) << "test file alone";
    auto withBuiltIn =
        SSLValidation("true", logger, std::string("local-test"), nullptr, emptyPlatform, caFile);
    EXPECT_EQ(test::call("GET", url, "", headers, withBuiltIn.buildContext().get()).status, 200)
        << "built-in trust and the test file";
    bool noted = false;
    for (const auto& record : logger.fileOnly())
        noted |= record.message.find("security.test.trusted.ca.file: " + caFile) != std::string::npos;
    EXPECT_TRUE(noted) << "trusting the test CA is written to the log";

    const auto builtInOnly =
        SSLValidation("true", logger, std::string("local-test"), nullptr, emptyPlatform).buildContext();
    const Reply refused = test::call("GET", url, "", headers, builtInOnly.get());
    EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(refused.refusal, mervane::common::control::CompositeX509TrustManager::REFUSED);
    EXPECT_EQ(
        SSLValidation("false", logger, std::string("local-test"), nullptr, emptyPlatform, "").buildContext(),
        nullptr);
    EXPECT_EQ(test::call("GET", url, "", headers, nullptr).code, CURLE_PEER_FAILED_VERIFICATION)
        << "the platform's trust does not know the test CA";
    EXPECT_TRUE(backend.http().requestsTo(paths::identifiers).size() == 2u);
}

TEST_F(PkiBackendDoubleTest, EnhancedRightsCsrsBecomeAttributeCertificatesBoundToTheHolder) {
    const KeyPair holderKey = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const Bytes holderDer = issueOne(paths::certificates, diagnosticCsr(holderKey), backend.pki().backend());
    auto holder = x509Record(holderDer, backendRecord);

    const Bytes csr =
        CCE::createCertificateSignRequestAsPKCS10New({.subject = "CN=ALICE",
                                                      .type = CertificateType::ENHANCED_RIGHTS_CERTIFICATE,
                                                      .pkiRole = 5,
                                                      .targetEcu = "ECU-A",
                                                      .services = "31, 2E",
                                                      .prodQualifier = 1},
                                                     holderKey);
    json request{{"enrollmentId", nullptr},
                 {"csr", csrText(csr)},
                 {"caIdentifier", backend.pki().backend().ski()},
                 {"holderCertificate", base64::encode(holderDer)}};
    const Reply reply = send("POST", paths::enhancedRights, json::array({request}).dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Bytes der = base64::decode(answer(reply).at(0).at("certificate").get<std::string>());
    auto enhanced = attributeRecord(der, holder);
    EXPECT_EQ(enhanced->getType(), CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    EXPECT_TRUE(certificate::isValidInChain(*enhanced, messages(), logger, environment));
    const auto attribute = mervane::crypto::AttributeCertificateHolder::fromDer(der);
    EXPECT_EQ(parser().getServices(attribute.get()), "2e, 31");
    EXPECT_EQ(parser().getTargetEcus(attribute.get()), "ECU-A");
    EXPECT_TRUE(backend.issued().back().attribute);

    // A SecOC-IS request names its target key identifier as text; the certificate holds its bytes.
    const Bytes secoc =
        CCE::createCertificateSignRequestAsPKCS10New({.subject = "CN=ALICE",
                                                      .type = CertificateType::ENHANCED_RIGHTS_CERTIFICATE,
                                                      .pkiRole = 5,
                                                      .targetVin = "WVW1234567890ABCD",
                                                      .targetEcu = "ECU-A",
                                                      .targetSubjectKeyIdentifier = "0a1b2c",
                                                      .prodQualifier = 1},
                                                     holderKey);
    request["csr"] = csrText(secoc);
    const Reply secocReply = send("POST", paths::secocisCertificates, json::array({request}).dump());
    ASSERT_EQ(secocReply.status, 200) << secocReply.body;
    const Bytes secocDer = base64::decode(answer(secocReply).at(0).at("certificate").get<std::string>());
    const auto secocAttribute = mervane::crypto::AttributeCertificateHolder::fromDer(secocDer);
    EXPECT_EQ(parser().getTargetSubjectKeyIdentifier(secocAttribute.get()), "0A-1B-2C");
    EXPECT_TRUE(attributeRecord(secocDer, holder)->isSecOCISCert());
}

TEST_F(PkiBackendDoubleTest, RefusesWhatTheRealBackendRefuses) {
    const KeyPair pair = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const KeyPair other = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const Bytes csr = diagnosticCsr(pair);
    Bytes forged = csr;
    forged[forged.size() - 3] ^= 0x01;  // inside the signature
    const std::string ca = backend.pki().backend().ski();
    auto one = [](json request) { return json::array({std::move(request)}).dump(); };
    const json good{{"enrollmentId", nullptr}, {"csr", csrText(csr)}, {"caIdentifier", ca}};
    json withInternalId = good;
    withInternalId["internalCSRId"] = "42";
    json unknownEnrollment = good;
    unknownEnrollment["enrollmentId"] = "not-granted";
    json unknownCa = good;
    unknownCa["caIdentifier"] = "00112233";
    json rootCa = good;
    rootCa["caIdentifier"] = backend.pki().root().ski();
    json badSignature = good;
    badSignature["csr"] = csrText(forged);
    json enhancedWrongKey{
        {"enrollmentId", nullptr},
        {"csr", csrText(CCE::createCertificateSignRequestAsPKCS10New(
                    {.subject = "CN=ALICE",
                     .type = CertificateType::ENHANCED_RIGHTS_CERTIFICATE,
                     .pkiRole = 5,
                     .services = "31",
                     .prodQualifier = 1},
                    other))},
        {"caIdentifier", ca},
        {"holderCertificate", base64::encode(issueOne(paths::certificates, csr, backend.pki().backend()))}};

    struct Case {
        const char* why;
        std::string_view path;
        std::string body;
        std::string token;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no token", paths::certificates, one(good), "", 401, "Invalid token"},
        {"a member the record does not have", paths::certificates, one(withInternalId), "t", 400,
         "Unrecognized field \"internalCSRId\" in PKICertificateRequest"},
        {"an enrollment id the user was not granted", paths::certificates, one(unknownEnrollment), "t", 403,
         "No permission for enrollment id not-granted"},
        {"a CA the backend does not know", paths::certificates, one(unknownCa), "t", 400,
         "Unknown CA identifier 00112233"},
        {"the root CA does not issue end-entity certificates", paths::certificates, one(rootCa), "t", 400,
         "Unknown CA identifier " + backend.pki().root().ski()},
        {"a CSR whose signature does not verify", paths::certificates, one(badSignature), "t", 400,
         "CSR signature does not verify"},
        {"a diagnostic CSR at the time resource", paths::timeCertificates, one(good), "t", 400,
         "Not a time CSR"},
        {"an enhanced-rights CSR not signed with the holder's key", paths::enhancedRights,
         one(enhancedWrongKey), "t", 400, "The CSR is not signed with the holder's key"},
        {"a body that is not a list", paths::certificates, good.dump(), "t", 400,
         "The request body must be a JSON array"},
        {"a body that is not JSON", paths::certificates, "[{", "t", 400, "Malformed JSON request body"},
        {"a resource the backend does not have", "/api/gateway/v1/ops/nothing", "", "t", 404,
         "No resource POST /api/gateway/v1/ops/nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Reply reply = send("POST", c.path, c.body, c.token);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        const json error = answer(reply);
        EXPECT_EQ(error.at("message"), c.message);
        EXPECT_EQ(error.at("statusCode"), c.status);
        EXPECT_NE(
            reply.headers.find("x-velmora-correlation-id: " + error.at("correlationId").get<std::string>()),
            std::string::npos);
    }
}

TEST_F(PkiBackendDoubleTest, GrantedEnrollmentIdsAndTheUserOfTheTokenDecide) {
    auto permission = seed::permission(role::DIAGNOSTIC, backend.pki().backend());
    backend.addPermission("alice", permission);
    backend.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
        if (token == "alice-token") return std::string("ALICE");
        if (token == "bob-token") return std::string("BOB");
        return std::nullopt;
    });
    const KeyPair pair = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const json request{{"enrollmentId", *permission.enrollmentId},
                       {"csr", csrText(diagnosticCsr(pair))},
                       {"caIdentifier", backend.pki().backend().ski()}};
    EXPECT_EQ(send("POST", paths::certificates, json::array({request}).dump(), "alice-token").status, 200);
    EXPECT_EQ(send("POST", paths::certificates, json::array({request}).dump(), "bob-token").status, 403);
    EXPECT_EQ(send("GET", paths::permissions, "", "other").status, 401);

    const json permissions = answer(send("GET", paths::permissions, "", "alice-token"));
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0].at("enrollmentId"), *permission.enrollmentId);
    EXPECT_EQ(permissions[0].at("validCAs"), json::array({backend.pki().backend().ski()}));
    EXPECT_EQ(permissions[0].at("pkiRole"), "3");
    EXPECT_FALSE(permissions[0].contains("specialECU")) << "absent members are left out";
    EXPECT_EQ(answer(send("GET", paths::permissions, "", "bob-token")), json::array());
}

TEST_F(PkiBackendDoubleTest, GrantsFollowTheModelAsItChangesAfterTheFirstRequest) {
    auto first = seed::permission(role::DIAGNOSTIC, backend.pki().backend());
    auto second = seed::permission(role::DIAGNOSTIC, backend.pki().backend());
    backend.addPermission("testuser", first);
    const KeyPair pair = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const std::string csr = csrText(diagnosticCsr(pair));
    auto status = [&](const std::string& enrollmentId) {
        const json request{
            {"enrollmentId", enrollmentId}, {"csr", csr}, {"caIdentifier", backend.pki().backend().ski()}};
        return send("POST", paths::certificates, json::array({request}).dump(), "t").status;
    };
    EXPECT_EQ(status(*first.enrollmentId), 200);
    EXPECT_EQ(status(*second.enrollmentId), 403);

    backend.addPermission("testuser", second);
    EXPECT_EQ(status(*second.enrollmentId), 200) << "a permission added after a request counts";
    backend.withModel([](PkiModel& model) {
        model.permissions["TESTUSER"].front().validCAs = std::vector<std::string>{"00112233"};
    });
    EXPECT_EQ(status(*first.enrollmentId), 403) << "its CAs as the model holds them now";
    const std::string service = "service-enrollment";
    EXPECT_EQ(status(service), 403);
    backend.withModel([&](PkiModel& model) {
        EnhancedRightsPermissionSeed granted;
        granted.enrollmentId = service;
        model.permissions["TESTUSER"].front().services = std::vector<EnhancedRightsPermissionSeed>{granted};
    });
    EXPECT_EQ(status(service), 200) << "a service's enrollment id counts whatever the CA";
}

TEST_F(PkiBackendDoubleTest, IdentifiersAndChainsDescribeTheTestCas) {
    const json all = answer(send("GET", paths::identifiers));
    ASSERT_EQ(all.size(), 3u) << "root, backend CA, ETM CA";
    EXPECT_EQ(all[0].at("type"), "ROOT_CA");
    EXPECT_EQ(all[1].at("type"), "SUB_CA");
    EXPECT_EQ(all[1].at("ski"), backend.pki().backend().ski());
    EXPECT_EQ(all[1].at("aki"), backend.pki().root().ski());
    EXPECT_EQ(all[1].at("state"), "active");
    for (const char* member : {"zkNo", "ecuPackageTs", "linkCertTs"}) EXPECT_TRUE(all[1].contains(member));

    const json one =
        answer(send("GET", std::string(paths::identifiers) + "?caId=" + backend.pki().backend().ski()));
    ASSERT_EQ(one.size(), 1u);
    const json chain =
        answer(send("GET", std::string(paths::chain) + "?ski=" + backend.pki().backend().ski()));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], backend.pki().backend().base64());
    EXPECT_EQ(chain[1], backend.pki().root().base64());
    EXPECT_EQ(answer(send("GET", std::string(paths::chain) + "?ski=00")), json::array());
}

TEST_F(PkiBackendDoubleTest, EtmEcuCsrsAreIssuedByTheEtmCaWithPureEd25519) {
    const KeyPair pair = mervane::crypto::UserCryptoEngine().generateKeyPairUsingEd25519();
    const Bytes csr =
        CCE::createETMCertificateSignRequestAsPKCS10({.subject = "CN=VSM_SIMU",
                                                      .type = CertificateType::ETM_ECU_CERTIFICATE,
                                                      .uniqueEcuId = "VSM_SIMU",
                                                      .specialEcu = "1"},
                                                     pair);
    const json request{{"csr", csrText(csr)},
                       {"hardwarePartNumber", "9988776655"},
                       {"aki", backend.pki().etm().ski()},
                       {"comment", "Created by Mervane"}};
    const Reply reply = send("POST", paths::etmEcuCertificate, request.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json body = answer(reply);
    ASSERT_EQ(body.size(), 2u) << "exactly id and certificate";
    const Bytes der = base64::decode(body.at("certificate").get<std::string>());
    const auto x509 = mervane::crypto::X509Certificate::fromDer(der);
    EXPECT_EQ(x509->getSigAlgOID(), "1.3.101.112");
    EXPECT_EQ(parser().getUniqueEcuIds(x509.get()), "VSM_SIMU");
    auto etmRecord = x509Record(backend.pki().etm().der, rootRecord);
    auto issued = x509Record(der, etmRecord);
    EXPECT_EQ(issued->getType(), CertificateType::ETM_ECU_CERTIFICATE);
    EXPECT_TRUE(certificate::isValidInChain(*issued, messages(), logger, environment));
    EXPECT_FALSE(mervane::certificates::control::validation::hasErrors(
        certificate::extendedValidation(*issued, messages(), environment)));

    // An Ed25519ph request is not an ETM request.
    json ed25519ph = request;
    ed25519ph["csr"] = csrText(diagnosticCsr(mervane::crypto::UserCryptoEngine().generateKeyPair()));
    EXPECT_EQ(send("POST", paths::etmEcuCertificate, ed25519ph.dump()).status, 400);
}

TEST_F(PkiBackendDoubleTest, VersionFourSecOcIssuesOneOrTwoCertificatesWithoutCsr) {
    const KeyPair holderKey = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const Bytes holder = issueOne(paths::certificates, diagnosticCsr(holderKey), backend.pki().backend());
    const auto vsm =
        backend.addEcuCertificate(backend.pki().backend(), "VSM", {"VSM-UID"}, "WVW1234567890ABCD", true);
    const auto ecu = backend.addEcuCertificate(backend.pki().backend(), "ECU", {"ECU-UID"});
    json request{{"holderCertificateVSM", base64::encode(holder)},
                 {"ECUCertificate", base64::encode(ecu.der)},
                 {"VSMCertificate", base64::encode(vsm.der)},
                 {"vin", "WVW1234567890ABCD"}};
    const json kavro =
        answer(send("POST", std::string(paths::secocisCertificatesV4) + "/KAVRO", request.dump()));
    ASSERT_TRUE(kavro.contains("secOcCertForVSM"));
    EXPECT_FALSE(kavro.contains("secOcCertForTargetECU"));
    const auto forVsm = mervane::crypto::AttributeCertificateHolder::fromDer(
        base64::decode(kavro["secOcCertForVSM"].get<std::string>()));
    EXPECT_EQ(parser().getTargetSubjectKeyIdentifier(forVsm.get()),
              mervane::common::control::hex::bytesToHex(fromHex(ecu.ski)));
    EXPECT_EQ(parser().getTargetVin(forVsm.get()), "WVW1234567890ABCD");
    EXPECT_EQ(parser().getTargetEcus(forVsm.get()), "VSM-UID");

    EXPECT_EQ(send("POST", std::string(paths::secocisCertificatesV4) + "/ETM", request.dump()).status, 400)
        << "ETM asks for the target ECU's holder too";
    request["holderCertificateTargetECU"] = base64::encode(holder);
    const json etm = answer(send("POST", std::string(paths::secocisCertificatesV4) + "/ETM", request.dump()));
    ASSERT_TRUE(etm.contains("secOcCertForTargetECU"));
    const auto forEcu = mervane::crypto::AttributeCertificateHolder::fromDer(
        base64::decode(etm["secOcCertForTargetECU"].get<std::string>()));
    EXPECT_EQ(parser().getTargetEcus(forEcu.get()), "ECU-UID");
    EXPECT_EQ(parser().getTargetVin(forEcu.get()), "");
    auto holderRecord = x509Record(holder, backendRecord);
    EXPECT_TRUE(certificate::isValidInChain(
        *attributeRecord(base64::decode(etm["secOcCertForTargetECU"].get<std::string>()), holderRecord),
        messages(), logger, environment));
    EXPECT_EQ(send("POST", std::string(paths::secocisCertificatesV4) + "/OTHER", request.dump()).status, 404);
}

TEST_F(PkiBackendDoubleTest, EcuLinkAndReplacementPackageResourcesServeTheSeededMaterial) {
    const auto& ca = backend.pki().backend();
    const auto nonVsm = backend.addEcuCertificate(ca, "Door", {"UID-2", "UID-1"});
    const auto vsm = backend.addEcuCertificate(ca, "Gateway", {"UID-V"}, "WVW1234567890ABCD", true);
    const json identifiers = answer(send("GET", std::string(paths::nonVsmIdentifiers) + "?caId=" + ca.ski()));
    ASSERT_EQ(identifiers.size(), 1u);
    EXPECT_EQ(identifiers[0],
              (json{{"ski", nonVsm.ski}, {"cn", "Door"}, {"ecuUniqueIds", {"UID-2", "UID-1"}}}));
    const json ecus = answer(send(
        "POST", paths::nonVsmCertificates,
        json{{"caId", ca.ski()}, {"ski", nonVsm.ski}, {"cn", "Door"}, {"ecuUniqueIds", {"UID-1"}}}.dump()));
    ASSERT_EQ(ecus.size(), 1u);
    EXPECT_EQ(ecus[0].at("ecuCert"), base64::encode(nonVsm.der));
    EXPECT_TRUE(
        certificate::isValidInChain(*x509Record(nonVsm.der, backendRecord), messages(), logger, environment));
    const json vsms = answer(send(
        "POST", paths::vsmCertificates,
        json{{"caId", ca.ski()}, {"vsmCert", base64::encode(vsm.der)}, {"vin", "WVW1234567890ABCD"}}.dump()));
    ASSERT_EQ(vsms.size(), 1u);

    const auto link = backend.addLinkCertificate(backend.pki().root(), ca);
    EXPECT_EQ(answer(send("GET", std::string(paths::linkCertificates) + "?targetCa=" + ca.ski())),
              (json::array({{{"linkCert", base64::encode(link.der)}}})));
    EXPECT_EQ(answer(send("GET", std::string(paths::linkCertificates) + "?sourceCa=" + ca.ski())),
              json::array());
    auto linkRecord = x509Record(link.der);
    EXPECT_TRUE(
        certificate::isValidLinkCertInChain(*rootRecord, *linkRecord, messages(), logger, environment));

    const auto package = backend.addRootReplacementPackage(ca, "rrp-1");
    const json catalogue = answer(send("GET", paths::rootReplacementPackages));
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].at("kavroSigningBackendSki"), ca.ski());
    const KeyPair holderKey = mervane::crypto::UserCryptoEngine().generateKeyPair();
    const Bytes holder = issueOne(paths::certificates, diagnosticCsr(holderKey), ca);
    const std::string holderText = CCE::addPEMHeader(base64::encode(holder));
    const json details = answer(send("POST", std::string(paths::rootReplacementPackages) + "/rrp-1",
                                     json{{"holder", holderText}}.dump()));
    const json& data = details.at("data");
    // The root signature is pure Ed25519 under the replacement key; the package signature is
    // Ed25519ph of the signing backend over EHR, root and root signature.
    const Bytes root = base64::decode(data.at("targetEtmRootCert").get<std::string>());
    const Bytes rootSignature = fromHex(data.at("targetEtmRootCertSig").get<std::string>());
    const Bytes replacementKey = fromHex(data.at("rootReplacementPublicKey").get<std::string>());
    EXPECT_TRUE(mervane::crypto::ed25519::verify(std::span<const std::uint8_t, 32>(replacementKey.data(), 32),
                                                 root, rootSignature));
    Bytes signedPart = base64::decode(data.at("ehrCert").get<std::string>());
    signedPart.insert(signedPart.end(), root.begin(), root.end());
    signedPart.insert(signedPart.end(), rootSignature.begin(), rootSignature.end());
    mervane::crypto::ed25519::PrehashState prehash;
    prehash.update(signedPart);
    EXPECT_TRUE(prehash.verify(std::span<const std::uint8_t, 32>(ca.publicKey.data(), 32),
                               fromHex(data.at("kavroRrpSignature").get<std::string>())));
    EXPECT_EQ(send("POST", std::string(paths::rootReplacementPackages) + "/unknown",
                   json{{"holder", holderText}}.dump())
                  .status,
              404);
}

}  // namespace

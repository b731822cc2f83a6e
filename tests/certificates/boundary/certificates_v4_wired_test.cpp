// The version-4 certificate interface over HTTPS, for a user signed in at the PKI backend double
// whose differential update brought a diagnostic certificate and the CA chains: the SecOC-IS
// search of both generations with the PKI's refusals as the interface answers them, the manifest
// endpoints against the content server double, the production-package import, the VSM
// simulation certificate and its signatures (checked with libsodium).

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "certificates/boundary/mervane_certificates_resource_v4.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates_boundary_fixture.hpp"
#include "configuration/system_properties.hpp"
#include "crypto/asn1.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/x509_certificate.hpp"
#include "system/coupling_keys.hpp"
#include "testing/crypto_fixtures.hpp"
#include "testing/doubles/content_server_double.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/oidc_provider_double.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "testing/pkcs12_fixtures.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::boundary {
namespace {

using common::control::Bytes;
namespace hex = common::control::hex;
using nlohmann::json;
using testing::Call;
using testing::Reply;
namespace doubles = mervane::testing::doubles;
namespace paths = doubles::paths;
namespace forge = mervane::testing::forge;

constexpr const char* kVin = "WVWZZZ1JZXW000001";
constexpr const char* kPackageIv = "000102030405060708090a0b0c0d0e0f";

const std::string kSecOc = "/v4/certificates/search/secOCISCert";
const std::string kManifestLookup = "/v4/certificates/search/secOCISCert/manifest";
const std::string kManifestImport = "/v4/certificates/import/secOCISCert/manifest";

class V4Endpoints : public testing::SignedInServer {
protected:
    void setProperties() override {
        SignedInServer::setProperties();
        using configuration::SystemProperties;
        SystemProperties::set("pki.etm.base.url", pki.baseUrl());
        SystemProperties::set("cdn.base.url", cdn.baseUrl());
        // The access token is refreshed once when the backend answers 401.
        SystemProperties::set("token-uri", idp.tokenUri());
        SystemProperties::set("REVOKE_TOKEN_URI", idp.revocationUri());
        SystemProperties::set("security.oauth2.client.registration.mervane.client-id", idp.clientId());
        SystemProperties::set("PKCS12_PACKAGE_PASSWORD", "package-pw");
        SystemProperties::set("ECIES_PACKAGE_IV", kPackageIv);
    }

    // The signed-in user, with tokens of the identity provider, after a differential update that
    // brought a diagnostic certificate and the CA chains.
    void signIn() {
        SignedInServer::signIn();
        auto& session = components->users().session;
        const auto tokens = idp.issueTokens();
        session.setToken(tokens.accessToken);
        session.setRefreshTokenString(tokens.refreshToken);
        pki.setTokenCheck([this](const std::string& token) -> std::optional<std::string> {
            return idp.subjectOf(token) ? std::optional<std::string>("ERIN") : std::nullopt;
        });
        const auto update = send({"POST",
                                  "/v3/certificates/update/differential",
                                  "",
                                  std::nullopt,
                                  "application/json",
                                  {"X-Client-ID: MervaneClient"}});
        ASSERT_EQ(update.status, 200) << update.body;
        diagnostic = rowOfType("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE");
        ASSERT_FALSE(diagnostic.is_null()) << "the update brought a diagnostic certificate";
        ecu = pki.addEcuCertificate(pki.pki().backend(), "Target ECU", {"ECU_1"});
        vsm = pki.addEcuCertificate(pki.pki().backend(), "VSM", {"VSM_1"}, std::string(kVin), true);
        pki.http().clearRequests();
    }

    json rows() { return get("/v3/certificates").json(); }
    json rowOfType(const std::string& type) {
        for (const auto& row : rows())
            if (row["type"] == type && row["state"] == "ISSUED") return row;
        return {};
    }
    std::size_t rowsOfType(const std::string& type) {
        std::size_t n = 0;
        for (const auto& row : rows()) n += row["type"] == type ? 1 : 0;
        return n;
    }

    // The SecOC-IS request for the seeded ECU and VSM, held by the stored diagnostic certificate.
    json secOcRequest(const std::string& generation) {
        return json{{"generation", generation},
                    {"VSM",
                     {{"ecuCertificate", base64(ecu.der)},
                      {"diagCertSerialNumber", hex::hexToBase64(diagnostic["serialNo"].get<std::string>())},
                      {"targetVIN", kVin},
                      {"vsmCertificate", base64(vsm.der)}}},
                    {"ECU", {{"diagCertSerialNumber", ""}}}};
    }
    std::size_t secOcRequests() {
        return pki.http().requestsTo(std::string(paths::secocisCertificatesV4) + "/ETM").size() +
               pki.http().requestsTo(std::string(paths::secocisCertificatesV4) + "/KAVRO").size();
    }

    doubles::ContentServerDouble cdn;
    doubles::OidcProviderDouble idp{tls};
    json diagnostic;
    doubles::EcuCertificateEntry ecu, vsm;
};

// Both generations: KAVRO answers the VSM's certificate only, ETM both; the second request is
// answered from the store; every answer carries the no-cache header.
TEST_F(V4Endpoints, SecOcIsCertificatesOfBothGenerations) {
    signIn();
    struct Case {
        const char* generation;
        bool forTargetEcu;
    };
    for (const Case& c : {Case{"KAVRO", false}, Case{"ETM", true}}) {
        SCOPED_TRACE(c.generation);
        pki.http().clearRequests();
        const auto first = post(kSecOc, secOcRequest(c.generation).dump());
        ASSERT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(first.cacheControl.value_or(""), "no-cache, no-store");
        const auto answer = first.json();
        EXPECT_TRUE(answer["secOcCertForVSM"].is_string()) << answer.dump();
        EXPECT_EQ(answer.contains("secOcCertForTargetECU"), c.forTargetEcu) << answer.dump();
        EXPECT_EQ(
            pki.http().requestsTo(std::string(paths::secocisCertificatesV4) + "/" + c.generation).size(), 1u)
            << "the generation names the backend's resource";

        const auto again = post(kSecOc, secOcRequest(c.generation).dump());
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(again.json(), answer);
        EXPECT_EQ(secOcRequests(), 1u) << "the second answer comes from the store";
    }
}

// Requests the interface refuses before any lookup, each with the reason it is refused.
TEST_F(V4Endpoints, IncompleteSecOcRequestsAreRefusedBeforeAnyLookup) {
    signIn();
    auto without = [&](const char* part) {
        auto body = secOcRequest("ETM");
        body.erase(part);
        return body;
    };
    auto withVsm = [&](const char* field, json value) {
        auto body = secOcRequest("ETM");
        body["VSM"][field] = std::move(value);
        return body;
    };
    struct Case {
        const char* why;
        json body;
        int status;
        std::string message;  // empty: not compared
    };
    const std::string incomplete(AbstractCertificatesResource::SECOC_MANDATORY_FIELDS);
    const std::vector<Case> cases{
        {"ETM needs the ECU part", without("ECU"), 400, incomplete},
        {"no VSM part", without("VSM"), 400, incomplete},
        {"an empty VSM certificate", withVsm("vsmCertificate", ""), 400, incomplete},
        {"an absent ECU certificate",
         [&] {
             auto body = secOcRequest("ETM");
             body["VSM"].erase("ecuCertificate");
             return body;
         }(),
         400, incomplete},
        {"no generation", without("generation"), 400, "generation is mandatory."},
        {"an ECU serial that is no Base64",
         [&] {
             auto body = secOcRequest("ETM");
             body["ECU"]["diagCertSerialNumber"] = "not base64!";
             return body;
         }(),
         400, "ECU.diagCertSerialNumber: must be Base64"},
    };
    const auto recordsBefore = events->withCode("000501X").size();
    std::size_t refusedAsIncomplete = 0;
    for (const auto& c : cases) {
        const auto reply = post(kSecOc, c.body.dump());
        EXPECT_EQ(reply.status, c.status) << c.why << ": " << reply.body;
        if (!c.message.empty()) {
            const auto answer = reply.json();
            EXPECT_EQ(answer.value("message", answer.value("errorMessage", "")), c.message)
                << c.why << ": " << reply.body;
        }
        refusedAsIncomplete += c.message == incomplete ? 1 : 0;
    }
    EXPECT_EQ(events->withCode("000501X").size() - recordsBefore, refusedAsIncomplete);
    EXPECT_EQ(secOcRequests(), 0u);

    // KAVRO does without the ECU part.
    auto kavro = secOcRequest("KAVRO");
    kavro.erase("ECU");
    EXPECT_EQ(post(kSecOc, kavro.dump()).status, 200);
}

// The PKI's refusals of the download as the interface answers them: 401 as UNAUTHORIZED, any
// other with the status and fields of the first entry of the PKI's error list; a status an
// answer cannot carry (none, 0, the blacklist's 9xx, below 100) as 502 with the same body.
TEST_F(V4Endpoints, ThePkisRefusalsOfTheDownload) {
    signIn();
    const json entry412{{"message", "ECU key must be confirmed"},
                        {"code", "ECU_KEY"},
                        {"statusCode", 412},
                        {"correlationId", "c-412"}};
    auto list = [](json entry) { return json::array({std::move(entry)}).dump(); };
    auto withStatus = [&](json status) {
        auto entry = entry412;
        if (status.is_null())
            entry.erase("statusCode");
        else
            entry["statusCode"] = std::move(status);
        return list(entry);
    };
    const std::string couldNot(integration::SecOCISErrorResponse::MESSAGE);
    struct Case {
        const char* why;
        const char* generation;
        int pkiStatus;
        std::string pkiBody;
        int status;
        json expected;  // the whole answer
    };
    const json blank{{"message", couldNot},
                     {"pkiMessage", nullptr},
                     {"pkiCode", nullptr},
                     {"pkiStatusCode", 0},
                     {"pkiCorrelationId", nullptr}};
    auto fields = [&](int status) {
        return json{{"message", couldNot},
                    {"pkiMessage", "ECU key must be confirmed"},
                    {"pkiCode", "ECU_KEY"},
                    {"pkiStatusCode", status},
                    {"pkiCorrelationId", "c-412"}};
    };
    const json unauthorized{{"message", "UNAUTHORIZED"},
                            {"pkiMessage", "UNAUTHORIZED"},
                            {"pkiCode", nullptr},
                            {"pkiStatusCode", 401},
                            {"pkiCorrelationId", nullptr}};
    const std::vector<Case> cases{
        {"the key must be confirmed", "ETM", 412, list(entry412), 412, fields(412)},
        {"the KAVRO generation the same", "KAVRO", 412, list(entry412), 412, fields(412)},
        {"the list's status is the answer's, not the status line's", "ETM", 400, withStatus(403), 403,
         fields(403)},
        {"401 whatever the body says", "ETM", 401, list(entry412), 401, unauthorized},
        {"the blacklist's code", "ETM", 409, withStatus(902), 502, fields(902)},
        {"a code below HTTP's range", "ETM", 400, withStatus(42), 502, fields(42)},
        {"no status in the entry", "ETM", 400, withStatus(nullptr), 502, fields(0)},
        {"an error object, not a list", "ETM", 500, doubles::pkiError(500, "down").body, 502, blank},
        {"an empty list", "ETM", 500, "[]", 502, blank},
        {"no body", "ETM", 503, "", 502, blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        pki.http().clearRequests();
        // A 401 is answered again after the client's token refresh.
        pki.http().script({"POST", std::string(paths::secocisCertificatesV4) + "/" + c.generation},
                          doubles::script::answer(doubles::HttpResponse::json(c.pkiStatus, c.pkiBody)),
                          c.pkiStatus == 401 ? 2 : 1);
        const auto reply = post(kSecOc, secOcRequest(c.generation).dump());
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
        ASSERT_EQ(reply.contentType.value_or("").rfind("application/json", 0), 0u) << reply.body;
        EXPECT_EQ(reply.json(), c.expected);
        EXPECT_EQ(secOcRequests(), c.pkiStatus == 401 ? 2u : 1u);
    }
    EXPECT_EQ(rowsOfType("ENHANCED_RIGHTS_CERTIFICATE"), 0u) << "no refusal stored anything";

    // An answer without a body gives nothing to answer with.
    pki.http().script({"POST", std::string(paths::secocisCertificatesV4) + "/ETM"},
                      doubles::script::emptyBody(200));
    const auto nothing = post(kSecOc, secOcRequest("ETM").dump());
    EXPECT_EQ(nothing.status, 204) << nothing.body;
    EXPECT_EQ(nothing.body, "");

    // A PKI error text whose JSON part is broken is no refusal to translate: the general mapping
    // of unexpected failures answers.
    pki.http().script({"POST", std::string(paths::secocisCertificatesV4) + "/ETM"},
                      doubles::script::answer(doubles::HttpResponse::json(500, "[{broken")));
    const auto broken = post(kSecOc, secOcRequest("ETM").dump());
    EXPECT_EQ(broken.status, 400) << broken.body;
    EXPECT_FALSE(broken.cacheControl) << "the error mapping's answer";
}

// The manifest lookup: the content server's files, stored once they prove the manifest, then the
// store's; the manifest rows of the certificate; none of it moves the idle deadline or takes the
// request's language (an invalid one would be refused otherwise).
TEST_F(V4Endpoints, AManifestLookedUpOnceIsServedFromTheStore) {
    signIn();
    const auto published = cdn.publishSignedManifest(pki.pki(), pki.pki().backend(), "ECU_INSTANCE_1");
    auto& timer = components->users().idleTimer;
    timer.setLoggedIn(true);
    const auto untouched = timer.getExpirationTimestamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const json request{{"manifest", base64(published.manifest)}};
    const json expected{
        {"hash", published.hash}, {"signature", published.signature}, {"certificate", published.certificate}};
    const auto first = send({"POST", kManifestLookup, request.dump(), "xx", "application/json", {}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json(), expected) << "one object, not a list";
    EXPECT_EQ(first.cacheControl.value_or(""), "no-cache, no-store");
    EXPECT_EQ(cdn.http().requests().size(), 2u) << "signature and certificate";

    const auto again = send({"POST", kManifestLookup, request.dump(), "de", "application/json", {}});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json(), expected);
    EXPECT_EQ(cdn.http().requests().size(), 2u) << "the second answer comes from the store";
    EXPECT_EQ(timer.getExpirationTimestamp(), untouched) << "the manifest endpoints are no user activity";

    const auto manifestCertificate = rowOfType("SEC_OC_MANIFEST_CERTIFICATE");
    ASSERT_FALSE(manifestCertificate.is_null());
    const auto id = manifestCertificate["id"].get<std::string>();
    const auto listed = timer.getExpirationTimestamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto data = send({"GET", "/v4/certificates/manifestData/" + id, std::nullopt, "xx", "", {}});
    ASSERT_EQ(data.status, 200) << data.body;
    EXPECT_EQ(data.json(),
              json::array({{{"manifestSignature", published.signature}, {"ecuInstance", "ECU_INSTANCE_1"}}}));
    EXPECT_EQ(data.cacheControl.value_or(""), "no-cache, no-store");
    // A certificate without manifest rows, an unknown one and a blank identifier: no rows.
    for (const std::string& other :
         {diagnostic["id"].get<std::string>(), std::string("no-such-id"), std::string("%20")}) {
        const auto none = get("/v4/certificates/manifestData/" + other);
        EXPECT_EQ(none.status, 200) << other;
        EXPECT_EQ(none.body, "[]") << other;
    }
    EXPECT_EQ(timer.getExpirationTimestamp(), listed);
}

// Lookups that end without a manifest, and what the store holds afterwards (nothing).
TEST_F(V4Endpoints, ManifestLookupsThatFindNothing) {
    signIn();
    const auto published = cdn.publishSignedManifest(pki.pki(), pki.pki().backend(), "ECU_INSTANCE_1");
    const auto other = cdn.publishSignedManifest(pki.pki(), pki.pki().backend(), "ECU_INSTANCE_2");
    // Files under the first manifest's hash whose signature is the other manifest's.
    cdn.addManifest(published.hash, published.certificate, other.signature);
    Bytes unpublished = published.manifest;
    unpublished.push_back(0x01);
    const json notFound{{"message", "Invalid hash/signature."},
                        {"pkiMessage", "Invalid hash/signature."},
                        {"pkiCode", nullptr},
                        {"pkiStatusCode", 404},
                        {"pkiCorrelationId", nullptr}};
    struct Case {
        const char* why;
        std::string body;
        int status;
        json expected;  // null: the general mapping's answer, not compared
    };
    const std::vector<Case> cases{
        {"the signature does not prove the manifest", json{{"manifest", base64(published.manifest)}}.dump(),
         404, notFound},
        {"the content server does not know the manifest", json{{"manifest", base64(unpublished)}}.dump(), 404,
         nullptr},
        {"a manifest that is no Base64", R"({"manifest":"not base64!"})", 400, nullptr},
        {"no manifest", R"({"other":"AAAA"})", 400, nullptr},
    };
    for (const auto& c : cases) {
        const auto reply = send({"POST", kManifestLookup, c.body, "de", "application/json", {}});
        EXPECT_EQ(reply.status, c.status) << c.why << ": " << reply.body;
        if (!c.expected.is_null()) {
            EXPECT_EQ(reply.json(), c.expected) << c.why;
            EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store") << c.why;
        }
    }
    EXPECT_EQ(rowsOfType("SEC_OC_MANIFEST_CERTIFICATE"), 0u);
    const auto noBase64 = post(kManifestLookup, R"({"manifest":"not base64!"})");
    EXPECT_EQ(noBase64.json().value("message", noBase64.json().value("errorMessage", "")),
              "Invalid Base64 input.");
}

// The import answers one result per item, its failures in the results; a stored manifest is then
// found without the content server.
TEST_F(V4Endpoints, ImportedManifestsAreAnsweredPerItem) {
    signIn();
    const auto first = cdn.publishSignedManifest(pki.pki(), pki.pki().backend(), "ECU_INSTANCE_1");
    const auto second = cdn.publishSignedManifest(pki.pki(), pki.pki().backend(), "ECU_INSTANCE_2");
    cdn.http().clearRequests();
    auto item = [&](const doubles::ContentServerDouble::SignedManifest& m, const std::string& signature) {
        return json{
            {"manifest", base64(m.manifest)}, {"signature", signature}, {"certificate", m.certificate}};
    };
    const auto imported =
        send({"POST",
              kManifestImport,
              json::array({item(first, first.signature), item(second, first.signature)}).dump(),
              "de",
              "application/json",
              {}});
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(imported.cacheControl.value_or(""), "no-cache, no-store");
    const auto results = imported.json();
    ASSERT_EQ(results.size(), 2u) << results.dump();
    EXPECT_EQ(results[0]["hash"], first.hash);
    EXPECT_EQ(results[0]["success"], true) << results.dump();
    EXPECT_EQ(results[1]["hash"], second.hash);
    EXPECT_EQ(results[1]["success"], false);
    EXPECT_EQ(results[1]["errorMessage"], "Invalid hash/signature.");

    const auto repeated = post(kManifestImport, json::array({item(first, first.signature)}).dump()).json();
    EXPECT_EQ(repeated.at(0)["errorMessage"], "Hash and Signature already exists for the certificate");

    const auto found = post(kManifestLookup, json{{"manifest", base64(first.manifest)}}.dump());
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.json()["signature"], first.signature);
    EXPECT_TRUE(cdn.http().requests().empty());

    // What ends the whole call: a missing member (the field rules) and a certificate that is no
    // Base64, whose message stays English whatever the request's language.
    auto noCertificate = item(second, second.signature);
    noCertificate.erase("certificate");
    EXPECT_EQ(post(kManifestImport, json::array({noCertificate}).dump()).status, 400);
    auto notBase64 = item(second, second.signature);
    notBase64["certificate"] = "not base64!";
    const auto refused =
        send({"POST", kManifestImport, json::array({notBase64}).dump(), "de", "application/json", {}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("The input is not Base64 encoded."), std::string::npos) << refused.body;
    EXPECT_EQ(rowsOfType("SEC_OC_MANIFEST_CERTIFICATE"), 1u);
}

// The VSM simulation certificate: obtained once from the ETM backend, then from the store; its
// key signs challenges as pure Ed25519 (checked with libsodium, and not as Ed25519ph); a blank
// identifier signs nothing and answers an empty result.
TEST_F(V4Endpoints, TheVsmSimulationCertificateAndItsSignatures) {
    signIn();
    const std::string aki = q(pki.pki().etm().ski());
    const auto first = post("/v4/etm/ecu/vsm/simu?aki=" + aki, "");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.cacheControl.value_or(""), "no-cache, no-store");
    const auto answer = first.json();
    ASSERT_TRUE(answer["id"].is_string() && answer["certificate"].is_string()) << answer.dump();
    const auto again = post("/v4/etm/ecu/vsm/simu?aki=" + aki, "");
    EXPECT_EQ(again.json(), answer);
    EXPECT_EQ(pki.http().requestsTo(paths::etmEcuCertificate).size(), 1u) << "the second from the store";
    const auto odd = post("/v4/etm/ecu/vsm/simu?aki=ABC", "");
    EXPECT_EQ(odd.status, 400) << odd.body;
    EXPECT_EQ(pki.http().requestsTo(paths::etmEcuCertificate).size(), 1u)
        << "refused before anything is sent";
    // No root chain named: the service is asked with the empty text and the ETM backend refuses.
    const auto none = post("/v4/etm/ecu/vsm/simu", "");
    EXPECT_EQ(none.status, 404) << none.body;
    EXPECT_EQ(none.json()["message"], "Could not get certificate from PKI.") << none.body;
    EXPECT_EQ(pki.http().requestsTo(paths::etmEcuCertificate).size(), 2u);

    const Bytes challenge{0x27, 0x01, 0x00, 0xFE, 0x42, 0x99};
    const std::string id = answer["id"].get<std::string>();
    const auto signedReply = post("/v4/etm/sign/" + id, json{{"challenge", base64(challenge)}}.dump());
    ASSERT_EQ(signedReply.status, 200) << signedReply.body;
    EXPECT_EQ(signedReply.cacheControl.value_or(""), "no-cache, no-store");
    const auto result = signedReply.json();
    for (const char* member :
         {"errorMessage", "signature", "ecuCertificate", "expirationDate", "serialNumber", "backendZkNo"})
        EXPECT_TRUE(result.contains(member)) << member << " " << result.dump();
    const Bytes signature = common::control::base64::decode(result["signature"].get<std::string>());
    const Bytes key = crypto::X509Certificate::fromDer(
                          common::control::base64::decode(answer["certificate"].get<std::string>()))
                          ->getSubjectPublicKeyBits()
                          .bytes;
    ASSERT_EQ(signature.size(), 64u);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), challenge.data(), challenge.size(), key.data()),
              0)
        << "pure Ed25519 over the challenge";
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, challenge.data(), challenge.size());
    EXPECT_NE(crypto_sign_ed25519ph_final_verify(&state, signature.data(), key.data()), 0) << "not Ed25519ph";
    EXPECT_EQ(events->withCode("000457").size(), 1u);

    struct Case {
        const char* why;
        std::string path;
        std::string body;
        int status;
        std::string message;  // empty: not compared
    };
    const std::vector<Case> cases{
        {"a blank identifier", "/v4/etm/sign/%20", json{{"challenge", base64(challenge)}}.dump(), 200, ""},
        {"a blank challenge", "/v4/etm/sign/" + id, R"({"challenge":""})", 400, "Challenge is mandatory."},
        {"no challenge", "/v4/etm/sign/" + id, "{}", 400, "challenge: must not be null"},
        {"an identifier of no certificate", "/v4/etm/sign/no-such-id",
         json{{"challenge", base64(challenge)}}.dump(), 404, ""},
    };
    for (const auto& c : cases) {
        const auto reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.why << ": " << reply.body;
        if (!c.message.empty()) {
            const auto body = reply.json();
            EXPECT_EQ(body.value("message", body.value("errorMessage", "")), c.message)
                << c.why << ": " << reply.body;
        }
    }
    const auto empty = post("/v4/etm/sign/%20", json{{"challenge", base64(challenge)}}.dump()).json();
    EXPECT_EQ(empty, (json{{"errorMessage", nullptr},
                           {"signature", nullptr},
                           {"ecuCertificate", nullptr},
                           {"expirationDate", nullptr},
                           {"serialNumber", nullptr},
                           {"backendZkNo", nullptr}}));
    EXPECT_EQ(events->withCode("000457").size(), 1u) << "nothing else was signed";
}

// The interface document lists every version-4 route under its tag, with the body it takes.
TEST_F(V4Endpoints, TheInterfaceDocumentDescribesEveryEndpoint) {
    const auto reply = get("/swagger");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto document = reply.json();
    const auto paths = document["paths"];
    for (const auto& endpoint : MervaneCertificatesResourceV4::endpoints()) {
        std::string method(endpoint.method);
        for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path(endpoint.path);
        ASSERT_TRUE(paths.contains(path) && paths[path].contains(method)) << method << " " << path;
        const auto operation = paths[path][method];
        EXPECT_EQ(operation["tags"], json::array({"Mervane Public API V4"})) << path;
        EXPECT_EQ(operation.contains("requestBody"), !endpoint.body.empty()) << path;
    }
    bool aki = false;
    for (const auto& parameter : paths["/v4/etm/ecu/vsm/simu"]["post"]["parameters"])
        aki = aki || (parameter["name"] == "aki" && parameter["required"] == false);
    EXPECT_TRUE(aki);
    bool tagged = false;
    for (const auto& tag : document["tags"]) tagged = tagged || tag["name"] == "Mervane Public API V4";
    EXPECT_TRUE(tagged);
}

// Encrypted production packages are the offline default user's: a package sealed for the
// coupling store's communication key brings its diagnostic certificate, key and chain; one sealed
// for another key brings nothing; a registered user who is logged in is refused.
TEST_F(V4Endpoints, EncryptedProductionPackages) {
    const std::string path = "/v4/certificates/importProductionCerts";
    auto r = forge::forRole(forge::Role::ROOT_CA);
    r.subject = "CN=P Root";
    const auto root = forge::forgeX509(r);
    auto b = forge::forRole(forge::Role::BACKEND_CA, &root);
    b.subject = "CN=P Backend";
    const auto backend = forge::forgeX509(b);
    auto d = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
    d.subject = "CN=P Diag";
    d.serial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    // The standard key identifier lets the PKCS#12 producer match the key to the certificate.
    d.privateKeyIdentifier = false;
    const auto diagnosticCertificate = forge::forgeX509(d);
    auto x509 = [](const Bytes& der) {
        const unsigned char* p = der.data();
        return common::control::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    };
    const common::control::EvpPkeyPtr key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, diagnosticCertificate.key.secret.data(),
                                     diagnosticCertificate.key.secret.size()));
    const auto dx = x509(diagnosticCertificate.der), bx = x509(backend.der), rx = x509(root.der);
    const Bytes p12 =
        mervane::testing::pkcs12::opensslPkcs12("package-pw", key.get(), dx.get(), {bx.get(), rx.get()});
    auto sealedFor = [&](const crypto::PublicKey& recipient) {
        const Bytes sealed = mervane::testing::crypto::encryptPackage(
            recipient, p12, mervane::testing::crypto::hex(kPackageIv));
        return json::array({{{"backendSubjectKeyIdentifier", base64(backend.key.keyIdentifier)},
                             {"encryptedPKCSPackage", base64(sealed)},
                             {"backendZkNo", "0000000001"},
                             {"backendEcuPackageTs", "20240101"},
                             {"importRrp", json::array()}}})
            .dump();
    };
    auto storedDiagnostic = [&] {
        bool stored = false;
        for (const auto& row : rows()) stored = stored || row["subject"] == "CN=P Diag";
        return stored;
    };
    const auto stranger = crypto::ec::generate();
    const auto other = post(path, sealedFor(*stranger.publicKey));
    EXPECT_GE(other.status, 400) << other.body;
    EXPECT_LT(other.status, 500) << other.body;
    EXPECT_FALSE(storedDiagnostic());

    const auto communicationKey = crypto::ec::publicKeyFromInfo(
        crypto::asn1::decode(common::control::base64::decode(components->coupling().getPublicKey())));
    const auto imported = post(path, sealedFor(*communicationKey));
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(imported.cacheControl.value_or(""), "no-cache, no-store");
    const auto result = imported.json();
    ASSERT_EQ(result["importResult"].size(), 3u) << result.dump();
    for (const auto& row : result["importResult"]) EXPECT_EQ(row["success"], true) << row.dump();
    EXPECT_TRUE(result["rrpImportResults"].is_array()) << result.dump();
    EXPECT_TRUE(result["summary"].is_string()) << result.dump();
    EXPECT_TRUE(storedDiagnostic());

    signIn();
    const auto refused = post(path, sealedFor(*communicationKey));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["message"], "Default user not logged in.") << refused.body;
}

}  // namespace
}  // namespace mervane::certificates::boundary

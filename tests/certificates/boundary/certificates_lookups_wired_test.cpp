// The lookups of the version-3 interface and their unversioned forwarders over the running
// server: the store's list and summary, the certificate by issuer key and serial (by Base64 key
// identifier or ZK number), roots and backends, the ZK-number mapping, the integrity check and
// its report download, the ECU certificate search and the refusals of bad input.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "certificates/boundary/abstract_certificates_resource.hpp"
#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/service/store_components.hpp"
#include "certificates_boundary_fixture.hpp"
#include "users/user_repository.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::boundary {
namespace {

using nlohmann::json;
using testing::Call;
using testing::CertificatesServer;
namespace forge = mervane::testing::forge;

class Lookups : public CertificatesServer {
protected:
    void SetUp() override {
        CertificatesServer::SetUp();
        chain = importChain();
    }

    std::string searchPath(const std::string& aki, const forge::ForgedCertificate& certificate,
                           std::string_view prefix = "/v3") {
        return std::string(prefix) + "/certificates/search?AuthorityKeyIdentifier=" + q(aki) +
               "&SerialNumber=" + q(base64(certificate.serial));
    }

    Chain chain;
};

TEST_F(Lookups, TheStoreIsListedWholeAndAsSummaryOnBothPaths) {
    for (const char* path : {"/v3/certificates", "/certificates"}) {
        const auto reply = get(path);
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
        std::set<std::string> types;
        for (const auto& row : reply.json()) types.insert(row["type"].get<std::string>());
        EXPECT_EQ(types,
                  (std::set<std::string>{"ROOT_CA_CERTIFICATE", "BACKEND_CA_CERTIFICATE", "ECU_CERTIFICATE"}))
            << path;
    }
    for (const char* path : {"/v3/certificates/list", "/certificates/list"}) {
        const auto reply = get(path);
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.json().size(), 3u) << path;
        EXPECT_TRUE(reply.json()[0].contains("certificateType")) << reply.body;
    }
    EXPECT_EQ(events->withCode("000448").size(), 2u) << "the summary's record, once per call";
}

// The summary list and the whole store are written row by row from the database; their texts
// are the ones the lists gave when they were built as one document (more rows than one batch,
// umlauts and quotes in a subject).
TEST_F(Lookups, TheWholeStoreWrittenRowByRowIsTheTextOfTheWholeDocument) {
    std::vector<std::string> more;
    for (int i = 0; i < 300; ++i) {
        auto options = forge::forRole(forge::Role::ECU, &chain.backend);
        options.subject = i == 7 ? "CN=ECU \xc3\xa4\"quoted\" 7" : "CN=ECU " + std::to_string(i);
        options.serial = {static_cast<std::uint8_t>(0x40 + (i >> 8)), static_cast<std::uint8_t>(i & 0xff)};
        more.push_back(base64(forge::forgeX509(options).der));
    }
    const auto rows =
        components->certificates().engine.importCertificatesFromBase64SameTransaction(more, false, true);
    for (const auto& row : rows) ASSERT_TRUE(row.isSuccess) << row.message.value_or("");

    nlohmann::json whole = nlohmann::json::array();
    for (const auto& summary : components->storeServices().listing.listCertificateSummary(false))
        whole.push_back(summary.toJson());
    ASSERT_EQ(whole.size(), 303u);
    const std::string expected = whole.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const char* path : {"/v3/certificates/list", "/certificates/list"}) {
        const auto reply = get(path);
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.contentType.value_or(""), "application/json") << path;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store") << path;
        EXPECT_EQ(reply.body, expected) << path;
    }

    // The whole store in the management view likewise, children marked as their lists tell.
    nlohmann::json all = nlohmann::json::array();
    for (const auto& row : components->storeServices().listing.getCertificatesCurrentUser())
        all.push_back(row->toJson(entity::CertificatesView::Management));
    ASSERT_EQ(all.size(), 303u);
    const std::string everything = all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_NE(everything.find("\"hasChildren\":true"), std::string::npos);
    for (const char* path : {"/v3/certificates", "/certificates"}) {
        const auto reply = get(path);
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store") << path;
        EXPECT_EQ(reply.body, everything) << path;
    }
}

TEST_F(Lookups, ACertificateIsFoundByItsIssuersKeyAsBase64OrAsZkNumber) {
    setBackendZkNo("1234567890");
    const std::string byKey = base64(chain.backend.key.keyIdentifier);
    for (const auto& path : {searchPath(byKey, chain.ecu), searchPath("1234567890", chain.ecu),
                             searchPath(byKey, chain.ecu, "")}) {
        const auto reply = get(path);
        ASSERT_EQ(reply.status, 200) << path << " " << reply.body;
        EXPECT_EQ(reply.json()["certificateData"], base64(chain.ecu.der)) << path;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
    }
}

TEST_F(Lookups, AnUnknownCertificateOrIdentifierIsRefusedInTheRequestsLanguage) {
    forge::ForgedCertificate other = chain.ecu;
    other.serial = {0x7A, 0x7B};
    struct Case {
        const char* why;
        std::string path;
        int status;
    };
    const std::vector<Case> cases{
        {"no certificate with that serial", searchPath(base64(chain.backend.key.keyIdentifier), other), 404},
        {"a ZK number no backend has", searchPath("9999999999", chain.ecu), 404},
        {"a serial that is no Base64",
         "/v3/certificates/search?AuthorityKeyIdentifier=" + q(base64(chain.backend.key.keyIdentifier)) +
             "&SerialNumber=%25%25",
         400},
    };
    for (const auto& c : cases) {
        const auto english = get(c.path, "en");
        const auto german = get(c.path, "de");
        EXPECT_EQ(english.status, c.status) << c.why << " " << english.body;
        EXPECT_EQ(german.status, c.status) << c.why;
        EXPECT_FALSE(english.cacheControl) << c.why;
    }
    const auto english = get(cases[0].path, "en").json();
    const auto german = get(cases[0].path, "de").json();
    EXPECT_NE(english["errorMessage"], german["errorMessage"]) << english.dump() << german.dump();
}

TEST_F(Lookups, RootsAndBackendsByKind) {
    struct Case {
        std::string query;
        std::multiset<std::string> types;
    };
    const std::vector<Case> cases{
        {"", {"ROOT", "BACKEND"}},
        {"?rootOrBackend=ROOT", {"ROOT"}},
        {"?rootOrBackend=BACKEND", {"BACKEND"}},
    };
    for (const auto& c : cases) {
        for (const char* prefix : {"/v3", ""}) {
            const auto reply = get(std::string(prefix) + "/certificates/rootsAndBackends" + c.query);
            ASSERT_EQ(reply.status, 200) << c.query;
            std::multiset<std::string> types;
            for (const auto& row : reply.json()) {
                types.insert(row["type"].get<std::string>());
                EXPECT_TRUE(row["type"] == "ROOT" ? row["certificate"] == base64(chain.root.der)
                                                  : row["certificate"] == base64(chain.backend.der));
            }
            EXPECT_EQ(types, c.types) << c.query;
        }
    }
    // An unknown kind is an illegal argument.
    const auto refused = get("/v3/certificates/rootsAndBackends?rootOrBackend=LEAF");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["errorMessage"], "Illegal Argument.");
}

TEST_F(Lookups, TheZkNumberMappingListsTheBackendsInTheMediaTypeAsked) {
    setBackendZkNo("1234567890");
    const auto plain = get("/v3/certificates/zknumbermapping");
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.contentType.value_or(""), "application/json;charset=utf-8");
    ASSERT_EQ(plain.json().size(), 1u);
    EXPECT_EQ(plain.json()[0]["ski"], base64(chain.backend.key.keyIdentifier));
    EXPECT_EQ(plain.json()[0]["zkNo"], "1234567890");

    const auto asc = send({"GET",
                           "/v3/certificates/zknumbermapping?identifier=1234567890",
                           std::nullopt,
                           std::nullopt,
                           "application/json",
                           {"Accept: application/asc"}});
    ASSERT_EQ(asc.status, 200) << asc.body;
    EXPECT_EQ(asc.contentType.value_or(""), "application/asc");
    EXPECT_EQ(asc.json(), plain.json());
}

TEST_F(Lookups, TheIntegrityReportExistsOnlyAfterACheck) {
    for (const char* locale : {"en", "de"}) {
        const auto none = get("/v3/certificates/checkSystemIntegrityLog", locale);
        EXPECT_EQ(none.status, 400) << locale << " " << none.body;
    }
    EXPECT_TRUE(events->withCode("000447").empty()) << "a refused download writes no success record";

    const auto check = get("/certificates/checkSystemIntegrity");
    ASSERT_EQ(check.status, 200) << check.body;
    EXPECT_EQ(check.contentType.value_or(""), "application/xml");
    EXPECT_EQ(check.cacheControl.value_or(""), "no-cache, no-store");
    EXPECT_NE(check.body.find("<"), std::string::npos) << check.body;
    EXPECT_EQ(events->withCode("000446"), std::vector<std::string>{"Checked System Integrity"});

    const auto report = get("/v3/certificates/checkSystemIntegrityLog");
    ASSERT_EQ(report.status, 200) << report.body;
    EXPECT_EQ(report.contentDisposition.value_or(""),
              "attachment; filename=\"system_integrity_check_report.xml\"");
    EXPECT_EQ(report.cacheControl.value_or(""), "no-cache, no-store");
    EXPECT_EQ(report.body, check.body);
    EXPECT_EQ(events->withCode("000447"), std::vector<std::string>{"Checked System Integrity Log"});
}

TEST_F(Lookups, TheEcuSearchWritesItsFileRecordsAndRefusesAMissingBackend) {
    const auto missing = get("/certificates/search/ecu?EcuId=ECU1");
    EXPECT_EQ(missing.status, 400) << missing.body;
    EXPECT_EQ(get("/v3/certificates/search/ecu?EcuId=ECU1").status, 404) << "served unversioned only";

    const auto none = get("/certificates/search/ecu?Backend-Subject-Key-Identifier=" +
                          q(base64(chain.backend.key.keyIdentifier)) + "&EcuId=ECU1");
    EXPECT_EQ(none.status, 404) << none.body;
    const auto calls = events->startingWith("Call of endpoint: /v3/certificates/search/ecu");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1],
              "Call of endpoint: /v3/certificates/search/ecu with following identifiers ->\nBackendSki: " +
                  base64(chain.backend.key.keyIdentifier) + "\nUniqueECUId: ECU1");
    EXPECT_TRUE(events->startingWith(" Status Code: ").empty()) << "only an answered search is recorded";
}

TEST_F(Lookups, BodiesThatAreNoJsonOrBreakTheirRulesAreRefusedBeforeTheService) {
    const std::string backendKey = base64(chain.backend.key.keyIdentifier);
    const std::string ownership = "/v3/certificates/search/diag/checkOwnership";
    struct Case {
        const char* why;
        std::string path, body, contentType;
        int status;
        std::string message;  // part of the answer's text
    };
    const std::vector<Case> cases{
        {"text body", ownership, "{}", "text/plain", 406, ""},
        {"no JSON", ownership, "{x", "application/json", 400, ""},
        {"an array for an object", ownership, "[]", "application/json", 404, "Error mapping Json"},
        {"a number for a text", ownership, R"({"ecuChallenge":1})", "application/json", 404,
         "Error mapping Json"},
        {"a required member missing", ownership,
         json{{"ecuChallenge", "AQID"}, {"backendCertSubjKeyId", backendKey}}.dump(), "application/json", 400,
         "serialNumber: must not be null"},
        {"a serial of 17 bytes", "/certificates/search/diag/checkOwnership",
         json{{"ecuChallenge", "AQID"},
              {"backendCertSubjKeyId", backendKey},
              {"serialNumber", base64(common::control::Bytes(17, 1))}}
             .dump(),
         "application/json", 400, "serialNumber: must be Base64 of at most 16 bytes"},
        {"a VIN of the wrong length", "/v3/certificates/search/secureVariantCoding",
         json{{"backendSubjectKeyIdentifier", backendKey},
              {"data", "AQID"},
              {"targetECU", "ECU"},
              {"targetVIN", "SHORT"}}
             .dump(),
         "application/json", 400, "targetVIN: must be 17"},
    };
    for (const auto& c : cases) {
        const auto reply = send({"POST", c.path, c.body, std::nullopt, c.contentType, {}});
        EXPECT_EQ(reply.status, c.status) << c.why << " " << reply.body;
        EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.why << reply.body;
    }
    EXPECT_TRUE(events->withCode("000124X").empty()) << "the field rules run before the endpoint's own check";
}

TEST_F(Lookups, SecureVariantCodingNamesItsEmptyFields) {
    const json empty{{"backendSubjectKeyIdentifier", ""}, {"data", ""}, {"targetECU", ""}, {"targetVIN", ""}};
    for (const char* locale : {"en", "de"}) {
        const auto reply = post("/v3/certificates/search/secureVariantCoding", empty.dump(), locale);
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.json()["errorMessage"],
                  "backendSubjectKeyIdentifier, data, targetECU and targetVIN are mandatory.");
    }
    EXPECT_EQ(events->withCode("000124X").size(), 2u);
}

TEST_F(Lookups, TheEcuSearchAnswersTheStoredCertificateAndRecordsTheAnswer) {
    const std::string key = base64(chain.backend.key.keyIdentifier);
    const auto reply =
        get("/certificates/search/ecu?Backend-Subject-Key-Identifier=" + q(key) + "&EcuId=UECU-0001");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["certificateData"], base64(chain.ecu.der));
    EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
    EXPECT_EQ(events->startingWith(" Status Code: "),
              std::vector<std::string>{" Status Code: 200\nResponse: " + reply.body});
}

// The selections and signatures that find nothing answer the service's refusal, in the request's
// language; a backend named by ZK number reaches the same backend as its Base64 key identifier.
TEST_F(Lookups, SelectionsThatFindNothingAnswerNotFoundInBothLanguages) {
    setBackendZkNo("1234567890");
    const std::string key = base64(chain.backend.key.keyIdentifier);
    struct Case {
        const char* why;
        std::string method, path;
        std::function<json(const std::string& backend)> body;
    };
    const std::vector<Case> cases{
        {"replacement package", "POST", "/v3/certificates/search/certificateReplacementPackage",
         [&](const std::string& b) {
             return json{{"certificate", base64(chain.ecu.der)},
                         {"targetBackendCertSubjKeyId", b},
                         {"uniqueEcuId", "X"}};
         }},
        {"chain replacement package", "POST", "/certificates/search/chainReplacementPackage",
         [&](const std::string&) {
             return json{{"targetBackendCertSubjKeyId", key}, {"sourceBackendCertSubjKeyId", key}};
         }},
        {"ECU signature", "POST", "/v3/certificates/signECU",
         [](const std::string& b) {
             return json{{"challenge", "AQID"}, {"backendSubjectKeyIdentifier", b}, {"ecuId", "ECU1"}};
         }},
        {"coding-data signatures", "POST", "/certificates/signatures",
         [](const std::string&) {
             return json{{"codingData", "AQID"}, {"targetECU", "E"}, {"targetVIN", "WDD12345678901234"}};
         }},
        {"ownership proof", "POST", "/v3/certificates/search/diag/checkOwnership",
         [](const std::string& b) {
             return json{{"ecuChallenge", "AQID"}, {"backendCertSubjKeyId", b}, {"serialNumber", "AQ=="}};
         }},
    };
    for (const auto& c : cases) {
        const auto byKey = send({c.method, c.path, c.body(key).dump(), "en", "application/json", {}});
        const auto byZkNo =
            send({c.method, c.path, c.body("1234567890").dump(), "en", "application/json", {}});
        const auto german = send({c.method, c.path, c.body(key).dump(), "de", "application/json", {}});
        EXPECT_EQ(byKey.status, 404) << c.why << " " << byKey.body;
        EXPECT_EQ(byZkNo.body, byKey.body) << c.why;
        EXPECT_EQ(german.status, 404) << c.why;
        EXPECT_FALSE(byKey.json()["errorMessage"].get<std::string>().empty()) << c.why;
    }
    const auto enhanced =
        get("/v3/certificates/search/enhRights?BackendCert-Subject-KeyIdentifier=1234567890"
            "&DiagCertSerialNumber=AQ%3D%3D&TargetECUCertificate=" +
            q(base64(chain.ecu.der)));
    EXPECT_EQ(enhanced.status, 404) << enhanced.body;
    const auto badTarget =
        get("/v3/certificates/search/enhRights?BackendCert-Subject-KeyIdentifier=" + q(key) +
            "&DiagCertSerialNumber=AQ%3D%3D&TargetECUCertificate=AQID");
    EXPECT_EQ(badTarget.status, 400) << badTarget.body;

    const auto ids = post(
        "/v3/certificates/search/enhRightsIds?BackendCert-Subject-KeyIdentifier=" + q(key) + "&services=0101",
        "");
    ASSERT_EQ(ids.status, 200) << ids.body;
    EXPECT_EQ(ids.json()["certificates"], json::array());
    EXPECT_EQ(ids.json()["backendSubjectKeyIdentifier"], key);
    EXPECT_EQ(post("/certificates/search/enhRightsIds?services=0101", "").json()["message"],
              "Required String parameter 'BackendCert-Subject-KeyIdentifier' is not present");
}

// The diagnostic search records the call before it checks anything; a role above 8 is refused
// with the role list in the request's language.
TEST_F(Lookups, TheDiagnosticSearchRecordsTheCallThenRefusesABadRole) {
    const std::string key = base64(chain.backend.key.keyIdentifier);
    const auto english =
        get("/v3/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + q(key) + "&UserRole=9", "en");
    const auto german =
        get("/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + q(key) + "&UserRole=9", "de");
    EXPECT_EQ(english.status, 400);
    EXPECT_EQ(english.json()["errorMessage"], "Invalid format of user role. Possible values: " +
                                                  AbstractCertificatesResource::userRoleCodes() + ".");
    EXPECT_EQ(german.status, 400);
    EXPECT_NE(german.json()["errorMessage"], english.json()["errorMessage"]);
    EXPECT_NE(german.body.find(AbstractCertificatesResource::userRoleCodes()), std::string::npos);
    const auto calls = events->withCode("000047");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(
        calls[0],
        "Call of endpoint: /v3 /certificates/search/diag with following identifiers -> Backend Subject Key "
        "Identifier: " +
            key + " \nTargetVIN: null \nTargetECU: null \nUserRole: 9");
    EXPECT_EQ(events->withCode("000141X").size(), 2u);

    // Without the backend the record is still written first.
    const auto missing = get("/v3/certificates/search/diag?TargetVIN=WDD12345678901234");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["message"],
              "Required String parameter 'BackendCert-Subject-KeyIdentifier' is not present");
    EXPECT_EQ(events->withCode("000047").size(), 3u);

    const auto central = get("/v3/certificates/diagCertForCentralAuthentication?ProductionSetToInactive=1");
    EXPECT_EQ(central.status, 400);
    const auto centralCalls = events->withCode("000047");
    ASSERT_EQ(centralCalls.size(), 4u);
    EXPECT_EQ(
        centralCalls[3],
        "Call of endpoint: /v3 /certificates/search/diagCertForCentralAuthentication with following "
        "identifiers -> Backend Subject Key Identifier: null \nproductionSetToInactive: 1 \nTargetVIN: null");
}

TEST_F(Lookups, DiagnosticLookupsOfAStoreWithoutDiagnosticCertificates) {
    const std::string key = q(base64(chain.backend.key.keyIdentifier));
    struct Case {
        std::string path;
        int status;
    };
    const std::vector<Case> cases{
        {"/v3/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + key, 404},
        {"/certificates/search/diag/role?BackendCert-Subject-KeyIdentifier=" + key + "&SerialNumber=AQ%3D%3D",
         404},
        {"/v3/certificates/search/diag/role?BackendCert-Subject-KeyIdentifier=" + key, 400},
        {"/v3/certificates/search/diag/active?BackendCert-Subject-KeyIdentifier=" + key, 400},
        {"/v3/certificates/search/diag/active?BackendCert-Subject-KeyIdentifier=" + key +
             "&DiagCertSerialNumber=AQ%3D%3D&UserRole=1a",
         400},
    };
    for (const auto& c : cases) {
        for (const char* locale : {"en", "de"}) {
            const auto reply = get(c.path, locale);
            EXPECT_EQ(reply.status, c.status) << c.path << " " << reply.body;
        }
    }
    const auto active = get("/v3/certificates/search/diag/active?BackendCert-Subject-KeyIdentifier=" + key +
                            "&DiagCertSerialNumber=AQ%3D%3D&UserRole=5");
    ASSERT_EQ(active.status, 200) << active.body;
    EXPECT_EQ(active.json(), false);
    EXPECT_EQ(active.cacheControl.value_or(""), "no-cache, no-store");
}

TEST_F(Lookups, TheTimeSearchNamesItsMissingValuesAndRefusesTheDefaultUsersCsr) {
    const std::string key = base64(chain.backend.key.keyIdentifier);
    const std::string nonce = q(base64(common::control::Bytes(32, 7)));
    struct Case {
        std::string query;
        std::string message;
    };
    const std::vector<Case> cases{
        {"Nonce=" + nonce + "&TargetVIN=WDD12345678901234",
         "Required String parameter 'BackendCert-Subject-KeyIdentifier' is not present"},
        {"BackendCert-Subject-KeyIdentifier=" + q(key) + "&TargetVIN=WDD12345678901234",
         "Required String parameter 'Nonce' is not present"},
        {"BackendCert-Subject-KeyIdentifier=" + q(key) + "&Nonce=" + nonce,
         "Required String parameter 'TargetVIN' is not present"},
        {"", "Required String parameter 'TargetVIN' is not present"},
    };
    for (const auto& c : cases) {
        for (const char* prefix : {"/v3", ""}) {
            const auto reply = get(std::string(prefix) + "/certificates/search/timeCert?" + c.query);
            EXPECT_EQ(reply.status, 400) << c.query;
            EXPECT_EQ(reply.json()["message"], c.message) << c.query;
        }
    }
    // The default user may not have a CSR made for it.
    const auto refused = get("/v3/certificates/search/timeCert?BackendCert-Subject-KeyIdentifier=" + q(key) +
                             "&Nonce=" + nonce + "&TargetVIN=WDD12345678901234");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["message"],
              "No Time certificate found. Can not create CSR since no user is logged in.");
}

TEST_F(Lookups, TheSecOcSearchChecksItsBodyAndWantsADiagnosticCertificate) {
    const std::string key = base64(chain.backend.key.keyIdentifier);
    json request{{"ecuCertificate", base64(chain.ecu.der)},
                 {"backendCertSubjKeyId", key},
                 {"diagCertSerialNumber", "AQ=="},
                 {"targetECU", "E"},
                 {"targetVIN", "WDD12345678901234"}};
    const auto none = post("/certificates/search/secOCISCert", request.dump());
    EXPECT_EQ(none.status, 404) << none.body;
    EXPECT_EQ(none.json()["errorMessage"], "Could not find Diagnostic Authentication certificate.");

    request.erase("targetVIN");
    const auto refused = post("/v3/certificates/search/secOCISCert", request.dump());
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["message"], "targetVIN: must not be null");
}

}  // namespace
}  // namespace mervane::certificates::boundary

namespace mervane::certificates::boundary {
namespace {

// The interface document lists every endpoint of the table on its paths, with the facts the
// table gives: mandatory query values, body and answer media types, the client-id header.
TEST_F(Lookups, TheInterfaceDocumentDescribesEveryEndpoint) {
    const auto reply = get("/swagger");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto paths = reply.json()["paths"];
    auto lower = [](std::string_view method) {
        std::string text(method);
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const auto& endpoint : MervaneCertificatesResourceV3::endpoints()) {
        for (const auto path : {endpoint.v3Path, endpoint.unversionedPath}) {
            if (path.empty()) continue;
            // The browser's GET of one certificate names the path it shares with the deletion.
            const std::string key = path == "/certificates/{ids}" ? "/certificates/{id}" : std::string(path);
            EXPECT_TRUE(paths.contains(key) && paths[key].contains(lower(endpoint.method)))
                << endpoint.method << " " << path;
        }
    }
    auto parameter = [&](const std::string& path, const std::string& method, const std::string& name) {
        for (const auto& p : paths[path][method]["parameters"])
            if (p["name"] == name) return p;
        return json();
    };
    EXPECT_EQ(parameter("/v3/certificates/search", "get", "AuthorityKeyIdentifier")["required"], true);
    EXPECT_EQ(parameter("/certificates/search/diag", "get", "UserRole")["required"], false);
    EXPECT_EQ(parameter("/v3/certificates/update/full", "post", "X-Client-ID")["in"], "header");
    EXPECT_TRUE(paths["/v3/signpayload"]["post"]["requestBody"]["content"].contains("text/plain"));
    EXPECT_TRUE(paths["/v3/certificates/zknumbermapping"]["get"]["responses"]["200"]["content"].contains(
        "application/asc"));
    EXPECT_TRUE(paths["/v3/certificates/checkSystemIntegrity"]["get"]["responses"]["200"]["content"].contains(
        "application/xml"));
}

}  // namespace
}  // namespace mervane::certificates::boundary

// ETM root replacement packages over the real HTTPS server, a temporary encrypted database and the
// test PKI backend: the two lookups (by identifier fields and by package id) on both paths, the
// version-3 import with its call records, and the package nodes and dynamic-permission rows of the
// browser's certificate table with the filters that show or hide them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>

#include "certificates_boundary_fixture.hpp"
#include "crypto/ed25519.hpp"

namespace mervane::certificates::boundary {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::Reply;
using testing::SignedInServer;
using ::testing::StartsWith;
namespace doubles = mervane::testing::doubles;

constexpr const char* FIELDS_V3 = "/v3/certificates/search/etmRootReplacementPackage";
constexpr const char* FIELDS = "/certificates/search/etmRootReplacementPackage";
constexpr const char* BY_ID_V3 = "/v3/certificates/search/etmRootReplacementPackageById";
constexpr const char* BY_ID = "/certificates/search/etmRootReplacementPackageById";
constexpr const char* IMPORT = "/v3/certificates/import/rrps";
constexpr const char* USER = "ERIN";  // the one SignedInServer signs in

std::string base64OfHex(const std::string& hex) { return base64::encode(doubles::fromHex(hex)); }

// The text of an error answer, whichever body form it has.
std::string messageOf(const Reply& reply) {
    const json body = json::parse(reply.body, nullptr, false);
    if (!body.is_object()) return reply.body;
    if (body.contains("errorMessage") && body["errorMessage"].is_string()) return body["errorMessage"];
    if (body.contains("message") && body["message"].is_string()) return body["message"];
    return reply.body;
}

std::vector<json> ofType(const json& table, const std::string& type) {
    std::vector<json> found;
    for (const auto& entry : table)
        if (entry.value("type", json()) == type) found.push_back(entry);
    return found;
}

class EtmPackages : public SignedInServer {
protected:
    void SetUp() override {
        SignedInServer::SetUp();
        signInAndUpdate();
    }

    // The signed-in user, whose update brought one diagnostic certificate (the holder of the
    // packages) and one dynamic permission whose VIN the request names.
    void signInAndUpdate() {
        signIn();
        auto dynamic = doubles::seed::permission(doubles::role::DIAGNOSTIC, pki.pki().backend(), "0x06");
        dynamic.targetVIN.reset();
        dynamic.specifiedByCSR = std::vector<std::string>{"targetVIN"};
        pki.addPermission(USER, dynamic);
        const auto updated = send({"POST",
                                   "/v3/certificates/update/full",
                                   "",
                                   std::nullopt,
                                   "application/json",
                                   {"X-Client-ID: MervaneClient"}});
        ASSERT_EQ(updated.status, 200) << updated.body;

        for (const auto& issued : pki.issued())
            if (!issued.attribute) holderDer = issued.certificate;
        ASSERT_FALSE(holderDer.empty());
        for (const auto& row : get("/v3/certificates").json()) {
            if (row["type"] == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE" && row["state"] == "ISSUED") {
                holderId = row["id"];
                holderSerialHex = row["serialNo"];
            }
        }
        ASSERT_FALSE(holderId.empty());
    }

    std::string holderSerial() const { return hex::hexToBase64(holderSerialHex); }

    // The search details of a catalogue entry as a tool sends them.
    json detailsOf(const doubles::RootReplacementPackageEntry& entry) const {
        return json{{"rootReplacementPublicKey", base64OfHex(entry.catalogue["rootReplacementPublicKey"])},
                    {"sourceEtmRootSki", base64OfHex(entry.catalogue["sourceEtmRootSki"])},
                    {"targetEtmRootSkiOrAsnr", base64OfHex(entry.catalogue["targetEtmRootSki"])},
                    {"diagCertSerialNumber", holderSerial()}};
    }

    // A complete version-3 import input for the holder: an EHR certificate issued for it, a new
    // target root signed with the replacement key, and the package signed by the holder's
    // backend CA, as the signature module exports them.
    json importInput(const std::string& id, const Bytes& holder) const {
        const auto& signer = pki.pki().backend();
        const auto root = pki.pki().makeCa("CN=V3 Root " + id, doubles::role::ROOT_CA, nullptr);
        const Bytes ehr = pki.pki().issueAttribute(
            holder, signer,
            {doubles::der::octetExtension(doubles::privateOid(101), Bytes{doubles::role::ENHANCED_RIGHTS}),
             doubles::der::octetExtension(doubles::privateOid(111), root.keyIdentifier)});
        const auto replacement = doubles::newKeyPair();
        const Bytes rootSignature = mervane::crypto::ed25519::sign(
            std::span<const std::uint8_t, 32>(replacement.secret.data(), 32), root.der);
        Bytes signedPart = ehr;
        signedPart.insert(signedPart.end(), root.der.begin(), root.der.end());
        signedPart.insert(signedPart.end(), rootSignature.begin(), rootSignature.end());
        mervane::crypto::ed25519::PrehashState prehash;
        prehash.update(signedPart);
        const Bytes packageSignature =
            prehash.sign(std::span<const std::uint8_t, 32>(signer.secret.data(), 32));
        return json{{"packageId", id},
                    {"sourceEtmRootCert", pki.pki().root().base64()},
                    {"targetEtmRootCert", root.base64()},
                    {"targetEtmRootCertSig", base64::encode(rootSignature)},
                    {"rootReplacementPublicKey", base64::encode(replacement.publicKey)},
                    {"ehrCert", base64::encode(ehr)},
                    {"kavroRrpSignature", base64::encode(packageSignature)},
                    {"name", "Package " + id},
                    {"asnrOfETMTargetRoot", "1234567890"},
                    {"newETMIntermediateSki", base64::encode(root.keyIdentifier)}};
    }

    // A diagnostic certificate under the same backend CA that is not in the store.
    Bytes strangerHolder() const {
        const auto& issuer = pki.pki().backend();
        const auto key = doubles::newKeyPair();
        doubles::der::CertificateFields fields;
        fields.issuerName = doubles::der::nameDer(issuer.subject);
        fields.subjectName = doubles::der::nameDer("CN=Stranger");
        fields.subjectPublicKeyInfo = doubles::der::subjectPublicKeyInfo(key.publicKey, false);
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        fields.notBefore = now - std::chrono::hours(24);
        fields.notAfter = now + std::chrono::hours(24 * 300);
        fields.extensions = {
            doubles::der::subjectKeyIdentifier(doubles::keyIdentifierOf(key.publicKey)),
            doubles::der::authorityKeyIdentifier(issuer.keyIdentifier),
            doubles::der::octetExtension(doubles::privateOid(101), Bytes{doubles::role::DIAGNOSTIC})};
        return doubles::der::signCertificate(fields, issuer.secret);
    }

    std::size_t catalogueDownloads() {
        return pki.http().requestsTo(std::string(doubles::paths::rootReplacementPackages)).size();
    }
    std::size_t detailDownloads(const std::string& id) {
        return pki.http().requestsTo(std::string(doubles::paths::rootReplacementPackages) + "/" + id).size();
    }
    std::size_t packageNodes() { return ofType(get("/certificates/filter").json(), "ETM_RRP").size(); }

    Bytes holderDer;
    std::string holderId, holderSerialHex;
};

// ---- the lookups

TEST_F(EtmPackages, TheLookupByFieldsStoresThePkisPackageAndThenServesItFromTheStore) {
    const auto entry = pki.addRootReplacementPackage(pki.pki().backend(), "pkg-1");
    const Reply first = post(FIELDS_V3, detailsOf(entry).dump());
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_THAT(first.cacheControl.value_or(""), HasSubstr("no-store"));
    const json result = first.json();
    EXPECT_EQ(result["ehrCert"], entry.details["ehrCert"]);
    EXPECT_EQ(result["targetEtmRootCert"], entry.details["targetEtmRootCert"]);
    EXPECT_EQ(result["targetEtmRootCertSig"], base64OfHex(entry.details["targetEtmRootCertSig"]));
    EXPECT_EQ(result["kavroRrpSignature"], base64OfHex(entry.details["kavroRrpSignature"]));
    EXPECT_EQ(result["rootReplacementPublicKey"], base64OfHex(entry.details["rootReplacementPublicKey"]));
    EXPECT_EQ(catalogueDownloads(), 1u);
    EXPECT_EQ(detailDownloads("pkg-1"), 1u);
    EXPECT_EQ(packageNodes(), 1u);

    // The unversioned path and the lookup by id (both paths) find the stored package: the PKI is
    // not asked again and no second package is stored.
    struct Again {
        const char* path;
        json body;
    };
    const std::vector<Again> again{
        {FIELDS, detailsOf(entry)},
        {BY_ID_V3, {{"packageId", "pkg-1"}, {"diagCertSerialNumber", holderSerial()}}},
        {BY_ID, {{"packageId", "pkg-1"}, {"diagCertSerialNumber", holderSerial()}}},
    };
    for (const auto& call : again) {
        const Reply reply = post(call.path, call.body.dump());
        ASSERT_EQ(reply.status, 200) << call.path << " " << reply.body;
        EXPECT_EQ(reply.json(), result) << call.path;
    }
    EXPECT_EQ(catalogueDownloads(), 1u);
    EXPECT_EQ(detailDownloads("pkg-1"), 1u);
    EXPECT_EQ(packageNodes(), 1u);
}

TEST_F(EtmPackages, TheLookupByIdStoresAListedPackage) {
    pki.addRootReplacementPackage(pki.pki().backend(), "pkg-2");
    const Reply reply =
        post(BY_ID, json{{"packageId", "pkg-2"}, {"diagCertSerialNumber", holderSerial()}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(detailDownloads("pkg-2"), 1u);
    const auto nodes = ofType(get("/certificates/filter").json(), "ETM_RRP");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]["subject"], "Test package pkg-2");
    EXPECT_EQ(nodes[0]["parentId"], holderId);
}

struct Refusal {
    std::string why;
    const char* path;
    std::optional<std::string> body;
    int status;
    std::string english;  // the start of the texts
    std::string german;
};

TEST_F(EtmPackages, RefusedLookupsAnswerInTheCallersLanguageAndStoreNothing) {
    const auto entry = pki.addRootReplacementPackage(pki.pki().backend(), "pkg-1");
    auto with = [&](const char* member, const json& value) {
        json body = detailsOf(entry);
        if (value.is_null())
            body.erase(member);
        else
            body[member] = value;
        return body.dump();
    };
    const std::string serialTail = "No Diagnostic certificate with given serial number found: 7F-01.";
    const std::vector<Refusal> cases{
        {"no body", FIELDS_V3, std::nullopt, 400, "rrpSearchDetails: must not be null",
         "rrpSearchDetails: must not be null"},
        {"no body (by id)", BY_ID, std::nullopt, 400, "rrpSearchDetailsByIdInput: must not be null",
         "rrpSearchDetailsByIdInput: must not be null"},
        {"an array is no search record", FIELDS, "[]", 404, "Error mapping Json", "Error mapping Json"},
        {"a member of the wrong kind", BY_ID_V3, R"({"packageId":7,"diagCertSerialNumber":"AQ=="})", 404,
         "Error mapping Json", "Error mapping Json"},
        {"an absent member", FIELDS_V3, with("sourceEtmRootSki", json()), 400,
         "Wrong input. All parameters are mandatory.", "Falsche Eingabe. Alle Parameter sind Pflichtfelder."},
        {"an absent package id", BY_ID, R"({"diagCertSerialNumber":"AQ=="})", 400,
         "Wrong input. All parameters are mandatory.", "Falsche Eingabe. Alle Parameter sind Pflichtfelder."},
        {"a key that is not Base64", FIELDS, with("rootReplacementPublicKey", "not base64!"), 400,
         "The input is not Base64 encoded.", "Die Eingabe ist nicht Base64-kodiert."},
        {"no diagnostic certificate with the serial number", FIELDS_V3,
         with("diagCertSerialNumber", base64::encode(Bytes{0x7F, 0x01})), 404, serialTail,
         "Kein Diagnostic Zertifikat mit der angegebenen Seriennummer gefunden: 7F-01."},
        {"no diagnostic certificate with the serial number (by id)", BY_ID_V3,
         json{{"packageId", "pkg-1"}, {"diagCertSerialNumber", base64::encode(Bytes{0x7F, 0x01})}}.dump(),
         404, serialTail, "Kein Diagnostic Zertifikat mit der angegebenen Seriennummer gefunden: 7F-01."},
        {"no catalogue entry has that source root", FIELDS,
         with("sourceEtmRootSki", base64::encode(Bytes(20, 0xAB))), 404,
         "ETM root replacement package not found in PKI catalogue. Identifiers used for searching: "
         "RRPSearchDetails{",
         "ETM Root Replacement Package im PKI-Katalog nicht gefunden."},
    };
    for (const auto& c : cases) {
        for (const char* locale : {"en", "de"}) {
            SCOPED_TRACE(c.why + " / " + locale);
            const Reply reply = c.body ? send({"POST", c.path, *c.body, locale, "application/json", {}})
                                       : send({"POST", c.path, std::nullopt, locale, "application/json", {}});
            EXPECT_EQ(reply.status, c.status) << reply.body;
            EXPECT_THAT(messageOf(reply), StartsWith(std::string(locale) == "de" ? c.german : c.english));
        }
    }
    EXPECT_EQ(packageNodes(), 0u);
}

TEST_F(EtmPackages, APackageIdNobodyKnowsIsNotFound) {
    for (const char* path : {BY_ID_V3, BY_ID}) {
        const Reply reply =
            post(path, json{{"packageId", "pkg-x"}, {"diagCertSerialNumber", holderSerial()}}.dump());
        EXPECT_EQ(reply.status, 404) << path << " " << reply.body;
    }
    EXPECT_EQ(packageNodes(), 0u);
}

// ---- the version-3 import

TEST_F(EtmPackages, TheImportReportsFailuresFirstThenStoresTheValidPackages) {
    auto refused = importInput("v3-refused", holderDer);
    refused["kavroRrpSignature"] = base64::encode(Bytes(64, 0x01));
    const json inputs = json::array({importInput("v3-a", holderDer), importInput("v3-none", strangerHolder()),
                                     refused, importInput("v3-b", holderDer)});
    const Reply reply = post(IMPORT, inputs.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_THAT(reply.cacheControl.value_or(""), HasSubstr("no-store"));
    const json results = reply.json();
    ASSERT_EQ(results.size(), 4u) << reply.body;
    EXPECT_EQ(results[0]["packageId"], "v3-none");
    EXPECT_EQ(results[0]["success"], false);
    EXPECT_THAT(results[0]["message"].get<std::string>(),
                StartsWith("Diagnostic Certificate with serial no : "));
    EXPECT_THAT(results[0]["message"].get<std::string>(),
                HasSubstr(" not found when importing ETM RRP with id: v3-none"));
    EXPECT_EQ(results[1]["packageId"], "v3-refused");
    EXPECT_EQ(results[1]["success"], false);
    EXPECT_THAT(results[1]["message"].get<std::string>(), HasSubstr("not verified"));
    EXPECT_EQ(results[2], (json{{"packageId", "v3-a"},
                                {"success", true},
                                {"message", "ETM RRP with id : v3-a is imported successfully"}}));
    EXPECT_EQ(results[3]["packageId"], "v3-b");
    EXPECT_EQ(results[3]["success"], true);

    // The call is recorded with its body before anything else, the answer after it.
    const auto calls =
        events->startingWith("Call of endpoint: /v3/certificates/import/rrps with request body: \n ");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0], HasSubstr("\"packageId\":\"v3-none\""));
    const auto answers = events->startingWith(" Status Code: 200\nResponse: ");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(json::parse(answers[0].substr(std::string(" Status Code: 200\nResponse: ").size())), results);

    // Both valid packages are in the table, under the holder.
    const auto nodes = ofType(get("/certificates/filter").json(), "ETM_RRP");
    ASSERT_EQ(nodes.size(), 2u);
    for (const auto& node : nodes) EXPECT_EQ(node["parentId"], holderId);

    // Imported again in German: present already, so reported as imported and not stored twice.
    const Reply again = send(
        {"POST", IMPORT, json::array({importInput("v3-a", holderDer)}).dump(), "de", "application/json", {}});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()[0]["message"], "ETM RRP mit ID : v3-a wurde erfolgreich importiert");
    EXPECT_EQ(packageNodes(), 2u);
}

TEST_F(EtmPackages, ImportBodiesThatBreakTheRulesStoreNothing) {
    auto without = [&](const char* member) {
        json input = importInput("v3-x", holderDer);
        input.erase(member);
        return json::array({importInput("v3-good", holderDer), input}).dump();
    };
    auto emptied = [&](const char* member) {
        json input = importInput("v3-x", holderDer);
        input[member] = "";
        return json::array({importInput("v3-good", holderDer), input}).dump();
    };
    json undecodable = importInput("v3-x", holderDer);
    undecodable["ehrCert"] = "not base64!";
    struct Case {
        std::string why;
        std::optional<std::string> body;
        int status;
        std::string message;
        bool recorded;  // reached the endpoint's own code
    };
    const std::vector<Case> cases{
        {"no body", std::nullopt, 400, "", false},
        {"an object, not a list", importInput("v3-x", holderDer).dump(), 404, "Error mapping Json", false},
        {"a member absent", without("name"), 400, "name: must not be null", false},
        {"a member empty", emptied("asnrOfETMTargetRoot"), 400, "asnrOfETMTargetRoot: must not be empty",
         false},
        {"a certificate that is not Base64 ends the whole import, the valid one before it too",
         json::array({importInput("v3-good", holderDer), undecodable}).dump(), 400,
         "The input is not Base64 encoded.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::size_t before =
            events->startingWith("Call of endpoint: /v3/certificates/import/rrps").size();
        const Reply reply = c.body
                                ? post(IMPORT, *c.body)
                                : send({"POST", IMPORT, std::nullopt, std::nullopt, "application/json", {}});
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (!c.message.empty()) {
            EXPECT_EQ(messageOf(reply), c.message);
        }
        EXPECT_EQ(events->startingWith("Call of endpoint: /v3/certificates/import/rrps").size(),
                  before + (c.recorded ? 1 : 0));
    }
    EXPECT_TRUE(events->startingWith(" Status Code: 200\nResponse: ").empty());
    EXPECT_EQ(packageNodes(), 0u);
    // The import has no unversioned path.
    EXPECT_EQ(
        post("/certificates/import/rrps", json::array({importInput("v3-good", holderDer)}).dump()).status,
        404);
    EXPECT_EQ(packageNodes(), 0u);
}

// ---- the certificate table

TEST_F(EtmPackages, TheTableShowsPackagesAndDynamicPermissionsUnderTheFiltersThatAllowThem) {
    ASSERT_EQ(post(IMPORT, json::array({importInput("v3-a", holderDer)}).dump()).status, 200);

    const json table = get("/certificates/filter").json();
    // The package comes last as three nodes: its EHR certificate, the package, its target root.
    ASSERT_GE(table.size(), 3u);
    const json& ehr = table[table.size() - 3];
    const json& package = table[table.size() - 2];
    const json& root = table[table.size() - 1];
    EXPECT_EQ(package["type"], "ETM_RRP");
    EXPECT_EQ(package["subject"], "Package v3-a");
    EXPECT_EQ(package["parentId"], holderId);
    EXPECT_EQ(package["hasChildren"], true);
    EXPECT_EQ(package["state"], "ISSUED");
    EXPECT_EQ(package["asnrOfETMTargetRoot"], "1234567890");
    EXPECT_TRUE(package["targetETMRootSki"].is_string()) << package.dump();
    EXPECT_EQ(ehr["type"], "ENHANCED_RIGHTS_CERTIFICATE");
    EXPECT_EQ(ehr["parentId"], package["id"]);
    EXPECT_EQ(root["type"], "ROOT_CA_CERTIFICATE");
    EXPECT_EQ(root["subject"], "CN=V3 Root v3-a");
    EXPECT_EQ(root["parentId"], package["id"]);
    for (const auto* node : {&ehr, &package, &root}) EXPECT_EQ((*node)["validityStrengthColor"], "green");
    EXPECT_EQ(package["validTo"], ehr["validTo"]);

    // The dynamic permission is one row under each backend CA of the page, in page order.
    const auto dynamicRows = [](const json& rows) {
        std::vector<json> found;
        for (const auto& row : rows)
            if (row.value("status", json()) == "PERMISSION") found.push_back(row);
        return found;
    };
    std::vector<std::string> backends;
    for (const auto& row : table)
        if (row["type"] == "BACKEND_CA_CERTIFICATE") backends.push_back(row["id"]);
    const auto permissions = dynamicRows(table);
    ASSERT_EQ(permissions.size(), backends.size()) << table.dump();
    ASSERT_EQ(backends.size(), 2u);  // the backend CA and the ETM CA
    for (std::size_t i = 0; i < permissions.size(); ++i) {
        EXPECT_EQ(permissions[i]["parentId"], backends[i]);
        EXPECT_EQ(permissions[i]["subject"], std::string("CN=") + USER);
        EXPECT_EQ(permissions[i]["targetVIN"], "DYNAMIC");
        EXPECT_EQ(permissions[i]["targetECU"], "");
        EXPECT_EQ(permissions[i]["userRole"], "After-Sales BASIC");
        EXPECT_EQ(permissions[i]["type"], "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE");
        EXPECT_TRUE(permissions[i]["id"].is_null());
    }

    struct Filter {
        std::string why;
        std::string query;
        std::size_t packageNodes;    // of the three
        std::size_t permissionRows;  // one per backend CA on the page
    };
    const std::vector<Filter> filters{
        {"the colour of the nodes", "validityStrengthColor=green", 3, 2},
        {"two colours, one of them theirs", "validityStrengthColor=yellow%2Cgreen", 3, 2},
        {"another colour", "validityStrengthColor=red", 0, 0},
        {"a column filter no stored row matches: the nodes still come, the permission rows need a "
         "backend CA on the page",
         "subject=match%3D%2FNothing%2F", 3, 0},
        {"a column filter the backend CAs match", "subject=match%3D%2FTest%2F", 3, 2},
        {"a parameter outside the column keys: a flat list", "page=1", 0, 2},
        {"only a date filter: a flat list", "validFrom=gte%3D2000-01-01T00:00:00.000Z", 0, 2},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(f.why);
        const Reply reply = get("/certificates/filter?" + f.query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json rows = reply.json();
        std::size_t nodes = 0;
        for (const auto& row : rows)
            if (row.value("parentId", json()) == package["id"] || row.value("id", json()) == package["id"])
                ++nodes;
        EXPECT_EQ(nodes, f.packageNodes) << rows.dump();
        EXPECT_EQ(dynamicRows(rows).size(), f.permissionRows) << rows.dump();
    }
}

// Without query parameters the table is written row by row from the database; its text is the
// one the table gave when it was built in one piece: with the package nodes last and the row of
// the dynamic permission; then, after an update that brought a dynamic ECU permission, whose rows
// go into the backend CAs' folders and sort among the ECU certificates by subject.
TEST_F(EtmPackages, TheWholeTableWrittenRowByRowIsTheTextOfTheTableBuiltInOnePiece) {
    ASSERT_EQ(post(IMPORT, json::array({importInput("v3-a", holderDer)}).dump()).status, 200);
    const auto sameText = [&] {
        const std::string expected = tableBuiltInOnePiece();
        const Reply reply = get("/certificates/filter");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(withFolderIdsByPlace(reply.body), withFolderIdsByPlace(expected));
        return reply.json();
    };
    EXPECT_EQ(ofType(sameText(), "ETM_RRP").size(), 1u);

    pki.addPermission(USER, doubles::seed::permission(doubles::role::ECU, pki.pki().backend()));
    auto dynamicEcu = doubles::seed::permission(doubles::role::ECU, pki.pki().backend());
    dynamicEcu.targetVIN.reset();
    dynamicEcu.specifiedByCSR = std::vector<std::string>{"targetVIN"};
    pki.addPermission(USER, dynamicEcu);
    const auto updated = send({"POST",
                               "/v3/certificates/update/full",
                               "",
                               std::nullopt,
                               "application/json",
                               {"X-Client-ID: MervaneClient"}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    const json table = sameText();
    std::size_t dynamicEcus = 0;
    for (const auto& row : ofType(table, "ECU_CERTIFICATE"))
        if (row.value("status", json()) == "PERMISSION") ++dynamicEcus;
    EXPECT_EQ(dynamicEcus, 2u) << "one under each backend CA: " << table.dump();
    EXPECT_EQ(ofType(table, "VIRTUAL_FOLDER").size(), 2u) << "their folders: " << table.dump();
}

}  // namespace
}  // namespace mervane::certificates::boundary

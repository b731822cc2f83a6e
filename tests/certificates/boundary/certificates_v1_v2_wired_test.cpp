// The certificate interfaces of versions 1 and 2 against version 3 over the running server: the
// same store and the same request through each version, the members each answers (no ZK-number
// members before version 3), identifiers of backends only as Base64, and the checks, records and
// error answers in which the versions differ.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <thread>

#include "certificates/boundary/mervane_certificates_resource_v1_v2.hpp"
#include "certificates_boundary_fixture.hpp"
#include "users/user_repository.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::boundary {
namespace {

using nlohmann::json;
using testing::Call;
using testing::CertificatesServer;
using testing::Reply;
namespace forge = mervane::testing::forge;

// The order matters: the case tables below hold arrays of three values read with the same index as
// this array, so a reordering here would compare each version with another's expectations.
constexpr const char* kVersions[] = {"/v1", "/v2", "/v3"};
// Ten digits that are also valid Base64 characters, so the older versions can decode the number
// instead of failing on its form: ten characters carry 60 bits, which gives seven whole bytes.
// Another number would change the byte text that the refusals below are compared with.
constexpr const char* kBackendZkNo = "1234567890";

// Gathers the top-level names and drops values and order, so two answers can be compared by shape
// alone. Names inside nested objects are not looked at.
std::set<std::string> membersOf(const json& object) {
    std::set<std::string> names;
    for (const auto& [name, value] : object.items()) names.insert(name);
    return names;
}

// Works on its own copy, so the caller's answer stays whole. A name the object lacks is skipped
// silently, which is why callers check for the member separately. Erasing by name throws on a JSON
// array, so for list answers the set of names has to be empty.
json without(json object, const std::set<std::string>& names) {
    for (const auto& name : names) object.erase(name);
    return object;
}

// The same request through one version's paths.
template <class Server>
class Versions : public Server {
protected:
    // Puts the version in front of the path and sends the rest unchanged, so that a difference
    // between answers can only come from the version. A body left out stays distinct from an empty
    // string. No extra headers go along; requests that need an Origin or a client identifier call
    // send directly.
    Reply through(const std::string& version, const std::string& method, const std::string& path,
                  std::optional<std::string> body = std::nullopt,
                  std::optional<std::string> locale = std::nullopt) {
        // The base class is a template parameter, so send is found only when it is named through
        // this.
        return this->send(
            Call{method, version + path, std::move(body), std::move(locale), "application/json", {}});
    }
};

// Gives each test a fresh server whose store holds one certificate chain and six more ECU
// certificates under the same backend. The spare six let a test delete a different certificate
// through each version without disturbing the next one.
class PlainVersions : public Versions<CertificatesServer> {
protected:
    // The order is fixed: the base class has to bring up the server first, and the chain has to
    // exist before the ECU certificates are forged, because their options point at its backend as
    // issuer.
    void SetUp() override {
        CertificatesServer::SetUp();
        chain = importChain();
        // The serials must differ from each other, since storedIds files rows by serial and a
        // duplicate would hide a row. Six is what the deletion test uses up: three versions with
        // two certificates each.
        for (std::uint8_t serial : {0x51, 0x52, 0x53, 0x54, 0x55, 0x56}) {
            auto options = forge::forRole(forge::Role::ECU, &chain.backend);
            options.serial = {serial};
            moreEcus.push_back(forge::forgeX509(options));
        }
        std::vector<std::string> list;
        for (const auto& ecu : moreEcus) list.push_back(base64(ecu.der));
        // Each import row is checked, so a certificate that did not get into the store shows here
        // with its message and not later as a puzzling lookup failure.
        for (const auto& row :
             components->certificates().engine.importCertificatesFromBase64SameTransaction(list, false, true))
            EXPECT_TRUE(row.isSuccess) << row.message.value_or("");
        setBackendZkNo(kBackendZkNo);
    }

    // Plain Base64, as a JSON body takes it. In a query string it has to go through q first,
    // because Base64 can contain characters with a meaning of their own there.
    std::string backendKey() const { return base64(chain.backend.key.keyIdentifier); }

    // Asks the server anew at each call, so the result shows the store as it is at that moment and
    // a deletion can be proved by a missing key. The keys are serials in the hex form of the list
    // answer, hence hex(serial) at the callers; the values are the ids that the id-based paths
    // take.
    std::map<std::string, std::string> storedIds() {
        std::map<std::string, std::string> ids;
        for (const auto& row : get("/v3/certificates").json())
            ids[row["serialNo"].get<std::string>()] = row["id"];
        return ids;
    }

    Chain chain;
    // In the order of the serials in SetUp; tests take them by position, and at() throws if a test
    // asks for more than there are.
    std::vector<forge::ForgedCertificate> moreEcus;
};

// A lookup answers through every version with the same values; version 3 alone adds the ZK
// number of the backend.
TEST_F(PlainVersions, TheSameLookupAnswersTheSameValuesAndOnlyVersionThreeAddsTheZkMembers) {
    const std::string ecuSerial = q(base64(chain.ecu.serial));
    // The zkMembers are the names version 3 adds to the answer; an empty set demands that all
    // three versions answer exactly alike, error answers included.
    struct Case {
        const char* why;
        std::string path;
        int status;
        std::set<std::string> zkMembers;
    };
    // The first entry must stay first: the check of concrete values at the end of the test asks
    // for its path again.
    const std::vector<Case> cases{
        {"the certificate by issuer key and serial",
         "/certificates/search?AuthorityKeyIdentifier=" + q(backendKey()) + "&SerialNumber=" + ecuSerial,
         200,
         {"zkNo"}},
        {"a serial nobody has",
         "/certificates/search?AuthorityKeyIdentifier=" + q(backendKey()) + "&SerialNumber=" + q("eno="),
         404,
         {}},
        {"the whole store", "/certificates", 200, {}},
        {"its summary", "/certificates/list", 200, {}},
    };
    // The answers of all three versions are collected before any is compared, because version 3,
    // which is asked last, is the reference for the other two.
    for (const auto& c : cases) {
        std::map<std::string, json> answers;
        for (const char* version : kVersions) {
            const auto reply = through(version, "GET", c.path);
            ASSERT_EQ(reply.status, c.status) << c.why << " " << version << " " << reply.body;
            answers[version] = reply.json();
        }
        // Presence in version 3 needs its own check: without() ignores a missing name, so the
        // comparison below would also pass if version 3 had lost the member.
        for (const auto& member : c.zkMembers) {
            EXPECT_TRUE(answers["/v3"].contains(member)) << c.why << answers["/v3"].dump();
            EXPECT_FALSE(answers["/v1"].contains(member)) << c.why;
            EXPECT_FALSE(answers["/v2"].contains(member)) << c.why;
        }
        EXPECT_EQ(answers["/v1"], without(answers["/v3"], c.zkMembers)) << c.why;
        EXPECT_EQ(answers["/v2"], answers["/v1"]) << c.why;
    }
    // The comparisons so far show that the versions agree, not that they are right. This pins the
    // values to the number set in SetUp and to the forged certificate.
    const auto found = through("/v3", "GET", cases[0].path).json();
    EXPECT_EQ(found["zkNo"], kBackendZkNo);
    EXPECT_EQ(found["certificateData"], base64(chain.ecu.der));
}

// The backend named by its ZK number: version 3 finds it, the older versions read the number as
// Base64 and name no stored key with it.
TEST_F(PlainVersions, AZkNumberNamesTheBackendOnlyInVersionThree) {
    const std::string ecuSerial = q(base64(chain.ecu.serial));
    // The number read as Base64 is seven bytes: no key identifier.
    const std::string refused = "D7-6D-F8-E7-AE-FC-F7. The length is 20 bytes.";
    // A v3 of 0 means the status of version 3 is not compared. The older refusal is compared in
    // full, and its opening follows the operation, not the query parameter: the time certificate
    // is asked for with a subject key identifier and refused with the text about the authority key
    // identifier.
    struct Case {
        const char* why;
        std::string path;
        int v3;
        std::string olderRefusal;
    };
    const std::vector<Case> cases{
        {"the certificate by issuer",
         "/certificates/search?AuthorityKeyIdentifier=" + std::string(kBackendZkNo) +
             "&SerialNumber=" + ecuSerial,
         200, "Invalid authority key identifier: " + refused},
        {"the active diagnostic certificate",
         "/certificates/search/diag/active?BackendCert-Subject-KeyIdentifier=" + std::string(kBackendZkNo) +
             "&DiagCertSerialNumber=" + ecuSerial,
         200, "Invalid subject key identifier: " + refused},
        {"the time certificate",
         "/certificates/search/timeCert?BackendCert-Subject-KeyIdentifier=" + std::string(kBackendZkNo) +
             "&Nonce=" + q(base64(common::control::Bytes(32, 7))) + "&TargetVIN=WDD12345678901234",
         0, "Invalid authority key identifier: " + refused},
    };
    for (const auto& c : cases) {
        const auto v3 = through("/v3", "GET", c.path);
        if (c.v3) {
            EXPECT_EQ(v3.status, c.v3) << c.why << " " << v3.body;
        }
        // Holds for each case, also where the status is left open: the byte text can appear only
        // if the number was decoded as Base64, so its absence shows that version 3 read it another
        // way.
        EXPECT_EQ(v3.body.find(refused), std::string::npos) << c.why << " " << v3.body;
        for (const char* version : {"/v1", "/v2"}) {
            const auto older = through(version, "GET", c.path);
            EXPECT_EQ(older.status, 400) << c.why << " " << version << " " << older.body;
            EXPECT_EQ(older.json().value("errorMessage", ""), c.olderRefusal) << c.why << " " << version;
        }
    }

    // In a body the identifier goes to the store as it came: version 3 resolves the number and
    // deletes, the older versions find nothing under it.
    std::size_t next = 0;
    // Each version gets a certificate of its own, because a deletion that works would leave
    // nothing for the next version to find. Serials 0x51, 0x52 and 0x53 are used, in the order of
    // kVersions.
    for (const char* version : kVersions) {
        const auto& ecu = moreEcus.at(next++);
        const json models =
            json::array({{{"authorityKeyIdentifier", kBackendZkNo}, {"serialNo", base64(ecu.serial)}}});
        const auto reply = through(version, "DELETE", "/certificates", models.dump());
        // The store decides whether the row was deleted; the status of the reply is printed but
        // not compared. The request names the serial in Base64, while the lookup here needs it in
        // hex.
        const bool deleted = storedIds().count(hex(ecu.serial)) == 0;
        EXPECT_EQ(deleted, std::string(version) == "/v3")
            << version << " " << reply.status << " " << reply.body;
    }
}

// Deletion answers its rows in each version; the older ones without the ZK number and the
// package time of version 3.
TEST_F(PlainVersions, DeletionRowsLoseTheZkMembersBeforeVersionThree) {
    const std::set<std::string> zkMembers{"zkNo", "backendEcuPackageTs"};
    // Runs through all six spare certificates: version 1 takes 0x51 and 0x52, version 2 takes 0x53
    // and 0x54, version 3 takes 0x55 and 0x56. A further version would need two more serials in
    // SetUp.
    std::size_t next = 0;
    std::map<std::string, std::set<std::string>> members;
    for (const char* version : kVersions) {
        const auto& byId = moreEcus.at(next++);
        const auto& byModel = moreEcus.at(next++);
        // The id is looked up just before use; at() throws if the certificate is not in the store,
        // which ends the test before a meaningless path is sent.
        const auto idsReply =
            through(version, "DELETE", "/certificates/" + storedIds().at(hex(byId.serial)), std::nullopt);
        ASSERT_EQ(idsReply.status, 200) << version << " " << idsReply.body;
        const json models =
            json::array({{{"authorityKeyIdentifier", backendKey()}, {"serialNo", base64(byModel.serial)}}});
        const auto modelsReply = through(version, "DELETE", "/certificates", models.dump());
        ASSERT_EQ(modelsReply.status, 200) << version << " " << modelsReply.body;
        EXPECT_EQ(idsReply.cacheControl.value_or(""), "no-cache, no-store");
        // Both ways of deleting must answer exactly one successful row. The member names kept for
        // the comparison after the loop are those of the deletion by model, which comes second.
        for (const auto& reply : {idsReply, modelsReply}) {
            ASSERT_EQ(reply.json().size(), 1u) << reply.body;
            const auto row = reply.json()[0];
            EXPECT_TRUE(row["success"].get<bool>()) << version << row.dump();
            members[version] = membersOf(row);
        }
        // Each count is 0 or 1, so a sum of 0 proves that both certificates are gone.
        EXPECT_EQ(storedIds().count(hex(byId.serial)) + storedIds().count(hex(byModel.serial)), 0u)
            << version;
    }
    for (const auto& member : zkMembers) EXPECT_EQ(members["/v3"].count(member), 1u) << member;
    // What the older versions must answer is derived from version 3 by taking out the two members.
    // An ordinary member added to version 3 alone therefore makes the comparison fail.
    std::set<std::string> plain = members["/v3"];
    for (const auto& member : zkMembers) plain.erase(member);
    EXPECT_EQ(members["/v1"], plain);
    EXPECT_EQ(members["/v2"], plain);
}

// The checks the versions make in another order or not at all, and the error answers that come
// of them.
TEST_F(PlainVersions, ChecksRecordsAndErrorFormsThatDifferFromVersionThree) {
    // Held by reference, so later reads see the deadline as the requests leave it. The login state
    // is set on the timer directly; no user signs in for this test.
    auto& timer = components->users().idleTimer;
    timer.setLoggedIn(true);
    // One row covers three requests. In the first, all versions answer 400, but version 1 leaves
    // the deadline alone and records nothing, version 2 moves the deadline without a record, and
    // version 3 moves it and writes one record with code 000047.
    struct Case {
        const char* why;
        const char* method;
        std::string path;
        std::optional<std::string> body;
        // Per version /v1, /v2, /v3: the status, whether the idle deadline moved, the records
        // expected (code and count).
        int status[3];
        bool timerMoved[3];
        const char* code;
        std::size_t records[3];
    };
    const std::string backend = q(backendKey());
    const std::vector<Case> cases{
        {"no backend key for the diagnostic search: version 1 refuses it before it counts as activity",
         "GET",
         "/certificates/search/diag",
         std::nullopt,
         {400, 400, 400},
         {false, true, true},
         "000047",
         {0, 0, 1}},
        {"the central authentication search records its call in version 3 only",
         "GET",
         "/certificates/diagCertForCentralAuthentication",
         std::nullopt,
         {400, 400, 400},
         {false, false, false},
         "000047",
         {0, 0, 1}},
        {"a key that is no Base64 and a bad role: the older versions convert before they look at the role",
         "GET",
         "/certificates/search/diag/"
         "active?BackendCert-Subject-KeyIdentifier=%25%25&DiagCertSerialNumber=AQ%3D%3D"
         "&UserRole=9",
         std::nullopt,
         {400, 400, 400},
         {true, true, true},
         "000141X",
         {0, 0, 1}},
        {"the integrity check is recorded from version 2 on",
         "GET",
         "/certificates/checkSystemIntegrity",
         std::nullopt,
         {200, 200, 200},
         {true, true, true},
         "000446",
         {0, 1, 1}},
        {"an incomplete variant-coding request is checked field by field in version 3 only",
         "POST",
         "/certificates/search/secureVariantCoding",
         json{{"backendSubjectKeyIdentifier", ""}, {"data", ""}, {"targetECU", ""}, {"targetVIN", ""}}.dump(),
         {400, 400, 400},
         {true, true, true},
         "000124X",
         {0, 0, 1}},
    };
    for (const auto& c : cases) {
        for (std::size_t v = 0; v < 3; ++v) {
            // Records pile up over the whole test, so the number before the request is subtracted.
            // Code 000047 serves two cases: when version 3 is asked in the second, one record is
            // already there from the first, and 2 - 1 gives the expected 1.
            const auto before = events->withCode(c.code).size();
            const auto untouched = timer.getExpirationTimestamp();
            // Without the pause, a deadline renewed within the same clock tick could equal the old
            // one and be taken for untouched.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto reply = through(kVersions[v], c.method, c.path, c.body);
            EXPECT_EQ(reply.status, c.status[v]) << c.why << " " << kVersions[v] << " " << reply.body;
            EXPECT_EQ(timer.getExpirationTimestamp() != untouched, c.timerMoved[v])
                << c.why << " " << kVersions[v];
            EXPECT_EQ(events->withCode(c.code).size() - before, c.records[v]) << c.why << " " << kVersions[v];
        }
    }
}

// All versions refuse with 400 and the same sentence but place it differently. Version 1 puts it
// in both "error" and "message" and leaves "path" empty; versions 2 and 3 answer "Bad Request" as
// the error, the sentence as the message, and the path with their own prefix and without the
// query.
TEST_F(PlainVersions, AMissingValueOfTheEnhancedRightsSearchIsACertificateErrorInVersionOne) {
    const std::string path =
        "/certificates/search/enhRights?BackendCert-Subject-KeyIdentifier=" + q(backendKey());
    const std::string text = "Required String parameter 'DiagCertSerialNumber' is not present";
    const auto v1 = through("/v1", "GET", path);
    ASSERT_EQ(v1.status, 400) << v1.body;
    EXPECT_EQ(v1.json()["error"], text);
    EXPECT_EQ(v1.json()["message"], text);
    EXPECT_EQ(v1.json()["path"], "");
    for (const char* version : {"/v2", "/v3"}) {
        const auto reply = through(version, "GET", path);
        ASSERT_EQ(reply.status, 400) << version << " " << reply.body;
        EXPECT_EQ(reply.json()["error"], "Bad Request") << version;
        EXPECT_EQ(reply.json()["message"], text) << version;
        EXPECT_EQ(reply.json()["path"], std::string(version) + "/certificates/search/enhRights") << version;
    }
}

// Bodies each version checks by other rules: the answer's status and text per version.
TEST_F(PlainVersions, BodiesAreCheckedByEachVersionsOwnRules) {
    // Complete except for targetVIN. It is shared by a row of the table and by the closing
    // request, so a VIN added here would empty both of their meaning.
    const json secOcWithoutVin{{"ecuCertificate", base64(chain.ecu.der)},
                               {"backendCertSubjKeyId", backendKey()},
                               {"diagCertSerialNumber", "AQ=="},
                               {"targetECU", "0x1A"}};
    // A status of 0 leaves the status unchecked. The table uses it for version 1 of the SecOC-IS
    // row, which is looked at separately after the loop.
    struct Case {
        const char* why;
        std::string path;
        std::optional<std::string> body;
        // Per version /v1, /v2, /v3: the status and the text of "message" or "errorMessage"
        // (empty: not compared).
        int status[3];
        std::string text[3];
    };
    const std::vector<Case> cases{
        {"a signature check without body: version 3 names its mandatory parameters, the older ones refuse "
         "the missing body",
         "/certificates/signatureCheck",
         std::nullopt,
         {400, 400, 400},
         {"Unable to parse input JSON.", "Unable to parse input JSON.",
          "Wrong input. All parameters are mandatory."}},
        {"a SecOC-IS request without target VIN passes the first version's rules only",
         "/certificates/search/secOCISCert",
         secOcWithoutVin.dump(),
         {0, 400, 400},
         {"", "targetVIN: must not be null", "targetVIN: must not be null"}},
        {"a VIN of another length: version 2 refuses it by the body's rules, the others in the store",
         "/certificates/signatures",
         json{{"codingData", "AQID"}, {"targetVIN", "WDD1"}}.dump(),
         {400, 400, 400},
         {"", "targetVIN: must be 17 letters, digits, underscores or question marks", ""}},
        {"a replacement package without target backend: the first version reports the missing key itself",
         "/certificates/search/certificateReplacementPackage",
         json{{"certificate", base64(chain.ecu.der)}, {"uniqueEcuId", "ECU1"}, {"target", "ECU"}}.dump(),
         {400, 400, 400},
         {"Invalid subject key identifier: null. The length is 20 bytes.",
          "targetBackendCertSubjKeyId: must not be null", "targetBackendCertSubjKeyId: must not be null"}},
    };
    for (const auto& c : cases) {
        for (std::size_t v = 0; v < 3; ++v) {
            const auto reply = through(kVersions[v], "POST", c.path, c.body);
            if (c.status[v]) {
                EXPECT_EQ(reply.status, c.status[v]) << c.why << " " << kVersions[v] << " " << reply.body;
            }
            // This skip comes before the body is parsed, so an answer whose text is not compared
            // need not be JSON.
            if (c.text[v].empty()) continue;
            const auto answer = reply.json();
            // The versions name the text differently, so "message" is taken if present and
            // "errorMessage" otherwise. If both are missing the result is empty, which cannot
            // equal the expected text because empty expectations were skipped above.
            EXPECT_EQ(answer.value("message", answer.value("errorMessage", "")), c.text[v])
                << c.why << " " << kVersions[v] << " " << reply.body;
        }
    }
    // The first version's SecOC-IS request without VIN reached the store, which found no
    // diagnostic certificate for it.
    const auto v1 = through("/v1", "POST", "/certificates/search/secOCISCert", secOcWithoutVin.dump());
    // Two signs together show that the request passed the body rules: an error text is present,
    // and it is not the one about the missing VIN that versions 2 and 3 give for the same body.
    EXPECT_NE(v1.body.find("errorMessage"), std::string::npos) << v1.body;
    EXPECT_EQ(v1.body.find("targetVIN: must not be null"), std::string::npos) << v1.body;
}

// The replacement package: version 1 serves only the certificates marked for testing and answers
// them as they are, version 2 answers the records of version 3 with the client's target.
TEST_F(PlainVersions, TheFirstVersionsReplacementPackageCarriesTheCertificatesThemselves) {
    // The same body goes to all versions and is sent to version 1 twice, before and after the
    // certificate is marked, so the marking steps in between are what turns its 400 into a 200.
    const json request{{"certificate", base64(chain.ecu.der)},
                       {"targetBackendCertSubjKeyId", backendKey()},
                       {"uniqueEcuId", "ECU1"},
                       {"target", "ECU"}};
    const std::string path = "/certificates/search/certificateReplacementPackage";
    const auto automatic = through("/v1", "POST", path, request.dump());
    EXPECT_EQ(automatic.status, 400) << automatic.body;
    EXPECT_EQ(automatic.json()["message"], "Certificate not found.") << automatic.body;

    // The setting is changed inside a transaction on the current user's own rows. If no row had
    // this key, the loop would change nothing and report nothing; the steps below would have to
    // reveal it.
    components->transactions().run([&] {
        for (auto& row : components->users().session.getCurrentUser()->getConfigurations())
            if (row->getConfigKey() == "CERT_SELECTION") row->setConfigValue(std::string("manual"));
    });
    // Sent directly and not with through(), because this request needs an Origin header, and to
    // the path without a version prefix. The port in the header is read from the running
    // application, so it matches the server under test.
    const auto marked =
        send({"PUT",
              "/certificates/activeForTesting/activate/" + storedIds().at(hex(chain.ecu.serial)) + "/RP",
              std::nullopt,
              std::nullopt,
              "application/json",
              {"Origin: https://localhost:" + std::to_string(application->port())}});
    ASSERT_EQ(marked.status, 200) << marked.body;

    const auto v1 = through("/v1", "POST", path, request.dump());
    ASSERT_EQ(v1.status, 200) << v1.body;
    // The set is compared exactly, so members without a value count too: backendCertificate must
    // be named in the answer and is null, as checked below.
    EXPECT_EQ(membersOf(v1.json()),
              (std::set<std::string>{"errorMessage", "target", "ecuCertificate", "backendCertificate",
                                     "rootCertificate", "linkCertificate"}));
    EXPECT_EQ(v1.json()["target"], "ECU");
    EXPECT_EQ(v1.json()["ecuCertificate"], base64(chain.ecu.der));
    EXPECT_TRUE(v1.json()["backendCertificate"].is_null());
    // Here ecuCertificate is an object with the Base64 text in its certificateData, where version
    // 1 gives the text itself.
    for (const char* version : {"/v2", "/v3"}) {
        const auto reply = through(version, "POST", path, request.dump());
        ASSERT_EQ(reply.status, 200) << version << " " << reply.body;
        EXPECT_EQ(reply.json()["ecuCertificate"]["certificateData"], base64(chain.ecu.der)) << version;
        // This holds for version 2 as well: inside this package its certificate record does carry
        // zkNo, unlike its answer to the plain certificate search.
        EXPECT_TRUE(reply.json()["ecuCertificate"].contains("zkNo")) << version << reply.body;
    }
}

// Where the versions reach other store operations, their refusals read differently: the first
// version's diagnostic search answers in English whatever the request's language.
TEST_F(PlainVersions, TheTextsOfALookupThatFindsNothingFollowTheVersionsOperation) {
    // Each row names one version and is asked once in English and once in German. Empty expected
    // texts switch to a looser check: the two languages must differ, and the English text must not
    // be the general one.
    struct Case {
        const char* why;
        const char* version;
        std::string path;
        std::string english, german;
    };
    const std::string backend = q(backendKey());
    // The key appears in hex although the query gives it in Base64, and criteria that were not
    // given stay as empty brackets. The text is compared literally, so order and spaces count.
    const std::string criteria =
        "[BackendCert-Subject-KeyIdentifier: " + hex(chain.backend.key.keyIdentifier) +
        "], [TargetECU: ], [TargetVIN: ], [UserRole: ]";
    const std::vector<Case> cases{
        {"version 1 selects by criteria", "/v1",
         "/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backend,
         "No Certificate was found matching the filter criteria. Params: " + criteria,
         "No Certificate was found matching the filter criteria. Params: " + criteria},
        {"version 2 selects as version 3", "/v2",
         "/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backend, "Certificate not found.",
         "Zertifikat nicht gefunden."},
        {"version 3", "/v3", "/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backend,
         "Certificate not found.", "Zertifikat nicht gefunden."},
        {"the enhanced-rights search of version 2 names its criteria", "/v2",
         "/certificates/search/enhRights?BackendCert-Subject-KeyIdentifier=" + backend +
             "&DiagCertSerialNumber=AQ%3D%3D",
         "", ""},
        {"version 3 does not", "/v3",
         "/certificates/search/enhRights?BackendCert-Subject-KeyIdentifier=" + backend +
             "&DiagCertSerialNumber=AQ%3D%3D",
         "Certificate not found.", "Zertifikat nicht gefunden."},
    };
    for (const auto& c : cases) {
        const auto english = through(c.version, "GET", c.path, std::nullopt, "en");
        const auto german = through(c.version, "GET", c.path, std::nullopt, "de");
        ASSERT_EQ(english.status, 404) << c.why << " " << english.body;
        ASSERT_EQ(german.status, 404) << c.why << " " << german.body;
        // The exact wording is not pinned for these rows. It is enough that the text follows the
        // language and is not the short sentence version 3 gives for the same search.
        if (c.english.empty()) {
            EXPECT_NE(english.json()["errorMessage"], german.json()["errorMessage"]) << c.why;
            EXPECT_NE(english.json()["errorMessage"], "Certificate not found.") << c.why;
            continue;
        }
        EXPECT_EQ(english.json()["errorMessage"], c.english) << c.why;
        EXPECT_EQ(german.json()["errorMessage"], c.german) << c.why;
    }
}

// A 404 alone cannot tell an unknown path from a search without result, so the test also looks at
// the body: version 1 must answer without an errorMessage, version 2 with the text of the failed
// lookup.
TEST_F(PlainVersions, VersionOneHasNoRoleSearchAndTheSameUpdateAnswer) {
    const std::string path =
        "/certificates/search/diag/role?BackendCert-Subject-KeyIdentifier=" + q(backendKey()) +
        "&SerialNumber=AQ%3D%3D";
    const auto v1 = through("/v1", "GET", path);
    const auto v2 = through("/v2", "GET", path);
    // Version 1 has no such path; version 2 answers as version 3 does.
    EXPECT_EQ(v1.status, 404);
    EXPECT_EQ(v1.body.find("errorMessage"), std::string::npos) << v1.body;
    EXPECT_EQ(v2.json()["errorMessage"], "Certificate not found.") << v2.body;
    EXPECT_EQ(v2.status, through("/v3", "GET", path).status);

    // The update of the default user is refused alike in every version.
    for (const char* version : kVersions) {
        // Sent without a client identifier and without signing in, so the start is refused with
        // the same single message in each version.
        const auto reply = through(version, "POST", "/certificates/update/full", "");
        EXPECT_EQ(reply.status, 401) << version << " " << reply.body;
        EXPECT_EQ(reply.json(), (json{{"message", "full update not started: UNAUTHORIZED"}})) << version;
    }
    // The total for this test, one record for each of the three refused starts.
    EXPECT_EQ(events->withCode("000523").size(), 3u);
}

// Every route of both versions is in the interface document, marked deprecated, with its facts.
TEST_F(PlainVersions, TheInterfaceDocumentListsBothVersionsAsDeprecated) {
    // The document is held as a constant, and on a constant JSON object the index operator
    // requires that the key exists. That is why contains() is asked before an entry is read below.
    const auto paths = get("/swagger").json()["paths"];
    using Resource = MervaneCertificatesResourceV1V2;
    // Counts the routes found per version, index 0 for version 1 and index 1 for version 2. The
    // index is the version's enum value minus one, so the two values have to be 1 and 2.
    std::size_t counted[2] = {0, 0};
    for (const auto version : {Resource::Version::V1, Resource::Version::V2}) {
        for (const auto& endpoint : Resource::endpoints()) {
            const std::string path = Resource::prefix(version) + std::string(endpoint.path);
            std::string method(endpoint.method);
            // The document keys its operations by lower-case method names. The cast to unsigned
            // char is needed because tolower is undefined for negative values.
            for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool served = version == Resource::Version::V2 || endpoint.inVersion1;
            const bool listed = paths.contains(path) && paths[path].contains(method);
            // Checks both directions: a served route must be listed, and a route that version 1
            // does not serve must be absent from its part of the document.
            EXPECT_EQ(listed, served) << method << " " << path;
            if (!listed) continue;
            ++counted[static_cast<int>(version) - 1];
            EXPECT_EQ(paths[path][method].value("deprecated", false), true) << method << " " << path;
        }
    }
    // Fixed totals guard against a loop that passes because the endpoint table is empty or
    // shortened. Version 1 has one route fewer than version 2. Adding or removing an endpoint
    // means changing these numbers.
    EXPECT_EQ(counted[0], 24u);
    EXPECT_EQ(counted[1], 25u);
    // Returns a copy of the parameter's entry, or null if the path has no parameter of that name;
    // the null is what the absence checks below look for. The path and its get operation must be
    // in the document.
    auto parameter = [&](const std::string& path, const std::string& name) {
        for (const auto& p : paths[path]["get"]["parameters"])
            if (p["name"] == name) return p;
        return json();
    };
    EXPECT_EQ(parameter("/v1/certificates/search/enhRights", "DiagCertSerialNumber")["required"], true);
    EXPECT_TRUE(parameter("/v2/certificates/search/enhRights", "TargetECUCertificate").is_null());
    EXPECT_TRUE(
        parameter("/v2/certificates/diagCertForCentralAuthentication", "ProductionSetToInactive").is_null());
    EXPECT_FALSE(paths["/v3/certificates"]["get"].contains("deprecated"));
}

}  // namespace
}  // namespace mervane::certificates::boundary

namespace mervane::certificates::boundary {
namespace {

namespace doubles = mervane::testing::doubles;

// A registered user whose store the update against the PKI double fills.
class PlainVersionsSignedIn : public Versions<testing::SignedInServer> {
protected:
    // Unlike through(), this sends the client identifier header with an empty body, as a request
    // to start an update. The kind is the last part of the path, "differential" or "full".
    Reply update(const std::string& version, const std::string& kind) {
        return send({"POST",
                     version + "/certificates/update/" + kind,
                     "",
                     std::nullopt,
                     "application/json",
                     {"X-Client-ID: MervaneClient"}});
    }
};

// Fills the store by two updates, picks the issued diagnostic certificate from the list, and then
// asks for it through each version. The versions must find the same certificate and may differ in
// the members around it. The sign-in has to come first, since the updates are started for that
// user.
TEST_F(PlainVersionsSignedIn, TheDiagnosticLookupsOfEachVersionAnswerTheirOwnResultForms) {
    signIn();
    // The first run brings the backend's chain, the second the diagnostic certificate under it;
    // the older versions start the same update and answer alike.
    const auto first = update("/v1", "differential");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json(), (json{{"message", "differential update started"},
                                  {"monitoring", "/certificates/update/metrics"}}));
    const auto second = update("/v2", "full");
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(through("/v1", "GET", "/certificates/update/metrics").json()["running"], false);

    // Stays null if no row matches, which the assertion below turns into a clear failure with the
    // whole list as message. If several rows match, the last one is used.
    json diagnostic;
    for (const auto& row : get("/v3/certificates").json()) {
        if (row["type"] == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE" && row["state"] == "ISSUED")
            diagnostic = row;
    }
    ASSERT_FALSE(diagnostic.is_null()) << get("/v3/certificates").body;
    // The list gives identifiers in hex, while the lookups take and answer them in Base64, so both
    // values are converted once here. The plain form also goes into the JSON body further down; in
    // queries it passes through q.
    const std::string backendKey =
        common::control::hex::hexToBase64(diagnostic["authorityKeyIdentifier"].get<std::string>());
    const std::string serial = common::control::hex::hexToBase64(diagnostic["serialNo"].get<std::string>());
    const std::string backend = "BackendCert-Subject-KeyIdentifier=" + q(backendKey);

    // The three sets build on each other: three members, then five with the role, then six with
    // the backend's ZK number. A member added to the smallest set is expected in all of them.
    const std::set<std::string> withSerial{"errorMessage", "certificateData", "serialNumber"};
    std::set<std::string> withRole = withSerial;
    withRole.insert({"userRole", "userRoleNumber"});
    std::set<std::string> extended = withRole;
    extended.insert("backendZkNo");
    struct Case {
        const char* why;
        std::string path;
        std::set<std::string> members[3];
    };
    const std::vector<Case> cases{
        {"the selection: version 1 by its own operation, without the role",
         "/certificates/search/diag?" + backend,
         {withSerial, withRole, extended}},
        {"central authentication",
         "/certificates/diagCertForCentralAuthentication?" + backend,
         {withRole, withRole, extended}},
    };
    for (const auto& c : cases) {
        // Starts empty for each case and takes the first version's certificate, so the later
        // versions are measured against version 1. That it is the expected certificate is shown by
        // the serial number, which must equal the one from the list.
        std::string certificate;
        for (std::size_t v = 0; v < 3; ++v) {
            const auto reply = through(kVersions[v], "GET", c.path);
            ASSERT_EQ(reply.status, 200) << c.why << " " << kVersions[v] << " " << reply.body;
            EXPECT_EQ(membersOf(reply.json()), c.members[v])
                << c.why << " " << kVersions[v] << " " << reply.body;
            const auto data = reply.json()["certificateData"].get<std::string>();
            if (certificate.empty()) certificate = data;
            EXPECT_EQ(data, certificate) << c.why << " " << kVersions[v];
            EXPECT_EQ(reply.json()["serialNumber"], serial) << c.why << " " << kVersions[v];
        }
    }

    // The role search: in version 2 as in version 3, not in version 1.
    const std::string role = "/certificates/search/diag/role?" + backend + "&SerialNumber=" + q(serial);
    const auto v2Role = through("/v2", "GET", role);
    ASSERT_EQ(v2Role.status, 200) << v2Role.body;
    // Equality with version 3 covers the whole answer; the role number after it pins a concrete
    // value, so two equally wrong answers would not pass.
    EXPECT_EQ(v2Role.json(), through("/v3", "GET", role).json());
    EXPECT_EQ(v2Role.json()["userRoleNumber"], "5");
    EXPECT_EQ(through("/v1", "GET", role).status, 404);

    // A SecOC-IS download the PKI refuses: version 3 passes the PKI's status on, version 2 leaves
    // the refusal to the general error answer.
    auto ecuOptions = forge::forRole(forge::Role::ECU);
    const auto ecu = forge::forgeX509(ecuOptions);
    const json request{{"ecuCertificate", base64(ecu.der)},
                       {"backendCertSubjKeyId", backendKey},
                       {"diagCertSerialNumber", serial},
                       {"targetECU", "0x1A"},
                       {"targetVIN", "WDD12345678901234"}};
    // The body carries a statusCode of 0 while the scripted HTTP status is 404, so the 404
    // expected from version 3 can only come from the HTTP status.
    const json pkiError{
        {"message", "Certificate refused"}, {"code", "E42"}, {"statusCode", 0}, {"correlationId", "c-1"}};
    // The refusal is scripted before each of the two requests, so that both versions meet the same
    // answer of the PKI and differ only in what they make of it.
    pki.http().script({"POST", std::string(doubles::paths::secocisCertificates)},
                      doubles::script::status(404, pkiError.dump()));
    const auto v3 = through("/v3", "POST", "/certificates/search/secOCISCert", request.dump());
    EXPECT_EQ(v3.status, 404) << v3.body;
    pki.http().script({"POST", std::string(doubles::paths::secocisCertificates)},
                      doubles::script::status(404, pkiError.dump()));
    const auto v2 = through("/v2", "POST", "/certificates/search/secOCISCert", request.dump());
    // Version 2 turns the PKI's 404 into a 500. Its text is not pinned, only that the body is a
    // JSON object.
    EXPECT_EQ(v2.status, 500) << v2.body;
    EXPECT_TRUE(v2.json().is_object()) << v2.body;
}

}  // namespace
}  // namespace mervane::certificates::boundary

// The browser interface's certificate resource over the real HTTPS server and a temporary
// encrypted database: uploads (file names, bad bodies, the size limit), the certificate table
// with its ECU folders, the single-certificate paths, the active-for-testing marks, the update
// state and the answers in English and German.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "certificates/boundary/mervane_certificates_resource.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates_boundary_fixture.hpp"
#include "configuration/system_properties.hpp"

namespace mervane::certificates::boundary::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr std::size_t UPLOAD_LIMIT = 64 * 1024;

std::string pemOf(const common::control::Bytes& der) {
    const std::string b64 = common::control::base64::encode(der);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

struct UploadPart {
    std::string disposition;  // the whole Content-Disposition value
    std::string body;
};

std::string multipart(const std::vector<UploadPart>& parts,
                      const std::string& boundary = "mervaneTestBoundary") {
    std::string body;
    for (const auto& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: " + part.disposition +
                "\r\nContent-Type: application/octet-stream\r\n\r\n" + part.body + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

class BrowserResource : public CertificatesServer {
protected:
    void setProperties() override {
        configuration::SystemProperties::set("certificates.upload.max-bytes", std::to_string(UPLOAD_LIMIT));
    }

    Reply upload(const std::string& body, std::optional<std::string> locale = std::nullopt,
                 const std::string& type = "multipart/form-data; boundary=mervaneTestBoundary") {
        return send(Call{"POST", "/certificates/import/files", body, std::move(locale), type, {}});
    }

    // The table entry with the subject.
    static json entryWithSubject(const json& table, const std::string& subject) {
        for (const auto& entry : table) {
            if (entry.value("subject", json()).is_string() && entry["subject"] == subject) return entry;
        }
        return json();
    }

    std::size_t storedCount() { return get("/certificates").json().size(); }

    // Root, backend and an ECU certificate under it (issuer names within the 15 characters the
    // structure check allows; an ECU certificate needs no key pair of its own in the store).
    struct BrowserChain {
        forge::ForgedCertificate root, backend, ecu;
    };
    BrowserChain importChain() {
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Browser Root";
        BrowserChain chain;
        chain.root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &chain.root);
        backendOptions.subject = "CN=Browser Back";
        chain.backend = forge::forgeX509(backendOptions);
        auto diagOptions = forge::forRole(forge::Role::ECU, &chain.backend);
        diagOptions.subject = "CN=Browser ECU";
        chain.ecu = forge::forgeX509(diagOptions);
        importBase64({base64(chain.root.der), base64(chain.backend.der), base64(chain.ecu.der)});
        return chain;
    }
    void importBase64(std::vector<std::string> list) {
        for (const auto& row :
             components->certificates().engine.importCertificatesFromBase64SameTransaction(list, false, true))
            ASSERT_TRUE(row.isSuccess) << row.message.value_or("");
    }
};

TEST_F(BrowserResource, AnUploadedPemAppearsInTheTableUnderItsIssuer) {
    const BrowserChain chain = importChain();
    auto options = forge::forRole(forge::Role::ECU, &chain.backend);
    options.subject = "CN=Uploaded ECU";
    options.serial = {0x42};
    const auto uploaded = forge::forgeX509(options);

    const Reply answer =
        upload(multipart({{"form-data; name=\"files\"; filename=\"uploaded.pem\"", pemOf(uploaded.der)}}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_THAT(answer.cacheControl.value_or(""), HasSubstr("no-store"));
    ASSERT_EQ(answer.json().size(), 1u);
    EXPECT_EQ(answer.json()[0]["fileName"], "uploaded.pem");
    EXPECT_EQ(answer.json()[0]["success"], true) << answer.body;

    const json table = get("/certificates/filter").json();
    const json backend = entryWithSubject(table, "CN=Browser Back");
    const json uploadedEcu = entryWithSubject(table, "CN=Uploaded ECU");
    const json folder = entryWithSubject(table, "ECU Certificate folder");
    ASSERT_TRUE(backend.is_object()) << table.dump();
    ASSERT_TRUE(uploadedEcu.is_object()) << table.dump();
    ASSERT_TRUE(folder.is_object()) << table.dump();
    // An ECU certificate shows in the ECU folder of its issuer.
    EXPECT_EQ(uploadedEcu["parentId"], folder["id"]);
    EXPECT_EQ(folder["parentId"], backend["id"]);
    // Stored under the issuer itself.
    EXPECT_EQ(entryWithSubject(get("/certificates").json(), "CN=Uploaded ECU")["parentId"], backend["id"]);
}

TEST_F(BrowserResource, FileNamesComeFromTheContentDisposition) {
    const BrowserChain chain = importChain();
    auto options = forge::forRole(forge::Role::ECU, &chain.backend);
    options.serial = {0x43};
    const std::string pem = pemOf(forge::forgeX509(options).der);
    const Reply answer = upload(multipart({
        {"form-data; name=\"files\"; filename=\"quoted name.pem\"", pem},
        {"form-data; name=\"files\"", "not a certificate"},
        {"form-data; name=\"other\"; filename=\"ignored.pem\"", pem},
    }));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json rows = answer.json();
    ASSERT_EQ(rows.size(), 2u) << answer.body;  // only the "files" parts
    std::set<std::string> names;
    for (const auto& row : rows) names.insert(row["fileName"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"quoted name.pem", "unknown"}));

    // A request without a "files" field imports nothing.
    const Reply none = upload(multipart({{"form-data; name=\"something\"", pem}}));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.json(), json::array());
}

TEST_F(BrowserResource, BadUploadsAreRefusedAndStoreNothing) {
    importChain();
    const std::size_t before = storedCount();
    struct Case {
        std::string body;
        std::string type;
        int status;
        const char* why;
    };
    const Case cases[] = {
        {"{}", "application/json", 406, "not a form"},
        {"--b\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\ncut",
         "multipart/form-data; boundary=b", 400, "a part cut short"},
        {"anything", "multipart/form-data", 400, "no boundary"},
        {std::string(UPLOAD_LIMIT + 1, 'x'), "multipart/form-data; boundary=b", 413, "over the upload limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Reply answer = upload(c.body, std::nullopt, c.type);
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    EXPECT_EQ(storedCount(), before);
}

TEST_F(BrowserResource, TheTableGroupsEcuCertificatesIntoFoldersUnlessOnlyDatesFilter) {
    const BrowserChain chain = importChain();
    std::vector<std::string> list;
    for (const char* subject : {"CN=ECU b", "CN=ECU a"}) {
        auto options = forge::forRole(forge::Role::ECU, &chain.backend);
        options.subject = subject;
        options.serial = {static_cast<std::uint8_t>(subject[7])};
        list.push_back(base64(forge::forgeX509(options).der));
    }
    importBase64(list);

    struct Case {
        const char* query;
        bool folders;
        const char* why;
    };
    const Case cases[] = {
        {"", true, "no parameter: the whole tree"},
        {"?status=1", true, "a column filter keeps the tree"},
        {"?validFrom=gte%3D2000-01-01T00:00:00.000Z", false, "only a date: a flat list"},
        {"?unrelated=1", false, "a parameter outside the column keys: a flat list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Reply answer = get(std::string("/certificates/filter") + c.query);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json table = answer.json();
        const json backend = entryWithSubject(table, "CN=Browser Back");
        const json folder = entryWithSubject(table, "ECU Certificate folder");
        const json ecuA = entryWithSubject(table, "CN=ECU a");
        const json ecuB = entryWithSubject(table, "CN=ECU b");
        ASSERT_TRUE(backend.is_object() && ecuA.is_object() && ecuB.is_object()) << table.dump();
        if (!c.folders) {
            EXPECT_TRUE(folder.is_null());
            EXPECT_EQ(ecuA["parentId"], backend["id"]);
            continue;
        }
        ASSERT_TRUE(folder.is_object()) << table.dump();
        // The folder follows its backend; the ECU certificates come last, by subject, under it.
        std::vector<std::string> order;
        for (const auto& entry : table) order.push_back(entry.value("subject", json("")).get<std::string>());
        const auto at = [&](const std::string& s) {
            return std::find(order.begin(), order.end(), s) - order.begin();
        };
        EXPECT_EQ(at("ECU Certificate folder"), at("CN=Browser Back") + 1);
        EXPECT_EQ(at("CN=ECU a"), static_cast<long>(order.size()) - 2);
        EXPECT_EQ(at("CN=ECU b"), static_cast<long>(order.size()) - 1);
        EXPECT_EQ(ecuA["parentId"], folder["id"]);
        EXPECT_EQ(ecuB["parentId"], folder["id"]);
        EXPECT_EQ(folder["parentId"], backend["id"]);
    }
    // Nothing of the folders is stored.
    const json stored = get("/certificates").json();
    EXPECT_TRUE(entryWithSubject(stored, "ECU Certificate folder").is_null());
    EXPECT_EQ(entryWithSubject(stored, "CN=ECU a")["parentId"],
              entryWithSubject(stored, "CN=Browser Back")["id"]);
}

// Without query parameters the table is written row by row from the database; its text is the
// one the table gave when it was built in one piece: more ECU certificates than one piece holds,
// under two backend CAs, with equal subjects (oldest first), an umlaut and a subject that sorts
// before every other.
TEST_F(BrowserResource, TheWholeTableWrittenRowByRowIsTheTextOfTheTableBuiltInOnePiece) {
    EXPECT_EQ(get("/certificates/filter").body, "[]") << "an empty store";
    const BrowserChain chain = importChain();
    auto secondOptions = forge::forRole(forge::Role::BACKEND_CA, &chain.root);
    secondOptions.subject = "CN=Browser Back2";
    secondOptions.serial = {0x02, 0x01};
    const auto second = forge::forgeX509(secondOptions);
    importBase64({base64(second.der)});
    std::vector<std::string> list;
    for (int i = 0; i < 90; ++i) {
        const forge::ForgedCertificate* issuer = i % 9 == 4 ? &second : &chain.backend;
        auto options = forge::forRole(forge::Role::ECU, issuer);
        options.subject = i == 5   ? "CN=ECU \xc3\xa4 5"
                          : i == 6 ? "CN=0 first"
                                   : "CN=ECU " + std::to_string(i % 25);
        options.serial = {0x30, static_cast<std::uint8_t>(i)};
        list.push_back(base64(forge::forgeX509(options).der));
    }
    importBase64(list);

    const std::string expected = tableBuiltInOnePiece();
    const Reply reply = get("/certificates/filter");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType.value_or(""), "application/json");
    EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
    EXPECT_EQ(withFolderIdsByPlace(reply.body), withFolderIdsByPlace(expected));
    const json table = reply.json();
    EXPECT_EQ(table.size(), 4u + 90u + 2u) << "every row and the two backend CAs' folders";
}

// The table reads its rows through indexes of its own orders; rows an import does not make keep
// the places the table built in one piece gives them: a missing and an empty subject (equal in
// the order, oldest first between them), ECU certificates of equal subject and creation time (in
// the order they were stored), one without a creation time, and a root without a type.
TEST_F(BrowserResource, TheWholeTableKeepsItsOrderForSubjectsAndTimesAnImportDoesNotWrite) {
    const BrowserChain chain = importChain();
    std::vector<std::string> list;
    for (int i = 0; i < 40; ++i) {
        auto options = forge::forRole(forge::Role::ECU, &chain.backend);
        options.subject = "CN=Same " + std::to_string(i % 3);
        options.serial = {0x40, static_cast<std::uint8_t>(i)};
        list.push_back(base64(forge::forgeX509(options).der));
    }
    importBase64(list);
    {
        auto lease = components->transactions().lease();
        // Rows 1-5 of the ECU certificates lose their subjects, the later ones by turns
        // missing or empty, and each ninth of the rest of them is stored at the same time.
        lease->execute(
            "UPDATE R_CERTIFICATE SET F_SUBJECT = CASE WHEN rowid % 2 = 0 THEN NULL ELSE '' END "
            "WHERE F_CERTIFICATE_TYPE = 'ECU_CERTIFICATE' AND F_SUBJECT LIKE 'CN=Same%' AND rowid IN "
            "(SELECT rowid FROM R_CERTIFICATE WHERE F_SUBJECT LIKE 'CN=Same%' ORDER BY rowid LIMIT 5)");
        lease->execute(
            "UPDATE R_CERTIFICATE SET F_CREATE_TIMESTAMP = (SELECT min(F_CREATE_TIMESTAMP) FROM "
            "R_CERTIFICATE) "
            "WHERE F_SUBJECT LIKE 'CN=Same%' AND rowid % 9 = 0");
        lease->execute(
            "UPDATE R_CERTIFICATE SET F_CREATE_TIMESTAMP = NULL WHERE rowid = "
            "(SELECT max(rowid) FROM R_CERTIFICATE WHERE F_SUBJECT LIKE 'CN=Same%')");
        lease->execute(
            "UPDATE R_CERTIFICATE SET F_CERTIFICATE_TYPE = NULL WHERE F_SUBJECT = 'CN=Browser Root'");
    }
    const std::string expected = tableBuiltInOnePiece();
    const Reply reply = get("/certificates/filter");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(withFolderIdsByPlace(reply.body), withFolderIdsByPlace(expected));
    EXPECT_NE(reply.body.find("\"subject\":null"), std::string::npos) << "a missing subject is shown";
    EXPECT_NE(reply.body.find("\"subject\":\"\""), std::string::npos) << "an empty subject is shown";
}

TEST_F(BrowserResource, SingleCertificatePathsAndTheirErrorsInBothLanguages) {
    importChain();
    const json table = get("/certificates/filter").json();
    const std::string id = entryWithSubject(table, "CN=Browser ECU")["id"];
    const std::string unknown = "00000000-0000-4000-8000-000000000000";
    struct Case {
        std::string method;
        std::string path;
        std::optional<std::string> locale;
        int status;
        std::string text;  // in the body
        const char* why;
    };
    const Case cases[] = {
        {"GET", "/certificates/details/" + id, std::nullopt, 200, "CN=Browser ECU", "details"},
        {"GET", "/certificates/" + id, std::nullopt, 200, "CN=Browser ECU", "by the id path"},
        {"GET", "/certificates/export/" + id, std::nullopt, 200, "\"cArray\"", "export"},
        {"GET", "/certificates/export/" + unknown, "en", 404, "Certificate not found.",
         "export of an unknown id"},
        {"GET", "/certificates/export/" + unknown, "de", 404, "Zertifikat nicht gefunden.",
         "the same in German"},
        {"GET", "/certificates/details/not-a-uuid", "en", 400, "Invalid format for the given ID", "no UUID"},
        {"GET", "/certificates/noDash", std::nullopt, 404, "",
         "an id without a dash does not match the path"},
        {"GET", "/certificates/activeForTesting/usecases/NO_SUCH_TYPE", std::nullopt, 400,
         "Illegal Argument.", "unknown type name"},
        {"PUT", "/certificates/activeForTesting/activate/" + id + "/XYZ", std::nullopt, 400,
         "Illegal Argument.", "unknown use case"},
        {"PUT", "/certificates/activeForTesting/activate/" + unknown + "/G", "de", 404,
         "Zertifikat nicht gefunden.", "another user's or no certificate"},
        {"PUT", "/certificates/activeForTesting/activate/" + id, "de", 400, "Active for Testing",
         "refused while the selection is automatic"},
        {"PUT", "/certificates/activeForTesting/activate/" + id + "/VSM", std::nullopt, 200, "",
         "an ECU certificate's use case"},
        {"GET", "/certificates/activeForTesting/usecases/ECU_CERTIFICATE", std::nullopt, 200, id,
         "the marked one for its use case"},
        {"GET", "/certificates/activeForTesting/options/ECU_CERTIFICATE?q=", std::nullopt, 200, id,
         "an empty search answers every candidate"},
        {"POST", "/certificates/update/cancel", std::nullopt, 406, "cannot be cancelled", "no update runs"},
        {"GET", "/certificates/update/active", std::nullopt, 200, "false", "no update runs"},
        {"GET", "/certificates/activeForTesting/enabled", std::nullopt, 200, "false",
         "automatic selection by default"},
        {"GET", "/certificates/checkSystemIntegrityReport", std::nullopt, 200,
         "totalNumberOfCheckedCertificates", "integrity summary"},
        {"GET", "/certificates/checkSystemIntegrityLogExistance", std::nullopt, 200, "true",
         "after the check"},
        {"GET", "/certificates/filter/options?columnName=subject", std::nullopt, 200, "CN=Browser Root",
         "filter options"},
        {"POST", "/certificates/remove", std::nullopt, 400, "", "no body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Call call{c.method, c.path, std::nullopt, c.locale, "application/json", {}};
        if (c.method != "GET")
            call.headers.push_back("Origin: https://localhost:" + std::to_string(application->port()));
        const Reply answer = send(call);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_THAT(answer.body, HasSubstr(c.text));
    }
    EXPECT_EQ(get("/certificates/activeForTesting/enabled").body, "false");
}

// A column the store has no attribute of is an invalid argument: 400 with the mapping layer's text
// and the illegal-argument record, never a failure of the server. Every column key of the table
// and every name the filter options take, in both routes, and a name of neither.
TEST_F(BrowserResource, ColumnsTheStoreDoesNotKnowAreInvalidArgumentsInTheFilterAndItsOptions) {
    importChain();
    // How a route answers a name.
    enum class Answer {
        Rows,            // 200 with a JSON array
        NoAttribute,     // 400 {"errorMessage": "Unable to locate attribute [name] on entity ..."}
        InvalidColumn,   // 400 with the bad-request body "Invalid column"
        MalformedFilter  // 400 with the bad-request body "Cannot create filters, wrong input params"
    };
    struct Case {
        const char* name;
        Answer filter;   // GET /certificates/filter?name=match=/a/
        Answer options;  // GET /certificates/filter/options?columnName=name
    };
    using enum Answer;
    const Case cases[] = {
        // The table's column keys that the filter options do not take.
        {"userrole", NoAttribute, InvalidColumn},
        {"target_public_key", NoAttribute, InvalidColumn},
        {"pkiState", Rows, InvalidColumn},
        {"zkNo", Rows, InvalidColumn},
        {"ecuPackageTs", Rows, InvalidColumn},
        {"linkCertTs", Rows, InvalidColumn},
        {"pkiKnown", Rows, InvalidColumn},
        // Names of both: the filter reads them as attributes, the options too.
        {"serialNo", Rows, Rows},
        {"subject", Rows, Rows},
        {"targetECU", Rows, Rows},
        {"targetVIN", Rows, Rows},
        {"uniqueECUID", Rows, Rows},
        {"specialECU", Rows, Rows},
        {"subjectPublicKey", Rows, Rows},
        {"baseCertificateID", Rows, Rows},
        {"issuerSerialNumber", Rows, Rows},
        {"subjectKeyIdentifier", Rows, Rows},
        {"authorityKeyIdentifier", Rows, Rows},
        {"services", Rows, Rows},
        {"nonce", Rows, Rows},
        {"signature", Rows, Rows},
        {"targetSubjectKeyIdentifier", Rows, Rows},
        // The columns each route reads in a way of its own: "pkirole" as the kind, "status" by
        // its labels; the colour filters the whole store, the options have no colour column.
        {"pkirole", Rows, Rows},
        {"status", Rows, Rows},
        {"validityStrengthColor", Rows, NoAttribute},
        // Names only the filter options know.
        {"issuer", Rows, Rows},
        {"version", Rows, Rows},
        {"keyUsage", Rows, Rows},
        {"basicConstraints", Rows, Rows},
        {"algorithmIdentifier", Rows, Rows},
        {"prodQualifier", Rows, Rows},
        {"type", Rows, Rows},
        {"userRole", Rows, Rows},
        {"state", Rows, Rows},
        {"keyUsageText", NoAttribute, Rows},
        {"basicConstraintsText", NoAttribute, Rows},
        {"pkcs10Signature", NoAttribute, NoAttribute},
        {"validityStrength", NoAttribute, NoAttribute},
        {"validFrom", MalformedFilter, Rows},
        {"validTo", MalformedFilter, Rows},
        // Neither route knows it.
        {"noSuchColumn", NoAttribute, InvalidColumn},
    };
    // The table holds every name of both lists.
    std::set<std::string> named;
    for (const auto& c : cases) named.insert(c.name);
    for (const auto key : MervaneCertificatesResource::columnKeys())
        EXPECT_TRUE(named.count(std::string(key))) << key;
    for (const auto name : entity::field_names::names()) EXPECT_TRUE(named.count(std::string(name))) << name;

    const auto check = [&](const Reply& reply, Answer expected, const std::string& name) {
        switch (expected) {
            case Rows:
                EXPECT_EQ(reply.status, 200) << reply.body;
                EXPECT_TRUE(json::parse(reply.body, nullptr, false).is_array()) << reply.body;
                break;
            case NoAttribute:
                EXPECT_EQ(reply.status, 400);
                EXPECT_EQ(reply.body, json({{"errorMessage", "Unable to locate attribute [" + name +
                                                                 "] on entity MervaneCertificate"}})
                                          .dump());
                break;
            case InvalidColumn:
            case MalformedFilter: {
                EXPECT_EQ(reply.status, 400);
                const json body = json::parse(reply.body, nullptr, false);
                const std::string text = expected == InvalidColumn
                                             ? "Invalid column"
                                             : "Cannot create filters, wrong input params";
                EXPECT_EQ(body.value("error", ""), text) << reply.body;
                EXPECT_EQ(body.value("message", ""), text) << reply.body;
                break;
            }
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t recordsBefore = events->withCode("000465X").size();
        check(get(std::string("/certificates/filter?") + c.name + "=" + q("match=/a/")), c.filter, c.name);
        check(get(std::string("/certificates/filter/options?columnName=") + c.name), c.options, c.name);
        // The illegal-argument record, once for each such answer.
        const std::size_t invalid = (c.filter == NoAttribute) + (c.options == NoAttribute);
        EXPECT_EQ(events->withCode("000465X").size(), recordsBefore + invalid);
    }
    // A name without an operator filters nothing and is never looked up.
    EXPECT_EQ(get("/certificates/filter?userrole=1").status, 200);
}

TEST_F(BrowserResource, RemoveDeletesTheListedCertificatesOnly) {
    importChain();
    const json table = get("/certificates/filter").json();
    const std::string diagnostic = entryWithSubject(table, "CN=Browser ECU")["id"];
    const std::size_t before = storedCount();
    const Reply wrong = post("/certificates/remove", R"({"ids": []})");
    EXPECT_EQ(wrong.status, 404) << wrong.body;  // JSON that is no list of identifiers
    EXPECT_EQ(storedCount(), before);
    const Reply removed = post("/certificates/remove", json::array({diagnostic}).dump());
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(storedCount(), before - 1);
    EXPECT_TRUE(entryWithSubject(get("/certificates/filter").json(), "CN=Browser ECU").is_null());
}

TEST_F(BrowserResource, PayloadSigningAndZkNumbersAnswerInTheirOwnForms) {
    importChain();
    Call sign{
        "POST",       "/signpayload", std::string("payload to sign"),
        std::nullopt, "text/plain",   {"Origin: https://localhost:" + std::to_string(application->port())}};
    const Reply signature = send(sign);
    ASSERT_EQ(signature.status, 200) << signature.body;
    EXPECT_THAT(signature.contentType.value_or(""), HasSubstr("text/plain"));
    EXPECT_FALSE(signature.cacheControl.has_value());  // the signature is no resource answer of its own
    EXPECT_FALSE(common::control::base64::decode(signature.body).empty()) << signature.body;

    // A state-changing request from a foreign page is refused before it is signed.
    sign.headers = {"Origin: https://evil.example"};
    EXPECT_EQ(send(sign).status, 403);

    const Reply mapping = get("/certificates/zknumbermapping");
    ASSERT_EQ(mapping.status, 200) << mapping.body;
    EXPECT_TRUE(mapping.json().is_array());
    EXPECT_THAT(mapping.cacheControl.value_or(""), HasSubstr("no-cache"));
}

TEST(BrowserResourceParts, FileNameOfAContentDisposition) {
    struct Case {
        std::optional<std::string> header;
        std::string name;
        const char* why;
    };
    const Case cases[] = {
        {"form-data; name=\"files\"; filename=\"a b.pem\"", "a b.pem", "quoted"},
        {"form-data; name=files; filename=plain.der", "plain.der", "unquoted"},
        {"form-data; filename = \" spaced.p12 \" ", " spaced.p12 ", "trimmed before the quotes go"},
        {"form-data; filename=\"x=y.pem\"", "x", "the text ends at the next ="},
        {"form-data; name=\"files\"", "unknown", "no file name"},
        {"form-data; filename", "unknown", "a file name piece without ="},
        {std::nullopt, "unknown", "no header"},
        {"form-data; filename*=UTF-8''n.pem", "UTF-8''n.pem",
         "the first piece starting with filename counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(MervaneCertificatesResource::fileNameOf(c.header), c.name);
    }
}

TEST(BrowserResourceParts, CertificatePathIds) {
    EXPECT_TRUE(MervaneCertificatesResource::isCertificatePathId("0a1b-2c3d"));
    EXPECT_TRUE(MervaneCertificatesResource::isCertificatePathId("-"));
    EXPECT_TRUE(MervaneCertificatesResource::isCertificatePathId("a_b-c-d"));
    EXPECT_FALSE(MervaneCertificatesResource::isCertificatePathId("abc"));
    EXPECT_FALSE(MervaneCertificatesResource::isCertificatePathId("a-b.c"));
    EXPECT_FALSE(MervaneCertificatesResource::isCertificatePathId(""));
}

}  // namespace
}  // namespace mervane::certificates::boundary::testing

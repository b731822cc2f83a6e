// The changing endpoints of the version-3 interface and their unversioned forwarders over the
// running server: deletion (by identifiers, by issuer key and serial, everything), the local-file
// import, signatures and the signature check, payload signing, the extended-validation switch and
// the update control; with the origin check of state-changing requests and the refusals of bad
// input, which leave the store as it was.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <set>

#include "certificates_boundary_fixture.hpp"
#include "common/control/openssl_handles.hpp"
#include "common/control/operation_synchronizer_lock.hpp"
#include "system/coupling_keys.hpp"

namespace mervane::certificates::boundary {
namespace {

using nlohmann::json;
using testing::Call;
using testing::CertificatesServer;
namespace forge = mervane::testing::forge;

class Changes : public CertificatesServer {
protected:
    void SetUp() override {
        CertificatesServer::SetUp();
        chain = importChain();
        auto options = forge::forRole(forge::Role::ECU, &chain.backend);
        options.serial = {0x42};
        secondEcu = forge::forgeX509(options);
        std::vector<std::string> list{base64(secondEcu.der)};
        const auto rows =
            components->certificates().engine.importCertificatesFromBase64SameTransaction(list, false, true);
        for (const auto& row : rows) EXPECT_TRUE(row.isSuccess) << row.message.value_or("");
    }

    // Identifier by kind and serial (hex) of the stored certificates.
    std::map<std::string, std::string> stored() {
        std::map<std::string, std::string> ids;
        for (const auto& row : get("/v3/certificates").json())
            ids[row["type"].get<std::string>() + " " + row["serialNo"].get<std::string>()] = row["id"];
        return ids;
    }
    std::string idOf(const forge::ForgedCertificate& certificate, const std::string& type) {
        return stored().at(type + " " + hex(certificate.serial));
    }

    Chain chain;
    forge::ForgedCertificate secondEcu;
};

TEST_F(Changes, DeletionByIdentifiersTakesEveryListedIdAndReportsAnUnknownOne) {
    const std::string first = idOf(chain.ecu, "ECU_CERTIFICATE");
    const std::string second = idOf(secondEcu, "ECU_CERTIFICATE");
    const auto reply = send({"DELETE",
                             "/v3/certificates/" + first + ",%20" + second,
                             std::nullopt,
                             std::nullopt,
                             "application/json",
                             {}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
    ASSERT_EQ(reply.json().size(), 2u);
    for (const auto& row : reply.json()) EXPECT_TRUE(row["success"].get<bool>()) << row.dump();
    EXPECT_EQ(stored().size(), 2u) << "root and backend stay";

    // An identifier the user has no certificate with deletes nothing.
    const auto unknown = send({"DELETE",
                               "/certificates/3f2504e0-4f89-11d3-9a0c-0305e82c3301",
                               std::nullopt,
                               std::nullopt,
                               "application/json",
                               {}});
    EXPECT_EQ(unknown.status, 404) << unknown.body;
    EXPECT_EQ(
        unknown.json()["errorMessage"],
        "Delete certificates was executed, but no certificate matching the deletion criteria was found.");
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(Changes, DeletionByIssuerKeyAndSerialNormalisesAZkNumberAndTakesTheLock) {
    const json models = json::array({{{"authorityKeyIdentifier", base64(chain.backend.key.keyIdentifier)},
                                      {"serialNo", base64(secondEcu.serial)}}});
    const auto reply =
        send({"DELETE", "/v3/certificates", models.dump(), std::nullopt, "application/json", {}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(stored().count("ECU_CERTIFICATE " + hex(secondEcu.serial)), 0u);
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_TRUE(components->deletionLock().available()) << "the lock is given back";

    // A model without its serial breaks the record's rules: nothing is deleted.
    const json broken = json::array({{{"authorityKeyIdentifier", base64(chain.backend.key.keyIdentifier)}}});
    const auto refused =
        send({"DELETE", "/certificates", broken.dump(), std::nullopt, "application/json", {}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("serialNo: must not be null"), std::string::npos) << refused.body;
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(Changes, DeletionOfEverythingEmptiesTheStore) {
    const auto reply =
        send({"DELETE", "/v3/certificates?all=true", std::nullopt, std::nullopt, "application/json", {}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(stored().empty());
}

TEST_F(Changes, StateChangingRequestsFromAnotherSiteAreRefused) {
    const std::vector<Call> calls{
        {"DELETE",
         "/v3/certificates?all=true",
         std::nullopt,
         std::nullopt,
         "application/json",
         {"Origin: https://evil.example"}},
        {"DELETE",
         "/certificates?all=true",
         std::nullopt,
         std::nullopt,
         "application/json",
         {"Referer: https://evil.example/page"}},
        {"POST", "/v3/signpayload", "text", std::nullopt, "text/plain", {"Origin: https://evil.example"}},
        {"POST",
         "/v3/certificates/update/full",
         "",
         std::nullopt,
         "application/json",
         {"Origin: https://evil.example"}},
    };
    for (const auto& call : calls) EXPECT_EQ(send(call).status, 403) << call.method << " " << call.path;
    EXPECT_EQ(stored().size(), 4u);
    EXPECT_TRUE(events->startingWith("Full update not started").empty());
}

TEST_F(Changes, ALocalFileIsImportedAndARequestWithoutItsPathIsRefused) {
    auto options = forge::forRole(forge::Role::ROOT_CA);
    options.serial = {0x33};
    const auto root = forge::forgeX509(options);
    const auto file = directory.path() / "local-root.pem";
    {
        std::ofstream out(file);
        out << "-----BEGIN CERTIFICATE-----\n" << base64(root.der) << "\n-----END CERTIFICATE-----\n";
    }
    const auto reply =
        post("/v3/certificates/import/fromLocal", json::array({{{"filePath", file.string()}}}).dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.json().size(), 1u);
    EXPECT_TRUE(reply.json()[0]["success"].get<bool>()) << reply.body;
    EXPECT_EQ(stored().count("ROOT_CA_CERTIFICATE " + hex(root.serial)), 1u);

    for (const char* locale : {"en", "de"}) {
        const auto refused = post("/certificates/import/fromLocal", R"([{"password":"x"}])", locale);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find("filePath: must not be null"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(stored().size(), 5u);
}

TEST_F(Changes, SignatureRequestsWithoutBodyAreRefusedWithTheFixedText) {
    struct Case {
        const char* path;
        std::optional<std::string> body;
        int status;
        std::string text;
    };
    const std::vector<Case> cases{
        {"/v3/certificates/signatures", "", 400, "Wrong input. All parameters are mandatory."},
        {"/v3/certificates/signatures", "null", 400, "Wrong input. All parameters are mandatory."},
        {"/certificates/signatures", "", 400, "Wrong input. All parameters are mandatory."},
        {"/v3/certificates/signatureCheck", "", 400, "Wrong input. All parameters are mandatory."},
        {"/certificates/signatureCheck", R"({"message":"AQ==","signature":"AQ=="})", 400,
         "ecuCertificate: must not be null"},
        {"/v3/certificates/signECU", R"({"backendSubjectKeyIdentifier":"AQ==","ecuId":"E"})", 400,
         "challenge: must not be null"},
    };
    for (const auto& c : cases) {
        for (const char* locale : {"en", "de"}) {
            const auto reply = send({"POST", c.path, c.body, locale, "application/json", {}});
            EXPECT_EQ(reply.status, c.status) << c.path << " " << reply.body;
            EXPECT_NE(reply.body.find(c.text), std::string::npos) << c.path << " " << reply.body;
        }
    }
}

// Each signature verifies under the coupling key's stored public half (the signing key is made
// of the private scalar alone), and the host name that opens the coupling key is the machine's at
// the time of each signature: looked up again, with its audit record, every time.
TEST_F(Changes, APayloadIsSignedAsPlainTextWithoutCacheHeader) {
    const auto spki = common::control::base64::tryDecode(components->coupling().getPublicKey());
    ASSERT_TRUE(spki);
    const unsigned char* der = spki->data();
    const common::control::EvpPkeyPtr publicKey(d2i_PUBKEY(nullptr, &der, static_cast<long>(spki->size())));
    ASSERT_TRUE(publicKey);
    // Whichever source gave the name: the network lookup, the environment or the command.
    const auto hostNameRecords = [&] {
        return events->withCode("000218").size() + events->withCode("000219").size() +
               events->withCode("000220").size();
    };
    std::optional<std::size_t> before;
    for (const std::string payload : {"payload text", "another payload", "K\xc3\xa4se"}) {
        const auto reply = send({"POST", "/v3/signpayload", payload, std::nullopt, "text/plain", {}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.contentType.value_or("").rfind("text/plain", 0), 0u);
        EXPECT_FALSE(reply.cacheControl);
        const auto signature = common::control::base64::tryDecode(reply.body);
        ASSERT_TRUE(signature) << reply.body;
        EXPECT_EQ((*signature)[0], 0x30) << "a DER signature";
        const common::control::EvpMdCtxPtr verify(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()), 1);
        EXPECT_EQ(EVP_DigestVerify(verify.get(), signature->data(), signature->size(),
                                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size()),
                  1)
            << "'" << payload << "'";
        const auto records = hostNameRecords();
        if (before) {
            EXPECT_GT(records, *before) << "the host name was not looked up again";
        }
        before = records;
    }
}

TEST_F(Changes, TheExtendedValidationSwitchAnswersItsNewState) {
    struct Case {
        const char* path;
        const char* body;
        const char* answer;
    };
    const std::vector<Case> cases{
        {"/v3/certificates/extendedValidation", R"({"enable":false})", "Extended validation set to: OFF"},
        {"/certificates/extendedValidation", R"({"enable":true})", "Extended validation set to: ON"},
        {"/v3/certificates/extendedValidation", R"({})", "Extended validation set to: OFF"},
    };
    for (const auto& c : cases) {
        const auto reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.body, c.answer) << c.path;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
    }
    EXPECT_EQ(post("/v3/certificates/extendedValidation", R"({"enable":"maybe"})").status, 404);
}

TEST_F(Changes, TheDefaultUserMayNotStartAnUpdateAndTheMetricsSaySo) {
    struct Case {
        const char* path;
        std::string message;
        std::string record;
    };
    const std::vector<Case> cases{
        {"/v3/certificates/update/full", "full update not started: UNAUTHORIZED",
         "Full update not started: UNAUTHORIZED"},
        {"/certificates/update/full", "full update not started: UNAUTHORIZED",
         "Full update not started: UNAUTHORIZED"},
        {"/v3/certificates/update/differential", "differential update not started: UNAUTHORIZED",
         "Differential update not started: UNAUTHORIZED"},
    };
    for (const auto& c : cases) {
        const auto reply =
            send({"POST", c.path, "", std::nullopt, "application/json", {"X-Client-ID: MervaneClient"}});
        EXPECT_EQ(reply.status, 401) << c.path << " " << reply.body;
        EXPECT_EQ(reply.json(), (json{{"message", c.message}})) << c.path;
        EXPECT_FALSE(reply.cacheControl);
    }
    const auto records = events->withCode("000523");
    EXPECT_EQ(records, (std::vector<std::string>{cases[0].record, cases[1].record, cases[2].record}));

    for (const char* path : {"/v3/certificates/update/metrics", "/certificates/update/metrics"}) {
        const auto metrics = get(path);
        ASSERT_EQ(metrics.status, 200) << metrics.body;
        EXPECT_FALSE(metrics.json()["running"].get<bool>());
        EXPECT_EQ(metrics.cacheControl.value_or(""), "no-cache, no-store");
    }
}

TEST_F(Changes, EncryptedImportsThatCannotBeReadChangeNothing) {
    const std::vector<Call> calls{
        {"POST",
         "/v3/certificates/importProductionCerts",
         R"([{"backendSubjectKeyIdentifier":"AAAA","encryptedPKCSPackage":"AAAA"}])",
         std::nullopt,
         "application/json",
         {}},
        {"POST",
         "/v3/certificates/import/encryptedPackage",
         R"({"publicKey":"not base64","exportedPackages":["AA"]})",
         std::nullopt,
         "application/json",
         {}},
        {"POST",
         "/v3/certificates/importProductionCerts",
         R"({"backendSubjectKeyIdentifier":"AAAA"})",
         std::nullopt,
         "application/json",
         {}},
    };
    for (const auto& call : calls) {
        const auto reply = send(call);
        EXPECT_GE(reply.status, 400) << call.path << " " << reply.body;
        EXPECT_LT(reply.status, 500) << call.path << " " << reply.body;
    }
    EXPECT_EQ(stored().size(), 4u);
}

}  // namespace
}  // namespace mervane::certificates::boundary

namespace mervane::certificates::boundary {
namespace {

// Another user's certificates are out of reach: their ids name nothing for the current user.
TEST_F(Changes, AnotherUsersCertificatesAreNeitherShownNorDeleted) {
    const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
    ASSERT_EQ(
        post("/users/register",
             json{{"userName", "FRED"}, {"organisation", "SUPPLIER"}, {"userPassword", password}}.dump())
            .status,
        201);
    ASSERT_EQ(post("/users/login", json{{"userName", "FRED"}, {"userPassword", password}}.dump()).status,
              200);
    auto options = forge::forRole(forge::Role::ROOT_CA);
    options.serial = {0x55};
    const auto root = forge::forgeX509(options);
    const auto file = directory.path() / "fred-root.pem";
    {
        std::ofstream out(file);
        out << "-----BEGIN CERTIFICATE-----\n" << base64(root.der) << "\n-----END CERTIFICATE-----\n";
    }
    ASSERT_EQ(
        post("/v3/certificates/import/fromLocal", json::array({{{"filePath", file.string()}}}).dump()).status,
        200);
    const std::string fredsRoot = idOf(root, "ROOT_CA_CERTIFICATE");
    ASSERT_EQ(stored().size(), 1u) << "FRED sees only his own store";
    ASSERT_EQ(post("/users/logout", "").status, 200);

    EXPECT_EQ(stored().size(), 4u) << "the default user's store again";
    const auto reply =
        send({"DELETE", "/v3/certificates/" + fredsRoot, std::nullopt, std::nullopt, "application/json", {}});
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.json()["message"], "The certificate with ID: " + fredsRoot +
                                           " does not exist in current user-specific certificate store.");
    ASSERT_EQ(post("/users/login", json{{"userName", "FRED"}, {"userPassword", password}}.dump()).status,
              200);
    EXPECT_EQ(stored().count("ROOT_CA_CERTIFICATE " + hex(root.serial)), 1u) << "FRED's root is still there";
}

}  // namespace
}  // namespace mervane::certificates::boundary

// A diagnostic workstation's day against the built program and the test peers, over HTTPS and
// the push channel only: a local account is registered and logs in, the identity provider's
// code flow adds the backend login and runs the differential update (permissions, CSRs, the
// certificates the test backend issues for them), the store is listed and searched (versions 1
// to 3, the unversioned paths, and version 4 with its manifest, SecOC-IS and VSM-simulation
// certificates), a payload, an ECU challenge and a VSM challenge are signed and the signatures
// checked with OpenSSL and libsodium, a certificate is exported in every form and deleted, the
// program is restarted on the same data directory and shows the store as it was left, and the
// user logs out. A browser's event-bus client hears the pushes of each step. Updates also fail
// on the way: a backend that stops answering or answers a certificate that cannot be read, and
// an access token that can no longer be refreshed; none leaves a trace in the store beyond the
// signing request that waits for the next update.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "mervane_process.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/doubles/test_peers.hpp"
#include "testing/node_client.hpp"

namespace mervane::system {
namespace {

using namespace launched;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace doubles = mervane::testing::doubles;

constexpr const char* kUser = "journey";
constexpr const char* kBackendUser = "JOURNEY";
constexpr const char* kEcuId = "UECU-0042";
constexpr const char* kEcuInstance = "JOURNEY_ECU_INSTANCE";
constexpr const char* kVin = "WDD12345678901234";

// One answer, redirects not followed.
struct Reply {
    long status = 0;
    std::string body;
    std::string location;
    json parsed() const { return json::parse(body, nullptr, false); }
};

// A browser's HTTPS client: one libcurl handle with its cookie engine on, so that the login
// through the identity provider keeps its session cookie. The certificates of the server and of
// the peers are made for the test and are not verified.
class Browser {
public:
    Browser() : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Browser::onBody);
    }
    ~Browser() { curl_easy_cleanup(handle_); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    Reply send(const std::string& method, const std::string& url, const std::optional<std::string>& body = {},
               const std::string& contentType = "application/json", std::vector<std::string> headers = {}) {
        Reply reply;
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        if (body) {
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
            headers.push_back("Content-Type: " + contentType);
        }
        curl_slist* list = nullptr;
        for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
        const CURLcode code = curl_easy_perform(handle_);
        curl_slist_free_all(list);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
        EXPECT_EQ(code, CURLE_OK) << method << " " << url << ": " << curl_easy_strerror(code);
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
        char* location = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
        if (location) reply.location = location;
        return reply;
    }

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    CURL* handle_;
};

// The browser's event-bus client: every message it receives is kept, so a step can ask for a
// push of its address whatever arrived in between.
class PushChannel {
public:
    PushChannel(std::uint16_t port, const std::vector<std::string>& addresses)
        : client_("eventbus_client.js", {"https://127.0.0.1:" + std::to_string(port) + "/ws"}) {
        EXPECT_THAT(client_.next(20s).value_or("nothing"), StartsWith("open websocket"));
        for (const auto& address : addresses) client_.command("register " + address);
        client_.command("sync");
        EXPECT_EQ(client_.next(20s).value_or("nothing"), "synced");
    }

    // The bodies of every message to the address received so far, after waiting for at least
    // one; empty when none comes in time.
    std::vector<json> await(const std::string& address, std::chrono::seconds limit = 60s) {
        const auto deadline = Clock::now() + limit;
        while (!received_.count(address) && Clock::now() < deadline) {
            const auto line = client_.next(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now() + 1ms));
            if (!line) break;
            keep(*line);
        }
        // Whatever has arrived meanwhile belongs to this step too.
        client_.command("sync");
        while (auto line = client_.next(20s)) {
            if (*line == "synced") break;
            keep(*line);
        }
        auto found = std::move(received_[address]);
        received_.erase(address);
        return found;
    }

    // Drops what has arrived so far.
    void clear() {
        client_.command("sync");
        while (auto line = client_.next(20s)) {
            if (*line == "synced") break;
        }
        received_.clear();
    }

private:
    void keep(const std::string& line) {
        if (!line.starts_with("rec ")) return;
        const auto space = line.find(' ', 4);
        if (space == std::string::npos) return;
        received_[line.substr(4, space - 4)].push_back(json::parse(line.substr(space + 1), nullptr, false));
    }

    mervane::testing::NodeClient client_;
    std::map<std::string, std::vector<json>> received_;
};

// Percent-encoding of a query value (Base64 carries "+", "/" and "=").
std::string q(const std::string& value) { return doubles::urlEncode(value); }

std::string b64(std::string_view text) { return base64::encode(text); }
// The listing's key identifiers and serial numbers ("AB-CD-...") as Base64 of their bytes.
std::string b64OfHex(const json& hex) { return hex::hexToBase64(hex.get<std::string>()); }

// The export's text forms, written here from the certificate's bytes.
std::string canoeForm(const Bytes& der) {
    std::string out;
    char item[8];
    for (std::size_t i = 0; i < der.size(); ++i) {
        std::snprintf(item, sizeof item, i == 0 ? "0x%02X" : " 0x%02X", der[i]);
        out += item;
    }
    return out;
}
std::string cArrayForm(const Bytes& der) {
    std::string out = "unsigned char DATA[" + std::to_string(der.size()) + "] = \r\n{";
    char item[8];
    for (std::size_t i = 0; i < der.size(); ++i) {
        if (i % 22 == 0) out += "\r\n";
        std::snprintf(item, sizeof item, "0x%02X", der[i]);
        out += item;
        out += i + 1 < der.size() ? ", " : " \r\n};";
    }
    return out;
}
std::string configurator5Form(const Bytes& der) {
    std::string out;
    char item[4];
    for (const auto byte : der) {
        std::snprintf(item, sizeof item, "%02x", byte);
        out += item;
    }
    return out;
}

// Ed25519ph (RFC 8032) with libsodium.
bool verifiesEd25519ph(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, message.data(), message.size());
    return crypto_sign_ed25519ph_final_verify(&state, signature.data(), publicKey.data()) == 0;
}

// Pure Ed25519 (RFC 8032) with libsodium.
bool verifiesEd25519(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) ==
           0;
}

// SHA256withECDSA under a public key given as its SubjectPublicKeyInfo DER, with OpenSSL.
bool verifiesEcdsaSha256(const Bytes& subjectPublicKeyInfo, const std::string& message,
                         const Bytes& signature) {
    const unsigned char* cursor = subjectPublicKeyInfo.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(subjectPublicKeyInfo.size()));
    if (!key) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool valid =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

// What a stored row is, for comparing a store before and after a restart.
using RowKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
std::set<RowKey> rowsOf(const json& listing) {
    std::set<RowKey> rows;
    for (const auto& row : listing)
        rows.insert({row.value("id", ""), row.value("type", ""), row.value("state", ""),
                     row.value("serialNo", ""), row.value("subject", "")});
    return rows;
}

const json* firstRow(const json& listing, const std::string& type, const std::string& state = "ISSUED") {
    for (const auto& row : listing)
        if (row["type"] == type && row["state"] == state) return &row;
    return nullptr;
}

class WorkstationJourney : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        peers.identityProvider().setUser(kUser, {{"object_class", {"person"}}});
        const auto& backend = peers.pki().backend();
        auto diagnostic = doubles::seed::permission(doubles::role::DIAGNOSTIC, backend, "0x05");
        diagnostic.services = std::vector<doubles::EnhancedRightsPermissionSeed>{
            doubles::seed::enhancedRights({"0x31", "0x2E"})};
        peers.backend().addPermission(kBackendUser, diagnostic);
        ecu = peers.backend().addEcuCertificate(backend, "Journey ECU", {kEcuId});
        vsm =
            peers.backend().addEcuCertificate(backend, "Journey VSM", {"VSM-0042"}, std::string(kVin), true);
        peers.backend().addLinkCertificate(peers.pki().root(), backend);
    }

    std::vector<std::string> serverArguments(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments{"-Dmervane.profile=local-test"};
        for (const auto& argument : peers.serverArguments()) arguments.push_back(argument);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(port) + path;
    }
    Reply get(const std::string& path) { return browser.send("GET", url(path)); }
    Reply post(const std::string& path, const std::string& body,
               const std::string& type = "application/json") {
        return browser.send("POST", url(path), body, type);
    }
    // The update as the browser starts it.
    Reply update(const std::string& kind) {
        return browser.send("POST", url("/v3/certificates/update/" + kind), "", "application/json",
                            {"X-Client-ID: MervaneClient"});
    }

    void start(const std::vector<std::string>& extra = {}) {
        process = installation.launch(serverArguments(extra));
        port = installation.start(*process);
    }

    void registerAccount() {
        const Reply registered =
            post("/users/register",
                 json{{"userName", kUser}, {"organisation", "SUPPLIER"}, {"userPassword", password}}.dump());
        ASSERT_EQ(registered.status, 201) << registered.body;
        EXPECT_EQ(registered.parsed()["message"], std::string("User: ") + kUser + " was registered.");
    }

    // Logs the local account in; the login's pushes arrive.
    void logIn(PushChannel& pushes) {
        const Reply login =
            post("/users/login", json{{"userName", kUser}, {"userPassword", password}}.dump());
        ASSERT_EQ(login.status, 200) << login.body;
        EXPECT_EQ(login.parsed()["authenticated"], "true");
        const auto logins = pushes.await("/topic/login");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0]["userName"], kUser);
        EXPECT_EQ(logins[0]["authenticated"], "true");
        EXPECT_FALSE(logins[0].value("remainingSessionSeconds", "").empty());
        const auto resets = pushes.await("/topic/sessionTimerReset");
        ASSERT_FALSE(resets.empty());
        EXPECT_EQ(resets[0]["userName"], kUser);
    }

    // The identity provider's code flow from the single-sign-on entry; every hop in order. After
    // a local login the entry runs the differential update before it sends the browser home.
    std::vector<Reply> signOn() {
        std::vector<Reply> hops;
        std::string next = url("/users/login/oauth?differentialUpdate=true");
        for (int i = 0; i < 8; ++i) {
            hops.push_back(browser.send("GET", next));
            const Reply& hop = hops.back();
            if (hop.status != 302) break;
            const bool inLogin = hop.location.find("/users/login/oauth") != std::string::npos ||
                                 hop.location.find("/login/oauth2/code/") != std::string::npos ||
                                 hop.location.rfind(peers.identityProvider().baseUrl(), 0) == 0;
            if (!inLogin) break;
            next = hop.location;
        }
        return hops;
    }

    // A started server with the local account logged in through single sign-on and its store
    // brought up to date once.
    void prepareUpdatedStore(PushChannel& pushes) {
        registerAccount();
        logIn(pushes);
        const auto hops = signOn();
        ASSERT_FALSE(hops.empty());
        ASSERT_EQ(hops.back().location, url("/#/mervane/ui/certificates"));
        ASSERT_EQ(pushes.await("/topic/certsUpdateStopped").size(), 1u);
        ASSERT_TRUE(firstRow(get("/v3/certificates").parsed(), "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE"));
        pushes.clear();
    }

    mervane::testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
    doubles::TestPeers peers;
    doubles::EcuCertificateEntry ecu, vsm;
    Browser browser;
    std::unique_ptr<MervaneProcess> process;
    std::uint16_t port = 0;
    const std::string password = b64("Journey#Pass1");
};

const std::vector<std::string> kAddresses{"/topic/login",
                                          "/topic/logout",
                                          "/topic/sessionTimerReset",
                                          "/topic/certsUpdateStarted",
                                          "/topic/newCertsUpdateStep",
                                          "/topic/certsUpdateStopped",
                                          "/topic/certsUpdateRetry"};

TEST_F(WorkstationJourney, FromRegistrationThroughUpdateSigningExportDeletionAndRestartToLogout) {
    start();
    ASSERT_NE(port, 0);
    PushChannel pushes(port, kAddresses);

    // The workstation's communication key, which only the offline default user may read.
    const Reply communicationKey = get("/system/publicKey");
    ASSERT_EQ(communicationKey.status, 200) << communicationKey.body;
    const std::string keyText = communicationKey.parsed().is_object()
                                    ? communicationKey.parsed().value("publicKey", "")
                                    : communicationKey.body;
    const Bytes communicationPublicKey = base64::decode(keyText);

    // Registration and local login.
    registerAccount();
    logIn(pushes);
    EXPECT_EQ(get("/users/currentUser").parsed()["authenticationAgainstBackend"], false);

    // The identity provider's code flow; the local login before it makes the entry run the
    // differential update before it sends the browser home.
    const std::vector<Reply> hops = signOn();
    ASSERT_GE(hops.size(), 3u);
    EXPECT_EQ(hops.front().location.rfind(peers.identityProvider().authorizationUri() + "?", 0), 0u);
    EXPECT_EQ(hops.back().status, 302);
    EXPECT_EQ(hops.back().location, url("/#/mervane/ui/certificates"));
    const json details = get("/users/currentUser").parsed();
    EXPECT_EQ(details["userName"], kUser);
    EXPECT_EQ(details["authenticationAgainstBackend"], true);
    EXPECT_EQ(details["checkLocalPassword"], false);

    // The update ran: started, stepped and stopped without a failed retry, fetched the
    // permissions and had a certificate issued for each CSR it sent.
    ASSERT_EQ(pushes.await("/topic/certsUpdateStarted").size(), 1u);
    const auto steps = pushes.await("/topic/newCertsUpdateStep");
    EXPECT_GE(steps.size(), 3u);
    for (const auto& step : steps) {
        EXPECT_EQ(step["type"], "DIFFERENTIAL") << step.dump();
        EXPECT_EQ(step["details"]["error"], false) << step.dump();
    }
    const auto stopped = pushes.await("/topic/certsUpdateStopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["didFailAllRetries"], "false");
    EXPECT_EQ(stopped[0]["userName"], kUser);
    EXPECT_TRUE(pushes.await("/topic/certsUpdateRetry", 0s).empty());
    EXPECT_FALSE(peers.backend().http().requestsTo(doubles::paths::permissions).empty());
    const auto issued = peers.backend().issued();
    ASSERT_FALSE(issued.empty());
    for (const auto& entry : issued) EXPECT_EQ(entry.user, kBackendUser);
    const json metrics = get("/v3/certificates/update/metrics").parsed();
    EXPECT_EQ(metrics["running"], false);
    EXPECT_EQ(metrics["errorMetrics"], false);

    // Listing: the unversioned paths answer what version 3 answers.
    const Reply listed = get("/v3/certificates");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json store = listed.parsed();
    EXPECT_EQ(get("/certificates").parsed(), store);
    EXPECT_EQ(get("/certificates/list").parsed(), get("/v3/certificates/list").parsed());
    const json* diagnostic = firstRow(store, "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE");
    const json* ecuRow = firstRow(store, "ECU_CERTIFICATE");
    ASSERT_TRUE(diagnostic && ecuRow) << store.dump(1);
    ASSERT_TRUE(firstRow(store, "ROOT_CA_CERTIFICATE") && firstRow(store, "BACKEND_CA_CERTIFICATE"));
    EXPECT_TRUE(firstRow(store, "ENHANCED_RIGHTS_CERTIFICATE"));
    EXPECT_EQ(get("/certificates/filter").status, 200);

    // The diagnostic certificate is the one the backend issued for the server's CSR, under the
    // key pair the server made for it.
    const std::string backendKey = q(b64OfHex((*diagnostic)["authorityKeyIdentifier"]));
    const std::string diagnosticSerial = q(b64OfHex((*diagnostic)["serialNo"]));
    const Reply byIdentifiers = get("/v3/certificates/search?AuthorityKeyIdentifier=" + backendKey +
                                    "&SerialNumber=" + diagnosticSerial);
    ASSERT_EQ(byIdentifiers.status, 200) << byIdentifiers.body;
    const Bytes diagnosticDer = base64::decode(byIdentifiers.parsed()["certificateData"].get<std::string>());
    const doubles::IssuedEntry* issuedDiagnostic = nullptr;
    for (const auto& entry : issued)
        if (entry.certificate == diagnosticDer) issuedDiagnostic = &entry;
    ASSERT_NE(issuedDiagnostic, nullptr) << "the stored certificate is one the backend issued";
    const Bytes diagnosticKey = doubles::readSigningRequest(issuedDiagnostic->request).publicKey;
    EXPECT_EQ(hex::bytesToHex(diagnosticKey), (*diagnostic)["subjectPublicKey"].get<std::string>());
    EXPECT_EQ(
        get("/certificates/search?AuthorityKeyIdentifier=" + backendKey + "&SerialNumber=" + diagnosticSerial)
            .parsed(),
        byIdentifiers.parsed());

    const Reply selected =
        get("/v3/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backendKey);
    ASSERT_EQ(selected.status, 200) << selected.body;
    EXPECT_EQ(base64::decode(selected.parsed()["certificateData"].get<std::string>()), diagnosticDer);
    EXPECT_EQ(get("/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backendKey).parsed(),
              selected.parsed());
    const Reply ecuFound =
        get("/certificates/search/ecu?Backend-Subject-Key-Identifier=" + backendKey + "&EcuId=" + kEcuId);
    ASSERT_EQ(ecuFound.status, 200) << ecuFound.body;
    EXPECT_EQ(base64::decode(ecuFound.parsed()["certificateData"].get<std::string>()), ecu.der);
    EXPECT_EQ(ecuFound.parsed()["ecuId"], kEcuId);
    // The enhanced-rights certificate the backend issued for the diagnostic certificate, found by
    // its holder and by one of its services.
    Bytes enhancedDer;
    for (const auto& entry : issued)
        if (entry.attribute && entry.resource == doubles::paths::enhancedRights)
            enhancedDer = entry.certificate;
    ASSERT_FALSE(enhancedDer.empty());
    const std::string enhancedSearch =
        "/certificates/search/enhRights?BackendCert-Subject-KeyIdentifier=" + backendKey +
        "&DiagCertSerialNumber=" + diagnosticSerial;
    const Reply enhanced = get("/v3" + enhancedSearch + "&Services=31");
    ASSERT_EQ(enhanced.status, 200) << enhanced.body;
    ASSERT_EQ(enhanced.parsed().size(), 1u) << enhanced.body;
    EXPECT_EQ(base64::decode(enhanced.parsed()[0]["certificateData"].get<std::string>()), enhancedDer);
    EXPECT_TRUE(enhanced.parsed()[0].contains("backendZkNo")) << enhanced.body;
    EXPECT_EQ(get(enhancedSearch + "&Services=31").parsed(), enhanced.parsed());
    EXPECT_EQ(get("/v3" + enhancedSearch + "&Services=7f").status, 404);
    // Versions 1 and 2 list the same store and find the same certificates, in the plain result
    // forms without the ZK numbers; only version 2 answers the role search.
    EXPECT_TRUE(selected.parsed().contains("backendZkNo")) << selected.body;
    EXPECT_TRUE(byIdentifiers.parsed().contains("zkNo")) << byIdentifiers.body;
    for (const std::string version : {"/v1", "/v2"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(rowsOf(get(version + "/certificates").parsed()), rowsOf(store));
        EXPECT_EQ(rowsOf(get(version + "/certificates/list").parsed()),
                  rowsOf(get("/v3/certificates/list").parsed()));
        const json plain = get(version + "/certificates/search?AuthorityKeyIdentifier=" + backendKey +
                               "&SerialNumber=" + diagnosticSerial)
                               .parsed();
        EXPECT_EQ(plain["certificateData"], byIdentifiers.parsed()["certificateData"]);
        EXPECT_FALSE(plain.contains("zkNo")) << plain.dump();
        const json plainDiagnostic =
            get(version + "/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backendKey)
                .parsed();
        EXPECT_EQ(plainDiagnostic["certificateData"], selected.parsed()["certificateData"]);
        EXPECT_EQ(plainDiagnostic["serialNumber"], selected.parsed()["serialNumber"]);
        EXPECT_FALSE(plainDiagnostic.contains("backendZkNo")) << plainDiagnostic.dump();
        const json plainEnhanced = get(version + enhancedSearch).parsed();
        ASSERT_EQ(plainEnhanced.size(), 1u) << plainEnhanced.dump();
        EXPECT_EQ(plainEnhanced[0]["certificateData"], enhanced.parsed()[0]["certificateData"]);
        EXPECT_FALSE(plainEnhanced[0].contains("backendZkNo")) << plainEnhanced.dump();
    }
    const std::string roleSearch =
        "/certificates/search/diag/role?BackendCert-Subject-KeyIdentifier=" + backendKey +
        "&SerialNumber=" + diagnosticSerial;
    const Reply role = get("/v2" + roleSearch);
    ASSERT_EQ(role.status, 200) << role.body;
    EXPECT_EQ(role.parsed()["userRoleNumber"], "5");
    EXPECT_EQ(role.parsed(), get("/v3" + roleSearch).parsed());
    EXPECT_EQ(get("/v1" + roleSearch).status, 404);

    // Version 4: the SecOC-IS manifest the content server publishes, looked up and then served
    // with its rows from the store.
    const auto manifest =
        peers.contentServer().publishSignedManifest(peers.pki(), peers.pki().backend(), kEcuInstance);
    const json manifestRequest{{"manifest", base64::encode(manifest.manifest)}};
    const json manifestExpected{
        {"hash", manifest.hash}, {"signature", manifest.signature}, {"certificate", manifest.certificate}};
    for (int lookup = 0; lookup < 2; ++lookup) {
        const Reply found = post("/v4/certificates/search/secOCISCert/manifest", manifestRequest.dump());
        ASSERT_EQ(found.status, 200) << found.body;
        EXPECT_EQ(found.parsed(), manifestExpected) << lookup;
    }
    EXPECT_EQ(peers.contentServer().http().requests().size(), 2u)
        << "the second lookup answers from the store";
    const json withManifest = get("/v3/certificates").parsed();
    const json* manifestRow = firstRow(withManifest, "SEC_OC_MANIFEST_CERTIFICATE");
    ASSERT_TRUE(manifestRow);
    EXPECT_EQ(get("/v4/certificates/manifestData/" + (*manifestRow)["id"].get<std::string>()).parsed(),
              json::array({{{"manifestSignature", manifest.signature}, {"ecuInstance", kEcuInstance}}}));

    // Version 4: the SecOC-IS certificate of the KAVRO generation for the ECU and the VSM, held
    // by the diagnostic certificate: from the backend, then from the store.
    const json secOcRequest{{"generation", "KAVRO"},
                            {"VSM",
                             {{"ecuCertificate", base64::encode(ecu.der)},
                              {"diagCertSerialNumber", b64OfHex((*diagnostic)["serialNo"])},
                              {"targetVIN", kVin},
                              {"vsmCertificate", base64::encode(vsm.der)}}}};
    const Reply secOc = post("/v4/certificates/search/secOCISCert", secOcRequest.dump());
    ASSERT_EQ(secOc.status, 200) << secOc.body;
    const Bytes secOcForVsm = base64::decode(secOc.parsed()["secOcCertForVSM"].get<std::string>());
    EXPECT_FALSE(secOc.parsed().contains("secOcCertForTargetECU")) << secOc.body;
    bool issuedForVsm = false;
    for (const auto& entry : peers.backend().issued())
        issuedForVsm =
            issuedForVsm || (entry.certificate == secOcForVsm &&
                             entry.resource == std::string(doubles::paths::secocisCertificatesV4) + "/KAVRO");
    EXPECT_TRUE(issuedForVsm);
    EXPECT_EQ(post("/v4/certificates/search/secOCISCert", secOcRequest.dump()).parsed(), secOc.parsed());
    EXPECT_EQ(peers.backend()
                  .http()
                  .requestsTo(std::string(doubles::paths::secocisCertificatesV4) + "/KAVRO")
                  .size(),
              1u)
        << "the second answer comes from the store";

    // Version 4: the simulated VSM's ETM ECU certificate from the ETM backend, whose key signs a
    // challenge with pure Ed25519.
    const Reply simulation = post("/v4/etm/ecu/vsm/simu?aki=" + peers.pki().etm().ski(), "");
    ASSERT_EQ(simulation.status, 200) << simulation.body;
    const std::string simulationId = simulation.parsed()["id"];
    const Bytes simulationDer = base64::decode(simulation.parsed()["certificate"].get<std::string>());
    const doubles::IssuedEntry* issuedSimulation = nullptr;
    const auto issuedByNow = peers.backend().issued();
    for (const auto& entry : issuedByNow)
        if (entry.certificate == simulationDer) issuedSimulation = &entry;
    ASSERT_NE(issuedSimulation, nullptr) << "the ETM backend issued it";
    EXPECT_EQ(issuedSimulation->resource, doubles::paths::etmEcuCertificate);
    const Bytes simulationKey = doubles::readSigningRequest(issuedSimulation->request).publicKey;
    const Bytes vsmChallenge{0x31, 0x01, 0xF0, 0x0D, 0x00, 0x7E};
    const Reply vsmSigned =
        post("/v4/etm/sign/" + simulationId, json{{"challenge", base64::encode(vsmChallenge)}}.dump());
    ASSERT_EQ(vsmSigned.status, 200) << vsmSigned.body;
    EXPECT_EQ(base64::decode(vsmSigned.parsed()["ecuCertificate"].get<std::string>()), simulationDer);
    const Bytes vsmSignature = base64::decode(vsmSigned.parsed()["signature"].get<std::string>());
    EXPECT_TRUE(verifiesEd25519(simulationKey, vsmChallenge, vsmSignature));
    EXPECT_FALSE(verifiesEd25519ph(simulationKey, vsmChallenge, vsmSignature)) << "pure, not prehashed";

    // A payload signed with the communication key (SHA256withECDSA).
    const std::string payload = "journey payload \xC3\xA4";
    const Reply signedPayload = post("/v3/signpayload", payload, "text/plain");
    ASSERT_EQ(signedPayload.status, 200) << signedPayload.body;
    EXPECT_TRUE(verifiesEcdsaSha256(communicationPublicKey, payload, base64::decode(signedPayload.body)));
    EXPECT_FALSE(
        verifiesEcdsaSha256(communicationPublicKey, payload + "x", base64::decode(signedPayload.body)));
    const Reply browserSigned = post("/signpayload", payload, "text/plain");
    ASSERT_EQ(browserSigned.status, 200) << browserSigned.body;
    EXPECT_TRUE(verifiesEcdsaSha256(communicationPublicKey, payload, base64::decode(browserSigned.body)));

    // An ECU challenge signed with the diagnostic certificate's private key (Ed25519ph).
    const Bytes challenge{0x27, 0x01, 0x9A, 0x3C, 0x00, 0xFF, 0x42, 0x17};
    const json ownership{{"ecuChallenge", base64::encode(challenge)},
                         {"backendCertSubjKeyId", b64OfHex((*diagnostic)["authorityKeyIdentifier"])},
                         {"serialNumber", b64OfHex((*diagnostic)["serialNo"])}};
    for (const char* path :
         {"/v3/certificates/search/diag/checkOwnership", "/certificates/search/diag/checkOwnership",
          "/v1/certificates/search/diag/checkOwnership", "/v2/certificates/search/diag/checkOwnership"}) {
        const Reply proof = post(path, ownership.dump());
        ASSERT_EQ(proof.status, 200) << path << " " << proof.body;
        const Bytes signature = base64::decode(proof.parsed()["ecuProofOfOwnership"].get<std::string>());
        EXPECT_TRUE(verifiesEd25519ph(diagnosticKey, challenge, signature)) << path;
        Bytes other = challenge;
        other[0] ^= 1;
        EXPECT_FALSE(verifiesEd25519ph(diagnosticKey, other, signature)) << path;
    }

    // The ECU certificate in every export form.
    const std::string ecuId = (*ecuRow)["id"];
    const Reply exported = get("/certificates/export/" + ecuId);
    ASSERT_EQ(exported.status, 200) << exported.body;
    const json forms = exported.parsed();
    EXPECT_EQ(forms["der"], base64::encode(ecu.der));
    const Bytes pem = base64::decode(forms["pem"].get<std::string>());
    const std::string pemText(pem.begin(), pem.end());
    EXPECT_THAT(pemText, StartsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_THAT(pemText, HasSubstr("-----END CERTIFICATE-----"));
    EXPECT_EQ(doubles::decodeDerText(pemText), ecu.der);
    EXPECT_EQ(forms["canoe"], canoeForm(ecu.der));
    EXPECT_EQ(forms["cArray"], cArrayForm(ecu.der));
    EXPECT_EQ(forms["configurator5"], configurator5Form(ecu.der));

    // Deleted, it is gone from every listing and lookup.
    const json beforeDeletion = get("/v3/certificates").parsed();
    const Reply deleted = browser.send("DELETE", url("/v3/certificates/" + ecuId));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    ASSERT_EQ(deleted.parsed().size(), 1u);
    EXPECT_EQ(deleted.parsed()[0]["certificateId"], ecuId);
    EXPECT_EQ(deleted.parsed()[0]["success"], true) << deleted.body;
    const json afterDeletion = get("/v3/certificates").parsed();
    EXPECT_EQ(afterDeletion.size(), beforeDeletion.size() - 1);
    EXPECT_EQ(firstRow(afterDeletion, "ECU_CERTIFICATE"), nullptr);
    EXPECT_EQ(get("/certificates/export/" + ecuId).status, 404);
    EXPECT_EQ(
        get("/certificates/search/ecu?Backend-Subject-Key-Identifier=" + backendKey + "&EcuId=" + kEcuId)
            .status,
        404);

    // A restart on the same data directory: the default user is current again, and the local
    // login opens the store as it was left.
    pushes.clear();
    ASSERT_EQ(Installation::shutdown(*process, port), 0) << process->output();
    start();
    ASSERT_NE(port, 0);
    PushChannel again(port, kAddresses);
    EXPECT_EQ(get("/users/currentUser").parsed()["defaultUser"], true);
    logIn(again);
    const json restarted = get("/v3/certificates").parsed();
    EXPECT_EQ(rowsOf(restarted), rowsOf(afterDeletion));
    EXPECT_EQ(get("/certificates/export/" + ecuId).status, 404);

    // Logout: the default user is current, and the browser hears whose session ended.
    const Reply loggedOut = post("/users/logout", "");
    ASSERT_EQ(loggedOut.status, 200) << loggedOut.body;
    EXPECT_EQ(loggedOut.parsed()["message"], "User logged out successfully.");
    const auto logouts = again.await("/topic/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["userName"], kUser);
    EXPECT_EQ(get("/users/currentUser").parsed()["defaultUser"], true);
    EXPECT_EQ(post("/users/logout", "").parsed()["message"], "No user logged in.");
    EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
}

// The certificates of a listing, without the signing requests, keyed as rowsOf() keys them.
std::set<RowKey> certificatesOf(const json& listing) {
    json issued = json::array();
    for (const auto& row : listing)
        if (row["state"] == "ISSUED") issued.push_back(row);
    return rowsOf(issued);
}

std::vector<json> signingRequestsOf(const json& listing, const std::string& userRole) {
    std::vector<json> found;
    for (const auto& row : listing)
        if (row["state"] == "SIGNING_REQUEST" && row["userRole"] == userRole) found.push_back(row);
    return found;
}

// A backend that fails the certificate request of an update: the update ends with the failure
// pushed, every certificate stays as it was, the new permission's request waits, and the next
// update, with the backend healthy again, brings its certificate.
TEST_F(WorkstationJourney, ABackendThatFailsDuringAnUpdateLeavesTheStoreAsItWasAndTheRequestForLater) {
    // A short read time-out and one retry a second later, so that an update gives up soon.
    start({"-DPKI_HTTP_READ_TIMEOUT=1000", "-Dpki.update.max.retries=1", "-Dpki.update.time.interval=1000"});
    ASSERT_NE(port, 0);
    PushChannel pushes(port, kAddresses);
    prepareUpdatedStore(pushes);
    const struct {
        const char* why;
        const char* userRole;  // of the new permission, as sent and as listed
        const char* listedRole;
        doubles::Scripted failure;
        int times;  // requests the failure answers: the request and its retries
        const char* error;
        bool failedAllRetries;
        const char* waitingStatus;
    } cases[] = {
        {"it stops answering (a time-out, and the same for the retry)", "0x03", "Production",
         doubles::script::drop(5s), 2, "Read timed out", true, "TIMEOUT"},
        {"it answers a certificate that cannot be read", "0x06", "After-Sales BASIC",
         doubles::script::answer(doubles::HttpResponse::json(200, R"([{"certificate":"MIIBAAAA"}])")), 1,
         "Certificate bytes cannot be read", false, "CREATED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const json before = get("/v3/certificates").parsed();
        peers.backend().addPermission(
            kBackendUser,
            doubles::seed::permission(doubles::role::DIAGNOSTIC, peers.pki().backend(), c.userRole));
        const std::size_t issuedBefore = peers.backend().issued().size();
        const std::size_t sentBefore = peers.backend().http().requestsTo(doubles::paths::certificates).size();
        peers.backend().http().script({"POST", std::string(doubles::paths::certificates)}, c.failure,
                                      c.times);

        // The update ran and ended; how it ended is the browser's to hear.
        const Reply answer = update("differential");
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.parsed()["message"], "differential update started");
        const auto stopped = pushes.await("/topic/certsUpdateStopped");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0]["didFailAllRetries"], c.failedAllRetries ? "true" : "false");
        EXPECT_EQ(stopped[0]["details"]["error"], true);
        EXPECT_THAT(stopped[0]["details"]["message"].get<std::string>(), HasSubstr(c.error));
        const auto retries = pushes.await("/topic/certsUpdateRetry", 0s);
        ASSERT_EQ(retries.size(), static_cast<std::size_t>(c.times - 1));
        for (const auto& retry : retries) {
            EXPECT_EQ(retry["maxRetries"], "1");
            EXPECT_EQ(retry["endpoint"],
                      peers.backend().baseUrl() + std::string(doubles::paths::certificates));
        }
        EXPECT_EQ(get("/v3/certificates/update/metrics").parsed()["didFailAllRetries"], c.failedAllRetries);
        EXPECT_EQ(peers.backend().http().requestsTo(doubles::paths::certificates).size(),
                  sentBefore + static_cast<std::size_t>(c.times));

        // Every certificate as before and nothing half imported; the new permission's request
        // stays for the next update.
        const json after = get("/v3/certificates").parsed();
        EXPECT_EQ(certificatesOf(after), certificatesOf(before));
        if (c.failedAllRetries) {
            EXPECT_EQ(peers.backend().issued().size(), issuedBefore);
        }
        const auto waiting = signingRequestsOf(after, c.listedRole);
        ASSERT_FALSE(waiting.empty()) << after.dump(1);
        for (const auto& request : waiting) EXPECT_EQ(request["status"], c.waitingStatus) << request.dump();

        // With the backend answering again, the next update brings the certificate.
        ASSERT_EQ(peers.backend().http().pendingScripts(), 0u);
        ASSERT_EQ(update("differential").status, 200);
        ASSERT_EQ(pushes.await("/topic/certsUpdateStopped").size(), 1u);
        pushes.clear();
        const json recovered = get("/v3/certificates").parsed();
        std::size_t brought = 0;
        for (const auto& row : recovered)
            if (row["state"] == "ISSUED" && row["userRole"] == c.listedRole) ++brought;
        EXPECT_EQ(brought, 1u) << recovered.dump(1);
        EXPECT_EQ(certificatesOf(recovered).size(), certificatesOf(before).size() + 1);
    }
    EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
}

TEST_F(WorkstationJourney, ARefusedTokenRefreshDuringAnUpdateTakesTheUserOfflineAndChangesNothing) {
    start();
    ASSERT_NE(port, 0);
    PushChannel pushes(port, kAddresses);
    prepareUpdatedStore(pushes);
    const json before = get("/v3/certificates").parsed();
    const std::size_t issuedBefore = peers.backend().issued().size();
    const int refreshesBefore = peers.identityProvider().refreshCount();
    const std::size_t revokedBefore = peers.identityProvider().revokedTokens().size();

    // The access token has expired and the provider refuses to refresh it.
    peers.identityProvider().expireAccessTokens();
    peers.identityProvider().refuseRefreshes(true);
    const Reply answer = update("differential");
    EXPECT_EQ(answer.status, 401) << answer.body;
    EXPECT_EQ(answer.parsed(), (json{{"message", "differential update not started: UNAUTHORIZED"}}));
    EXPECT_EQ(peers.identityProvider().refreshCount(), refreshesBefore + 1) << "one refresh, never a second";
    ASSERT_EQ(pushes.await("/topic/certsUpdateStopped").size(), 1u);

    // The user works on offline with the store as it was.
    EXPECT_EQ(get("/v3/certificates").parsed(), before);
    EXPECT_EQ(peers.backend().issued().size(), issuedBefore);
    const json details = get("/users/currentUser").parsed();
    EXPECT_EQ(details["userName"], kUser);
    EXPECT_EQ(details["defaultUser"], false);
    EXPECT_EQ(details["authenticationAgainstBackend"], false);
    EXPECT_GT(peers.identityProvider().revokedTokens().size(), revokedBefore)
        << "the dropped token is revoked";
    EXPECT_TRUE(pushes.await("/topic/logout", 0s).empty());

    // Without a token, the browser's next update is refused before any backend request.
    const std::size_t requests = peers.backend().http().requests().size();
    const Reply again = update("differential");
    EXPECT_EQ(again.status, 400) << again.body;
    EXPECT_EQ(
        again.parsed()["message"],
        "No authorization token found! Please authorize Mervane using login functionality in Mervane UI.");
    EXPECT_EQ(peers.backend().http().requests().size(), requests);
    EXPECT_EQ(get("/v3/certificates").parsed(), before);
    EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
}

}  // namespace
}  // namespace mervane::system

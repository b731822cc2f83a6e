// The HTTP surface of the whole composition as a hostile or careless client meets it: request
// bodies through the one body reader (type, syntax, nesting, fit, size), a value too long for
// its column, the origin check of a GET that replaces the coupling key pair, the user in every
// request's logging context and audit records, and the log export with the installation
// details filtered like their listing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "configuration/system_properties.hpp"
#include "testing/raw_clients.hpp"
#include "testing/zip_entries.hpp"
#include "users/session.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* JSON = "Content-Type: application/json";

// Values of secret settings given on the command line; none may leave the server.
const std::vector<std::pair<std::string, std::string>> SECRET_SETTINGS{
    {"security.oauth2.client.registration.mervane.client-id", "client-id-value-23"},
    {"TEST_OIDC_CLIENT_ID", "oidc-client-value-23"},
    {"my.Client_Id", "mixed-case-client-value-23"},
    {"CSR_ENROLLMENT_ID", "enrolment-value-23"},
    {"csr.subject", "subject-value-23"},
    {"datasource.username", "database-user-value-23"},
    {"JWT_KEY", "jwt-value-23"},
};

class HttpSurface : public wired::WiredComposition {
protected:
    void setProperties() override {
        launched = true;
        for (const auto& [key, value] : SECRET_SETTINGS) SystemProperties::set(key, value);
        SystemProperties::set("http.surface.visible", "shown-value-23");
    }

    testing::HttpsReply send(const std::string& method, const std::string& path,
                             const std::vector<std::string>& headers,
                             const std::optional<std::string>& body) {
        return testing::httpsCall(application->port(), method, path, headers, body);
    }

    std::string origin() const { return "https://localhost:" + std::to_string(application->port()); }

    // The records of the audit store that hold the text, waiting for the store's writer.
    std::vector<json> auditRecordsWith(const std::string& text) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::vector<json> found;
            const auto all = call("GET", "/logs");
            EXPECT_EQ(all.status, 200) << all.body;
            for (const auto& record : json::parse(all.body)) {
                if (record["message"].get<std::string>().find(text) != std::string::npos)
                    found.push_back(record);
            }
            if (!found.empty()) return found;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
};

// The resident memory of this process, which holds the server.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A nesting of `levels` arrays.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Every endpoint reads its body through the one reader, so each kind of bad body gets the same
// answer everywhere; none changes anything.
TEST_F(HttpSurface, EveryKindOfBadBodyGetsItsAnswerOnEveryEndpoint) {
    const json proxyBefore = json::parse(call("GET", "/configurations/proxy").body);
    const std::string typeBefore = call("GET", "/configurations/proxyType").body;
    const std::string orderBefore = call("GET", "/configurations/certificatesColumnOrder").body;

    struct Case {
        const char* method;
        const char* path;
        std::string contentType;  // the whole header line; empty: none
        std::string body;
        int status;
        std::string error;    // BadRequestResult "error", or "" for another body
        std::string message;  // its "message", or the whole expected body
        const char* why;
    };
    const std::string notAccepted = "Could not find message body reader for request type";
    const std::string notJson = "Unable to parse input JSON.";
    const std::string noFit = "Error mapping Json";
    const std::vector<Case> cases{
        {"POST", "/logs/archive", "Content-Type: text/plain", R"({"path":"C:\\logs\\"})", 406,
         "NOT_ACCEPTABLE", notAccepted, "a text body to a JSON endpoint has no reader"},
        {"POST", "/logs/archive", JSON, R"({"path":{}})", 404, "NOT_FOUND", noFit,
         "an object where the path's text belongs does not fit"},
        {"POST", "/logs/archive", JSON, "", 400, "BAD_REQUEST", notJson, "no body at all"},
        {"POST", "/logs/archive", JSON, R"({"path":"C:/logs/"})", 400, "Bad Request", "Path must be absolute",
         "a path that fits but breaks the rule keeps its own answer"},
        {"POST", "/configurations/certificatesColumnOrder", "Content-Type: text/plain", R"({"message":"a"})",
         406, "NOT_ACCEPTABLE", notAccepted, "text/plain, as a cross-site form may send it"},
        {"POST", "/configurations/certificatesColumnOrder", "Content-Type: application/x-www-form-urlencoded",
         "message=a", 406, "NOT_ACCEPTABLE", notAccepted, "what curl -d sends by default"},
        {"POST", "/configurations/certificatesColumnOrder", JSON, R"({"message":)", 400, "BAD_REQUEST",
         notJson, "JSON cut short"},
        {"POST", "/configurations/certificatesColumnOrder", JSON, R"("just a text")", 404, "NOT_FOUND", noFit,
         "a JSON text where an object belongs"},
        {"POST", "/configurations/certificatesColumnOrder", JSON, R"({"message":1})", 404, "NOT_FOUND", noFit,
         "a number where a text belongs"},
        {"POST", "/configurations/certificatesColumnOrder", JSON,
         "{\"message\":\"a\",\"x\":" + nested(64) + "}", 400, "BAD_REQUEST", notJson,
         "65 levels of nesting are one too many"},
        {"PUT", "/configurations/any", "Content-Type: text/plain", R"({"id":"1","configValue":"x"})", 406,
         "NOT_ACCEPTABLE", notAccepted, "the settings rows take JSON only"},
        {"POST", "/configurations/proxyWithType", JSON,
         R"({"proxyInput":"proxy.corp:8080","proxyType":{"proxyType":"MANUAL"}})", 404, "NOT_FOUND", noFit,
         "a bare text where the proxy object belongs"},
        {"POST", "/configurations/proxyWithType", JSON, R"("MANUAL")", 404, "NOT_FOUND", noFit,
         "a JSON text as the whole body"},
        {"POST", "/configurations/proxyWithType", JSON, "MANUAL", 400, "BAD_REQUEST", notJson,
         "a bare word that is no JSON"},
        {"POST", "/configurations/proxyWithType", JSON, R"({"proxyType":{"proxyType":"MANUAL"}})", 400, "",
         json{{"errorMessage", "Wrong input. All parameters are mandatory."}}.dump(),
         "half of the pair would store the type alone"},
        {"POST", "/configurations/proxy", JSON, R"({"hostname":["proxy.corp"],"port":"8080"})", 404,
         "NOT_FOUND", noFit, "a list where the host name belongs"},
        {"POST", "/users/login", "Content-Type: text/plain", R"({"userName":"A","userPassword":"QQ=="})", 406,
         "NOT_ACCEPTABLE", notAccepted, "the users endpoints read JSON only too"},
        {"POST", "/users/login", JSON, R"({"userName": )", 400, "BAD_REQUEST", notJson, "a login cut short"},
        {"POST", "/users/login", JSON, "[1, 2]", 404, "NOT_FOUND", noFit, "a list where the login belongs"},
        {"POST", "/v3/users/login", JSON, R"({"userName":{"first":"A"},"userPassword":"QQ=="})", 404,
         "NOT_FOUND", noFit, "an object where the user name belongs"},
        {"POST", "/users/register", JSON, R"({"userName":"IDA","organisation":"X","userPassword":7})", 404,
         "NOT_FOUND", noFit, "a number where the password's Base64 belongs registers nobody"},
        {"POST", "/users/register/oauth", "Content-Type: application/x-www-form-urlencoded", "userName=A",
         406, "NOT_ACCEPTABLE", notAccepted, "a form is no login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body + ": " + c.why);
        std::vector<std::string> headers;
        if (!c.contentType.empty()) headers.push_back(c.contentType);
        const auto reply = send(c.method, c.path, headers, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.error.empty()) {
            EXPECT_EQ(reply.body, c.message);
            continue;
        }
        const json body = json::parse(reply.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << reply.body;
        EXPECT_EQ(body.value("status", 0), c.status);
        EXPECT_EQ(body.value("error", ""), c.error);
        EXPECT_EQ(body.value("message", ""), c.message);
        EXPECT_EQ(body.value("path", ""), c.path);
    }
    EXPECT_EQ(json::parse(call("GET", "/configurations/proxy").body), proxyBefore);
    EXPECT_EQ(call("GET", "/configurations/proxyType").body, typeBefore);
    EXPECT_EQ(call("GET", "/configurations/certificatesColumnOrder").body, orderBefore);

    // The same endpoints take a well-formed body, with a charset and at the full nesting depth.
    const auto accepted = send("POST", "/configurations/certificatesColumnOrder",
                               {"Content-Type: application/json; charset=UTF-8"},
                               "{\"message\":\"name,type\",\"x\":" + nested(63) + "}");
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(json::parse(call("GET", "/configurations/certificatesColumnOrder").body)["message"],
              "name,type");
}

TEST_F(HttpSurface, AValueTooLongForItsColumnIsTheClientsFaultInItsLanguage) {
    const std::string before = call("GET", "/configurations/certificatesColumnOrder").body;
    const std::string tooLong = json{{"message", std::string(601, 'c')}}.dump();
    for (const auto& [language, text] :
         {std::pair{"en", "Validation failed: configValue (max. 600)."},
          std::pair{"de", "Validierung fehlgeschlagen: configValue (max. 600)."}}) {
        const auto reply = send("POST", "/configurations/certificatesColumnOrder",
                                {JSON, std::string("Locale: ") + language}, tooLong);
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.body, (json{{"errorMessage", text}}.dump()));
    }
    EXPECT_EQ(call("GET", "/configurations/certificatesColumnOrder").body, before);
}

// Bodies above the route's limit are refused from the head, before the server reads them; a
// hostile nesting within it is refused before anything is built from it. None of it leaves the
// server's memory higher.
TEST_F(HttpSurface, LargeBodiesAreRefusedBeforeTheyAreRead) {
    const std::string path = "/configurations/certificatesColumnOrder";
    // The start's backup writes its copy beside the server: the memory it takes is not the
    // bodies'.
    ASSERT_FALSE(auditRecordsWith("Backup ended").empty());
    const std::size_t before = residentBytes();
    {
        testing::TlsConnection connection(application->port());
        ASSERT_TRUE(connection.send("POST " + path +
                                    " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 31457280\r\n\r\n"));
        const auto reply = connection.readResponse();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
    }
    {
        // A chunked body has no length up front: it is cut where it passes the limit (the client
        // stops there, so that the answer is not lost to a reset of the closed connection).
        testing::TlsConnection connection(application->port());
        ASSERT_TRUE(connection.send("POST " + path +
                                    " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n"));
        std::string piece;
        while (piece.size() < 64 * 1024) piece += "{\"a\":";
        std::ostringstream chunk;
        chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
        std::size_t sent = 0;
        while (sent <= 1024 * 1024 && connection.send(chunk.str())) sent += piece.size();
        const auto reply = connection.readResponse();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
    }
    // Within the limit, a body of nothing but nesting is refused by the reader at once.
    for (const std::string& hostile : {std::string(1000 * 1000, '['), [] {
                                           std::string objects;
                                           while (objects.size() < 1000 * 1000) objects += "{\"a\":";
                                           return objects;
                                       }()}) {
        const auto reply = send("POST", path, {JSON}, hostile);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(json::parse(reply.body)["message"], "Unable to parse input JSON.");
    }
    const std::size_t after = residentBytes();
    EXPECT_LT(after, before + 50 * 1024 * 1024) << "before " << before << ", after " << after;
}

// GET /system/generateKeyPair replaces the key pair: another site may not make a browser call
// it (an image tag sends a Referer), while tools that send neither header keep using it.
TEST_F(HttpSurface, TheKeyPairGetIsRefusedFromOtherSites) {
    ASSERT_EQ(call("GET", "/system/generateKeyPair").status, 200);
    const std::string key = call("GET", "/system/publicKey").body;
    for (const std::string& header :
         {std::string("Origin: https://evil.example"), std::string("Referer: https://evil.example/page.html"),
          std::string("Referer: https://localhost:1/"), std::string("Origin: null")}) {
        for (const std::string prefix : {"", "/v1", "/v3"}) {
            const auto reply = send("GET", prefix + "/system/generateKeyPair", {header}, std::nullopt);
            EXPECT_EQ(reply.status, 403) << header << " " << prefix;
        }
    }
    EXPECT_EQ(call("GET", "/system/publicKey").body, key);
    // Reading the key is no change: a foreign Referer does not matter there.
    EXPECT_EQ(send("GET", "/system/publicKey", {"Referer: https://evil.example/"}, std::nullopt).status, 200);
    // A state-changing method with a foreign Referer and no Origin is refused the same way.
    EXPECT_EQ(
        send("POST", "/configurations/detailsPanelState/open", {"Referer: https://evil.example/"}, "").status,
        403);

    const auto ownPage = send("GET", "/system/generateKeyPair",
                              {"Referer: " + origin() + "/#/mervane/ui/environment"}, std::nullopt);
    EXPECT_EQ(ownPage.status, 200);
    EXPECT_EQ(send("GET", "/system/generateKeyPair", {"Origin: " + origin()}, std::nullopt).status, 200);
    EXPECT_NE(call("GET", "/system/publicKey").body, key);
}

TEST_F(HttpSurface, EveryRequestLogsAndAuditsWithItsUser) {
    const std::string correlation = "surface-23-correlation";
    const auto reply = send("GET", "/system/version", {"X-Correlation-ID: " + correlation}, std::nullopt);
    ASSERT_EQ(reply.status, 200);

    const auto records = auditRecordsWith(correlation);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        EXPECT_EQ(record["message"].get<std::string>().rfind("Default User MERVANE", 0), 0u) << record;
    }
    // The record's own user is the session's user.
    const auto download = call("GET", "/logs/getLogFile");
    const auto at = download.body.find(correlation);
    ASSERT_NE(at, std::string::npos);
    const auto recordStart = download.body.rfind("<logs>", at);
    const auto userName = components->users().session.getDefaultUserName();
    ASSERT_TRUE(userName);
    EXPECT_THAT(download.body.substr(recordStart, at - recordStart),
                HasSubstr("<createUser>" + *userName + "</createUser>"));
}

TEST_F(HttpSurface, TheLogExportListsItsEntriesInOrderWithTheFilteredInstallationDetails) {
    // The file log of the entry point is not set up here: the files stand in for it.
    const auto logDirectory = directory.path() / "logs";
    std::filesystem::create_directories(logDirectory);
    std::ofstream(logDirectory / "mervane.log") << "the current log\n";
    for (const char* name : {"mervane.log-2026-03-01.zip", "mervane.log-2026-03-02.1.zip"}) {
        std::ofstream(logDirectory / name) << "rotated " << name;
    }
    const auto reply = call("GET", "/logs/archive");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto entries = testing::readZipEntries(reply.body);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "mervane-database-logs.xml");
    EXPECT_EQ(names[1], "mervane.log");
    EXPECT_EQ(entries[1].content, "the current log\n");
    EXPECT_EQ((std::set<std::string>{names[2], names[3]}),
              (std::set<std::string>{"mervane.log-2026-03-01.zip", "mervane.log-2026-03-02.1.zip"}));
    EXPECT_EQ(names[4], "mervane-environment-properties.json");
    // Last, the current user's certificate list (the default user's store is empty).
    EXPECT_THAT(names[5], ::testing::MatchesRegex(
                              "certificates_[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\.csv"));
    EXPECT_THAT(entries[5].content, ::testing::StartsWith("\"sep=\t\"\nAuthority Key Identifier\t"));
    EXPECT_EQ(std::count(entries[5].content.begin(), entries[5].content.end(), '\n'), 2);

    const std::string& environment = entries[4].content;
    const json details = json::parse(environment);
    ASSERT_TRUE(details.is_object());
    EXPECT_EQ(details.value("http.surface.visible", ""), "shown-value-23");
    EXPECT_THAT(environment, Not(HasSubstr("\n")));

    // The same filter as the listing: the same keys, and no secret value in either.
    const std::string listing = call("GET", "/system/installationDetails").body;
    std::set<std::string> listed;
    for (const auto& detail : json::parse(listing)) listed.insert(detail["property"].get<std::string>());
    std::set<std::string> exported;
    for (const auto& [key, value] : details.items()) exported.insert(key);
    EXPECT_EQ(exported, listed);
    for (const auto& [key, value] : SECRET_SETTINGS) {
        EXPECT_FALSE(details.contains(key)) << key;
        EXPECT_THAT(environment, Not(HasSubstr(value)));
        EXPECT_THAT(listing, Not(HasSubstr(value)));
    }
}

}  // namespace
}  // namespace mervane::system

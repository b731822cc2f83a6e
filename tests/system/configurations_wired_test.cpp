// The /configurations resource over the wired HTTPS server: every endpoint in English and
// German, settings kept across a restart on the same data directory, and the proxy chosen over
// REST reaching a local test proxy.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/control/base64.hpp"
#include "configuration/configurations_service.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/proxy_selector.hpp"
#include "configuration/settings_components.hpp"
#include "configuration/system_properties.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/recording_proxy.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;
using nlohmann::json;

using wired::Answer;

// Adds to the wired composition what these tests need: an environment without proxy variables, a
// restart on the same data, and a lookup of row ids by setting name.
class WiredConfigurations : public wired::WiredComposition {
protected:
    // The variables go before the composition starts, because HTTP clients commonly read them and
    // the machine's own proxy could then take the place of the one under test. unsetenv acts on
    // the whole process, and nothing here puts them back.
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        WiredComposition::SetUp();
    }

    // The selector through which this composition's outgoing connections find their proxy.
    configuration::ProxySelector& proxySelector() { return components->settings().proxyManager.selector(); }

    // A new start on the same data directory and settings. The audit-log store starts afresh:
    // within one test process the first run's store keeps only its opening record, and the next
    // start takes such a store for a recreated one and ends before the settings are read.
    void restart() {
        // The order matters: the application is stopped before its log database is deleted, and
        // started when the file is gone.
        stop();
        const std::string name =
            configuration::MervaneConfigurator::fromProcess()->readProperty("datasource.name");
        // Just the log database is removed. With a datasource.name of "abc" that is
        // data/abcLogs.db; the other files in the directory stay, and with them the settings that
        // have to survive.
        std::filesystem::remove(directory.path() / "data" / (name + "Logs.db"));
        start();
    }

    // Fetches the list over REST and returns the id of the first row with the given key. Ids are
    // looked up at run time because each row has its own. A missing row is recorded as a failure
    // and gives an empty id, since an ASSERT cannot be used in a function that returns a value.
    std::string idOf(const std::string& path, const std::string& configKey) {
        for (const auto& row : call("GET", path).parsed()) {
            if (row["configKey"] == configKey) return row["id"];
        }
        ADD_FAILURE() << "no row " << configKey;
        return {};
    }
};

constexpr const char* NO_CACHE = "no-cache, no-store";

// What one request must answer.
struct Expect {
    const char* method;
    const char* path;
    // Empty for requests that send no content.
    std::string body;
    int status;
    bool noCache;  // Cache-Control "no-cache, no-store", else none
    // Compared as a prefix, so a charset after the type does no harm. Empty switches the
    // comparison off, as for the 204 answers.
    const char* contentType;
    // When neither a document nor a text is given, just status, caching and content type are
    // checked.
    std::optional<json> document = std::nullopt;     // the whole answer body as JSON
    std::optional<std::string> text = std::nullopt;  // the whole answer body as text
};

TEST_F(WiredConfigurations, EveryEndpointInEnglishAndGerman) {
    // Must live until the end of the test: its port goes into the settings, and the last request
    // is sent through it.
    testing::RecordingProxy proxy;
    const std::string selectionId = idOf("/configurations", "CERT_SELECTION");
    const std::string scheduleId = idOf("/configurations/general", "DELETE_CERTS_SCHEDULE");
    // The port is sent as text, the form in which the proxy endpoint later returns it.
    const std::string proxyAddress = json{
        {"proxyInput", {{"hostname", "127.0.0.1"}, {"port", std::to_string(proxy.port())}}},
        {"proxyType",
         {{"proxyType", "MANUAL"}}}}.dump();
    // The texts that depend on the language. Messages without a translation stand directly in the
    // cases.
    struct Texts {
        std::string locale;
        std::string rowsPerPage;
        std::string port;
        std::string type;
        std::string host;
    };
    for (const Texts& t :
         {Texts{"en", "Invalid max rows per page property.", "The proxy port number is invalid.",
                "Invalid proxy type. Valid values: DIRECT,MANUAL,SYSTEM.",
                "The proxy must be a valid hostname and support the HTTPS protocol."},
          Texts{
              "de", "Ung\u00fcltige Eigenschaft f\u00fcr die maximale Anzahl Zeilen pro Seite.",
              "Die Proxy-Portnummer ist ung\u00fcltig.",
              "Ung\u00fcltiger Proxy-Typ. G\u00fcltige Werte: DIRECT,MANUAL,SYSTEM.",
              "Der Proxy muss ein g\u00fcltiger Hostname sein und das HTTPS-Protokoll unterst\u00fctzen."}}) {
        // The inner braces hold a name and a value, so this builds an object such as
        // {"errorMessage":"..."} and not an array.
        const auto error = [](const std::string& text) { return json{{"errorMessage", text}}; };
        // The order is part of the test: a GET after a POST reads what was just stored. Both
        // languages use the same server, so the column settings are put back with "default";
        // otherwise the German round would not find the default values at its first GET. The
        // hexadecimal port 0x1F90 is 8080 but is refused, as ports must be written in decimal. An
        // empty hostname is answered with the text about the port. The refused proxy changes come
        // after the valid one and must leave it in force.
        const std::vector<Expect> cases{
            {"PUT", "/configurations/any", json{{"id", selectionId}, {"configValue", "manual"}}.dump(), 200,
             true, "application/json"},
            {"PUT", "/configurations/any", json{{"id", scheduleId}, {"configValue", "0 0 1 ? * * *"}}.dump(),
             200, true, "application/json"},
            // Not a row the resource shows; the text has no translation.
            {"PUT", "/configurations/any", json{{"id", "unknown"}, {"configValue", "x"}}.dump(), 400, false,
             "application/json", error("Configuration not found.")},
            {"POST", "/configurations/rolesPriority", R"({"configValue":"Supplier,Production"})", 200, true,
             "application/json"},
            {"GET", "/configurations/rolesPriority", "", 200, true, "application/json",
             json::parse(R"([{"id":"1","role":"Supplier"},{"id":"2","role":"Production"}])")},
            {"GET", "/configurations/certificatesColumnOrder", "", 200, true, "application/json",
             json{{"message", configuration::ConfigurationsService::defaultColumnOrder()}}},
            {"POST", "/configurations/certificatesColumnOrder", R"({"message":"subject,issuer"})", 200, true,
             "application/json", json::object()},
            {"GET", "/configurations/certificatesColumnOrder", "", 200, true, "application/json",
             json{{"message", "subject,issuer"}}},
            {"POST", "/configurations/certificatesColumnOrder", R"({"message":"default"})", 200, true,
             "application/json", json::object()},
            {"GET", "/configurations/certificatesColumnVisibility", "", 200, true, "application/json",
             json{{"message", configuration::ConfigurationsService::defaultColumnVisibility()}}},
            {"POST", "/configurations/certificatesColumnVisibility", R"({"message":"{\"subject\":true}"})",
             200, true, "application/json", json::object()},
            {"GET", "/configurations/certificatesColumnVisibility", "", 200, true, "application/json",
             json{{"message", "{\"subject\":true}"}}},
            {"POST", "/configurations/certificatesColumnVisibility", R"({"message":"default"})", 200, true,
             "application/json", json::object()},
            {"POST", "/configurations/detailsPanelState/close", "", 200, true, "application/json",
             json::object()},
            {"GET", "/configurations/detailsPanelState", "", 200, true, "application/json",
             json{{"message", "close"}}},
            {"POST", "/configurations/maxRowsPerPage", "25", 204, true, "", std::nullopt, ""},
            {"GET", "/configurations/maxRowsPerPage", "", 200, true, "application/json", std::nullopt, "25"},
            {"POST", "/configurations/maxRowsPerPage", "2a", 400, false, "application/json",
             error(t.rowsPerPage)},
            {"POST", "/configurations/proxyWithType", proxyAddress, 204, true, "", std::nullopt, ""},
            {"GET", "/configurations/proxy", "", 200, true, "application/json",
             json{{"enabled", true}, {"hostname", "127.0.0.1"}, {"port", std::to_string(proxy.port())}}},
            {"GET", "/configurations/proxyType", "", 200, true, "application/json",
             json{{"message", "MANUAL"}}},
            {"POST", "/configurations/proxy", R"({"hostname":"","port":"80"})", 400, false,
             "application/json", error(t.port)},
            {"POST", "/configurations/proxy", R"({"hostname":"proxy.corp","port":"0x1F90"})", 400, false,
             "application/json", error(t.port)},
            {"POST", "/configurations/proxy", R"({"hostname":"https://proxy.corp","port":"80"})", 400, false,
             "application/json", error(t.host)},
            {"POST", "/configurations/proxyType", R"({"proxyType":"socks"})", 400, false, "application/json",
             error(t.type)},
            {"GET", "/configurations/proxy/oidc", "", 200, true, "application/json"},
            {"GET", "/configurations/activeProfiles", "", 200, false, "application/json",
             json::parse(R"(["none"])")},
            {"GET", "/configurations/applicationVersion", "", 200, true, "text/plain", std::nullopt,
             "0.1.0_EP"},
            {"GET", "/configurations/pkiLogoutUrl", "", 200, true, "text/plain"},
            {"GET", "/configurations/ssoLogoutUrl", "", 200, true, "text/plain"},
            // Only in a test environment of the backend.
            {"GET", "/configurations/invalidateAccessToken", "", 403, false, "application/json"},
            {"GET", "/configurations/invalidateRefreshToken", "", 403, false, "application/json"},
        };
        for (const Expect& c : cases) {
            SCOPED_TRACE(t.locale + " " + c.method + " " + c.path + " " + c.body);
            const Answer answer = call(c.method, c.path, c.body, t.locale);
            EXPECT_EQ(answer.status, c.status) << answer.body;
            // Where noCache is false the header must be absent; another value would fail too.
            EXPECT_EQ(answer.cacheControl, c.noCache ? std::optional<std::string>(NO_CACHE) : std::nullopt);
            // Tests the first character, which is the terminating zero for an empty text.
            if (*c.contentType) {
                EXPECT_EQ(answer.contentType.rfind(c.contentType, 0), 0u) << answer.contentType;
            }
            if (c.document) {
                EXPECT_EQ(answer.parsed(), *c.document);
            }
            if (c.text) {
                EXPECT_EQ(answer.body, *c.text);
            }
        }

        const json rows = call("GET", "/configurations", {}, t.locale).parsed();
        std::set<std::string> keys;
        for (const auto& row : rows) keys.insert(row["configKey"].get<std::string>());
        // Compared as a whole set, so an additional row fails as well. Column order, panel state
        // and rows per page were changed above but do not belong in this list, and the schedule
        // appears under /configurations/general.
        EXPECT_EQ(keys, (std::set<std::string>{"CERT_SELECTION", "USER_ROLE", "VALIDATE_CERTS",
                                               "DELETE_EXPIRED_CERTS"}));
        std::map<std::string, std::string> values;
        for (const auto& row : rows) values[row["configKey"]] = row["configValue"];
        // Written by the first PUT of the cases, which shows that the row was found by the id in
        // the body, as the path ended in "any".
        EXPECT_EQ(values["CERT_SELECTION"], "manual");
        EXPECT_EQ(values["USER_ROLE"], "Supplier,Production");
        const json general = call("GET", "/configurations/general", {}, t.locale).parsed();
        // Also guards the index below.
        ASSERT_EQ(general.size(), 1u);
        EXPECT_EQ(general[0]["configValue"], "0 0 1 ? * * *");
        const Answer oidc = call("GET", "/configurations/proxy/oidc", {}, t.locale);
        // Just the presence of the members is checked, not their values.
        for (const char* member : {"host", "port", "authServerUrl"}) {
            EXPECT_TRUE(oidc.parsed().contains(member)) << member;
        }
        EXPECT_EQ(call("GET", "/configurations/pkiLogoutUrl").body.rfind("https://", 0), 0u);
    }

    // The proxy chosen over REST is what the outbound client uses.
    EXPECT_EQ(testing::fetchThroughProxySelection(proxySelector(), "http://backend.invalid:8443/api/x"),
              "proxied");
    // The name backend.invalid cannot be resolved, so the answer must have come from the local
    // proxy. A client that talks to a proxy over plain HTTP puts the whole address in the request
    // line, and that is the form expected next.
    ASSERT_FALSE(proxy.requestLines().empty());
    EXPECT_EQ(proxy.requestLines().back(), "GET http://backend.invalid:8443/api/x HTTP/1.1");

    // A three-letter language code is refused even for a plain read.
    const Answer locale = call("GET", "/configurations", {}, std::string("eng"));
    EXPECT_EQ(locale.status, 400);
    EXPECT_EQ(locale.parsed()["errorMessage"], "Invalid locale");
}

// Changes settings of different kinds over REST, restarts on the same directory and reads them
// back. The values differ from the defaults, so a lost one would be noticed.
TEST_F(WiredConfigurations, ChangedSettingsSurviveARestart) {
    const std::string selectionId = idOf("/configurations", "CERT_SELECTION");
    const std::string scheduleId = idOf("/configurations/general", "DELETE_CERTS_SCHEDULE");
    // The writes are asserted, so that a failure after the restart points to storing or loading
    // and not to a refused request.
    ASSERT_EQ(
        call("PUT", "/configurations/x", json{{"id", selectionId}, {"configValue", "manual"}}.dump()).status,
        200);
    ASSERT_EQ(
        call("PUT", "/configurations/x", json{{"id", scheduleId}, {"configValue", "0 0 2 ? * * *"}}.dump())
            .status,
        200);
    ASSERT_EQ(
        call("POST", "/configurations/rolesPriority", R"({"configValue":"Production,Supplier"})").status,
        200);
    ASSERT_EQ(
        call("POST", "/configurations/certificatesColumnOrder", R"({"message":"issuer,subject"})").status,
        200);
    ASSERT_EQ(call("POST", "/configurations/detailsPanelState/close").status, 200);
    ASSERT_EQ(call("POST", "/configurations/maxRowsPerPage", "42").status, 204);
    // Address and type go in one request; after the restart they are read from two endpoints.
    ASSERT_EQ(
        call("POST", "/configurations/proxyWithType",
             R"({"proxyInput":{"hostname":"proxy.corp","port":"3128"},"proxyType":{"proxyType":"MANUAL"}})")
            .status,
        204);

    // From here on the answers come from a newly started application, so nothing kept in memory by
    // the first can help.
    restart();

    std::map<std::string, std::string> values;
    for (const auto& row : call("GET", "/configurations").parsed())
        values[row["configKey"]] = row["configValue"];
    EXPECT_EQ(values["CERT_SELECTION"], "manual");
    EXPECT_EQ(values["USER_ROLE"], "Production,Supplier");
    EXPECT_EQ(call("GET", "/configurations/general").parsed()[0]["configValue"], "0 0 2 ? * * *");
    EXPECT_EQ(call("GET", "/configurations/certificatesColumnOrder").parsed()["message"], "issuer,subject");
    EXPECT_EQ(call("GET", "/configurations/detailsPanelState").parsed()["message"], "close");
    EXPECT_EQ(call("GET", "/configurations/maxRowsPerPage").body, "42");
    EXPECT_EQ(call("GET", "/configurations/proxyType").parsed()["message"], "MANUAL");
    EXPECT_EQ(call("GET", "/configurations/proxy").parsed(),
              json::parse(R"({"enabled":true,"hostname":"proxy.corp","port":"3128"})"));
    // The start-up applied the stored proxy before any request.
    const auto proxies = proxySelector().select("https://backend.example/x");
    // Number and kind are asserted before the address is dereferenced. The port, posted as the
    // text "3128", is a number here.
    ASSERT_EQ(proxies.size(), 1u);
    ASSERT_EQ(proxies[0].kind, configuration::Proxy::Kind::HTTP);
    EXPECT_EQ(proxies[0].address->host, "proxy.corp");
    EXPECT_EQ(proxies[0].address->port, 3128);
}

// A row may be changed only when the resource shows it: the current user's rows of
// GET /configurations and the schedule of GET /configurations/general.
TEST_F(WiredConfigurations, OnlyShownRowsCanBeChanged) {
    // Taken while the default user is still current; after the switch below, the same lookup finds
    // another row.
    const std::string defaultSelection = idOf("/configurations", "CERT_SELECTION");
    auto& users = components->users();
    auto user = std::make_shared<users::MervaneUser>();
    user->setUserName("workshop1");
    user->setOrganisation(std::string("Workshop"));
    const std::string password = common::control::base64::encode(std::string("Secret#Pass1"));
    // The session gets the same encoded form that was set on the user, not the plain password.
    user->setUserPassword(password);
    // From here on the requests are answered for the new user, who has configuration rows of his
    // own.
    users.session.setCurrentUser(users.service.registerUser(user), password);

    const std::string ownSelection = idOf("/configurations", "CERT_SELECTION");
    // GET /configurations does not list the column order, so its id is taken from the user's own
    // rows inside a transaction. If there were none, the result would be an empty text.
    const std::string ownColumns = [&] {
        return components->transactions().run([&] {
            for (const auto& row : users.session.getCurrentUser()->getConfigurations()) {
                if (row->getConfigKey() == "CERT_TABLE_COLUMN_ORDER") return *row->getEntityId();
            }
            return std::string();
        });
    }();
    // Without two separate rows, the refusals below would say nothing about ownership.
    ASSERT_NE(ownSelection, defaultSelection);
    // Two reasons for a refusal: the first row belongs to another user, the second is the user's
    // own but is not shown by the resource. Both get the same answer, so it does not tell whether
    // the id exists, and it stays English although German is requested.
    for (const std::string& id : {defaultSelection, ownColumns}) {
        SCOPED_TRACE(id);
        const Answer refused = call("PUT", "/configurations/" + id,
                                    json{{"id", id}, {"configValue", "x"}}.dump(), std::string("de"));
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.parsed()["errorMessage"], "Configuration not found.");
    }
    // The same kind of request on a shown row of the user's own succeeds.
    EXPECT_EQ(
        call("PUT", "/configurations/x", json{{"id", ownSelection}, {"configValue", "manual"}}.dump()).status,
        200);
    // Back to the first user, whose row must still hold its default: neither the refused PUT nor
    // the other user's change to "manual" may have reached it.
    users.session.setDefaultUser();
    std::map<std::string, std::string> values;
    for (const auto& row : call("GET", "/configurations").parsed())
        values[row["configKey"]] = row["configValue"];
    EXPECT_EQ(values["CERT_SELECTION"], "automatic");
}

TEST_F(WiredConfigurations, ProxyChangesRefusedWhileTheFeatureIsSwitchedOff) {
    // Set before the restart, so that the new start already runs with the feature off.
    SystemProperties::set("ENABLE_PROXY_SETTINGS", "false");
    restart();
    for (const char* path :
         {"/configurations/proxy", "/configurations/proxyType", "/configurations/proxyWithType"}) {
        SCOPED_TRACE(path);
        // The body has the form of just one of the three endpoints, yet they give the same answer,
        // so the switch decides before the content matters.
        const Answer answer = call("POST", path, R"({"proxyType":"DIRECT"})", std::string("de"));
        EXPECT_EQ(answer.status, 403);
        // This refusal is plain text, not an object with errorMessage, and it is not translated.
        EXPECT_EQ(answer.contentType.rfind("text/plain", 0), 0u);
        EXPECT_EQ(answer.body, "Proxy configuration is disabled.");
    }
    // Reading still works while changes are refused, and it shows the state without a manual
    // proxy.
    EXPECT_EQ(call("GET", "/configurations/proxy").parsed(),
              json::parse(R"({"enabled":false,"hostname":"","port":""})"));
    EXPECT_EQ(call("GET", "/configurations/proxyType").parsed()["message"], "SYSTEM");
}

}  // namespace
}  // namespace mervane::system

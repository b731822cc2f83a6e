#include "configuration/configuration_resource.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings_fixture.hpp"

namespace mervane::configuration {
namespace {

using nlohmann::json;

class ConfigurationResourceTest : public testing::SettingsFixture {
protected:
    void SetUp() override {
        properties["ENABLE_PROXY_SETTINGS"] = "true";
        SettingsFixture::SetUp();
    }
    static json body(const common::boundary::HttpResponse& response) { return json::parse(response.body); }
    static bool noCache(const common::boundary::HttpResponse& response) {
        return response.header("Cache-Control") == "no-cache, no-store";
    }
};

TEST_F(ConfigurationResourceTest, ReadsAnswerWithNoCache) {
    struct Case {
        const char* path;
        bool cached;  // no Cache-Control header
    };
    for (const Case& c :
         {Case{"/configurations", false}, Case{"/configurations/general", false},
          Case{"/configurations/rolesPriority", false},
          Case{"/configurations/certificatesColumnOrder", false},
          Case{"/configurations/certificatesColumnVisibility", false},
          Case{"/configurations/detailsPanelState", false}, Case{"/configurations/maxRowsPerPage", false},
          Case{"/configurations/proxy", false}, Case{"/configurations/proxyType", false},
          Case{"/configurations/proxy/oidc", false}, Case{"/configurations/applicationVersion", false},
          Case{"/configurations/pkiLogoutUrl", false}, Case{"/configurations/ssoLogoutUrl", false},
          Case{"/configurations/activeProfiles", true}}) {
        SCOPED_TRACE(c.path);
        auto response = call("GET", c.path);
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(noCache(response), !c.cached);
    }
    EXPECT_EQ(timerResets, 14);
    EXPECT_EQ(pushes, 0);
}

TEST_F(ConfigurationResourceTest, RowsAsJson) {
    auto rows = body(call("GET", "/configurations"));
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> members;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) members.push_back(it.key());
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members,
              (std::vector<std::string>{"configKey", "configValue", "createTimestamp", "description", "id"}));
    EXPECT_TRUE(rows[0]["createTimestamp"].is_number());
    auto general = body(call("GET", "/configurations/general"));
    ASSERT_EQ(general.size(), 1u);
    EXPECT_EQ(general[0]["configKey"], "DELETE_CERTS_SCHEDULE");
    EXPECT_EQ(general[0]["configValue"], "0 0 0/4 ? * * *");
}

TEST_F(ConfigurationResourceTest, PutChangesTheBodysRowAndSurvivesARestart) {
    const std::string id = *rowOf("CERT_SELECTION")->getEntityId();
    auto response = call("PUT", "/configurations/some-other-id",
                         json{{"id", id}, {"configKey", "X"}, {"configValue", "manual"}}.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_TRUE(noCache(response));
    EXPECT_EQ(response.header("Content-Type").value_or("").rfind("application/json", 0), 0u);
    EXPECT_EQ(body(response)["configKey"], "CERT_SELECTION");
    EXPECT_EQ(body(response)["configValue"], "manual");
    EXPECT_EQ(pushes, 1);
    reopen();
    EXPECT_EQ(rowOf("CERT_SELECTION")->getConfigValue(), "manual");
}

// Only the rows the resource shows may be changed: not another user's, not hidden keys.
TEST_F(ConfigurationResourceTest, PutRefusesRowsTheResourceDoesNotShow) {
    const std::string defaultSelection = *rowOf("CERT_SELECTION")->getEntityId();
    const std::string proxyHost = *defaultRowOf("HTTPS_PROXY_HOST")->getEntityId();
    const std::string schedule = *defaultRowOf("DELETE_CERTS_SCHEDULE")->getEntityId();
    loginAs("alice");
    const std::string machine = *rowOf("CERT_TABLE_COLUMN_ORDER")->getEntityId();
    for (const auto& id : {defaultSelection, proxyHost, machine, std::string("unknown")}) {
        SCOPED_TRACE(id);
        auto response = call("PUT", "/configurations/" + id, json{{"id", id}, {"configValue", "x"}}.dump());
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(body(response)["errorMessage"], "Configuration not found.");
    }
    EXPECT_EQ(defaultRowOf("CERT_SELECTION")->getConfigValue(), "automatic");
    EXPECT_EQ(defaultRowOf("HTTPS_PROXY_HOST")->getConfigValue(), "");
    EXPECT_EQ(pushes, 0);
    auto response =
        call("PUT", "/configurations/x", json{{"id", schedule}, {"configValue", "0 0 1 ? * * *"}}.dump());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(reschedules, 1);
    EXPECT_EQ(call("PUT", "/configurations/x", "not json").status, 400);
}

// Bodies that are no JSON are refused with 400; JSON that does not fit the operation's value (not
// an object, a member of the wrong kind) with 404 "Error mapping Json". Nothing is changed.
TEST_F(ConfigurationResourceTest, MalformedBodies) {
    const std::string before = *rowOf("USER_ROLE")->getConfigValue();
    struct Body {
        std::string text;
        int status;
    };
    const std::vector<Body> malformed{{"", 400},
                                      {"null", 404},
                                      {"[]", 404},
                                      {"\"text\"", 404},
                                      {"{", 400},
                                      {"{\"configValue\":", 400},
                                      {std::string("{\"a\":\"\0\xff\"}", 10), 400}};
    struct Case {
        const char* method;
        const char* path;
        const char* wrongType;
    };
    for (const Case& c : {Case{"PUT", "/configurations/x", R"({"configValue":5})"},
                          Case{"POST", "/configurations/rolesPriority", R"({"configValue":["a"]})"},
                          Case{"POST", "/configurations/certificatesColumnOrder", R"({"message":[1]})"},
                          Case{"POST", "/configurations/certificatesColumnVisibility", R"({"message":{}})"},
                          Case{"POST", "/configurations/proxy", R"({"hostname":1,"port":2})"},
                          Case{"POST", "/configurations/proxyType", R"({"proxyType":{}})"}}) {
        auto bodies = malformed;
        bodies.push_back({c.wrongType, 404});
        for (const auto& [text, status] : bodies) {
            SCOPED_TRACE(std::string(c.path) + " " + text);
            auto response = call(c.method, c.path, text);
            EXPECT_EQ(response.status, status) << response.body;
        }
    }
    EXPECT_EQ(rowOf("USER_ROLE")->getConfigValue(), before);
    EXPECT_EQ(body(call("GET", "/configurations/proxy"))["hostname"], "");
    EXPECT_EQ(body(call("GET", "/configurations/certificatesColumnOrder"))["message"],
              ConfigurationsService::defaultColumnOrder());
}

TEST_F(ConfigurationResourceTest, RolePriority) {
    auto response = call("POST", "/configurations/rolesPriority",
                         json{{"id", "ignored"}, {"configValue", "Supplier,Production"}}.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(body(response)["configKey"], "USER_ROLE");
    EXPECT_EQ(body(response)["configValue"], "Supplier,Production");
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(body(call("GET", "/configurations/rolesPriority")),
              json::parse(R"([{"id":"1","role":"Supplier"},{"id":"2","role":"Production"}])"));
}

TEST_F(ConfigurationResourceTest, TableLayout) {
    EXPECT_EQ(
        body(call("GET", "/configurations/certificatesColumnOrder"))["message"].get<std::string>().substr(0,
                                                                                                          15),
        "subject,pkirole");
    auto set = call("POST", "/configurations/certificatesColumnOrder",
                    R"({"message":"subject,issuer","other":"x"})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "{}");
    EXPECT_EQ(body(call("GET", "/configurations/certificatesColumnOrder"))["message"], "subject,issuer");
    call("POST", "/configurations/certificatesColumnVisibility", R"({"message":"{\"subject\":true}"})");
    EXPECT_EQ(body(call("GET", "/configurations/certificatesColumnVisibility"))["message"],
              "{\"subject\":true}");
    EXPECT_EQ(call("POST", "/configurations/detailsPanelState/close").status, 200);
    EXPECT_EQ(body(call("GET", "/configurations/detailsPanelState"))["message"], "close");
    EXPECT_EQ(pushes, 0);
}

TEST_F(ConfigurationResourceTest, RowsPerPage) {
    EXPECT_EQ(call("GET", "/configurations/maxRowsPerPage").body, "10");
    auto set = call("POST", "/configurations/maxRowsPerPage", "25");
    EXPECT_EQ(set.status, 204);
    EXPECT_EQ(set.body, "");
    EXPECT_EQ(call("GET", "/configurations/maxRowsPerPage").body, "25");
    auto refused = call("POST", "/configurations/maxRowsPerPage", "abc", {{"Locale", "de"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body(refused)["errorMessage"],
              "Ung\u00fcltige Eigenschaft f\u00fcr die maximale Anzahl Zeilen pro Seite.");
}

TEST_F(ConfigurationResourceTest, Locale) {
    EXPECT_EQ(call("GET", "/configurations", {}, {{"Locale", "de"}}).status, 200);
    auto refused = call("GET", "/configurations", {}, {{"Locale", "eng"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body(refused)["errorMessage"], "Invalid locale");
    EXPECT_EQ(timerResets, 1);
}

TEST_F(ConfigurationResourceTest, ProxyOperations) {
    auto set = call("POST", "/configurations/proxyWithType",
                    json{{"proxyInput", {{"hostname", "proxy.corp"}, {"port", "8080"}}},
                         {"proxyType", {{"proxyType", "MANUAL"}}}}
                        .dump());
    EXPECT_EQ(set.status, 204) << set.body;
    EXPECT_EQ(body(call("GET", "/configurations/proxy")),
              json::parse(R"({"enabled":true,"hostname":"proxy.corp","port":"8080"})"));
    EXPECT_EQ(body(call("GET", "/configurations/proxyType"))["message"], "MANUAL");
    EXPECT_EQ(call("POST", "/configurations/proxyType", R"({"proxyType":"direct"})").status, 204);
    auto refused =
        call("POST", "/configurations/proxy", R"({"hostname":"","port":"80"})", {{"Locale", "de"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body(refused)["errorMessage"], "Die Proxy-Portnummer ist ung\u00fcltig.");
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(body(call("GET", "/configurations/proxy/oidc")),
              json::parse(R"({"host":"","port":"","authServerUrl":""})"));
}

TEST_F(ConfigurationResourceTest, ProxyChangesRefusedWhenTheFeatureIsOff) {
    properties["ENABLE_PROXY_SETTINGS"] = "TRUE";
    reopen();
    for (const char* path :
         {"/configurations/proxy", "/configurations/proxyType", "/configurations/proxyWithType"}) {
        SCOPED_TRACE(path);
        auto response = call("POST", path, R"({"proxyType":"DIRECT"})");
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.body, "Proxy configuration is disabled.");
        EXPECT_EQ(response.header("Content-Type").value_or("").rfind("text/plain", 0), 0u);
    }
    EXPECT_EQ(timerResets, 0);
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(logger.withCode("000538").size(), 3u);
    EXPECT_EQ(body(call("GET", "/configurations/proxyType"))["message"], "SYSTEM");
}

TEST_F(ConfigurationResourceTest, ServerFacts) {
    EXPECT_EQ(call("GET", "/configurations/activeProfiles").body, R"(["none"])");
    EXPECT_EQ(call("GET", "/configurations/applicationVersion").body, "0.1.0_EP");
    properties["dravik.enabled"] = "true";
    properties["BUSINESS_ENVIRONMENT"] = "AFTERSALES";
    properties["pki.base.url"] = "https://127.0.0.1:8999";
    reopen();
    EXPECT_EQ(call("GET", "/configurations/activeProfiles").body, R"(["AFTERSALES"])");
    EXPECT_EQ(call("GET", "/configurations/applicationVersion").body, "0.1.0_DL");
    properties["BUSINESS_ENVIRONMENT"] = "MARKETING";
    reopen();
    // The error mapping's answer to an unknown constant name.
    auto unknown = call("GET", "/configurations/applicationVersion");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(body(unknown)["errorMessage"], "No enum constant BusinessEnvironment.MARKETING");
}

TEST_F(ConfigurationResourceTest, TokenOperations) {
    auto refused = call("GET", "/configurations/invalidateAccessToken");
    EXPECT_EQ(refused.status, 403);
    properties["pki.environment"] = "TEST";
    reopen();
    auto access = call("GET", "/configurations/invalidateAccessToken");
    EXPECT_EQ(access.status, 200);
    EXPECT_EQ(access.body, " the access token has been invalidated.");
    EXPECT_FALSE(access.header("Cache-Control"));
    auto refresh = call("GET", "/configurations/invalidateRefreshToken");
    EXPECT_EQ(refresh.body, " the refresh and access token has been invalidated.");
    EXPECT_EQ(timerResets, 0);
}

}  // namespace
}  // namespace mervane::configuration

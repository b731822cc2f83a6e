// What a web page in the workstation's browser can make of the whole composition: the GET routes
// that change state, named in the route table, are refused when the browser marks the request as
// coming from another site; nothing the server answers reaches such a page (no CORS headers,
// loads refused); a Host that is not this server's (a name rebound to 127.0.0.1) is refused
// before any route, the push channel included. Tools, which send none of these headers, are
// served as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/boundary/host_check_filter.hpp"
#include "common/boundary/origin_check_filter.hpp"
#include "configuration/system_properties.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using common::boundary::HostCheckFilter;
using common::boundary::OriginCheckFilter;
using configuration::SystemProperties;
using nlohmann::json;

// The headers a browser sends with an image that a page of another site embeds without referrer.
const std::vector<std::string> FOREIGN_IMAGE{"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors",
                                             "Sec-Fetch-Dest: image"};
// ... with a link on a page of another port of localhost that the user follows.
const std::vector<std::string> SAME_SITE_LINK{"Sec-Fetch-Site: same-site", "Sec-Fetch-Mode: navigate",
                                              "Sec-Fetch-Dest: document"};
// ... with a link on a page of another site.
const std::vector<std::string> FOREIGN_LINK{"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate",
                                            "Sec-Fetch-Dest: document"};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class BrowserOrigin : public wired::WiredComposition {
protected:
    // The audit-log store opens, so that the log routes answer.
    void setProperties() override { launched = true; }

    testing::HttpsReply send(const std::string& method, const std::string& path,
                             std::vector<std::string> headers = {},
                             const std::optional<std::string>& body = std::nullopt) {
        return testing::httpsCall(application->port(), method, path, headers, body);
    }
    std::string port() const { return std::to_string(application->port()); }
    std::string publicKey() { return call("GET", "/system/publicKey").body; }
    static std::string messageOf(const testing::HttpsReply& reply) {
        const json body = json::parse(reply.body, nullptr, false);
        return body.is_object() ? body.value("message", "") : "";
    }
};

// The GET routes that write, as the route table says; each is refused from other sites like a
// POST. A GET that writes and is missing here can be triggered by any page the user opens.
TEST_F(BrowserOrigin, TheGetRoutesThatChangeStateAreThese) {
    const std::set<std::string> expected{
        // The coupling key pair is replaced.
        "/system/generateKeyPair", "/v1/system/generateKeyPair", "/v2/system/generateKeyPair",
        "/v3/system/generateKeyPair",
        // The browser logs in or out (the single-sign-on entry may start an update), or the
        // queue of login errors is emptied.
        "/users/login/oauth", "/users/logout/oauth", "/users/logout/sso", "/users/logoutOnUserSwitch",
        "/users/login/errors",
        // The session's tokens are spoiled.
        "/configurations/invalidateAccessToken", "/configurations/invalidateRefreshToken",
        // A selection clears the mark of what it answers, or obtains a certificate it lacks
        // (a signing request and the download from the backend).
        "/certificates/search/diag", "/v1/certificates/search/diag", "/v2/certificates/search/diag",
        "/v3/certificates/search/diag", "/certificates/search/timeCert", "/v1/certificates/search/timeCert",
        "/v2/certificates/search/timeCert", "/v3/certificates/search/timeCert",
        "/certificates/diagCertForCentralAuthentication", "/v1/certificates/diagCertForCentralAuthentication",
        "/v2/certificates/diagCertForCentralAuthentication",
        "/v3/certificates/diagCertForCentralAuthentication",
        // Version 3 downloads the enhanced-rights certificate for a target's key; 1 and 2 only read.
        "/certificates/search/enhRights", "/v3/certificates/search/enhRights",
        // The integrity report is made anew.
        "/certificates/checkSystemIntegrity", "/v1/certificates/checkSystemIntegrity",
        "/v2/certificates/checkSystemIntegrity", "/v3/certificates/checkSystemIntegrity",
        "/certificates/checkSystemIntegrityReport"};
    std::set<std::string> marked;
    for (const auto& route : application->dispatcher().router().routes()) {
        if (route.method == "GET" && route.options.changesState) marked.insert(route.pathTemplate);
    }
    EXPECT_EQ(marked, expected);
}

TEST_F(BrowserOrigin, EveryGetThatChangesStateIsRefusedWhenTheBrowserMarksItForeign) {
    const std::string key = publicKey();
    for (const auto& route : application->dispatcher().router().routes()) {
        if (route.method != "GET" || !route.options.changesState) continue;
        for (const auto& headers : {FOREIGN_IMAGE, SAME_SITE_LINK, FOREIGN_LINK}) {
            const auto reply = send("GET", route.pathTemplate, headers);
            EXPECT_EQ(reply.status, 403) << route.pathTemplate << " " << headers.front();
            EXPECT_EQ(messageOf(reply), OriginCheckFilter::REFUSAL) << route.pathTemplate;
        }
    }
    EXPECT_EQ(publicKey(), key);

    // The interface's own page and an address the user typed are served; so are tools.
    EXPECT_EQ(send("GET", "/system/generateKeyPair", {"Sec-Fetch-Site: same-origin"}).status, 200);
    EXPECT_EQ(send("GET", "/v3/system/generateKeyPair", {"Sec-Fetch-Site: none"}).status, 200);
    const std::string replaced = publicKey();
    EXPECT_NE(replaced, key);
    EXPECT_EQ(send("GET", "/v1/system/generateKeyPair").status, 200);
    EXPECT_NE(publicKey(), replaced);
}

// Reading is no change, but a foreign page must not get at what the server answers: its loads
// are refused, and no answer names another origin as allowed to read it. A link to the server
// on another site is followed.
TEST_F(BrowserOrigin, AForeignPageLoadsNothingButMaySendTheUserHere) {
    for (const std::string path : {"/users/currentUser", "/v3/certificates", "/logs", "/ws/info"}) {
        EXPECT_EQ(send("GET", path, FOREIGN_IMAGE).status, 403) << path;
        EXPECT_EQ(send("GET", path,
                       {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: cors", "Sec-Fetch-Dest: empty",
                        "Origin: https://evil.example"})
                      .status,
                  403)
            << path;
    }
    EXPECT_EQ(send("GET", "/users/currentUser", FOREIGN_LINK).status, 200);
    EXPECT_EQ(send("GET", "/health", SAME_SITE_LINK).status, 200);
    EXPECT_EQ(send("GET", "/users/currentUser",
                   {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: iframe"})
                  .status,
              403)
        << "framed in another site's page";

    for (const auto& headers : std::vector<std::vector<std::string>>{
             {},
             {"Origin: https://evil.example"},
             FOREIGN_LINK,
             {"Origin: https://evil.example", "Sec-Fetch-Site: cross-site"}}) {
        for (const std::string path :
             {"/users/currentUser", "/v3/certificates", "/logs", "/system/publicKey"}) {
            const auto reply = send("GET", path, headers);
            EXPECT_EQ(lowerCase(reply.headers).find("access-control-"), std::string::npos) << path << ":\n"
                                                                                           << reply.headers;
        }
        const auto preflight = send("OPTIONS", "/v3/certificates", headers, std::nullopt);
        EXPECT_EQ(lowerCase(preflight.headers).find("access-control-"), std::string::npos)
            << preflight.headers;
    }
}

TEST_F(BrowserOrigin, AHostThatIsNotThisServerIsRefusedBeforeAnyRoute) {
    const std::string key = publicKey();
    struct Case {
        std::string host;
        bool served;
    };
    const std::vector<Case> cases{
        {"localhost:" + port(), true},
        {"127.0.0.1:" + port(), true},
        {"[::1]:" + port(), true},
        {"LOCALHOST:" + port(), true},
        {"localhost", true},
        {"evil.example:" + port(), false},
        {"evil.example", false},
        {"localhost:1", false},
        {"workstation.example:" + port(), false},
        {"127.0.0.1.nip.example", false},
    };
    for (const auto& c : cases) {
        for (const std::string path : {"/users/currentUser", "/v3/certificates", "/logs", "/health"}) {
            const auto reply = send("GET", path, {"Host: " + c.host});
            if (c.served) {
                EXPECT_EQ(reply.status, 200) << c.host << " " << path << " " << reply.body;
            } else {
                EXPECT_EQ(reply.status, 421) << c.host << " " << path;
                EXPECT_EQ(messageOf(reply), HostCheckFilter::REFUSAL) << c.host << " " << path;
            }
        }
        if (c.served) continue;
        // Nothing runs for it: no key pair replaced, no shutdown, no push channel.
        EXPECT_EQ(send("GET", "/system/generateKeyPair", {"Host: " + c.host}).status, 421);
        EXPECT_EQ(send("POST", "/shutdown", {"Host: " + c.host}, "").status, 421);
        EXPECT_EQ(send("GET", "/ws/info", {"Host: " + c.host}).status, 421);
        EXPECT_EQ(send("POST", "/ws/000/abcdefgh/xhr", {"Host: " + c.host}, "").status, 421);
        EXPECT_EQ(send("GET", "/ws/000/abcdefgh/websocket",
                       {"Host: " + c.host, "Upgrade: websocket", "Connection: Upgrade",
                        "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="})
                      .status,
                  421)
            << c.host;
    }
    EXPECT_EQ(publicKey(), key);
    EXPECT_EQ(call("GET", "/health").status, 200) << "still serving";
}

// The single sign-on can bring the browser back under a host name of the installation's
// ("sso.host"): pages shown under that name are this server's too.
TEST_F(BrowserOrigin, TheSignOnHostIsOneOfTheServersNames) {
    const std::string host = "workstation.example:" + port();
    EXPECT_EQ(send("GET", "/users/currentUser", {"Host: " + host}).status, 421);
    SystemProperties::set("sso.host", "workstation.example");
    EXPECT_EQ(send("GET", "/users/currentUser", {"Host: " + host}).status, 200);
    EXPECT_EQ(send("POST", "/users/currentUser/timer/reset", {"Host: " + host, "Origin: https://" + host}, "")
                  .status,
              200);
    EXPECT_EQ(send("GET", "/users/currentUser", {"Host: evil.example:" + port()}).status, 421);
    // With its own port, the browser comes back on that port.
    SystemProperties::set("sso.host", "workstation.example:8443");
    EXPECT_EQ(send("GET", "/users/currentUser", {"Host: workstation.example:8443"}).status, 200);
    EXPECT_EQ(send("GET", "/users/currentUser", {"Host: " + host}).status, 421);
    // On the default port the browser names no port.
    SystemProperties::set("sso.host", "workstation.example:443");
    EXPECT_EQ(send("POST", "/users/currentUser/timer/reset",
                   {"Host: workstation.example", "Origin: https://workstation.example"}, "")
                  .status,
              200);
}

}  // namespace
}  // namespace mervane::system

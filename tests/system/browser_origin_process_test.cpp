// The workstation's browser against the built program: headless Chromium (the Debian package
// scripts/setup installs), driven through the DevTools protocol by tests/clients/browser_client.js,
// with the test peers. The single sign-on runs in the browser through the identity provider on a
// site of its own and back, with the update it starts; then pages of other origins (another
// site, and another port of localhost) try what a page in the user's browser can do unasked:
// replace the coupling key pair, log the user out, run a login with an update, read the user's
// data. Each is refused and the store, the coupling keys and the login stay as they were. A
// name that resolves to 127.0.0.1 (DNS rebinding) gets nothing from the server, while a tool
// that sends no browser headers is served as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/control/base64.hpp"
#include "mervane_process.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/doubles/test_peers.hpp"
#include "testing/node_client.hpp"

namespace mervane::system {
namespace {

using namespace launched;
using nlohmann::json;
using ::testing::StartsWith;
namespace doubles = mervane::testing::doubles;

constexpr const char* kUser = "browser";
constexpr const char* kBackendUser = "BROWSER";
// Names the browser resolves to 127.0.0.1 itself: the identity provider's site, a foreign site
// and a name rebound to this machine.
constexpr const char* kProviderHost = "idp.example";
constexpr const char* kForeignHost = "attacker.example";
constexpr const char* kReboundHost = "evil.example";

// A JavaScript string literal of the text.
std::string js(const std::string& text) { return json(text).dump(); }

// What a page can make the browser send without asking the user.
std::string imageLoad(const std::string& url) {
    return "new Promise(done => { const image = new Image(); image.referrerPolicy = 'no-referrer';"
           " image.onload = image.onerror = () => done('loaded'); image.src = " +
           js(url) + "; })";
}
std::string blindFetch(const std::string& url) {
    return "fetch(" + js(url) +
           ", {mode: 'no-cors', referrerPolicy: 'no-referrer', credentials: 'include'})"
           ".then(() => 'sent', () => 'failed')";
}
// A fetch whose answer the page wants to read.
std::string readingFetch(const std::string& url) {
    return "fetch(" + js(url) +
           ", {credentials: 'include'}).then(r => r.text().then(() => 'read ' + r.status),"
           " () => 'refused')";
}
std::string statusOf(const std::string& url, const std::string& method = "GET",
                     const std::string& body = "") {
    std::string options = "{method: " + js(method);
    if (!body.empty()) options += ", headers: {'Content-Type': 'application/json'}, body: " + js(body);
    return "fetch(" + js(url) + ", " + options + "}).then(r => r.status)";
}
std::string webSocketOpens(const std::string& url) {
    return "new Promise(done => { const socket = new WebSocket(" + js(url) +
           "); socket.onopen = () => { socket.close(); done('open'); };"
           " socket.onerror = () => done('refused'); })";
}

// Headless Chromium, one profile in the test's scratch space.
class Chromium {
public:
    explicit Chromium(const fs::path& scratch)
        : client_("browser_client.js", {scratch.string(), std::string("--map=") + kProviderHost + "," +
                                                              kForeignHost + "," + kReboundHost}) {
        EXPECT_EQ(client_.next(60s).value_or("no answer"), "ready");
    }
    // The client ends once the browser has, which then no longer writes into the scratch space.
    ~Chromium() {
        client_.command("quit");
        while (client_.next(60s)) {
        }
    }

    // The page an address typed by the user leads to, every document hop on the way.
    json go(const std::string& url) { return answer("go", {{"url", url}}, "page "); }
    // The page a navigation that the script starts leads to.
    json follow(const std::string& script) { return answer("follow", {{"script", script}}, "page "); }
    json run(const std::string& script) { return answer("run", {{"script", script}}, "value "); }
    // Every request the browser sent since the last call, with what the server answered.
    json requests() { return answer("requests", json::object(), "requests "); }

private:
    json answer(const std::string& verb, const json& argument, const std::string& prefix) {
        client_.command(verb + " " + argument.dump());
        const auto line = client_.next(120s);
        if (!line || !line->starts_with(prefix)) {
            ADD_FAILURE() << verb << " " << argument.dump() << ": " << line.value_or("no answer");
            return json();
        }
        return json::parse(line->substr(prefix.size()), nullptr, false);
    }

    mervane::testing::NodeClient client_;
};

using RowKey = std::tuple<std::string, std::string, std::string, std::string>;
std::set<RowKey> rowsOf(const json& listing) {
    std::set<RowKey> rows;
    if (!listing.is_array()) return rows;
    for (const auto& row : listing)
        rows.insert(
            {row.value("id", ""), row.value("type", ""), row.value("state", ""), row.value("serialNo", "")});
    return rows;
}

class BrowserOrigin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v chromium > /dev/null"), 0)
            << "chromium is not installed (scripts/setup installs it)";
        peers.identityProvider().setUser(kUser, {{"object_class", {"person"}}});
        peers.backend().addPermission(
            kBackendUser, doubles::seed::permission(doubles::role::DIAGNOSTIC, peers.pki().backend()));
        // The provider's pages come from a site of their own, as the real provider's do; the
        // server itself still reaches it on localhost.
        std::string authorization = peers.identityProvider().authorizationUri();
        authorization.replace(0, std::string("https://localhost").size(),
                              std::string("https://") + kProviderHost);
        std::vector<std::string> arguments{"-Dmervane.profile=local-test"};
        for (const auto& argument : peers.serverArguments()) arguments.push_back(argument);
        const std::string provider = "-Dsecurity.oauth2.client.provider.TEST.";
        arguments.push_back(provider + "authorization-uri=" + authorization);
        arguments.push_back(provider + "issuer-uri=" + peers.identityProvider().issuer());
        process = installation.launch(arguments);
        port = installation.start(*process);
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (process && port != 0) {
            EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
        }
    }

    std::string own(const std::string& path) const {
        return "https://localhost:" + std::to_string(port) + path;
    }
    std::string foreignPage(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(foreignSite.port()) + "/page.html";
    }
    // A tool's request: no browser headers at all.
    Answer tool(const std::string& method, const std::string& path,
                const std::optional<std::string>& body = {}) {
        return httpsCall(
            port, method, path,
            body ? std::vector<std::string>{"Content-Type: application/json"} : std::vector<std::string>{},
            body);
    }
    json details() { return json::parse(tool("GET", "/users/currentUser").body, nullptr, false); }
    // The coupling public key; only while nobody is logged in may it be read.
    std::string couplingKey() {
        const Answer answer = tool("GET", "/system/publicKey");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }
    std::size_t providerLogins() {
        return peers.identityProvider().http().requestsTo("/as/authorization.oauth2").size();
    }
    std::size_t permissionDownloads() {
        return peers.backend().http().requestsTo(doubles::paths::permissions).size();
    }

    std::string registration() const {
        return json{{"userName", kUser}, {"organisation", "SUPPLIER"}, {"userPassword", password}}.dump();
    }
    std::string login() const { return json{{"userName", kUser}, {"userPassword", password}}.dump(); }

    mervane::testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
    doubles::TestPeers peers;
    // Another origin's page: the browser reaches it as attacker.example and as localhost.
    doubles::HttpDouble foreignSite{
        {.name = "foreign site", .tls = &peers.tls()}, [](const doubles::HttpRequest&) {
            return doubles::HttpResponse{
                200, "<!doctype html><title>elsewhere</title><p>another site</p>", "text/html", {}};
        }};
    std::unique_ptr<MervaneProcess> process;
    std::uint16_t port = 0;
    const std::string password = common::control::base64::encode(std::string_view("Browser#Pass1"));
};

TEST_F(BrowserOrigin, TheSingleSignOnRunsInTheBrowserAndPagesOfOtherOriginsChangeNothing) {
    Chromium browser(directory.path() / "browser");
    // Pages of another site and of another port of localhost.
    const std::vector<std::string> foreignHosts{kForeignHost, "localhost"};
    // Each path loaded as an image and fetched, both without referrer: the server refuses every
    // one of these requests itself (the browser does not hold them back).
    const auto loadFromForeignPage = [&](const std::string& host, const std::vector<std::string>& paths) {
        SCOPED_TRACE(host);
        ASSERT_EQ(browser.go(foreignPage(host)).value("url", ""), foreignPage(host));
        browser.requests();
        for (const auto& path : paths) {
            EXPECT_EQ(browser.run(imageLoad(own(path))), "loaded");
            EXPECT_EQ(browser.run(blindFetch(own(path))), "sent");
        }
        std::multiset<std::string> refused;
        for (const auto& request : browser.requests()) {
            if (!request.value("url", "").starts_with(own("/"))) continue;
            // Chromium's opaque-response blocking at times hides the refusal of an image load
            // (status 0): the server was reached, and the checks of the store and the login
            // after these loads show that it changed nothing.
            if (request.value("failure", "") != "net::ERR_BLOCKED_BY_ORB") {
                EXPECT_EQ(request["status"], 403) << request.dump();
            }
            EXPECT_FALSE(request["headers"].contains("referer")) << request.dump();
            EXPECT_NE(request["headers"].value("sec-fetch-site", "same-origin"), "same-origin")
                << request.dump();
            refused.insert(request["url"].get<std::string>().substr(own("").size()));
        }
        for (const auto& path : paths)
            EXPECT_EQ(refused.count(path), 2u) << path << " did not reach the server";
    };
    const std::vector<std::string> keyPair{"/system/generateKeyPair", "/v1/system/generateKeyPair",
                                           "/v2/system/generateKeyPair", "/v3/system/generateKeyPair"};

    // While nobody is logged in, the key pair GETs would replace the coupling keys.
    const std::string coupling = couplingKey();
    ASSERT_FALSE(coupling.empty());
    for (const auto& host : foreignHosts) loadFromForeignPage(host, keyPair);
    EXPECT_EQ(couplingKey(), coupling) << "the coupling key pair was replaced";

    // The interface's own page registers and logs in (same-origin requests with their Origin).
    ASSERT_EQ(browser.go(own("/health")).value("url", ""), own("/health"));
    EXPECT_EQ(browser.run(statusOf("/users/register", "POST", registration())), 201);
    EXPECT_EQ(browser.run(statusOf("/users/login", "POST", login())), 200);

    // Its navigation to the single-sign-on entry: to the provider, back to the callback, home.
    const json signOn = browser.follow("location.href = '/users/login/oauth?differentialUpdate=true'");
    const json hops = signOn.value("hops", json::array());
    ASSERT_GE(hops.size(), 4u) << signOn.dump(2);
    EXPECT_EQ(hops[0]["url"], own("/users/login/oauth?differentialUpdate=true"));
    EXPECT_EQ(hops[0]["headers"].value("sec-fetch-site", ""), "same-origin");
    EXPECT_EQ(hops[0]["status"], 302);
    EXPECT_THAT(
        hops[1]["url"].get<std::string>(),
        StartsWith(std::string("https://") + kProviderHost + ":" +
                   std::to_string(peers.identityProvider().http().port()) + "/as/authorization.oauth2?"));
    EXPECT_EQ(hops[1]["status"], 302);
    EXPECT_THAT(hops[2]["url"].get<std::string>(), StartsWith(own("/login/oauth2/code/mervane?")));
    EXPECT_EQ(hops[2]["headers"].value("sec-fetch-site", ""), "cross-site")
        << "the provider's redirect back comes from another site";
    EXPECT_EQ(hops[2]["status"], 302);
    EXPECT_EQ(hops[2]["location"], own("/#/mervane/ui/certificates"));
    // The home page's document (the interface's files are not part of this build: a 404).
    EXPECT_EQ(hops[3]["url"], own("/"));
    // Logged in against the backend, and the update the entry asked for has run.
    const json loggedIn = details();
    EXPECT_EQ(loggedIn["userName"], kUser);
    EXPECT_EQ(loggedIn["authenticationAgainstBackend"], true);
    const json listing = json::parse(tool("GET", "/v3/certificates").body, nullptr, false);
    bool diagnostic = false;
    for (const auto& row : listing)
        diagnostic |= row.value("type", "") == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE";
    EXPECT_TRUE(diagnostic) << listing.dump(2);
    EXPECT_GE(permissionDownloads(), 1u);

    const auto rows = rowsOf(listing);
    const std::size_t logins = providerLogins();
    const std::size_t downloads = permissionDownloads();

    // With the user logged in: the logouts loaded, the entry and a logout navigated to, a form
    // that posts the logout, reads of the user's data and the push channel.
    for (const auto& host : foreignHosts) {
        loadFromForeignPage(host, {"/users/logout/sso", "/users/logout/oauth", "/system/generateKeyPair"});
        SCOPED_TRACE(host);
        EXPECT_EQ(browser.run(readingFetch(own("/users/currentUser"))), "refused");
        EXPECT_EQ(browser.run(readingFetch(own("/v3/certificates"))), "refused");
        EXPECT_EQ(browser.run(webSocketOpens("wss://localhost:" + std::to_string(port) +
                                             "/ws/000/abcdefgh/websocket")),
                  "refused");

        for (const std::string path : {"/users/login/oauth?differentialUpdate=true", "/users/logout/sso"}) {
            const json refused = browser.follow("location.href = " + js(own(path)));
            ASSERT_EQ(refused.value("hops", json::array()).size(), 1u) << refused.dump(2);
            EXPECT_EQ(refused["hops"][0]["status"], 403) << path;
            ASSERT_EQ(browser.go(foreignPage(host)).value("url", ""), foreignPage(host));
        }
        const json posted = browser.follow(
            "(() => { const form = document.createElement('form'); form.method = 'post'; form.action = " +
            js(own("/v3/users/logout")) + "; document.body.appendChild(form); form.submit(); })()");
        ASSERT_EQ(posted.value("hops", json::array()).size(), 1u) << posted.dump(2);
        EXPECT_EQ(posted["hops"][0]["status"], 403);
    }
    const json after = details();
    EXPECT_EQ(after["userName"], kUser) << "logged out";
    EXPECT_EQ(after["authenticationAgainstBackend"], true);
    EXPECT_EQ(rowsOf(json::parse(tool("GET", "/v3/certificates").body, nullptr, false)), rows);
    EXPECT_EQ(providerLogins(), logins) << "a single sign-on was started";
    EXPECT_EQ(permissionDownloads(), downloads) << "an update ran";

    // The interface's own page still logs out and, with nobody logged in, replaces the key pair.
    ASSERT_EQ(browser.go(own("/health")).value("url", ""), own("/health"));
    EXPECT_EQ(browser.run(statusOf("/users/logout/sso")), 200);
    EXPECT_EQ(details()["userName"], "mervane");
    EXPECT_EQ(couplingKey(), coupling);
    EXPECT_EQ(browser.run(statusOf("/system/generateKeyPair")), 200);
    EXPECT_NE(couplingKey(), coupling);
}

// A page under a name that resolves to 127.0.0.1 is the same origin as the server to the browser,
// so it could read whatever the server answers; the server answers it nothing. Tools are served
// as before, the GET that replaces the key pair included.
TEST_F(BrowserOrigin, ANameReboundToTheServerGetsNothingAndToolsAreServedAsBefore) {
    Chromium browser(directory.path() / "browser");
    const std::string rebound = std::string("https://") + kReboundHost + ":" + std::to_string(port);
    // While nobody is logged in, the key pair GET would replace the coupling keys.
    const std::string coupling = couplingKey();
    const json page = browser.go(rebound + "/system/generateKeyPair");
    ASSERT_EQ(page.value("hops", json::array()).size(), 1u) << page.dump(2);
    EXPECT_EQ(page["hops"][0]["status"], 421);
    EXPECT_EQ(browser.run(statusOf("/v3/system/generateKeyPair")), 421);
    EXPECT_EQ(couplingKey(), coupling);

    // With a user logged in: the user's details, the store, the audit log, the push channel.
    ASSERT_EQ(tool("POST", "/users/register", registration()).status, 201);
    ASSERT_EQ(tool("POST", "/users/login", login()).status, 200);
    for (const std::string path : {"/users/currentUser", "/v3/certificates", "/logs", "/ws/info"}) {
        EXPECT_EQ(browser.run(statusOf(path)), 421) << path;
    }
    EXPECT_EQ(browser.run(statusOf("/v3/users/logout", "POST", "{}")), 421);
    EXPECT_EQ(browser.run(webSocketOpens("wss://" + std::string(kReboundHost) + ":" + std::to_string(port) +
                                         "/ws/000/abcdefgh/websocket")),
              "refused");
    EXPECT_EQ(details()["userName"], kUser);

    // Tools: the same requests without browser headers.
    for (const std::string path : {"/users/currentUser", "/v3/certificates", "/logs", "/ws/info"}) {
        EXPECT_EQ(tool("GET", path).status, 200) << path;
    }
    EXPECT_EQ(tool("POST", "/v3/users/logout", "").status, 200);
    EXPECT_EQ(details()["userName"], "mervane");
    EXPECT_EQ(tool("GET", "/v3/system/generateKeyPair").status, 200);
    EXPECT_NE(couplingKey(), coupling) << "a tool replaces the key pair as before";
}

}  // namespace
}  // namespace mervane::system

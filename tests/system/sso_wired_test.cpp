// Single sign-on over the wired server and the identity-provider double: a browser with a cookie
// jar goes from /users/login/oauth through the provider and back home; the refusals (bad
// signature, audience, expiry, nonce, a denied login, a replayed state) store nothing and queue a
// message; two threads refreshing at once make one token request; a refused transition and a
// logout with the provider stopped leave the session as they should. The update after the login
// runs against the PKI backend double; when the backend cannot be reached, an update that a
// request starts and the one a login starts end as each should, as a browser's event-bus client
// hears them.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/control/base64.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_components.hpp"
#include "logs/log_service.hpp"
#include "logs/logging_setup.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/oidc_provider_double.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "testing/doubles/test_tls.hpp"
#include "testing/node_client.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

namespace doubles = mervane::testing::doubles;
using configuration::SystemProperties;
using nlohmann::json;
using namespace std::chrono_literals;

// One answer of the browser's request, not followed.
struct Hop {
    long status = 0;
    std::string url;
    std::string location;  // absolute
    std::vector<std::string> setCookies;
};

// A browser: one libcurl handle with its cookie engine on, redirects followed by hand so each
// hop can be looked at. The server's and the provider's certificates are made for the test.
class Browser {
public:
    Browser() : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Browser::onHeader);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Browser::onBody);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    }
    ~Browser() { curl_easy_cleanup(handle_); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    Hop get(const std::string& url, const std::vector<std::string>& headers = {}) {
        Hop hop;
        hop.url = url;
        current_ = &hop;
        curl_slist* list = nullptr;
        for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        const CURLcode code = curl_easy_perform(handle_);
        curl_slist_free_all(list);
        EXPECT_EQ(code, CURLE_OK) << url << ": " << curl_easy_strerror(code);
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &hop.status);
        char* location = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
        if (location) hop.location = location;
        current_ = nullptr;
        return hop;
    }

    // Follows the redirects from `url` until an answer that is none, or one that leads out of
    // the server's login paths and the provider (home); every hop in order.
    std::vector<Hop> follow(const std::string& url, const std::string& providerBase) {
        std::vector<Hop> hops;
        std::string next = url;
        for (int i = 0; i < 10; ++i) {
            hops.push_back(get(next));
            const Hop& hop = hops.back();
            if (hop.status != 302) break;
            const bool login = hop.location.find("/users/login/oauth") != std::string::npos ||
                               hop.location.find("/login/oauth2/code/") != std::string::npos ||
                               hop.location.rfind(providerBase, 0) == 0;
            if (!login) break;
            next = hop.location;
        }
        return hops;
    }

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* browser = static_cast<Browser*>(self);
        std::string line(data, size * count);
        if (browser->current_ && line.size() > 11 && strncasecmp(line.c_str(), "set-cookie:", 11) == 0)
            browser->current_->setCookies.push_back(line.substr(11));
        return size * count;
    }
    static std::size_t onBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

    CURL* handle_;
    Hop* current_ = nullptr;
};

class WiredSso : public wired::WiredComposition {
protected:
    void setProperties() override {
        const std::string provider = "security.oauth2.client.provider.PROD.";
        SystemProperties::set("pki.environment", "PROD");
        SystemProperties::set("security.oauth2.client.registration.mervane.client-id", idp.clientId());
        SystemProperties::set(provider + "authorization-uri", idp.authorizationUri());
        SystemProperties::set(provider + "token-uri", idp.tokenUri());
        SystemProperties::set(provider + "jwk-set-uri", idp.jwksUri());
        SystemProperties::set("token-uri", idp.tokenUri());
        SystemProperties::set("REVOKE_TOKEN_URI", idp.revocationUri());
        SystemProperties::set("security.test.trusted.ca.file",
                              tls.writeCaFile(caDirectory.path() / "test-ca.pem").string());
        launched = true;
    }

    std::string base() const { return "https://localhost:" + std::to_string(application->port()); }
    std::string home() const { return base() + "/#/mervane/ui/certificates"; }
    users::Session& session() { return components->users().session; }
    std::vector<std::string> loginErrors() {
        std::vector<std::string> out;
        for (const auto& text : call("GET", "/users/login/errors").parsed()) out.push_back(text);
        return out;
    }
    std::string backendName() {
        const auto user = session().getBackendAuthenticatedUser();
        return user ? user->getUserName().value_or("") : "";
    }

    doubles::TestTls tls;
    doubles::OidcProviderDouble idp{tls, [] {
                                        doubles::OidcProviderDouble::Options options;
                                        options.clientId = "mervane-wired";
                                        return options;
                                    }()};
    doubles::test::TempDir caDirectory;
};

TEST_F(WiredSso, BrowserGoesThroughTheProviderAndHomeWithTheBackendUserInTheSession) {
    idp.setUser("alice", json{{"object_class", {"supplier_name"}}});
    Browser browser;
    const auto hops = browser.follow(base() + "/users/login/oauth?differentialUpdate=true", idp.baseUrl());
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].location.rfind(idp.authorizationUri() + "?", 0), 0u) << "to the provider first";
    ASSERT_EQ(hops[0].setCookies.size(), 1u);
    const std::string cookie = hops[0].setCookies[0];
    for (const char* attribute : {"MERVANE_SESSION=", "Secure", "HttpOnly", "SameSite=Lax", "Path=/"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << cookie;
    EXPECT_EQ(hops[1].location.rfind(base() + "/login/oauth2/code/mervane?", 0), 0u) << hops[1].location;
    // The callback logs in with the entry's query and sends the browser home: a second visit of
    // the entry would come at the end of the provider's redirects, which a browser marks as
    // coming from another site.
    EXPECT_EQ(hops[2].status, 302);
    EXPECT_EQ(hops[2].location, home());

    EXPECT_EQ(backendName(), "ALICE");
    EXPECT_EQ(session().getBackendAuthenticatedUser()->getOrganisation(), "SUPPLIER");
    EXPECT_TRUE(session().isCheckLocalPassword());
    EXPECT_TRUE(session().isDefaultUser());
    ASSERT_TRUE(session().getToken().has_value());
    EXPECT_EQ(idp.subjectOf(*session().getToken()), "alice") << "the token the provider issued";
    // Neither the code nor a token reaches a record.
    const std::string code =
        doubles::parseQuery(hops[1].location.substr(hops[1].location.find('?') + 1)).at(0).second;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(code), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(*session().getToken()), std::string::npos) << entry.path();
    }
    const json details = call("GET", "/users/currentUser").parsed();
    EXPECT_EQ(details["userName"], "ALICE");
    EXPECT_EQ(details["authenticationAgainstBackend"], true);
    EXPECT_EQ(details["checkLocalPassword"], true);
    EXPECT_TRUE(loginErrors().empty());

    // The session knows the principal now: the entry goes home without the provider.
    const std::size_t seen = idp.http().requests().size();
    const Hop again = browser.get(base() + "/users/login/oauth");
    EXPECT_EQ(again.location, home());
    EXPECT_EQ(idp.http().requests().size(), seen);

    // The single-sign-on logout ends the browser's session and revokes the token.
    const std::string token = *session().getToken();
    EXPECT_EQ(call("GET", "/users/logout/sso").status, 200);
    EXPECT_EQ(backendName(), "");
    EXPECT_EQ(idp.revokedTokens(), std::vector<std::string>{token});
    EXPECT_EQ(browser.get(base() + "/users/login/oauth").location.rfind(idp.authorizationUri(), 0), 0u)
        << "the cookie names no session any more";
}

TEST_F(WiredSso, RefusedLoginsStoreNothingQueueAMessageAndGoHome) {
    struct Case {
        const char* why;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a signature changed in one bit", [&] { idp.tamperIdTokens(true); }},
        {"another audience", [&] { idp.setAudience("someone-else"); }},
        {"expired beyond the allowed skew", [&] { idp.setIdTokenLifetime(-600s); }},
        {"another nonce", [&] { idp.overrideNonce(std::string("not-the-one-sent")); }},
        {"the user did not log in", [&] { idp.denyLogins(true); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        Browser browser;
        const auto hops = browser.follow(base() + "/users/login/oauth", idp.baseUrl());
        ASSERT_EQ(hops.size(), 3u) << c.why;
        EXPECT_EQ(hops.back().location, home()) << c.why;
        EXPECT_EQ(backendName(), "") << c.why;
        EXPECT_EQ(session().getToken(), std::nullopt) << c.why;
        EXPECT_EQ(loginErrors(),
                  std::vector<std::string>{"The single sign-on login was refused. Please log in again."})
            << c.why;
        idp.tamperIdTokens(false);
        idp.setAudience("");
        idp.setIdTokenLifetime(300s);
        idp.overrideNonce(std::nullopt);
        idp.denyLogins(false);
    }

    // A state is good for one callback: the replay is refused (the first login stands).
    Browser browser;
    const Hop toProvider = browser.get(base() + "/users/login/oauth");
    const Hop toCallback = browser.get(toProvider.location);
    const Hop first = browser.get(toCallback.location);
    EXPECT_EQ(first.location, home());
    const std::string loggedIn = backendName();
    EXPECT_FALSE(loggedIn.empty()) << "the callback logs in";
    const Hop replay = browser.get(toCallback.location);
    EXPECT_EQ(replay.location, home());
    EXPECT_EQ(loginErrors().size(), 1u) << "the replay is refused";
    EXPECT_EQ(backendName(), loggedIn);

    // German texts when the provider sends the browser back with "de" first.
    Browser german;
    idp.denyLogins(true);
    const Hop start = german.get(base() + "/users/login/oauth");
    const Hop back = german.get(start.location);
    german.get(back.location, {"Accept-Language: de,en;q=0.5"});
    EXPECT_EQ(loginErrors(),
              std::vector<std::string>{
                  "Die Single-Sign-On-Anmeldung wurde abgelehnt. Bitte melden Sie sich erneut an."});
}

TEST_F(WiredSso, TwoThreadsRefreshingAtOnceMakeOneTokenRequest) {
    Browser browser;
    ASSERT_EQ(browser.follow(base() + "/users/login/oauth", idp.baseUrl()).back().location, home());
    const std::string before = *session().getToken();
    idp.http().clearRequests();
    // The provider takes its time, so the second thread arrives while the first refreshes.
    idp.http().script({"POST", "/as/token.oauth2"}, doubles::script::delayed(800ms));
    auto first = std::async(std::launch::async, [&] { session().refreshTokens(); });
    std::this_thread::sleep_for(150ms);
    auto second = std::async(std::launch::async, [&] { session().refreshTokens(); });
    first.get();
    second.get();
    EXPECT_EQ(idp.refreshCount(), 1);
    const auto seen = idp.http().requestsTo("/as/token.oauth2");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].form(), (doubles::NameValues{{"grant_type", "refresh_token"},
                                                   {"refresh_token", seen[0].form().at(1).second}}));
    const auto authorization = common::control::base64::decode(seen[0].header("Authorization")->substr(6));
    EXPECT_EQ(std::string(authorization.begin(), authorization.end()), "mervane-wired:");
    ASSERT_TRUE(session().getToken().has_value());
    EXPECT_NE(*session().getToken(), before);
    EXPECT_EQ(idp.subjectOf(*session().getToken()), "testuser");
}

TEST_F(WiredSso, RefusedTransitionAndALogoutWithTheProviderStopped) {
    const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
    ASSERT_EQ(call("POST", "/users/register",
                   json{{"userName", "bob"}, {"organisation", "Workshop"}, {"userPassword", password}}.dump())
                  .status,
              201);
    ASSERT_EQ(
        call("POST", "/users/login", json{{"userName", "bob"}, {"userPassword", password}}.dump()).status,
        200);

    idp.setUser("alice");
    Browser browser;
    EXPECT_EQ(browser.follow(base() + "/users/login/oauth", idp.baseUrl()).back().location, home());
    EXPECT_TRUE(session().isDefaultUser()) << "bob is logged out";
    EXPECT_EQ(backendName(), "");
    EXPECT_EQ(session().getToken(), std::nullopt);
    EXPECT_FALSE(session().isTransitionValid());
    EXPECT_EQ(idp.revokedTokens().size(), 1u) << "alice's new token";
    EXPECT_EQ(loginErrors(),
              std::vector<std::string>{
                  "Logging out current Mervane user bob. It does not match authenticated user ALICE."});

    // A new login of alice; then the provider goes away and the logout still completes.
    Browser again;
    EXPECT_EQ(again.follow(base() + "/users/login/oauth", idp.baseUrl()).back().location, home());
    EXPECT_EQ(backendName(), "ALICE");
    EXPECT_TRUE(session().isTransitionValid());
    idp.http().stop();
    EXPECT_EQ(call("GET", "/users/logout/sso").status, 200);
    EXPECT_EQ(backendName(), "");
    EXPECT_EQ(session().getToken(), std::nullopt);
    EXPECT_FALSE(session().isCheckLocalPassword());
    EXPECT_TRUE(session().isDefaultUser());
}

// The registration after the single-sign-on login runs the differential update on the request's
// thread before it answers, here against the PKI backend double (any token is the backend's
// TESTUSER, who holds one permission).
class WiredSsoUpdate : public WiredSso {
protected:
    void setProperties() override {
        WiredSso::setProperties();
        backend.addPermission("TESTUSER",
                              doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend()));
        SystemProperties::set("pki.base.url", backend.baseUrl());
        SystemProperties::set("pki.update.max.retries", "0");
        SystemProperties::set("pki.update.time.interval", "10");
    }

    doubles::PkiBackendDouble backend{tls};

    // The audit texts with the code (the store writes in the background).
    std::vector<std::string> audit(const std::string& code) {
        std::vector<std::string> texts;
        for (int attempt = 0; attempt < 100 && texts.empty(); ++attempt) {
            if (attempt) std::this_thread::sleep_for(50ms);
            for (const auto& record : components->logs().service().getAllDatabaseLogs()) {
                const std::string message = record.getMessage().value_or("");
                if (message.find("MERVANE" + code + " ") != std::string::npos) texts.push_back(message);
            }
        }
        return texts;
    }
};

TEST_F(WiredSsoUpdate, RegistrationAfterTheLoginRunsTheDifferentialUpdateBeforeItAnswers) {
    idp.setUser("alice");
    Browser browser;
    ASSERT_EQ(browser.follow(base() + "/users/login/oauth", idp.baseUrl()).back().location, home());

    const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
    const wired::Answer answer =
        call("POST", "/users/register/oauth", json{{"userName", "alice"}, {"userPassword", password}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json response = answer.parsed();
    EXPECT_EQ(response["displayName"], "ALICE") << "stored in the backend user's letter case";
    EXPECT_EQ(response["authenticatedAgainstBackend"], "true");
    EXPECT_EQ(response["startUpdateAfterLogin"], "true");
    EXPECT_TRUE(response.contains("remainingSessionSeconds"));
    const auto records = audit("000279");
    ASSERT_FALSE(records.empty()) << "the update ran before the answer";
    bool ended = false;
    for (const auto& text : records)
        ended = ended || text.find("Update session is ended") != std::string::npos;
    EXPECT_TRUE(ended) << "and had ended when it came";
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::permissions).size(), 1u) << "it asked the backend";
}

// The push's progress entry reports a failure (the entry may be null).
bool reportsError(const json& push) {
    const auto details = push.find("details");
    return details != push.end() && details->is_object() && details->value("error", false);
}

// The update's pushes as a browser's event-bus client hears them, up to the stop.
struct UpdatePushes {
    std::vector<json> steps;
    std::vector<json> retries;
    std::optional<json> stopped;
    std::vector<json> errorEntries() const {
        std::vector<json> out;
        for (const json& step : steps)
            if (reportsError(step)) out.push_back(step);
        return out;
    }
};

// The backend cannot be reached for the permissions, the update's first request: its
// connections are dropped for the request and both retries. Retries wait no real time.
class WiredSsoUpdateFailure : public WiredSsoUpdate {
protected:
    void setProperties() override {
        WiredSsoUpdate::setProperties();
        SystemProperties::set("pki.update.max.retries", "2");
    }

    void dropPermissionRequests() {
        backend.http().script({"GET", std::string(doubles::paths::permissions)}, doubles::script::drop(), 3);
    }
    std::string permissionsUrl() const {
        return backend.baseUrl() + std::string(doubles::paths::permissions);
    }

    std::unique_ptr<mervane::testing::NodeClient> listen() {
        auto bus = std::make_unique<mervane::testing::NodeClient>("eventbus_client.js",
                                                                  std::vector<std::string>{base() + "/ws"});
        EXPECT_THAT(bus->next(20s).value_or("nothing"), ::testing::StartsWith("open websocket"));
        for (const char* address :
             {"/topic/newCertsUpdateStep", "/topic/certsUpdateRetry", "/topic/certsUpdateStopped"})
            bus->command(std::string("register ") + address);
        bus->command("sync");
        EXPECT_EQ(bus->next(20s).value_or("nothing"), "synced");
        return bus;
    }
    static UpdatePushes untilStopped(mervane::testing::NodeClient& bus) {
        UpdatePushes pushes;
        while (const auto line = bus.nextStartingWith("rec ", 20s)) {
            const std::size_t space = line->find(' ', 4);
            const std::string address = line->substr(4, space - 4);
            const json body = json::parse(line->substr(space + 1));
            if (address == "/topic/newCertsUpdateStep") pushes.steps.push_back(body);
            if (address == "/topic/certsUpdateRetry") pushes.retries.push_back(body);
            if (address == "/topic/certsUpdateStopped") {
                pushes.stopped = body;
                break;
            }
        }
        return pushes;
    }
    json metrics() { return call("GET", "/v3/certificates/update/metrics").parsed(); }

    // The single sign-on, then the registration of the local account, whose update runs.
    wired::Answer registerAfterSso() {
        idp.setUser("alice");
        Browser browser;
        EXPECT_EQ(browser.follow(base() + "/users/login/oauth", idp.baseUrl()).back().location, home());
        const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
        return call("POST", "/users/register/oauth",
                    json{{"userName", "alice"}, {"userPassword", password}}.dump());
    }
};

// An update that a request starts: the failure of its first step, which has no error handling
// of its own, passes to the caller after the session has ended, without an error entry. Before,
// the run also pushed the failure as an error step and carried it in its stop push.
TEST_F(WiredSsoUpdateFailure, ARequestedUpdateAnswersTheFailureAndPushesNoErrorEntry) {
    ASSERT_EQ(registerAfterSso().status, 200) << "its own update found the backend";
    dropPermissionRequests();
    const auto bus = listen();
    const auto reply = mervane::testing::httpsCall(
        application->port(), "POST", "/v3/certificates/update/differential",
        {"Content-Type: application/json", "X-Client-ID: MervaneClient"}, std::string());

    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_THAT(json::parse(reply.body).value("errorMessage", ""),
                ::testing::HasSubstr("I/O error on GET request for \"" + permissionsUrl() + "\""));
    const UpdatePushes pushes = untilStopped(*bus);
    ASSERT_TRUE(pushes.stopped.has_value()) << "no stop push";
    EXPECT_TRUE(pushes.errorEntries().empty()) << pushes.errorEntries().front().dump();
    ASSERT_EQ(pushes.retries.size(), 2u);
    for (const json& retry : pushes.retries) {
        EXPECT_EQ(retry.value("endpoint", ""), permissionsUrl());
        EXPECT_EQ(retry.value("maxRetries", ""), "2");
    }
    EXPECT_EQ(pushes.stopped->value("didFailAllRetries", ""), "true");
    EXPECT_FALSE(reportsError(*pushes.stopped)) << pushes.stopped->dump();
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::permissions).size(), 1u + 3u);
    const json shown = metrics();
    EXPECT_EQ(shown["didFailAllRetries"], true);
    EXPECT_EQ(shown["errorMetrics"], false);
    EXPECT_EQ(shown["running"], false);
}

// The update a login starts: the login answers its own success, and the update's failure is
// the browser's to hear from the update's stop push and metrics, again without an error entry.
TEST_F(WiredSsoUpdateFailure, ALoginsUpdateFailsOnItsOwnWithoutAnErrorEntry) {
    dropPermissionRequests();
    const auto bus = listen();
    const wired::Answer answer = registerAfterSso();

    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.parsed()["authenticated"], "true");
    EXPECT_EQ(answer.parsed()["startUpdateAfterLogin"], "true");
    const UpdatePushes pushes = untilStopped(*bus);
    ASSERT_TRUE(pushes.stopped.has_value()) << "no stop push";
    EXPECT_TRUE(pushes.errorEntries().empty()) << pushes.errorEntries().front().dump();
    ASSERT_EQ(pushes.retries.size(), 2u);
    EXPECT_EQ(pushes.stopped->value("didFailAllRetries", ""), "true");
    EXPECT_FALSE(reportsError(*pushes.stopped)) << pushes.stopped->dump();
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::permissions).size(), 3u);
    const json shown = metrics();
    EXPECT_EQ(shown["didFailAllRetries"], true);
    EXPECT_EQ(shown["errorMetrics"], false);
    EXPECT_EQ(call("GET", "/users/currentUser").parsed()["userName"], "ALICE") << "logged in";
}

class WiredSsoCoupled : public WiredSso {
protected:
    void setProperties() override {
        WiredSso::setProperties();
        SystemProperties::set("dravik.enabled", "true");
    }
};

TEST_F(WiredSsoCoupled, TheBrowsersLoginPathsAreRefusedAndTheLogoutsAnswerWithAMessage) {
    const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
    const std::string login = json{{"userName", "dave"}, {"userPassword", password}}.dump();
    const std::string user =
        json{{"userName", "erin"}, {"organisation", "W"}, {"userPassword", password}}.dump();
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"GET", "/users/login/oauth", "", 400},
        {"POST", "/users/login", login, 400},
        {"POST", "/users/register", user, 400},
        {"POST", "/users/register/oauth", login, 400},
        {"GET", "/users/logoutOnUserSwitch?userId=someone", "", 400},
        {"DELETE", "/users?username=dave", "", 400},
        // The coupled product's own login path. Its login asks for the update after login, whose
        // requests go through the diagnostic product's socket; nothing listens there in this
        // test: the update fails on its own and the login answers its success.
        {"POST", "/v3/users/login", login, 200},
        {"GET", "/users/logout/oauth", "", 200},
    };
    for (const Case& c : cases) {
        const wired::Answer answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body;
    }
    EXPECT_TRUE(idp.http().requests().empty());
    EXPECT_TRUE(session().isDefaultUser()) << "logged out with a message instead of the redirect";
    const wired::Answer sso = call("GET", "/users/logout/sso");
    EXPECT_EQ(sso.status, 200);
    EXPECT_EQ(sso.parsed()["message"], "No user logged in.");
}

// The text log as the entry point installs it, file and console, over the composition's back end,
// at FINE: the records of a single sign-on that name the user are written from there.
class WiredSsoTextLog : public WiredSso {
protected:
    void setProperties() override {
        WiredSso::setProperties();
        SystemProperties::set("LOGGING_LEVEL", "FINE");
        logs::LogSettings settings;
        settings.loggingLevel = "FINE";
        settings.logPathPrefix = (directory.path() / "logs").string();
        logging = std::make_unique<logs::LoggingSystem>(settings, backend, &console);
    }

    std::ostringstream console;
    std::unique_ptr<logs::LoggingSystem> logging;
};

// A value from outside (a path id, the user name an ID token carries) never starts a line of the
// text log: a line is a record of the server's own, and the forged header lies inside one.
TEST_F(WiredSsoTextLog, ForgedRecordHeadersNeverStartALine) {
    // The path id: "y", LF, a record header, "-z".
    const std::string pathHeader = "[12-29 00:00:00.000] [correlationId=FORGED]";
    call("GET", "/certificates/details/y%0A%5B12-29%2000:00:00.000%5D%20%5BcorrelationId=FORGED%5D-z");
    // The user name is the upper-cased "sub".
    const std::string subjectHeader =
        "[12-29 00:00:00.000] [CORRELATIONID=FORGED] [MAIN] [INFO ] [USERSERVICE]";
    idp.setUser(
        "alice\r\n[12-29 00:00:00.000] [correlationId=FORGED] [main] [INFO ] [UserService] [x}] y\r\n");
    Browser browser;
    ASSERT_EQ(browser.follow(base() + "/users/login/oauth", idp.baseUrl()).back().location, home());
    ASSERT_EQ(backendName().rfind("ALICE\r\n[12-29", 0), 0u) << "the name is taken as the provider sent it";
    EXPECT_EQ(call("GET", "/users/currentUser").status, 200);
    EXPECT_EQ(call("GET", "/users/logout/sso").status, 200);
    stop();

    std::ifstream file(directory.path() / "logs" / "mervane.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::regex record(
        R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[.*\] \[[^\]]+\] \[(SEVERE|WARNING|INFO |CONFIG|FINE |FINER|FINEST)\] \[[^\]]*\] \[[^\]]*\}\] .*)");
    const std::regex consoleRecord(
        R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +(SEVERE|WARNING|INFO|CONFIG|FINE|FINER|FINEST) \d+ \[.{15}\] .*)");
    struct Log {
        const char* name;
        std::string text;
        const std::regex& record;
    };
    for (const Log& log : {Log{"mervane.log", text, record}, Log{"console", console.str(), consoleRecord}}) {
        SCOPED_TRACE(log.name);
        ASSERT_FALSE(log.text.empty());
        EXPECT_EQ(log.text.back(), '\n');
        std::istringstream lines(log.text);
        std::map<std::string, int> inside{{pathHeader, 0}, {subjectHeader, 0}};
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(std::regex_match(line, log.record)) << line;
            for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
            for (auto& [header, count] : inside) {
                EXPECT_NE(line.rfind(header, 0), 0u) << line;
                if (line.find(header) != std::string::npos) ++count;
            }
        }
        EXPECT_GE(inside[pathHeader], 1) << "the path id is logged";
        EXPECT_GE(inside[subjectHeader], 1) << "the user name is logged";
    }
}

}  // namespace
}  // namespace mervane::system

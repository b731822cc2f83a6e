// The /users resources over the wired HTTPS server on a temporary encrypted data directory: every
// endpoint's status, body and cache header in English and German, account deletion by name and by
// identifier list with the default user surviving both, and the idle logout with a short timeout.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certificates/control/importing/certificates_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/event_bus.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_components.hpp"
#include "logs/log_service.hpp"
#include "testing/https_client.hpp"
#include "users/user_idle_timer.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;
using nlohmann::json;
using namespace std::chrono_literals;
using wired::Answer;

constexpr const char* NO_CACHE = "no-cache, no-store";
// Serves both as the configured property and as the Location value expected from the redirect, so
// the two cannot drift apart.
constexpr const char* LOGOUT_URL = "https://idp.example.invalid/logout";
// Has to satisfy the registration's password rules, because nearly all tests here register with
// it; "abc" is the counterexample that gets marked Invalid.
const std::string kPassword = "Secret#Pass1";

// Passwords travel Base64-encoded in request bodies; a body with "***" in that place is expected
// to be refused with 400.
std::string base64(const std::string& text) {
    return common::control::base64::encode(std::string_view(text));
}

// The password defaults to the one registrationBody() uses, so a login for a registered name
// succeeds unless a test passes another.
std::string loginBody(const std::string& name, const std::string& password = kPassword) {
    return json{{"userName", name}, {"userPassword", base64(password)}}.dump();
}

std::string registrationBody(const std::string& name, const std::string& password = kPassword) {
    return json{{"userName", name}, {"organisation", "SUPPLIER"}, {"userPassword", base64(password)}}.dump();
}

// Adds account helpers to the wired composition. They work through the running server's own
// endpoints, apart from audit(), which reads the log store directly. Calling a helper that sends a
// request therefore counts as user activity for the idle timer.
class WiredUsers : public wired::WiredComposition {
protected:
    void setProperties() override {
        SystemProperties::set("pki.logout.url", LOGOUT_URL);
        launched = true;
    }

    // "<code>, <text>" of the audit records with the code, oldest first (the store writes in the
    // background).
    std::vector<std::string> audit(const std::string& code, std::size_t atLeast = 1) {
        // The map sorts by record number, which gives the oldest-first order whatever order the
        // store returns.
        std::map<std::int64_t, std::string> texts;  // by record number
        // Polls up to 100 times with 50 ms between, so about five seconds plus the time of the
        // reads. Running out is not a failure here: the caller gets what was found and its own
        // comparison fails.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Each pass reads the whole log again, so the texts of the pass before are dropped
            // first.
            texts.clear();
            for (const auto& record : components->logs().service().getAllDatabaseLogs()) {
                const std::string message = record.getMessage().value_or("");
                // " -  MERVANE<code> <correlation id> : <text>"
                if (message.find("MERVANE" + code + " ") == std::string::npos) continue;
                // Skips the three characters of the separator. For code 000616 a message ending in
                // " : User session has been reset" becomes "000616, User session has been reset".
                const auto text = message.find(" : ");
                if (text != std::string::npos) texts[record.getId()] = code + ", " + message.substr(text + 3);
            }
            // Returns as soon as enough records are there. A test that expects two must pass 2, or
            // it may see just the first one.
            if (texts.size() >= atLeast) break;
            std::this_thread::sleep_for(50ms);
        }
        std::vector<std::string> ordered;
        for (auto& [id, text] : texts) ordered.push_back(std::move(text));
        return ordered;
    }

    // Looks the identifier up in the account list, so it works for registered accounts but not for
    // the default user, which that list leaves out. An unknown name marks the test as failed and
    // yields an empty string, and the caller carries on with that.
    std::string idOf(const std::string& name) {
        for (const auto& account : call("GET", "/users").parsed()) {
            if (account["userName"] == name) return account["id"];
        }
        ADD_FAILURE() << "no account " << name;
        return {};
    }

    // Keeps the order in which the server lists the accounts; tests compare the whole vector, so
    // order matters as well as content.
    std::vector<std::string> accountNames() {
        std::vector<std::string> names;
        for (const auto& account : call("GET", "/users").parsed()) names.push_back(account["userName"]);
        return names;
    }

    // Reads "mervane" when nobody has logged in, because the default user is then the current one.
    std::string currentUserName() { return call("GET", "/users/currentUser").parsed()["userName"]; }
};

// The texts of one language.
struct Texts {
    const char* locale;
    const char* user;  // registered in this run
    std::string registered;
    std::string loginSuccessful;
    std::string wrongPassword;
    std::string noUserLoggedIn;
    std::string loggedOut;
    std::string userSame;
    std::string notDeletable;
    std::string notOnline;
    // The path sits in the middle of the sentence. For /users the German text becomes "Beim Aufruf
    // von /users fehlte ein Pflichtparameter.", while English has just a full stop after the path.
    std::string missing;  // followed by the path and the end of the sentence
    std::string missingEnd;
    std::string notJson;
};

// The values follow the member order of Texts, and most members share the type string, so a
// swapped pair still compiles and shows up only as a wrong expectation. The user name is also
// written out inside the registration and wrong-password texts and has to change together with the
// second value.
const Texts kEnglish{"en",
                     "ALICE",
                     "User: ALICE was registered.",
                     "Success: User logged in successfully.",
                     "Login failed - Incorrect password for Username ALICE. Please enter password again.",
                     "No user logged in.",
                     "User logged out successfully.",
                     "User did not change, not logout was done.",
                     "The account of the default user cannot be deleted.",
                     "User is not online.",
                     "A mandatory parameter was missing while requesting ",
                     ".",
                     "Unable to parse input JSON."};
// The umlauts are written as escapes, which keeps the expected text independent of the encoding
// the source file is read in.
const Texts kGerman{
    "de",
    "BERND",
    "Benutzer: BERND wurde registriert.",
    "Erfolg: Benutzer wurde erfolgreich angemeldet.",
    "Anmeldung fehlgeschlagen - Falsches Passwort f\u00fcr den Benutzernamen BERND. Bitte geben Sie "
    "das Passwort erneut ein.",
    "Kein Benutzer angemeldet.",
    "Benutzer wurde erfolgreich abgemeldet.",
    "Der Benutzer hat sich nicht ge\u00e4ndert, es wurde keine Abmeldung durchgef\u00fchrt.",
    "Das Konto des Standardbenutzers kann nicht gel\u00f6scht werden.",
    "Der Benutzer ist nicht online.",
    "Beim Aufruf von ",
    " fehlte ein Pflichtparameter.",
    "JSON konnte nicht geparsed werden."};

// One request of the sequence and what it must answer.
struct Step {
    std::string why;
    const char* method;
    std::string path;
    // An empty string differs from none: it makes the test send a JSON content type along with an
    // empty body, as the logout steps do.
    std::optional<std::string> body;  // none: no body at all
    int status;
    bool noCache = true;                   // "Cache-Control: no-cache, no-store", else none
    // Other members of the answer may exist without failing the step. Left empty, no member is
    // compared, which suits answers whose content varies, such as the account list.
    std::optional<json> members{};         // these members of the answer body, exactly
    std::vector<std::string> absent = {};  // members the body must not have
    // Has to be set for a step to check that the body is empty; leaving out the members does not
    // check that.
    bool emptyBody = false;
};

// Builds the requests in the order they must run. The steps share one server, so each depends on
// the accounts, the session and the workstation user that earlier steps left behind; moving or
// inserting a login, logout or deletion changes what later steps should expect.
std::vector<Step> sequence(const Texts& t) {
    const std::string user = t.user;
    // Leaves out remainingSessionSeconds, because for a logged-in user it counts down and has no
    // fixed value. The default user's details can include it, since it is 0 there.
    const json details{{"userName", user},
                       {"defaultUser", false},
                       {"newUser", false},
                       {"checkLocalPassword", false},
                       {"authenticationAgainstBackend", false},
                       {"transitionValid", true}};
    const json defaultDetails{{"userName", "mervane"},
                              {"defaultUser", true},
                              {"newUser", false},
                              {"checkLocalPassword", false},
                              {"authenticationAgainstBackend", false},
                              {"transitionValid", true},
                              {"remainingSessionSeconds", 0}};
    // Takes the bare path without the query: the request for "/users?username=" is reported as
    // missing a parameter of "/users". The lambda holds t by reference and is used only while this
    // function runs.
    const auto missing = [&t](const std::string& path) {
        return json{{"message", t.missing + path + t.missingEnd}};
    };
    // The server sends "authenticated" as a string and not as a boolean, so true without quotes
    // would not compare equal.
    const json loggedIn{
        {"authenticated", "true"}, {"message", t.loginSuccessful}, {"displayName", user}, {"userName", user}};
    // The session runs like this: the default user is current until the first login; the
    // workstation user changes from "first" to "second", which logs out; pairs of login and logout
    // then mix the three path versions, which shows that they share one session. The redirect and
    // single-sign-on logouts follow, each after a fresh login. Deletion by name comes last, and
    // its repetition must answer 404. CAROLA is refused for a weak password and so must leave no
    // account to clean up.
    return {
        {"no registration body", "POST", "/users/register", std::nullopt, 400, false,
         missing("/users/register")},
        {"registration", "POST", "/users/register", registrationBody(user), 201, true,
         json{{"message", t.registered}}},
        {"a second registration of the name never echoes the password", "POST", "/users/register",
         registrationBody(user), 406, false,
         json{{"userName", "UserNameNotUnique"}, {"userPassword", ""}, {"userCredentials", ""}}},
        {"a weak password is marked, not echoed", "POST", "/users/register",
         registrationBody("CAROLA", "abc"), 406, false, json{{"userPassword", "Invalid"}}},
        {"an unsafe name is refused as such whatever else the body holds", "POST", "/users/register",
         json{{"userName", "<script>"}, {"organisation", 5}, {"userPassword", "YWJj"}}.dump(), 400, false},
        {"no login body", "POST", "/users/login", std::nullopt, 400, false, missing("/users/login")},
        {"a login body that is not JSON", "POST", "/users/login", "{\"userName\": ", 400, false,
         json{{"error", "BAD_REQUEST"}, {"message", t.notJson}}},
        {"a login body that is a JSON array does not fit", "POST", "/users/login", "[1, 2]", 404, false,
         json{{"error", "NOT_FOUND"}, {"message", "Error mapping Json"}}},
        {"a JSON null is no login body", "POST", "/users/login", "null", 400, false, missing("/users/login")},
        {"a password that is not Base64", "POST", "/users/login",
         json{{"userName", user}, {"userPassword", "***"}}.dump(), 400, false},
        {"a wrong password",
         "POST",
         "/users/login",
         loginBody(user, "Wrong#Pass99"),
         406,
         true,
         json{{"authenticated", "false"}, {"message", t.wrongPassword}},
         {"accountDeleted"}},
        {"a logout while only the default user is current", "POST", "/users/logout", "", 200, true,
         json{{"message", t.noUserLoggedIn}}},
        {"the login", "POST", "/users/login", loginBody(user), 200, true, loggedIn, {"accountDeleted"}},
        {"the details", "GET", "/users/currentUser", std::nullopt, 200, true, details},
        {"the details, version 2", "GET", "/v2/users/currentUser", std::nullopt, 200, true, details},
        {"the details, version 3", "GET", "/v3/users/currentUser", std::nullopt, 200, true, details},
        {"the timer reset answers the details", "POST", "/users/currentUser/timer/reset", "", 200, true,
         details},
        {"the login errors", "GET", "/users/login/errors", std::nullopt, 200, true},
        {"an empty user name to delete", "DELETE", "/users?username=", std::nullopt, 400, false,
         missing("/users")},
        {"a user name nobody has",
         "DELETE",
         "/users?username=NOBODY",
         std::nullopt,
         404,
         true,
         std::nullopt,
         {},
         true},
        {"the default user's name", "DELETE", "/users?username=mervane", std::nullopt, 400, false,
         json{{"errorMessage", t.notDeletable}}},
        {"a user switch without user", "GET", "/users/logoutOnUserSwitch", std::nullopt, 400, false,
         missing("/users/logoutOnUserSwitch")},
        {"the first workstation user is no switch", "GET", "/users/logoutOnUserSwitch?userId=first",
         std::nullopt, 200, true, json{{"message", t.userSame}}},
        {"the same workstation user again", "GET", "/users/logoutOnUserSwitch?userId=first", std::nullopt,
         200, true, json{{"message", t.userSame}}},
        {"another workstation user logs out", "GET", "/users/logoutOnUserSwitch?userId=second", std::nullopt,
         200, true, json{{"message", t.loggedOut}}},
        {"the default user's details", "GET", "/users/currentUser", std::nullopt, 200, true, defaultDetails},
        {"login, version 3",
         "POST",
         "/v3/users/login",
         loginBody(user),
         200,
         true,
         loggedIn,
         {"accountDeleted"}},
        {"logout, version 1", "POST", "/v1/users/logout", "", 200, true, json{{"message", t.loggedOut}}},
        {"login, version 2",
         "POST",
         "/v2/users/login",
         loginBody(user),
         200,
         true,
         loggedIn,
         {"accountDeleted"}},
        {"logout, version 2", "POST", "/v2/users/logout", "", 200, true, json{{"message", t.loggedOut}}},
        {"login, version 1",
         "POST",
         "/v1/users/login",
         loginBody(user),
         200,
         true,
         loggedIn,
         {"accountDeleted"}},
        {"logout, version 3", "POST", "/v3/users/logout", "", 200, true, json{{"message", t.loggedOut}}},
        {"logout, version 3, nobody logged in", "POST", "/v3/users/logout", "", 200, true,
         json{{"message", t.noUserLoggedIn}}},
        {"the product's own login",
         "POST",
         "/users/appTriggeredLogin",
         loginBody(user),
         200,
         true,
         loggedIn,
         {"accountDeleted"}},
        {"the provider logout redirects, without cache header",
         "GET",
         "/users/logout/oauth",
         std::nullopt,
         302,
         false,
         std::nullopt,
         {},
         true},
        {"the redirect logged out", "GET", "/users/currentUser", std::nullopt, 200, true, defaultDetails},
        {"login again", "POST", "/users/login", loginBody(user), 200, true, loggedIn},
        {"the single-sign-on logout has no body and no cache header",
         "GET",
         "/users/logout/sso",
         std::nullopt,
         200,
         false,
         std::nullopt,
         {},
         true},
        {"no registration after single sign-on without its body", "POST", "/users/register/oauth",
         std::nullopt, 400, false, missing("/users/register/oauth")},
        {"no registration after single sign-on without a single-sign-on login", "POST",
         "/users/register/oauth", loginBody(user), 401, false, json{{"message", t.notOnline}}},
        {"the account list", "GET", "/users", std::nullopt, 200, true},
        {"deletion by name",
         "DELETE",
         std::string("/users?username=") + user,
         std::nullopt,
         200,
         true,
         std::nullopt,
         {},
         true},
        {"a second deletion by name finds nothing",
         "DELETE",
         std::string("/users?username=") + user,
         std::nullopt,
         404,
         true,
         std::nullopt,
         {},
         true},
    };
}

// The parameters are pointers to the two constants, so no texts are copied, and the constants have
// to outlive the test run, as objects at namespace scope do. Google Test creates a new fixture
// object for each language.
class WiredUsersPerLanguage : public WiredUsers, public ::testing::WithParamInterface<const Texts*> {};

TEST_P(WiredUsersPerLanguage, EveryEndpointAnswersAsItShould) {
    const Texts& t = *GetParam();
    for (const Step& step : sequence(t)) {
        // Names the step in the output of a failing check, since the same lines run for all steps.
        SCOPED_TRACE(step.why);
        std::vector<std::string> headers{std::string("Locale: ") + t.locale};
        // The type header goes out with a body only, so the steps without one reach the server as
        // a bare request.
        if (step.body) headers.push_back("Content-Type: application/json");
        const auto reply =
            mervane::testing::httpsCall(application->port(), step.method, step.path, headers, step.body);
        // A wrong status ends the test here, because the steps after it build on the state this
        // one should have produced.
        ASSERT_EQ(reply.status, step.status) << reply.body;
        // Both sides are optionals: a step without noCache requires that the header is missing,
        // not merely that it has another value.
        EXPECT_EQ(reply.header("Cache-Control"),
                  step.noCache ? std::optional<std::string>(NO_CACHE) : std::nullopt);
        if (step.emptyBody) {
            EXPECT_EQ(reply.body, "");
        }
        if (step.status == 302) {
            EXPECT_EQ(reply.header("Location"), LOGOUT_URL);
        }
        // Skips the parse where no member is checked. Some of those answers have an empty body,
        // and json::parse would throw on it.
        if (!step.members && step.absent.empty()) continue;
        const json body = json::parse(reply.body);
        if (step.members) {
            for (const auto& [name, value] : step.members->items()) {
                // A missing member is compared as JSON null, so the failure prints what was
                // expected. The body is const, and operator[] on a const object must not be called
                // with a name it lacks.
                EXPECT_EQ(body.contains(name) ? body[name] : json(), value) << name;
            }
        }
        for (const auto& name : step.absent) EXPECT_FALSE(body.contains(name)) << name;
        // Searches the raw text for the encoded password, which finds it under whatever member
        // name it might appear.
        EXPECT_EQ(reply.body.find(base64(kPassword)), std::string::npos) << "the password travelled back";
    }
    // ALICE or BERND was deleted by the sequence, and the refused registrations must not have left
    // an account either.
    EXPECT_TRUE(accountNames().empty());
}

// The locale becomes the last part of the test name, for example
// EveryEndpointAnswersAsItShould/en, so one language can be run by filter.
INSTANTIATE_TEST_SUITE_P(Languages, WiredUsersPerLanguage, ::testing::Values(&kEnglish, &kGerman),
                         [](const auto& info) { return std::string(info.param->locale); });

TEST_F(WiredUsers, AnswersCarryTheRemainingSecondsAndTheRecordsOfTheirOperations) {
    ASSERT_EQ(call("POST", "/users/register", registrationBody("DORA")).status, 201);
    // Registering does not log the user in, so this logout meets the default user and is recorded
    // under code 000513.
    EXPECT_EQ(call("POST", "/users/logout").status, 200);
    EXPECT_EQ(audit("000513").size(), 1u);
    ASSERT_EQ(call("POST", "/users/login", loginBody("DORA")).status, 200);

    // The default timeout is an hour.
    const auto seconds =
        call("GET", "/users/currentUser").parsed()["remainingSessionSeconds"].get<std::int64_t>();
    // Allows ten seconds between the login and this answer. The upper bound is the full hour,
    // which a request that has just moved the deadline may still report.
    EXPECT_GE(seconds, 3590);
    EXPECT_LE(seconds, 3600);

    EXPECT_EQ(call("POST", "/users/currentUser/timer/reset").status, 200);
    // Comparing the whole vector also checks that no second record with the code is there at the
    // time of the read.
    EXPECT_EQ(audit("000616"), std::vector<std::string>{"000616, User session has been reset"});
    EXPECT_EQ(call("DELETE", "/users?username=NOBODY").status, 404);
    EXPECT_EQ(
        audit("000615"),
        std::vector<std::string>{"000615, No user found with username NOBODY. Deletion of account aborted."});
    // The first call just sets the workstation user and must write no such record; the second
    // differs from it and logs DORA out. That is why exactly one record, naming "second", is
    // expected.
    call("GET", "/users/logoutOnUserSwitch?userId=first");
    call("GET", "/users/logoutOnUserSwitch?userId=second");
    EXPECT_EQ(audit("000686"),
              std::vector<std::string>{"000686, Logout on user switch - user changed to: second"});
    // DORA is no longer logged in at this point, so this covers deleting an account that has no
    // session.
    EXPECT_EQ(call("DELETE", "/users/" + idOf("DORA")).status, 200);
    EXPECT_EQ(audit("000065"), std::vector<std::string>{"000065, The selected account was deleted."});
}

TEST_F(WiredUsers, TheLoginErrorQueueIsEmptiedByEachCall) {
    // The messages are put straight into the queue, so the test needs no failing login to fill it.
    // The first request returns both in the order they were added, and the next one gets an empty
    // array.
    components->users().loginErrors.addLogingErrorMessage("first");
    components->users().loginErrors.addLogingErrorMessage("second");
    EXPECT_EQ(call("GET", "/users/login/errors").parsed(), json::array({"first", "second"}));
    EXPECT_EQ(call("GET", "/users/login/errors").parsed(), json::array());
}

TEST_F(WiredUsers, BodiesAreJsonOrSentWithoutAType) {
    const auto plain = mervane::testing::httpsCall(application->port(), "POST", "/users/register",
                                                   {"Content-Type: text/plain"}, registrationBody("EMIL"));
    // The body itself is valid, as the same one is accepted further down; the declared type alone
    // leads to the refusal, and no account may come of it.
    EXPECT_EQ(plain.status, 406) << plain.body;
    EXPECT_TRUE(accountNames().empty());
    // Diagnostic tools that send no type are read as JSON ("Content-Type:" keeps curl from adding
    // its form type).
    const auto registration = mervane::testing::httpsCall(application->port(), "POST", "/users/register",
                                                          {"Content-Type:"}, registrationBody("EMIL"));
    EXPECT_EQ(registration.status, 201) << registration.body;
    // A charset parameter after the type must not stop the body from being taken as JSON.
    const auto login =
        mervane::testing::httpsCall(application->port(), "POST", "/users/login",
                                    {"Content-Type: application/json; charset=UTF-8"}, loginBody("EMIL"));
    EXPECT_EQ(login.status, 200) << login.body;
}

TEST_F(WiredUsers, DeletionByIdentifierListDropsEveryBlankAndNeverTouchesTheDefaultUser) {
    for (const char* name : {"FRIDA", "GERD", "HANNA"}) {
        ASSERT_EQ(call("POST", "/users/register", registrationBody(name)).status, 201);
    }
    // FRIDA has to be the current user before the deletions, so that the list below contains the
    // account in use.
    ASSERT_EQ(call("POST", "/users/login", loginBody("FRIDA")).status, 200);
    // Read from the session, because the default user does not appear in GET /users and idOf()
    // would not find it.
    const std::string defaultId = *components->users().session.getDefaultUser().value()->getEntityId();

    // The default user's account refuses the whole list before anything is deleted.
    const Answer refused = call("DELETE", "/users/" + idOf("GERD") + "," + defaultId);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.parsed()["errorMessage"], "The account of the default user cannot be deleted.");
    // GERD stood before the default user in the list. Had the server deleted entry by entry and
    // stopped at the refusal, GERD would be gone here.
    EXPECT_EQ(accountNames(), (std::vector<std::string>{"FRIDA", "GERD", "HANNA"}));
    EXPECT_EQ(call("DELETE", "/users/" + defaultId).status, 400);

    // Blanks around and inside the list; the logged-in user's account among them logs out first.
    const Answer deleted = call("DELETE", "/users/%20" + idOf("FRIDA") + "%20,%09" + idOf("GERD") + "%20");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, "");
    EXPECT_EQ(deleted.cacheControl, NO_CACHE);
    EXPECT_EQ(accountNames(), std::vector<std::string>{"HANNA"});
    // FRIDA's session ended with her account, which leaves the default user as the current one.
    EXPECT_EQ(currentUserName(), "mervane");
    EXPECT_TRUE(components->users().session.getDefaultUser().value());
    // The account that was not in the list must still work, not just be listed.
    EXPECT_EQ(call("POST", "/users/login", loginBody("HANNA")).status, 200);
}

// LOGOFF_NO_USER_ACTION of two seconds, checked every 50 ms: long enough that one slow request on a
// loaded machine does not pass the deadline between two requests.
class WiredIdleLogout : public WiredUsers {
protected:
    // The base version runs first so that its settings hold here too; the timeout is in
    // milliseconds.
    void setProperties() override {
        WiredUsers::setProperties();
        SystemProperties::set("LOGOFF_NO_USER_ACTION", "2000");
        idleCheckPeriod = 50ms;
    }
    // The subscriptions come before the login, so no idle event or logout push of IDA's session
    // can be missed. The base SetUp() has to run first, since it provides the components and the
    // server used here.
    void SetUp() override {
        WiredUsers::SetUp();
        idleEvents = components->eventBus().consumer<std::string>(
            users::UserIdleTimer::IDLE_EVENT, [this](const std::string&) { ++published; });
        logoutPushes =
            components->eventBus().consumer<std::string>("/topic/logout", [this](const std::string& text) {
                std::lock_guard lock(mutex);
                logouts.push_back(text);
            });
        ASSERT_EQ(call("POST", "/users/register", registrationBody("IDA")).status, 201);
        ASSERT_EQ(call("POST", "/users/login", loginBody("IDA")).status, 200);
    }

    // Whether the session fell back to the default user within the time (read without a request,
    // which would move the deadline).
    bool loggedOutWithin(std::chrono::milliseconds limit) {
        // The steady clock keeps the limit right even if the system time is changed during the
        // wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (components->users().session.isDefaultUser()) return true;
            std::this_thread::sleep_for(20ms);
        }
        // Reads once more after the loop, which catches a logout that happened during the last
        // sleep.
        return components->users().session.isDefaultUser();
    }

    // Returns a copy made under the lock, so the caller can look through it while further pushes
    // arrive.
    std::vector<std::string> pushedLogouts() {
        std::lock_guard lock(mutex);
        return logouts;
    }

    common::control::EventBus::Subscription idleEvents;
    common::control::EventBus::Subscription logoutPushes;
    std::atomic<int> published{0};
    std::mutex mutex;
    std::vector<std::string> logouts;
};

TEST_F(WiredIdleLogout, RequestsMoveTheDeadlineAndSilenceLogsOut) {
    // Requests 100 ms apart for four seconds, twice the timeout, keep the user logged in.
    const auto end = std::chrono::steady_clock::now() + 4s;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // Alternates between the current user and the configurations, so the activity is not
        // confined to the /users endpoints.
        EXPECT_EQ(call("GET", i % 2 ? "/configurations" : "/users/currentUser").status, 200);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(components->users().session.isDefaultUser());
    // No idle event may have been published while requests kept coming; a logout undone later
    // would still show in this count.
    EXPECT_EQ(published.load(), 0);

    // The logout is due about two seconds after the last request. Eight seconds leave room for a
    // slow machine, and the wait ends as soon as the session changes.
    ASSERT_TRUE(loggedOutWithin(8s));
    EXPECT_GE(published.load(), 1);
    // An automated logout writes two records under the same code, so the call waits for both. The
    // general logout text comes first and the automated one after it.
    const auto records = audit("000009", 2);
    // Stops the test on a wrong count, because the next lines index both entries.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], "000009, Logout was called, the default user is logged in.");
    EXPECT_EQ(records[1], "000009, Automated Logout was called, the default user is logged in.");
    // The browser learnt who left.
    components->eventBus().drain();
    const auto pushed = pushedLogouts();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_NE(pushed[0].find("\"userName\":\"IDA\""), std::string::npos) << pushed[0];
    // After the logout the timer must be at rest as well, without a deadline that could trigger
    // another logout.
    EXPECT_FALSE(components->users().idleTimer.isLoggedIn());
    EXPECT_EQ(components->users().idleTimer.getExpirationTimestamp(), users::UserIdleTimerTask::NO_DEADLINE);
}

TEST_F(WiredIdleLogout, NoLogoutWhileAnImportRuns) {
    {
        // The guard marks an import as running until the inner block ends. Three seconds exceed
        // the two-second timeout, so without the guard the logout would happen within this wait.
        certificates::control::importing::ImportSessionGuard import(components->certificates().importSession);
        EXPECT_FALSE(loggedOutWithin(3s));
        EXPECT_EQ(published.load(), 0);
    }
    // With the guard gone the logout must take place after all, so an import delays it and does
    // not cancel it.
    EXPECT_TRUE(loggedOutWithin(8s));
}

}  // namespace
}  // namespace mervane::system

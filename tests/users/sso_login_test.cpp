// The single-sign-on side of the user service over a real encrypted database: the login with its
// transition check, the registration after it, the logouts when the provider does not answer,
// the invalid state, and the login response map with the update after login.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "users/token_principal.hpp"
#include "users/user_exceptions.hpp"
#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using nlohmann::json;

TokenPrincipal principalOf(const std::string& subject, std::optional<std::string> access = "access-1",
                           std::optional<std::string> refresh = "refresh-1") {
    return TokenPrincipal{json{{"sub", subject}, {"object_class", {"supplier_name"}}}, std::move(access),
                          std::move(refresh)};
}

class SsoLoginTest : public UsersFixture {
protected:
    void SetUp() override {
        // The composition's wiring: the session revokes through the identity provider.
        sessionPeers.revokeToken = [this](const std::string& token) { authentificator->revokeToken(token); };
        sessionPeers.requestNewTokens = [this](const std::string& refresh) {
            return identityProvider->requestNewTokensFromIdp(refresh).body;
        };
        idpExchange = [this](const IdpRequest&) {
            if (providerDown) throw std::runtime_error("Connection refused");
            return IdpAnswer{200, ""};
        };
        pushes.login = [this](const LoginResponse& response) { loginPushes.push_back(response); };
        pushes.logout = [this](const UserDetailsWithSession& details, bool sso) {
            logoutPushes.emplace_back(details.userName, sso);
        };
        updates.differential = [this](const std::string& client) {
            updateRuns.push_back(client);
            lockHeldDuringUpdate = lock->isHeldByCurrentThread();
        };
        UsersFixture::SetUp();
        start();
    }

    std::string currentName() { return session->getCurrentUser()->getUserName().value_or(""); }
    std::vector<std::string> revokedTokens() const {
        std::vector<std::string> out;
        for (const auto& request : idpRequests)
            if (request.url.find("revoke") != std::string::npos) out.push_back(request.body);
        return out;
    }

    bool providerDown = false;
    std::vector<LoginResponse> loginPushes;
    std::vector<std::pair<std::string, bool>> logoutPushes;
    std::vector<std::string> updateRuns;
    bool lockHeldDuringUpdate = true;
};

TEST_F(SsoLoginTest, LoginWhileTheDefaultUserIsCurrentWaitsForTheLocalPassword) {
    service->oauthLogin(principalOf("alice"));
    EXPECT_EQ(currentName(), "mervane");
    ASSERT_NE(session->getBackendAuthenticatedUser(), nullptr);
    EXPECT_EQ(session->getBackendAuthenticatedUser()->getUserName(), "ALICE");
    EXPECT_EQ(session->getBackendAuthenticatedUser()->getOrganisation(), "SUPPLIER");
    EXPECT_EQ(session->getToken(), "access-1");
    EXPECT_TRUE(session->isCheckLocalPassword());
    EXPECT_TRUE(session->isTransitionValid());
    EXPECT_EQ(pkiEnvironmentApplied, 1);
    EXPECT_EQ(logger.withCode("000038").size(), 1u) << "no local account yet";
    EXPECT_EQ(service->getCurrentUserDetails().userName, "ALICE");
    EXPECT_TRUE(loginPushes.empty()) << "the single-sign-on login pushes nothing";
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

TEST_F(SsoLoginTest, LoginOfTheLocalUserInAnotherLetterCaseAddsTheBackendLogin) {
    registered("alice");
    ASSERT_TRUE(login("alice", kGoodPassword).state.isAuthenticated());
    service->oauthLogin(principalOf("ALICE", "access-2", std::nullopt));
    EXPECT_EQ(currentName(), "alice");
    EXPECT_NE(session->getBackendAuthenticatedUser(), nullptr);
    EXPECT_FALSE(session->isCheckLocalPassword());
    EXPECT_EQ(session->getToken(), "access-2");
    EXPECT_TRUE(revokedTokens().empty());
    EXPECT_TRUE(logger.withCode("000038").empty());
}

TEST_F(SsoLoginTest, RefusedTransitionRevokesTheNewTokenAndLogsTheLocalUserOut) {
    registered("alice");
    ASSERT_TRUE(login("alice", kGoodPassword).state.isAuthenticated());
    providerDown = true;  // the revocation fails: the refusal still completes
    service->oauthLogin(principalOf("bob", "access-bob"));

    EXPECT_EQ(currentName(), "mervane");
    EXPECT_EQ(session->getBackendAuthenticatedUser(), nullptr);
    EXPECT_EQ(session->getToken(), std::nullopt);
    EXPECT_FALSE(session->isCheckLocalPassword());
    EXPECT_FALSE(service->isTransitionValid());
    EXPECT_EQ(revokedTokens(), std::vector<std::string>{"token=access-bob&token_type_hint=access_token"});
    EXPECT_EQ(logger.withCode("000360").size(), 2u);
    EXPECT_EQ(loginErrors.getLogingErrorMessages(),
              std::vector<std::string>{
                  "Logging out current Mervane user alice. It does not match authenticated user BOB."});
    EXPECT_TRUE(logoutPushes.empty()) << "the forced logout pushes nothing";
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

TEST_F(SsoLoginTest, LogoutsCompleteLocallyWhenTheProviderIsDown) {
    service->oauthLogin(principalOf("alice"));
    providerDown = true;
    service->logout(true);
    EXPECT_EQ(session->getBackendAuthenticatedUser(), nullptr);
    EXPECT_EQ(session->getToken(), std::nullopt);
    EXPECT_FALSE(session->isCheckLocalPassword());
    ASSERT_EQ(logoutPushes.size(), 1u);
    EXPECT_TRUE(logoutPushes[0].second) << "pushed to /topic/ssoLogout";
    EXPECT_EQ(revokedTokens().size(), 1u) << "tried once";
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

TEST_F(SsoLoginTest, InvalidStateDropsTheBackendLoginFirstAndRevokesBestEffort) {
    registered("alice");
    ASSERT_TRUE(login("alice", kGoodPassword).state.isAuthenticated());
    service->oauthLogin(principalOf("alice"));
    providerDown = true;
    session->applicationInvalidState("InvalidToken");
    EXPECT_EQ(currentName(), "alice") << "the local login stays";
    EXPECT_EQ(session->getToken(), std::nullopt);
    EXPECT_EQ(session->getBackendAuthenticatedUser(), nullptr);
    EXPECT_TRUE(service->isOfflineLoggedIn());
    EXPECT_EQ(revokedTokens().size(), 1u);
}

TEST_F(SsoLoginTest, RegistrationAfterTheLoginKeepsTheBackendUsersLetterCase) {
    EXPECT_THROW(service->oauthRegister({"alice", b64(kGoodPassword)}), UserNotOnlineException)
        << "no single sign-on yet";
    EXPECT_FALSE(lock->isHeldByCurrentThread());

    service->oauthLogin(principalOf("alice"));
    const LoginResult wrong = service->oauthRegister({"bob", b64(kGoodPassword)});
    EXPECT_EQ(wrong.state.status, LoginState::Status::WRONG_PASSWORD);
    EXPECT_FALSE(stored("bob").has_value());

    const LoginResult result = service->oauthRegister({"alice", b64(kGoodPassword)});
    EXPECT_TRUE(result.state.isAuthenticated());
    ASSERT_TRUE(stored("ALICE").has_value());
    EXPECT_EQ(stored("ALICE").value()->getUserName(), "ALICE");
    EXPECT_EQ(currentName(), "ALICE");
    EXPECT_FALSE(session->isCheckLocalPassword());
    EXPECT_EQ(result.response.at("startUpdateAfterLogin"), "true");
    EXPECT_EQ(updateRuns, std::vector<std::string>{"MervaneClient"}) << "the update after the registration";
    EXPECT_FALSE(lockHeldDuringUpdate);
    ASSERT_EQ(loginPushes.size(), 1u);
}

// The response map per outcome: keys and values, and whether the update after login runs.
TEST_F(SsoLoginTest, LoginResponseMapPerOutcome) {
    // The local login after a single-sign-on login names the account exactly as the backend does.
    registered("ALICE");
    registered("CAROL");
    registered("dave");
    {
        auto carol = stored("CAROL").value();
        for (auto& row : carol->getConfigurations())
            if (row->getConfigKey() == "AUTO_CERT_UPDATE") row->setConfigValue(std::string("FALSE"));
        repository->update(carol);
    }
    struct Case {
        const char* why;
        std::function<LoginResult()> run;
        LoginResponse expected;  // "remainingSessionSeconds" only checked for presence
        bool pushed;
        bool updated;
    };
    const Case cases[] = {
        {"a wrong password while the default user is current",
         [&] { return login("dave", "Wrong#Pass1"); },
         {{"message", "Login failed - Incorrect password for Username dave. Please enter password again."},
          {"accountDeleted", "false"},
          {"authenticated", "false"},
          {"authenticatedAgainstBackend", "false"},
          {"autoUpdateCertificates", "true"},
          {"userName", "mervane"}},
         false,
         false},
        {"an unknown user",
         [&] { return login("nobody", kGoodPassword); },
         {{"message",
           "A local account for Username nobody does not exist. Please login online first to create a local "
           "account."},
          {"accountDeleted", "false"},
          {"authenticated", "false"},
          {"authenticatedAgainstBackend", "false"},
          {"autoUpdateCertificates", "true"},
          {"userName", "mervane"}},
         false,
         false},
        {"an offline login",
         [&] { return login("dave", kGoodPassword); },
         {{"message", "Success: User logged in successfully."},
          {"displayName", "dave"},
          {"accountDeleted", "false"},
          {"authenticated", "true"},
          {"authenticatedAgainstBackend", "false"},
          {"autoUpdateCertificates", "true"},
          {"userName", "dave"},
          {"startUpdateAfterLogin", "false"},
          {"remainingSessionSeconds", ""}},
         true,
         false},
        {"the local login after a single-sign-on login",
         [&] {
             service->oauthLogin(principalOf("alice"));
             return login("ALICE", kGoodPassword);
         },
         {{"message", "Success: User logged in successfully."},
          {"displayName", "ALICE"},
          {"accountDeleted", "false"},
          {"authenticated", "true"},
          {"authenticatedAgainstBackend", "true"},
          {"autoUpdateCertificates", "true"},
          {"userName", "ALICE"},
          {"startUpdateAfterLogin", "true"},
          {"remainingSessionSeconds", ""}},
         true,
         true},
        {"automatic update switched off in the user's settings (any letter case)",
         [&] {
             service->oauthLogin(principalOf("carol"));
             return login("CAROL", kGoodPassword);
         },
         {{"message", "Success: User logged in successfully."},
          {"displayName", "CAROL"},
          {"accountDeleted", "false"},
          {"authenticated", "true"},
          {"authenticatedAgainstBackend", "true"},
          {"autoUpdateCertificates", "false"},
          {"userName", "CAROL"},
          {"startUpdateAfterLogin", "false"},
          {"remainingSessionSeconds", ""}},
         true,
         false},
    };
    for (const Case& c : cases) {
        service->logout(false);
        loginPushes.clear();
        updateRuns.clear();
        LoginResult result = c.run();
        LoginResponse response = result.response;
        if (c.expected.count("remainingSessionSeconds")) {
            ASSERT_TRUE(response.count("remainingSessionSeconds")) << c.why;
            const long seconds = std::stol(response.at("remainingSessionSeconds"));
            EXPECT_TRUE(seconds == 3599 || seconds == 3600) << c.why << ": " << seconds;
            response["remainingSessionSeconds"] = "";
        }
        EXPECT_EQ(response, c.expected) << c.why;
        EXPECT_EQ(loginPushes.size(), c.pushed ? 1u : 0u) << c.why;
        if (c.pushed && !loginPushes.empty()) {
            EXPECT_EQ(loginPushes[0], result.response) << c.why;
        }
        EXPECT_EQ(updateRuns.size(), c.updated ? 1u : 0u) << c.why;
        if (c.updated) {
            EXPECT_FALSE(lockHeldDuringUpdate) << c.why << ": the update runs after the lock";
        }
    }
}

}  // namespace
}  // namespace mervane::users::testing

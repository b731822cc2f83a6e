// The identity provider's client: the user a login's claims describe, the exact form requests of
// the token refresh and the revocation with their client authentication, the coupled mode, and
// whether the session may use the backend.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "users/authentication_service_esi.hpp"
#include "users/authentificator.hpp"
#include "users/token_principal.hpp"
#include "users_fixture.hpp"

namespace mervane::users {
namespace {

using nlohmann::json;

struct Recorder {
    std::vector<IdpRequest> requests;
    IdpExchange exchange() {
        return [this](const IdpRequest& request) {
            requests.push_back(request);
            return IdpAnswer{200, R"({"access_token":"a2","refresh_token":"r2"})"};
        };
    }
};

std::string header(const IdpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return "";
}

TEST(IdentityProviderClient, ClaimsGiveTheUserNameInUpperCaseAndTheOrganisation) {
    struct Case {
        const char* why;
        json claims;
        std::string organisation;
    };
    const Case cases[] = {
        {"supplier among other classes",
         {{"sub", "alice"}, {"object_class", {"person", "supplier_name"}}},
         "SUPPLIER"},
        {"a list without supplier_name", {{"sub", "alice"}, {"object_class", {"person"}}}, "NO_INFORMATION"},
        {"a single text instead of a list",
         {{"sub", "alice"}, {"object_class", "supplier_name"}},
         "NO_INFORMATION"},
        {"the match is case-sensitive",
         {{"sub", "alice"}, {"object_class", {"Supplier_Name"}}},
         "NO_INFORMATION"},
        {"no such claim", {{"sub", "alice"}}, "NO_INFORMATION"},
    };
    for (const Case& c : cases) {
        const MervaneUserPtr user = AuthenticationServiceEsi::createUserFromDetails(c.claims);
        EXPECT_EQ(user->getUserName(), "ALICE") << c.why;
        EXPECT_EQ(user->getOrganisation(), c.organisation) << c.why;
        EXPECT_EQ(user->getRole(), UserRole::REGULAR) << c.why;
        EXPECT_FALSE(user->getUserPassword().has_value()) << c.why;
    }
    try {
        AuthenticationServiceEsi::getUserName(json{{"object_class", {"supplier_name"}}});
        ADD_FAILURE() << "a token without \"sub\" names no user";
    } catch (const common::control::KAVROException& e) {
        EXPECT_STREQ(e.what(), "User id coming from backend was evaluated to null. Login can't be performed");
    }
}

TEST(IdentityProviderClient, RefreshAndRevocationAreExactFormsWithTheClientIdAndAnEmptySecret) {
    Recorder recorder;
    AuthenticationServiceEsi idp({"https://idp.test/as/token.oauth2",
                                  "https://idp.test/as/revoke_token.oauth2", "mervane client", false},
                                 recorder.exchange());
    EXPECT_EQ(idp.requestNewTokensFromIdp("r 1/+=").body, R"({"access_token":"a2","refresh_token":"r2"})");
    idp.revokeToken("a1");
    ASSERT_EQ(recorder.requests.size(), 2u);

    const IdpRequest& refresh = recorder.requests[0];
    EXPECT_EQ(refresh.method, "POST");
    EXPECT_EQ(refresh.url, "https://idp.test/as/token.oauth2");
    EXPECT_EQ(refresh.body, "grant_type=refresh_token&refresh_token=r%201%2F%2B%3D");
    EXPECT_EQ(header(refresh, "Content-Type"), "application/x-www-form-urlencoded");
    const std::string authorization = header(refresh, "Authorization");
    ASSERT_EQ(authorization.rfind("Basic ", 0), 0u);
    const auto decoded = common::control::base64::decode(authorization.substr(6));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "mervane client:");

    const IdpRequest& revoke = recorder.requests[1];
    EXPECT_EQ(revoke.url, "https://idp.test/as/revoke_token.oauth2");
    EXPECT_EQ(revoke.body, "token=a1&token_type_hint=access_token");
    EXPECT_EQ(header(revoke, "Authorization"), authorization);
}

TEST(IdentityProviderClient, CoupledModeSendsNothingAndRefusesTheSingleSignOnLogin) {
    Recorder recorder;
    AuthenticationServiceEsi coupled({"https://idp.test/t", "https://idp.test/r", "c", true},
                                     recorder.exchange());
    coupled.revokeToken("a1");
    EXPECT_TRUE(recorder.requests.empty());
    const TokenPrincipal principal{json{{"sub", "alice"}}, std::string("a"), std::string("r")};
    try {
        coupled.backendLogin(&principal);
        ADD_FAILURE() << "no single sign-on in the coupled mode";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Illegal method for dravik.");
    }

    AuthenticationServiceEsi normal({"https://idp.test/t", "https://idp.test/r", "c", false},
                                    recorder.exchange());
    try {
        normal.backendLogin(nullptr);
        ADD_FAILURE() << "a request without principal names no user";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "User not found");
    }
    EXPECT_EQ(normal.backendLogin(&principal)->getUserName(), "ALICE");
}

class AuthentificatorRevocation : public testing::UsersFixture {};

TEST_F(AuthentificatorRevocation, AnAbsentOrEmptyTokenIsNotSent) {
    authentificator->revokeToken(std::nullopt);
    authentificator->revokeToken(std::string());
    EXPECT_TRUE(idpRequests.empty());
    authentificator->revokeToken(std::string("a1"));
    ASSERT_EQ(idpRequests.size(), 1u);
    EXPECT_EQ(idpRequests[0].body, "token=a1&token_type_hint=access_token");
}

TEST_F(AuthentificatorRevocation, BackendStateFollowsTheSingleSignOnLoginOrTheCoupledUser) {
    start();
    registered("alice");
    const BackendLoginCheck normal(*session, false);
    const BackendLoginCheck coupled(*session, true);
    EXPECT_FALSE(normal.isBackendStateValid()) << "default user, no single sign-on";
    EXPECT_FALSE(coupled.isBackendStateValid()) << "the coupled mode's default user";

    auto backend = std::make_shared<MervaneUser>();
    backend->setUserName(std::string("ALICE"));
    session->setBackendAuthenticatedUser(backend);
    EXPECT_TRUE(normal.isBackendStateValid()) << "single sign-on known";
    EXPECT_FALSE(coupled.isBackendStateValid()) << "still the default user";

    ASSERT_TRUE(login("alice", testing::kGoodPassword).state.isAuthenticated());
    session->setBackendAuthenticatedUser(nullptr);
    EXPECT_FALSE(normal.isBackendStateValid()) << "logged in locally only";
    EXPECT_TRUE(coupled.isBackendStateValid()) << "any user but the default one";
}

}  // namespace
}  // namespace mervane::users

#pragma once

// The user operations of the REST interface, for the browser under /users and for diagnostic
// tools under /v1/users, /v2/users and /v3/users: local login and logout, registration (also
// after a single-sign-on login), the login error queue, the workstation user switch, the
// current user's details and the session timer, the account list and account deletion.
//
//   UsersResource resource(users.service, users.session, users.loginErrors, users.interaction,
//                          metadata, logger, clock,
//                          [&] { return configurator.readProperty("pki.logout.url"); });
//   resource.registerRoutes(dispatcher.router());
//
// Every answer the resource builds itself carries "Cache-Control: no-cache, no-store", except
// the redirect of /users/logout/oauth and the body-less answer of /users/logout/sso. Bodies are
// read as JSON whatever their Content-Type says (tools send them as text/plain too). A missing
// body or an empty mandatory parameter is refused with 400 before anything runs.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"
#include "common/boundary/request_body.hpp"
#include "common/control/clock.hpp"
#include "users/oidc_client.hpp"
#include "users/user_service.hpp"

namespace mervane::common::control {
class MetadataManager;
class Logger;
}  // namespace mervane::common::control

namespace mervane::users {

class BrowserSessions;

// What the single-sign-on entry needs; without `oidc` and `sessions` it is not offered.
struct UsersResourceSso {
    OidcClient* oidc = nullptr;
    BrowserSessions* sessions = nullptr;
    CertificateUpdates updates;
    // The browser interface's home page for the request (empty function: "/").
    std::function<std::string(const common::boundary::HttpRequest&)> homepage;
    // "https://host:port" of this server as the browser reaches it.
    std::function<std::string()> callbackOrigin;
    bool dravikEnabled = false;
};

// What a registration reads of the user record it is sent.
struct RegistrationBody {
    std::optional<std::string> userName;
    std::optional<std::string> organisation;
    // Base64 of the password's UTF-8 bytes.
    std::optional<std::string> userPassword;
};

// The readers of the two bodies (also what the interface document shows of them).
void fromJson(const common::boundary::JsonObject& body, UserLoginRequest& login);
void fromJson(const common::boundary::JsonObject& body, RegistrationBody& registration);

class UsersResource {
public:
    // Where the identity provider sends the browser back with the code.
    static constexpr std::string_view CALLBACK_PATH = "/login/oauth2/code/mervane";
    static constexpr std::string_view DRAVIK_REFUSAL = "This method is not available for Dravik.";

    static constexpr std::string_view CLASS_NAME = "UsersResource";
    // The records that support staff search by the resource's full name.
    static constexpr std::string_view FULL_CLASS_NAME =
        "com.quenfar.kavro.mervane.users.boundary.UsersResource";
    static constexpr std::string_view NO_CACHE = "no-cache, no-store";

    UsersResource(UserService& service, Session& session, UserContext& loginErrors,
                  UserInteraction& interaction, common::control::MetadataManager& metadata,
                  common::control::Logger& logger, const common::control::Clock& clock,
                  std::function<std::string()> logoutUrl, UsersResourceSso sso = {});

    void registerRoutes(common::boundary::Router& router);

    // 200 when "authenticated" is "true", else 403 when "accountDeleted" is "true", else 406
    // (both ignoring case); "accountDeleted" is taken out of the response.
    static int getLoginResponseHttpStatus(LoginResponse& response);
    // "userName", "defaultUser", "newUser", "checkLocalPassword", "authenticationAgainstBackend",
    // "transitionValid", "remainingSessionSeconds".
    static nlohmann::ordered_json toJson(const UserDetailsWithSession& details);
    // The identifiers of a path value: every white-space character dropped, split at ",".
    static std::vector<std::string> splitIds(std::string_view value);
    // The language of the single-sign-on entry: "de" when the first entry of "Accept-Language"
    // is exactly "de", else "en".
    static std::string ssoLanguage(const std::optional<std::string>& acceptLanguage);

private:
    using Request = common::boundary::HttpRequest;
    using Response = common::boundary::HttpResponse;

    void setLanguage(const Request& request);
    // The text of the refusal of a request without its body or a mandatory parameter.
    std::string missingParameter(const Request& request) const;
    Response loginAnswer(const Request& request);
    Response oauthRegisterAnswer(const Request& request);
    Response registerAnswer(const Request& request);
    LoginResponse getLogoutResponse(bool ssoLogout, std::string_view className);
    LoginResponse getLogoutOnUserSwitchResponse(const std::string& userId);
    Response currentUserAnswer(const Request& request, std::string_view className, std::string_view method);
    Response resetSessionTimeout(const Request& request);
    Response getUsers(const Request& request);
    Response deleteUserByUsername(const Request& request);
    Response deleteUsers(const Request& request);
    Response oauthLogin(const Request& request);
    Response oauthCallback(const Request& request);
    // The single-sign-on login of the principal with the entry's update flags, then home.
    Response completeSsoLogin(const Request& request, const TokenPrincipal& principal,
                              const common::boundary::QueryParameters& entryQuery);
    Response startSsoLogin(const Request& request);
    Response refuseSsoLogin(const Request& request, const std::string& reason);
    std::string homepage(const Request& request) const;

    UserService& service_;
    Session& session_;
    UserContext& loginErrors_;
    UserInteraction& interaction_;
    common::control::MetadataManager& metadata_;
    common::control::Logger& logger_;
    const common::control::Clock& clock_;
    std::function<std::string()> logoutUrl_;
    UsersResourceSso sso_;
};

}  // namespace mervane::users

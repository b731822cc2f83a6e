#pragma once

// The identity provider's side of the users feature: the user a single-sign-on login describes,
// the token refresh and the revocation of an access token. Both requests are form POSTs that
// authenticate the client with "Basic " + Base64(client id + ":") (an empty secret), sent once,
// without retry, through the composition's outbound HTTP client (verified TLS, proxy).
//
//   AuthenticationServiceEsi idp(IdpSettings{tokenUri, revokeUri, clientId, false}, exchange);
//   std::string answer = idp.requestNewTokensFromIdp(refreshToken).body;  // the JSON with the tokens

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "users/user.hpp"

namespace mervane::users {

// One outbound request to the identity provider.
struct IdpRequest {
    std::string method = "POST";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct IdpAnswer {
    int status = 0;
    std::string body;
};

// Sends a request; a status of 400 to 599 or no answer raises the HTTP client's error.
using IdpExchange = std::function<IdpAnswer(const IdpRequest&)>;

// What a completed OpenID Connect login leaves in the browser's HTTP session
// (users/token_principal.hpp: it holds the claims' JSON tree).
struct TokenPrincipal;

struct IdpSettings {
    std::string tokenUri;
    std::string revokeTokenUri;
    std::string clientId;
    bool dravikEnabled = false;
};

// "a=1&b=2" with every name and value percent-encoded (application/x-www-form-urlencoded).
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);

class AuthenticationServiceEsi {
public:
    AuthenticationServiceEsi(IdpSettings settings, IdpExchange exchange)
        : settings_(std::move(settings)), exchange_(std::move(exchange)) {}

    // The user the login describes (not stored). std::logic_error "Illegal method for dravik."
    // in the coupled mode, "User not found" without a principal.
    MervaneUserPtr backendLogin(const TokenPrincipal* principal) const;
    // The token endpoint's answer for the refresh token; its errors reach the caller.
    IdpAnswer requestNewTokensFromIdp(const std::string& refreshToken) const;
    // Revokes the access token; nothing in the coupled mode. Errors reach the caller.
    void revokeToken(const std::string& token) const;

    IdpRequest createRefreshRequest(const std::string& refreshToken) const;
    IdpRequest createRevokeRequest(const std::string& token) const;
    // "Basic " and the Base64 of the client id followed by ":".
    std::string clientAuthorization() const;

    // A REGULAR MervaneUser named by "sub" (upper-cased), with its organisation.
    static MervaneUserPtr createUserFromDetails(const nlohmann::json& claims);
    // KAVROException when "sub" is absent.
    static std::string getUserName(const nlohmann::json& claims);
    // "SUPPLIER" when "object_class" is a list holding exactly "supplier_name", else
    // "NO_INFORMATION".
    static std::string getOrganisation(const nlohmann::json& claims);

    const IdpSettings& settings() const { return settings_; }

private:
    IdpAnswer send(IdpRequest request) const;

    IdpSettings settings_;
    IdpExchange exchange_;
};

}  // namespace mervane::users

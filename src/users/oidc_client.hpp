#pragma once

// Our OpenID Connect relying party: the authorization-code flow with PKCE (S256), a random state
// and nonce per login, the code exchange with the verifier and the checks of the ID token. The
// token is taken only when signed RS256 or ES256 (never "none" nor an HMAC) with a key of the
// provider's key set chosen by "kid" (the set is fetched again, once, for an unknown key), and
// when "iss" is the expected issuer, "aud" holds our client id, "exp", "iat" and "nbf" hold
// within the allowed clock skew and "nonce" is the one sent.
//
//   OidcClient oidc(settings, exchange, clock);
//   PendingLogin pending = oidc.begin(redirectUri, "/users/login/oauth");
//   ... 302 to oidc.authorizationUrl(pending); the browser comes back with code and state ...
//   TokenPrincipal principal = oidc.complete(pending, code);  // OidcLoginRefused on any fault
//
// Refusal texts name what failed, never a token, code or verifier.

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

#include "common/control/clock.hpp"
#include "users/authentication_service_esi.hpp"

namespace mervane::users {

struct OidcSettings {
    std::string clientId;
    std::string authorizationUri;
    std::string tokenUri;
    std::string jwkSetUri;
    // The expected "iss"; empty: the origin of the authorization endpoint.
    std::string issuer;
    std::chrono::seconds maxTimeSkew{300};

    // Whether the login can be offered at all.
    bool complete() const {
        return !clientId.empty() && !authorizationUri.empty() && !tokenUri.empty() && !jwkSetUri.empty();
    }
    // "scheme://host[:port]" of a URL; empty when it has none.
    static std::string originOf(const std::string& url);
};

// A login under way, kept in the browser's HTTP session until its callback (once).
struct PendingLogin {
    std::string state;
    std::string nonce;
    std::string codeVerifier;
    std::string redirectUri;
    // The entry that started the login, a path of this server with its query, whose update
    // flags the callback's login takes.
    std::string target;
    std::chrono::system_clock::time_point expires;
};

class OidcLoginRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The provider's key set and the signature check of compact JWS (cjose).
class JwksVerifier {
public:
    // `fetch` gives the key set document (JSON with "keys").
    explicit JwksVerifier(std::function<std::string()> fetch) : fetch_(std::move(fetch)) {}

    // The payload of a token signed RS256 or ES256 by a key of the set; OidcLoginRefused
    // otherwise. An unknown "kid" makes one fetch of the set before it is refused.
    std::string verify(const std::string& compact);

private:
    std::function<std::string()> fetch_;
    std::mutex mutex_;
    std::string keySet_;  // the document last fetched
    bool fetched_ = false;
};

class OidcClient {
public:
    static constexpr std::chrono::minutes PENDING_LIFETIME{10};

    // The pending logins' lifetime and the ID tokens' times go by `clock`.
    OidcClient(OidcSettings settings, IdpExchange exchange, const common::control::Clock& clock);
    // The key set's fetch refers to this object.
    OidcClient(const OidcClient&) = delete;
    OidcClient& operator=(const OidcClient&) = delete;

    const OidcSettings& settings() const { return settings_; }
    std::string expectedIssuer() const;

    PendingLogin begin(const std::string& redirectUri, const std::string& target) const;
    // The authorization endpoint with response_type=code, client_id, redirect_uri, scope=openid,
    // state, nonce, code_challenge and code_challenge_method=S256.
    std::string authorizationUrl(const PendingLogin& pending) const;
    // Exchanges the code and checks the ID token; OidcLoginRefused on any fault.
    TokenPrincipal complete(const PendingLogin& pending, const std::string& code);
    // The claims of a valid ID token for this nonce; OidcLoginRefused otherwise.
    nlohmann::json validateIdToken(const std::string& idToken, const std::string& nonce);

    // base64url of SHA-256 of the verifier (RFC 7636).
    static std::string codeChallenge(const std::string& verifier);

private:
    std::chrono::system_clock::time_point now() const;

    OidcSettings settings_;
    IdpExchange exchange_;
    const common::control::Clock& clock_;
    JwksVerifier keys_;
};

// Base64url without padding, and back (std::invalid_argument for text that is none).
std::string base64UrlEncode(std::string_view bytes);
std::string base64UrlDecode(std::string_view text);

}  // namespace mervane::users

#pragma once

// Test double of the single-sign-on identity provider: an OpenID Connect provider over HTTPS on
// 127.0.0.1 with the authorization-code flow (state, nonce, PKCE with S256), a token endpoint
// that authenticates the client with "Basic" and its id followed by ":" and the (by default
// empty) secret, refresh-token and revocation endpoints, a JWKS with one RSA key and ID tokens
// signed RS256.
//
//   OidcProviderDouble idp(tls, {.clientId = "mervane"});
//   idp.setUser("alice", {{"object_class", {"supplier_name"}}});  // who "logs in"
//   GET  idp.authorizationUri()?response_type=code&client_id=...&redirect_uri=...&scope=openid
//        &state=...&nonce=...&code_challenge=...&code_challenge_method=S256
//        -> 302 to redirect_uri?code=...&state=...
//   POST idp.tokenUri() grant_type=authorization_code&code=...&redirect_uri=...&code_verifier=...
//        -> {"access_token","token_type":"Bearer","expires_in","refresh_token","id_token","scope"}
//   POST idp.tokenUri() grant_type=refresh_token&refresh_token=...   (the refresh token rotates)
//   POST idp.revocationUri() token=...&token_type_hint=access_token  -> 200
//
// Knobs for the failure paths: refuse refreshes or code exchanges (400 "invalid_grant"), deny
// the login (redirect with "access_denied"), expire every access token issued so far, hand out
// ID tokens with a broken signature (or any text as ID token), change lifetimes, audience and
// claims. subjectOf() tells the PKI backend double whether an access token is valid (issued, not
// expired, not revoked).
// Every request is recorded by http() like any double's.
//
// Endpoints (under baseUrl()): "/.well-known/openid-configuration", "/as/authorization.oauth2",
// "/as/token.oauth2", "/as/revoke_token.oauth2", "/pf/JWKS", "/idp/userinfo.openid",
// "/idp/startSLO.ping" (logout: 302 to "TargetResource" or "post_logout_redirect_uri").

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/doubles/http_double.hpp"

namespace mervane::testing::doubles {

class OidcProviderDouble {
public:
    struct Options {
        std::uint16_t port = 0;
        std::string clientId = "mervane-test-client";
        std::string clientSecret;               // empty: the client authenticates with "id:"
        std::vector<std::string> redirectUris;  // empty: any redirect URI is accepted
        std::chrono::seconds accessTokenLifetime{300};
        std::chrono::seconds idTokenLifetime{300};
        std::string algorithm = "RS256";  // or "ES256"
    };

    struct Tokens {
        std::string accessToken;
        std::string refreshToken;
        std::string idToken;
    };

    explicit OidcProviderDouble(const TestTls& tls);
    OidcProviderDouble(const TestTls& tls, Options options);
    ~OidcProviderDouble();

    HttpDouble& http() { return *http_; }
    std::string baseUrl() const { return http_->baseUrl(); }
    std::string issuer() const { return baseUrl(); }
    std::string discoveryUri() const { return baseUrl() + "/.well-known/openid-configuration"; }
    std::string authorizationUri() const { return baseUrl() + "/as/authorization.oauth2"; }
    std::string tokenUri() const { return baseUrl() + "/as/token.oauth2"; }
    std::string revocationUri() const { return baseUrl() + "/as/revoke_token.oauth2"; }
    std::string jwksUri() const { return baseUrl() + "/pf/JWKS"; }
    std::string userInfoUri() const { return baseUrl() + "/idp/userinfo.openid"; }
    std::string logoutUri() const { return baseUrl() + "/idp/startSLO.ping"; }
    const std::string& clientId() const { return options_.clientId; }
    // The JWKS document the provider serves.
    std::string jwks() const;

    // Who logs in at the authorization endpoint: the "sub" claim and further claims of the ID
    // token and user info (for example "object_class").
    void setUser(std::string subject, nlohmann::json claims = nlohmann::json::object());
    void setAudience(std::string audience);  // empty: the client id
    void setAccessTokenLifetime(std::chrono::seconds lifetime);
    void setIdTokenLifetime(std::chrono::seconds lifetime);
    void refuseRefreshes(bool refuse);
    void refuseCodeExchanges(bool refuse);
    void denyLogins(bool deny);
    void tamperIdTokens(bool tamper);
    // Every access token issued so far counts as expired from now on.
    void expireAccessTokens();
    // A new signing key with a new key id; the key set names only the new one.
    void rotateKey();
    // ID tokens carry this nonce instead of the one the login sent (empty text: none at all).
    void overrideNonce(std::optional<std::string> nonce);
    // The token answers carry this text as their ID token, whatever it is (absent: a signed one).
    void overrideIdTokens(std::optional<std::string> idToken);
    // A compact JWS of the payload: with the provider's key (`algorithm` empty, or the key's
    // own), unsigned ("none") or HMAC-signed with the client id as key ("HS256").
    std::string sign(const nlohmann::json& payload, const std::string& algorithm = "") const;
    std::string keyId() const;

    // Tokens for the current user as a completed login would give them, without the browser.
    Tokens issueTokens(const std::string& nonce = "");
    // The user of a valid access token; absent for unknown, expired or revoked tokens.
    std::optional<std::string> subjectOf(const std::string& accessToken) const;
    // Refresh-token grants received, refused ones included.
    int refreshCount() const;
    std::vector<std::string> revokedTokens() const;

private:
    HttpResponse handle(const HttpRequest& request);
    HttpResponse authorize(const HttpRequest& request);
    HttpResponse token(const HttpRequest& request);
    HttpResponse revoke(const HttpRequest& request);
    HttpResponse userInfo(const HttpRequest& request);
    bool clientAuthenticated(const HttpRequest& request) const;
    Tokens issueLocked(const std::string& subject, const nlohmann::json& claims, const std::string& nonce);

    struct State;
    Options options_;
    std::unique_ptr<State> state_;
    std::unique_ptr<HttpDouble> http_;
};

// Base64url without padding (JOSE).
std::string base64Url(std::string_view bytes);
std::string base64UrlDecode(std::string_view text);

}  // namespace mervane::testing::doubles

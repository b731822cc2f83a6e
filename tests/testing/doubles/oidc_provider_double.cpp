/*
 * Plays an OpenID Connect identity provider over an HttpDouble, for the authorization code flow
 * with PKCE, refresh, revocation, user info and logout. A login at the authorization endpoint
 * stores a one-time code; the token endpoint trades it for random access and refresh tokens plus a
 * signed ID token, and the later endpoints look those tokens up. Server threads and the test's own
 * calls share one State, guarded by its mutex, which is not recursive: public methods lock it,
 * while issueLocked and State's methods expect it to be held. Setters change how later requests
 * are answered, so a test can provoke failures midway.
 */
#include "testing/doubles/oidc_provider_double.hpp"

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "common/control/openssl_handles.hpp"
#include "users/token_principal.hpp"

namespace mervane::testing::doubles {

namespace base64 = common::control::base64;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

using common::control::BignumPtr;
using common::control::EvpMdCtxPtr;
using common::control::EvpPkeyPtr;

// The default 32 bytes give 43 characters, since base64url drops the padding. Throws rather than
// handing out a predictable token when the random source fails.
std::string randomToken(std::size_t bytes = 32) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return base64Url(raw);
}

// `width`: the fixed length of the big-endian number (0: as short as it goes).
std::string bigNumber(EVP_PKEY* key, const char* name, int width = 0) {
    // OpenSSL allocates the number when it is handed a null pointer, and BignumPtr takes over
    // freeing it.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw std::runtime_error("key parameter");
    BignumPtr number(raw);
    // Without a width the number has no leading zero bytes, as a JWK wants for the RSA values.
    // With a width, BN_bn2binpad fills up on the left: a 31-byte coordinate at width 32 starts
    // with one zero byte.
    const int length = width > 0 ? width : BN_num_bytes(number.get());
    std::string bytes(static_cast<std::size_t>(length), '\0');
    BN_bn2binpad(number.get(), reinterpret_cast<unsigned char*>(bytes.data()), length);
    return base64Url(bytes);
}

// Returns the 32 raw digest bytes, not hexadecimal text, because the PKCE challenge is the
// base64url form of the raw digest.
std::string sha256(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// JWT times are whole seconds since the epoch; the fraction is cut off.
std::int64_t seconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The first pair of that name wins. A missing name and an empty value look the same to the caller,
// and both end in a refusal at the token endpoint.
std::string valueOf(const NameValues& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return "";
}

HttpResponse oauthError(int status, const std::string& error, const std::string& description) {
    HttpResponse response =
        HttpResponse::json(status, json{{"error", error}, {"error_description", description}}.dump());
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

std::string withQuery(const std::string& uri, const NameValues& parameters) {
    std::string out = uri + (uri.find('?') == std::string::npos ? "?" : "&");
    bool first = true;
    for (const auto& [name, value] : parameters) {
        if (!first) out += "&";
        first = false;
        out += urlEncode(name) + "=" + urlEncode(value);
    }
    return out;
}

}  // namespace

// Turns standard base64 into the URL alphabet without padding, as JWTs, JWKs and PKCE use it: the
// bytes FB FF encode to "+/8=" and come out as "-_8".
std::string base64Url(std::string_view bytes) {
    std::string text = base64::encode(bytes);
    for (auto& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// The reverse: restores the standard alphabet and pads to a multiple of four, as the standard form
// requires, so "-_8" is decoded as "+/8=".
std::string base64UrlDecode(std::string_view text) {
    std::string standard(text);
    for (auto& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4) standard.push_back('=');
    const auto bytes = base64::decode(standard);
    return std::string(bytes.begin(), bytes.end());
}

// Everything the server threads and the test share. Its methods do not lock; the caller holds the
// mutex, except in the provider's constructor, which runs newKey before the server exists.
struct OidcProviderDouble::State {
    mutable std::mutex mutex;
    EvpPkeyPtr key;
    std::string keyId;
    std::string subject = "testuser";
    json claims = json::object();
    // Empty means that the ID token's audience is the client id.
    std::string audience;
    bool refuseRefreshes = false;
    bool refuseCodes = false;
    bool denyLogins = false;
    bool tamper = false;
    // Replaces the nonce of the login when set. Set to an empty string, it leaves the nonce claim
    // out altogether.
    std::optional<std::string> nonceOverride;
    // Sent verbatim in place of the signed ID token, so it need not be a JWT at all.
    std::optional<std::string> idTokenOverride;
    std::string algorithm = "RS256";
    std::string clientId;
    // Counts attempts, including those refused for bad client credentials or an invalid token.
    int refreshes = 0;
    std::vector<std::string> revoked;

    // What the login fixed and the exchange must match. Subject and claims are copies, so a
    // setUser between login and exchange does not change who the code stands for.
    struct Code {
        std::string redirectUri, challenge, nonce, subject, scope;
        json claims;
        Clock::time_point expires;
    };
    struct Access {
        std::string subject;
        json claims;
        Clock::time_point expires;
        bool revoked = false;
    };
    // Carries the user of the original login through each rotation. A used or revoked token stays
    // in the map with valid set to false.
    struct Refresh {
        std::string subject;
        json claims;
        bool valid = true;
    };
    std::map<std::string, Code> codes;
    std::map<std::string, Access> accessTokens;
    std::map<std::string, Refresh> refreshTokens;

    // Builds a compact JWT: header, payload and signature, each in base64url and joined by dots.
    // An empty alg means the provider's own algorithm; "none" and "HS256" make tokens that the
    // published key cannot verify, for tests of the client's checks.
    std::string sign(const json& payload, std::string alg = "") const {
        if (alg.empty()) alg = algorithm;
        json header{{"alg", alg}, {"typ", "JWT"}};
        // Only a token made with the provider's own key names that key; the others carry no kid.
        if (alg == algorithm) header["kid"] = keyId;
        const std::string input = base64Url(header.dump()) + "." + base64Url(payload.dump());
        std::string signature;
        // The final dot stays: an unsigned JWT still has three parts, the last one empty.
        if (alg == "none") return input + ".";
        if (alg == "HS256") {
            unsigned char mac[EVP_MAX_MD_SIZE];
            unsigned int macLength = 0;
            // The MAC key is the client id, not the key pair.
            HMAC(EVP_sha256(), clientId.data(), static_cast<int>(clientId.size()),
                 reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &macLength);
            return input + "." + base64Url(std::string(reinterpret_cast<const char*>(mac), macLength));
        }
        // The key pair fits one algorithm only: asking for RS256 from a provider set up for ES256
        // ends here.
        if (alg != algorithm) throw std::invalid_argument("the provider's key does not sign " + alg);
        EvpMdCtxPtr context(EVP_MD_CTX_new());
        std::size_t length = 0;
        // The first EVP_DigestSign has no output buffer and only asks for the length. For ECDSA
        // that is an upper limit, because the DER form varies in size, hence the resize after the
        // real signature.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &length,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
            throw std::runtime_error(alg + " signature");
        signature.assign(length, '\0');
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
            throw std::runtime_error(alg + " signature");
        signature.resize(length);
        if (alg == "ES256") {
            // JOSE wants R and S as two 32-byte numbers, not the DER sequence OpenSSL gives.
            const unsigned char* der = reinterpret_cast<const unsigned char*>(signature.data());
            // The parser moves the pointer it is given, so it works on der and not on the string's
            // own data.
            ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size()));
            if (!parsed) throw std::runtime_error("ES256 signature");
            std::string raw(64, '\0');
            // Each number is padded to 32 bytes. A shorter R would otherwise shift S, which has to
            // start at byte 32.
            BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(raw.data()), 32);
            BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
            ECDSA_SIG_free(parsed);
            signature = raw;
        }
        // Flips one bit in the middle byte, after the ES256 conversion, so the length and encoding
        // stay valid and only verification fails. In a 64-byte ES256 signature that is byte 32,
        // the first of S. The "none" and "HS256" tokens have returned before this point.
        if (tamper)
            signature[signature.size() / 2] = static_cast<char>(signature[signature.size() / 2] ^ 0x01);
        return input + "." + base64Url(signature);
    }

    // Replaces key and key id together, so a token's kid and the published key set agree. Any
    // algorithm other than ES256 gets an RSA key.
    void newKey() {
        key.reset(algorithm == "ES256" ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
        if (!key) throw std::runtime_error("signing key generation");
        keyId = randomToken(8);
    }
};

OidcProviderDouble::OidcProviderDouble(const TestTls& tls) : OidcProviderDouble(tls, Options{}) {}

OidcProviderDouble::OidcProviderDouble(const TestTls& tls, Options options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {
    // Algorithm, client id and key must be in place before the HttpDouble is made: it listens at
    // once, and its threads call handle, which reads them.
    state_->algorithm = options_.algorithm;
    state_->clientId = options_.clientId;
    state_->newKey();
    http_ = std::make_unique<HttpDouble>(HttpDouble::Options{"identity-provider", &tls, options_.port, 2},
                                         [this](const HttpRequest& request) { return handle(request); });
}

// Stops the server while state_ and options_ still exist, since its handler uses both through
// this.
OidcProviderDouble::~OidcProviderDouble() { http_->stop(); }

// The public half of the current key as a JWK set. Takes the lock itself, so it must not be called
// with the mutex held.
std::string OidcProviderDouble::jwks() const {
    std::lock_guard lock(state_->mutex);
    json key{{"use", "sig"}, {"alg", state_->algorithm}, {"kid", state_->keyId}};
    if (state_->algorithm == "ES256") {
        key["kty"] = "EC";
        key["crv"] = "P-256";
        // Coordinates keep their full 32 bytes for P-256, leading zeros included; the RSA numbers
        // below are written as short as they go.
        key["x"] = bigNumber(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32);
        key["y"] = bigNumber(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32);
    } else {
        key["kty"] = "RSA";
        key["n"] = bigNumber(state_->key.get(), OSSL_PKEY_PARAM_RSA_N);
        key["e"] = bigNumber(state_->key.get(), OSSL_PKEY_PARAM_RSA_E);
    }
    return json{{"keys", json::array({key})}}.dump();
}

// The key set then lists the new key only, so ID tokens signed earlier no longer find their kid
// there. Access and refresh tokens are random strings looked up in the maps and stay usable.
void OidcProviderDouble::rotateKey() {
    std::lock_guard lock(state_->mutex);
    state_->newKey();
}

void OidcProviderDouble::overrideNonce(std::optional<std::string> nonce) {
    std::lock_guard lock(state_->mutex);
    state_->nonceOverride = std::move(nonce);
}

// Signs any payload as given, adding no claims, for tokens that the normal flow would not issue.
// Tampering, when switched on, applies here too.
std::string OidcProviderDouble::sign(const json& payload, const std::string& algorithm) const {
    std::lock_guard lock(state_->mutex);
    return state_->sign(payload, algorithm);
}

std::string OidcProviderDouble::keyId() const {
    std::lock_guard lock(state_->mutex);
    return state_->keyId;
}

// Applies to logins and issueTokens calls from now on; codes and tokens already handed out keep
// the user they were made for.
void OidcProviderDouble::setUser(std::string subject, json claims) {
    std::lock_guard lock(state_->mutex);
    state_->subject = std::move(subject);
    state_->claims = std::move(claims);
}

void OidcProviderDouble::setAudience(std::string audience) {
    std::lock_guard lock(state_->mutex);
    state_->audience = std::move(audience);
}

// Lives in options_ but is guarded by the state's mutex, like the ID token's lifetime. Tokens
// already issued keep their expiry.
void OidcProviderDouble::setAccessTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    options_.accessTokenLifetime = lifetime;
}

// A negative lifetime yields an ID token that is expired on arrival: with -60 seconds, exp lies
// one minute before iat.
void OidcProviderDouble::setIdTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    options_.idTokenLifetime = lifetime;
}

// A refusal comes before the rotation, so the refresh token is not used up and works again once
// this is switched off.
void OidcProviderDouble::refuseRefreshes(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuseRefreshes = refuse;
}

// A code refused this way is not erased either; it can still be exchanged within its 60 seconds
// after the switch is turned back.
void OidcProviderDouble::refuseCodeExchanges(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuseCodes = refuse;
}

void OidcProviderDouble::denyLogins(bool deny) {
    std::lock_guard lock(state_->mutex);
    state_->denyLogins = deny;
}

void OidcProviderDouble::tamperIdTokens(bool tamper) {
    std::lock_guard lock(state_->mutex);
    state_->tamper = tamper;
}

void OidcProviderDouble::overrideIdTokens(std::optional<std::string> idToken) {
    std::lock_guard lock(state_->mutex);
    state_->idTokenOverride = std::move(idToken);
}

// Tokens that expired earlier keep their time. Setting the others to the present is enough,
// because the lookups count a token as expired from the exact moment of its expiry.
void OidcProviderDouble::expireAccessTokens() {
    std::lock_guard lock(state_->mutex);
    const auto now = Clock::now();
    for (auto& [token, access] : state_->accessTokens) access.expires = std::min(access.expires, now);
}

// Hands out tokens for the current user without a login over HTTP; they are registered like any
// others and work at the endpoints.
OidcProviderDouble::Tokens OidcProviderDouble::issueTokens(const std::string& nonce) {
    std::lock_guard lock(state_->mutex);
    return issueLocked(state_->subject, state_->claims, nonce);
}

// The caller holds the mutex. Stores the access and refresh token with the user's data, then
// builds the ID token from the same claims.
OidcProviderDouble::Tokens OidcProviderDouble::issueLocked(const std::string& subject, const json& claims,
                                                           const std::string& nonce) {
    const auto now = Clock::now();
    Tokens tokens{randomToken(), randomToken(), ""};
    state_->accessTokens[tokens.accessToken] = {subject, claims, now + options_.accessTokenLifetime, false};
    state_->refreshTokens[tokens.refreshToken] = {subject, claims, true};
    // The user's claims go in first and the protocol's claims overwrite them, so a "sub" or "exp"
    // among the claims passed to setUser has no effect. Claims that are not a JSON object count as
    // none.
    json payload = claims.is_object() ? claims : json::object();
    payload["iss"] = issuer();
    payload["sub"] = subject;
    payload["aud"] = state_->audience.empty() ? options_.clientId : state_->audience;
    payload["azp"] = options_.clientId;
    payload["iat"] = seconds(now);
    payload["auth_time"] = seconds(now);
    payload["exp"] = seconds(now + options_.idTokenLifetime);
    // A refresh passes an empty nonce, so its ID token has no nonce claim unless the override
    // supplies one.
    const std::string sentNonce = state_->nonceOverride ? *state_->nonceOverride : nonce;
    if (!sentNonce.empty()) payload["nonce"] = sentNonce;
    tokens.idToken = state_->idTokenOverride ? *state_->idTokenOverride : state_->sign(payload);
    return tokens;
}

// Empty for an unknown, revoked or expired token: the same test as the user info endpoint makes.
std::optional<std::string> OidcProviderDouble::subjectOf(const std::string& accessToken) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->accessTokens.find(accessToken);
    if (it == state_->accessTokens.end() || it->second.revoked || it->second.expires <= Clock::now())
        return std::nullopt;
    return it->second.subject;
}

int OidcProviderDouble::refreshCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->refreshes;
}

std::vector<std::string> OidcProviderDouble::revokedTokens() const {
    std::lock_guard lock(state_->mutex);
    return state_->revoked;
}

// The model behind the HttpDouble: chooses by method and decoded path, and answers 404 to the
// rest. Runs on the server's threads without holding the mutex, because the methods it calls take
// it themselves.
HttpResponse OidcProviderDouble::handle(const HttpRequest& request) {
    const std::string& path = request.path;
    if (request.method == "GET" && path == "/.well-known/openid-configuration") {
        const json document{{"issuer", issuer()},
                            {"authorization_endpoint", authorizationUri()},
                            {"token_endpoint", tokenUri()},
                            {"revocation_endpoint", revocationUri()},
                            {"userinfo_endpoint", userInfoUri()},
                            {"jwks_uri", jwksUri()},
                            {"end_session_endpoint", logoutUri()},
                            {"response_types_supported", {"code"}},
                            {"grant_types_supported", {"authorization_code", "refresh_token"}},
                            {"subject_types_supported", {"public"}},
                            {"id_token_signing_alg_values_supported", {options_.algorithm}},
                            {"code_challenge_methods_supported", {"S256"}},
                            {"token_endpoint_auth_methods_supported", {"client_secret_basic"}},
                            {"scopes_supported", {"openid", "profile", "email"}}};
        return HttpResponse::json(200, document.dump());
    }
    if (request.method == "GET" && path == "/pf/JWKS") return HttpResponse::json(200, jwks());
    if (request.method == "GET" && path == "/as/authorization.oauth2") return authorize(request);
    if (request.method == "POST" && path == "/as/token.oauth2") return token(request);
    if (request.method == "POST" && path == "/as/revoke_token.oauth2") return revoke(request);
    if (path == "/idp/userinfo.openid") return userInfo(request);
    if (request.method == "GET" && path == "/idp/startSLO.ping") {
        // The names are tried in this order, so TargetResource wins when both are sent.
        for (const char* name : {"TargetResource", "post_logout_redirect_uri"})
            if (auto target = request.queryValue(name)) return HttpResponse::redirect(*target);
        return HttpResponse::text(200, "Logged out");
    }
    return HttpResponse::json(404, json{{"error", "not_found"}}.dump());
}

// Logs the configured user in without any page: a valid request is redirected straight back with a
// code. Checks run in a fixed order, first those that decide whether a redirect is possible at
// all, then those reported through it.
HttpResponse OidcProviderDouble::authorize(const HttpRequest& request) {
    const std::string clientId = request.queryValue("client_id").value_or("");
    const std::string redirectUri = request.queryValue("redirect_uri").value_or("");
    // A bad client or redirect target must not be redirected to: it is answered here.
    if (clientId != options_.clientId) return HttpResponse::text(400, "Unknown client_id");
    // An empty list of registered targets accepts any non-empty redirect_uri; otherwise the whole
    // string has to match an entry.
    if (redirectUri.empty() || (!options_.redirectUris.empty() &&
                                std::find(options_.redirectUris.begin(), options_.redirectUris.end(),
                                          redirectUri) == options_.redirectUris.end()))
        return HttpResponse::text(400, "redirect_uri is not registered for this client");
    const std::string state = request.queryValue("state").value_or("");
    // Reports an error by redirect, returning the client's state so it can match the answer to its
    // request. Usable only once redirectUri has passed the checks above.
    auto fail = [&](const std::string& error, const std::string& description) {
        NameValues parameters{{"error", error}, {"error_description", description}};
        if (!state.empty()) parameters.emplace_back("state", state);
        return HttpResponse::redirect(withQuery(redirectUri, parameters));
    };
    // A missing parameter compares unequal to "code" and is refused as well.
    if (request.queryValue("response_type") != "code")
        return fail("unsupported_response_type", "only the code flow is offered");
    const std::string scope = request.queryValue("scope").value_or("");
    // The added spaces make this a whole-word search: "openid email" matches, "openidx" does not.
    if ((" " + scope + " ").find(" openid ") == std::string::npos)
        return fail("invalid_scope", "openid is required");
    const std::string challenge = request.queryValue("code_challenge").value_or("");
    if (challenge.empty() || request.queryValue("code_challenge_method") != "S256")
        return fail("invalid_request", "PKCE with S256 is required");
    std::lock_guard lock(state_->mutex);
    if (state_->denyLogins) return fail("access_denied", "the user did not log in");
    const std::string code = randomToken();
    // Remembers the challenge, nonce and redirect target for the exchange, together with a copy of
    // the current user. The code is good for 60 seconds.
    state_->codes[code] = {
        redirectUri, challenge,      request.queryValue("nonce").value_or(""), state_->subject,
        scope,       state_->claims, Clock::now() + std::chrono::seconds(60)};
    NameValues parameters{{"code", code}};
    if (!state.empty()) parameters.emplace_back("state", state);
    return HttpResponse::redirect(withQuery(redirectUri, parameters));
}

// Checks HTTP Basic credentials against "clientId:clientSecret". Reads only options that no setter
// changes, so it can run with or without the lock.
bool OidcProviderDouble::clientAuthenticated(const HttpRequest& request) const {
    const auto header = request.header("Authorization");
    if (!header || header->rfind("Basic ", 0) != 0) return false;
    const auto decoded = base64::tryDecode(header->substr(6));
    if (!decoded) return false;
    const std::string credentials(decoded->begin(), decoded->end());
    return credentials == options_.clientId + ":" + options_.clientSecret;
}

// Exchanges a code or a refresh token for a new set of tokens. The lock is held from the lookup to
// the issue, so of two concurrent requests with the same code or token only one succeeds.
HttpResponse OidcProviderDouble::token(const HttpRequest& request) {
    const NameValues form = request.form();
    const std::string grant = valueOf(form, "grant_type");
    std::lock_guard lock(state_->mutex);
    // Counted before any check, so that refreshCount also shows refused attempts.
    if (grant == "refresh_token") ++state_->refreshes;
    if (!clientAuthenticated(request)) {
        HttpResponse response = oauthError(401, "invalid_client", "client authentication failed");
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"token\"");
        return response;
    }
    Tokens tokens;
    // Reported for a refresh, since a refresh token does not remember its scope; a code exchange
    // replaces it with the scope of the login.
    std::string scope = "openid";
    if (grant == "authorization_code") {
        const auto it = state_->codes.find(valueOf(form, "code"));
        if (state_->refuseCodes || it == state_->codes.end() || it->second.expires < Clock::now())
            return oauthError(400, "invalid_grant", "unknown or expired code");
        // A copy, because the erase below ends the life of the entry.
        const State::Code code = it->second;
        state_->codes.erase(it);  // one use only, also when the rest fails
        if (valueOf(form, "redirect_uri") != code.redirectUri)
            return oauthError(400, "invalid_grant", "redirect_uri differs from the authorization request");
        // PKCE: the hash of the verifier sent now must equal the challenge sent at login, which
        // ties the exchange to the client that started it.
        if (base64Url(sha256(valueOf(form, "code_verifier"))) != code.challenge)
            return oauthError(400, "invalid_grant", "code_verifier does not match the code_challenge");
        tokens = issueLocked(code.subject, code.claims, code.nonce);
        scope = code.scope;
    } else if (grant == "refresh_token") {
        const auto it = state_->refreshTokens.find(valueOf(form, "refresh_token"));
        if (state_->refuseRefreshes || it == state_->refreshTokens.end() || !it->second.valid)
            return oauthError(400, "invalid_grant", "refresh token is not valid");
        // Marked before the new tokens are issued: a second use of the same token gets
        // invalid_grant, and the client must go on with the one in this answer.
        it->second.valid = false;  // rotated
        const State::Refresh refresh = it->second;
        tokens = issueLocked(refresh.subject, refresh.claims, "");
    } else {
        return oauthError(400, "unsupported_grant_type", "grant type " + grant + " is not offered");
    }
    HttpResponse response = HttpResponse::json(200, json{{"access_token", tokens.accessToken},
                                                         {"token_type", "Bearer"},
                                                         {"expires_in", options_.accessTokenLifetime.count()},
                                                         {"refresh_token", tokens.refreshToken},
                                                         {"id_token", tokens.idToken},
                                                         {"scope", scope}}
                                                        .dump());
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// The token is looked up as both kinds, without a hint from the client. Revoking one of a pair
// leaves the other valid.
HttpResponse OidcProviderDouble::revoke(const HttpRequest& request) {
    if (!clientAuthenticated(request))
        return oauthError(401, "invalid_client", "client authentication failed");
    const std::string token = valueOf(request.form(), "token");
    if (token.empty()) return oauthError(400, "invalid_request", "token is mandatory");
    std::lock_guard lock(state_->mutex);
    // Recorded before the lookup, so revokedTokens also lists unknown tokens and repeats, in the
    // order received.
    state_->revoked.push_back(token);
    if (auto it = state_->accessTokens.find(token); it != state_->accessTokens.end())
        it->second.revoked = true;
    if (auto it = state_->refreshTokens.find(token); it != state_->refreshTokens.end())
        it->second.valid = false;
    // Unknown tokens are answered 200 as well (RFC 7009).
    return HttpResponse{200, "", "", {}};
}

// Answers with the claims stored when the token was issued, not those of the latest setUser. A
// request without a bearer token looks up an empty string, finds nothing and gets the 401.
HttpResponse OidcProviderDouble::userInfo(const HttpRequest& request) {
    const std::string token = request.bearerToken();
    std::lock_guard lock(state_->mutex);
    const auto it = state_->accessTokens.find(token);
    if (it == state_->accessTokens.end() || it->second.revoked || it->second.expires <= Clock::now()) {
        HttpResponse response = oauthError(401, "invalid_token", "the access token is not valid");
        response.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return response;
    }
    json claims = it->second.claims.is_object() ? it->second.claims : json::object();
    // Written last, so the token's subject replaces any "sub" among the claims.
    claims["sub"] = it->second.subject;
    return HttpResponse::json(200, claims.dump());
}

}  // namespace mervane::testing::doubles

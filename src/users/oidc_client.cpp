/*
 * Carries a single-sign-on login from the redirect to a checked principal. begin makes the
 * one-time values, authorizationUrl puts them into the browser's address, and complete trades the
 * returned code for tokens and checks the ID token against the same PendingLogin. Between these
 * calls only the provider's key set is kept here, so the caller has to hold on to the pending
 * login. JwksVerifier checks form, algorithm and signature first; validateIdToken reads the claims
 * only after that. A failed check throws OidcLoginRefused.
 */
#include "users/oidc_client.hpp"

#include <cjose/jwk.h>
#include <cjose/jws.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "common/control/base64.hpp"
#include "users/token_principal.hpp"

namespace mervane::users {

using nlohmann::json;

namespace {

// Deleters for unique_ptr, so the cjose objects are released on each path that leaves by a throw
// as well.
struct JwsRelease {
    void operator()(cjose_jws_t* jws) const noexcept { cjose_jws_release(jws); }
};
struct JwkRelease {
    void operator()(cjose_jwk_t* jwk) const noexcept { cjose_jwk_release(jwk); }
};
using JwsPtr = std::unique_ptr<cjose_jws_t, JwsRelease>;
using JwkPtr = std::unique_ptr<cjose_jwk_t, JwkRelease>;

// The default 32 bytes become 43 characters, which is also the shortest code verifier that PKCE
// allows.
std::string randomText(std::size_t bytes = 32) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("No random bytes for the single sign-on login");
    return base64UrlEncode(raw);
}

// A claim that is missing or of another type reads as empty text, so callers test for empty and
// need no type check of their own.
std::string textClaim(const json& claims, const char* name) {
    const auto it = claims.find(name);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A NumericDate claim; absent when missing, refused when it is no number.
std::optional<std::int64_t> timeClaim(const json& claims, const char* name) {
    const auto it = claims.find(name);
    if (it == claims.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        // The bounds keep the cast to a 64-bit integer defined; NaN fails both comparisons and is
        // refused below. A fraction is cut off: 1000.9 becomes 1000.
        const double value = it->get<double>();
        if (value > -9.0e15 && value < 9.0e15) return static_cast<std::int64_t>(value);
    }
    throw OidcLoginRefused(std::string("The ID token's \"") + name + "\" is no time");
}

// What a provider's answer may hold before any of it reaches cjose, whose Base64 decoder asserts
// (ending the process) on some malformed text instead of failing: a segment with a "=" after its
// second character, or of a length that leaves one character over.
constexpr std::size_t MAX_ID_TOKEN_BYTES = 16 * 1024;
// An RSA modulus of 16384 bits is 2731 characters.
constexpr std::size_t MAX_KEY_MEMBER_BYTES = 4096;

// Base64url without padding, of a length that decodes.
bool isBase64Url(std::string_view text) {
    // Four characters carry three bytes; a rest of two or three characters carries one or two,
    // while a single one holds only six bits. Empty text passes.
    if (text.size() % 4 == 1) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// The compact serialisation: three segments of Base64url joined by ".", within the size bound.
void checkCompactForm(std::string_view compact) {
    if (compact.size() > MAX_ID_TOKEN_BYTES) throw OidcLoginRefused("The ID token is too large");
    std::size_t segments = 0;
    // segments counts the dots passed, not the parts: "aa.bb.cc" leaves the loop with 2, "aa.bb"
    // with 1. The last part is checked before the break, so a bad ending is refused too.
    for (std::size_t start = 0;; ++segments) {
        const std::size_t dot = compact.find('.', start);
        if (!isBase64Url(
                compact.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            throw OidcLoginRefused("The ID token is no JWS");
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (segments != 2) throw OidcLoginRefused("The ID token is no JWS");
}

// The two header fields used to pick a key; each is empty when the token does not give it as text.
struct JoseHeader {
    std::string alg;
    std::string kid;
};

// Runs before the signature is checked, so the result may only select algorithm and key. Errors
// from decoding and from parsing both end in the same refusal.
JoseHeader headerOf(const std::string& compact) {
    const auto dot = compact.find('.');
    if (dot == std::string::npos) throw OidcLoginRefused("The ID token is no JWS");
    json header;
    try {
        header = json::parse(base64UrlDecode(std::string_view(compact).substr(0, dot)));
    } catch (const std::exception&) {
        throw OidcLoginRefused("The ID token's header is unreadable");
    }
    if (!header.is_object()) throw OidcLoginRefused("The ID token's header is unreadable");
    return {textClaim(header, "alg"), textClaim(header, "kid")};
}

// The keys of the set that may check a token of `alg` (and `kid`, when the token names one).
std::vector<JwkPtr> keysFor(const std::string& document, const JoseHeader& header, bool& kidKnown) {
    std::vector<JwkPtr> keys;
    // Tells the caller why the list may be empty: true means the key id is in the set, even if its
    // entry turned out unusable.
    kidKnown = false;
    json set;
    try {
        set = json::parse(document);
    } catch (const std::exception&) {
        // An unreadable set counts as one without keys, so verify may still fetch a new one for a
        // token that names a key id.
        return keys;
    }
    if (!set.is_object() || !set.contains("keys") || !set["keys"].is_array()) return keys;
    // verify lets only RS256 and ES256 through, so whatever is not RS256 here needs an EC key.
    const std::string wantedType = header.alg == "RS256" ? "RSA" : "EC";
    for (const json& entry : set["keys"]) {
        if (!entry.is_object()) continue;
        // A token without a key id skips this filter, and each key that suits its algorithm
        // becomes a candidate.
        if (!header.kid.empty() && textClaim(entry, "kid") != header.kid) continue;
        // Set ahead of the remaining filters: a key that is listed but does not fit must not cause
        // another fetch.
        if (!header.kid.empty()) kidKnown = true;
        if (textClaim(entry, "kty") != wantedType) continue;
        const std::string use = textClaim(entry, "use");
        // "use" and "alg" are optional in a key; they exclude it only when present and different.
        if (!use.empty() && use != "sig") continue;
        const std::string alg = textClaim(entry, "alg");
        if (!alg.empty() && alg != header.alg) continue;
        // ES256 is defined for the P-256 curve alone.
        if (wantedType == "EC" && textClaim(entry, "crv") != "P-256") continue;
        // Only the public half is read, whatever else the entry holds; its Base64url members
        // are checked before cjose decodes them.
        json publicPart = json::object();
        bool readable = true;
        for (const char* name : {"kty", "kid", "crv"}) {
            if (entry.contains(name)) publicPart[name] = entry[name];
        }
        for (const char* name : {"n", "e", "x", "y"}) {
            if (!entry.contains(name)) continue;
            const json& member = entry[name];
            // The order matters: get_ref throws on a member that is not a string, so is_string has
            // to come first. Once false, readable stays false for the remaining members.
            readable = readable && member.is_string() &&
                       member.get_ref<const std::string&>().size() <= MAX_KEY_MEMBER_BYTES &&
                       isBase64Url(member.get_ref<const std::string&>());
            publicPart[name] = member;
        }
        if (!readable) continue;
        const std::string text = publicPart.dump();
        cjose_err err{};
        JwkPtr key(cjose_jwk_import(text.data(), text.size(), &err));
        // A key cjose cannot import is left out, and the others in the set stay usable.
        if (key) keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace

// Standard Base64 with two characters swapped and the padding cut: the bytes FB FF encode to
// "+/8=" and leave as "-_8".
std::string base64UrlEncode(std::string_view bytes) {
    std::string text = common::control::base64::encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Characters of the standard alphabet and padding are refused instead of being let through, so a
// text has to be genuine Base64url. The decoder receives it without padding.
std::string base64UrlDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (c == '+' || c == '/' || c == '=') {
            throw std::invalid_argument("Not base64url");
        }
    }
    const common::control::Bytes bytes = common::control::base64::decode(standard);
    return std::string(bytes.begin(), bytes.end());
}

std::string OidcSettings::originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const auto path = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, path);
}

// Returns the payload of a token whose signature matched one of the provider's keys. The form
// check has to stay first, because both headerOf and cjose decode the text after it.
std::string JwksVerifier::verify(const std::string& compact) {
    checkCompactForm(compact);
    const JoseHeader header = headerOf(compact);
    // The provider signs asymmetrically: "none" and the HMAC forms would let anyone who knows
    // our client id (or nobody at all) make a token.
    if (header.alg != "RS256" && header.alg != "ES256")
        throw OidcLoginRefused("The ID token's algorithm \"" + header.alg.substr(0, 16) +
                               "\" is not accepted");
    cjose_err err{};
    JwsPtr jws(cjose_jws_import(compact.data(), compact.size(), &err));
    if (!jws) throw OidcLoginRefused("The ID token is no JWS");

    // Guards the key set and its fetched mark, and stays held while keys are tried; only refresh
    // lets go of it.
    std::unique_lock lock(mutex_);
    // The mutex is free during the fetch, so a slow provider does not hold up other logins. Two
    // threads may then fetch at once, and the later store wins. If the fetch throws, the lock is
    // not owned and its destructor leaves the mutex alone.
    const auto refresh = [&] {
        lock.unlock();
        std::string document;
        try {
            document = fetch_();
        } catch (const std::exception&) {
            throw OidcLoginRefused("The provider's key set could not be fetched");
        }
        lock.lock();
        keySet_ = std::move(document);
        fetched_ = true;
    };
    // Also set by the very first fetch, so one call asks the provider at most once.
    bool refetched = false;
    if (!fetched_) {
        refresh();
        refetched = true;
    }
    for (;;) {
        bool kidKnown = false;
        const std::vector<JwkPtr> keys = keysFor(keySet_, header, kidKnown);
        for (const JwkPtr& key : keys) {
            cjose_err verifyErr{};
            if (!cjose_jws_verify(jws.get(), key.get(), &verifyErr)) continue;
            std::uint8_t* payload = nullptr;
            std::size_t length = 0;
            if (!cjose_jws_get_plaintext(jws.get(), &payload, &length, &verifyErr))
                throw OidcLoginRefused("The ID token has no payload");
            // The payload buffer belongs to the JWS object, which is released on return, so the
            // bytes are copied out.
            return std::string(reinterpret_cast<const char*>(payload), length);
        }
        // A known key that does not match is a bad signature; only an unknown key id is worth
        // fetching the set again, once (the provider may have rolled its keys).
        if (!keys.empty() || kidKnown) throw OidcLoginRefused("The ID token's signature is not valid");
        // Without a key id nothing shows that the set is outdated, so the token is refused without
        // another fetch.
        if (refetched || header.kid.empty())
            throw OidcLoginRefused("The ID token's key is not in the provider's key set");
        refresh();
        refetched = true;
    }
}

// The key fetcher captures this and runs only when verify needs the set, so the client has to stay
// at its address for as long as it is used. A missing exchange throws there, and refresh turns
// that into a refusal.
OidcClient::OidcClient(OidcSettings settings, IdpExchange exchange, const common::control::Clock& clock)
    : settings_(std::move(settings)), exchange_(std::move(exchange)), clock_(clock), keys_([this] {
          if (!exchange_) throw std::runtime_error("No identity provider");
          return exchange_(IdpRequest{"GET", settings_.jwkSetUri, {{"Accept", "application/json"}}, ""}).body;
      }) {}

std::chrono::system_clock::time_point OidcClient::now() const { return clock_.wallNow(); }

// With no issuer configured, the origin of the authorization address stands in for it; the token's
// "iss" must equal the result exactly.
std::string OidcClient::expectedIssuer() const {
    return settings_.issuer.empty() ? OidcSettings::originOf(settings_.authorizationUri) : settings_.issuer;
}

// The S256 form of PKCE: the 32-byte hash becomes 43 characters. The browser's address shows only
// this hash, and the verifier itself goes out later with the code.
std::string OidcClient::codeChallenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The three random texts are drawn independently, so knowing one tells nothing of the others. The
// lifetime starts here, not when the browser reaches the provider.
PendingLogin OidcClient::begin(const std::string& redirectUri, const std::string& target) const {
    return PendingLogin{randomText(), randomText(), randomText(),
                        redirectUri,  target,       now() + PENDING_LIFETIME};
}

std::string OidcClient::authorizationUrl(const PendingLogin& pending) const {
    const std::string query = formBody({{"response_type", "code"},
                                        {"client_id", settings_.clientId},
                                        {"redirect_uri", pending.redirectUri},
                                        {"scope", "openid"},
                                        {"state", pending.state},
                                        {"nonce", pending.nonce},
                                        {"code_challenge", codeChallenge(pending.codeVerifier)},
                                        {"code_challenge_method", "S256"}});
    // An authorization address that already has a query is extended with "&", since a second "?"
    // would become part of a value.
    const char separator = settings_.authorizationUri.find('?') == std::string::npos ? '?' : '&';
    return settings_.authorizationUri + separator + query;
}

// Relies on the caller having matched the state already, since only the code arrives here. A login
// is refused from the very instant it expires.
TokenPrincipal OidcClient::complete(const PendingLogin& pending, const std::string& code) {
    if (now() >= pending.expires) throw OidcLoginRefused("The login took longer than allowed");
    if (!exchange_) throw OidcLoginRefused("No identity provider is configured");
    // The client has no secret, so the Basic credentials are its id with an empty password. The
    // redirect address has to be the one from the authorization request, or the provider rejects
    // the code.
    IdpRequest request{"POST",
                       settings_.tokenUri,
                       {{"Authorization", "Basic " + common::control::base64::encode(
                                                         std::string_view(settings_.clientId + ":"))},
                        {"Content-Type", "application/x-www-form-urlencoded"},
                        {"Accept", "application/json"}},
                       formBody({{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", pending.redirectUri},
                                 {"code_verifier", pending.codeVerifier}})};
    IdpAnswer answer;
    try {
        answer = exchange_(request);
    } catch (const std::exception&) {
        // The client's error may quote the provider's answer; the refusal says only what failed.
        throw OidcLoginRefused("The provider refused the code exchange");
    }
    json body;
    try {
        body = json::parse(answer.body);
    } catch (const std::exception&) {
        throw OidcLoginRefused("The provider's token answer is no JSON");
    }
    if (!body.is_object()) throw OidcLoginRefused("The provider's token answer is no JSON object");
    const std::string idToken = textClaim(body, "id_token");
    if (idToken.empty()) throw OidcLoginRefused("The provider's token answer has no ID token");
    TokenPrincipal principal;
    // Comes before the other tokens are taken over, so a principal is returned only with checked
    // claims. Access and refresh token are passed on unexamined.
    principal.claims = validateIdToken(idToken, pending.nonce);
    // An absent or empty token leaves the field unset instead of storing empty text.
    if (std::string access = textClaim(body, "access_token"); !access.empty()) principal.accessToken = access;
    if (std::string refresh = textClaim(body, "refresh_token"); !refresh.empty())
        principal.refreshToken = refresh;
    return principal;
}

json OidcClient::validateIdToken(const std::string& idToken, const std::string& nonce) {
    json claims;
    try {
        // Nothing in the token is used as a claim until verify has returned its payload.
        claims = json::parse(keys_.verify(idToken));
    } catch (const json::exception&) {
        throw OidcLoginRefused("The ID token's claims are no JSON");
    }
    if (!claims.is_object()) throw OidcLoginRefused("The ID token's claims are no JSON object");
    if (textClaim(claims, "iss") != expectedIssuer())
        throw OidcLoginRefused("The ID token's issuer is not expected");
    const auto aud = claims.find("aud");
    bool audience = false;
    // "aud" may be one text or a list. A list holding only our id is enough, while one with a
    // second entry also needs "azp".
    if (aud != claims.end() && aud->is_string()) audience = aud->get<std::string>() == settings_.clientId;
    if (aud != claims.end() && aud->is_array()) {
        for (const json& entry : *aud)
            audience = audience || (entry.is_string() && entry == settings_.clientId);
        // A token for several parties names us as its authorised party.
        if (audience && aud->size() > 1 && textClaim(claims, "azp") != settings_.clientId)
            throw OidcLoginRefused("The ID token's authorised party is not this client");
    }
    if (!audience) throw OidcLoginRefused("The ID token is not meant for this client");
    const std::int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    const std::int64_t skew = settings_.maxTimeSkew.count();
    const std::optional<std::int64_t> exp = timeClaim(claims, "exp");
    const std::optional<std::int64_t> iat = timeClaim(claims, "iat");
    const std::optional<std::int64_t> nbf = timeClaim(claims, "nbf");
    // The skew widens each limit in the token's favour. With a skew of 60 and "exp" at 1000,
    // second 1059 still passes and 1060 is refused; a token without "exp" is refused as well.
    if (!exp || nowSeconds - skew >= *exp) throw OidcLoginRefused("The ID token has expired");
    // Required like "exp": at second 1000 with a skew of 60, an issue time of 1060 passes and 1061
    // does not.
    if (!iat || *iat > nowSeconds + skew) throw OidcLoginRefused("The ID token is issued in the future");
    // Optional, so only a start time that is present and too far ahead refuses the token.
    if (nbf && *nbf > nowSeconds + skew) throw OidcLoginRefused("The ID token is not valid yet");
    // A missing claim reads as empty text, so an empty expected nonce is refused first; otherwise
    // the two would match.
    if (nonce.empty() || textClaim(claims, "nonce") != nonce)
        throw OidcLoginRefused("The ID token's nonce is not the one sent");
    // Only the presence of the subject is checked here, not its type or content.
    if (!claims.contains("sub")) throw OidcLoginRefused("The ID token names no subject");
    return claims;
}

}  // namespace mervane::users

/*
 * Runs the provider double over HTTPS as a browser and a client would, and checks what comes back
 * with separate code: OpenSSL for the signature, plain string searches for the redirects. The
 * fixture's steps build on each other: authorize() brings a redirect, queryOf() and valueOf() take
 * the code out of it, and exchange() trades the code and its verifier for tokens. login() chains
 * these steps for tests that need just the result. GoogleTest builds a new fixture for each test,
 * so switched knobs, recorded requests and refresh counts do not leak from one test to the next.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "common/control/openssl_handles.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/oidc_provider_double.hpp"

namespace {

using namespace mervane::testing::doubles;
namespace base64 = mervane::common::control::base64;
using nlohmann::json;
using test::Reply;

// Returns empty text when there is no such header. queryOf() then finds no '?' and valueOf() finds
// no name, so a missing redirect shows up as a failed comparison in the test. The 10 is the length
// of "Location: ".
std::string locationOf(const Reply& reply) {
    const auto at = reply.headers.find("Location: ");
    if (at == std::string::npos) return "";
    const auto end = reply.headers.find("\r\n", at);
    return reply.headers.substr(at + 10, end - at - 10);
}

NameValues queryOf(const std::string& uri) {
    const auto question = uri.find('?');
    return question == std::string::npos ? NameValues{} : parseQuery(uri.substr(question + 1));
}

// The first pair with the name wins. An absent name and an empty value look the same to the
// caller.
std::string valueOf(const NameValues& pairs, const std::string& name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return "";
}

// RS256 verification of a compact JWT under the RSA key of a JWKS, with OpenSSL alone.
bool verifiesUnder(const std::string& jwt, const json& jwks) {
    // The first dot ends the header and the last one ends the signed part. For "aa.bb.cc" the dots
    // are at 2 and 5, so the header is "aa", the signed input "aa.bb" and the signature "cc".
    const auto firstDot = jwt.find('.');
    const auto secondDot = jwt.rfind('.');
    const json header = json::parse(base64UrlDecode(jwt.substr(0, firstDot)));
    for (const auto& key : jwks.at("keys")) {
        // A token whose key id is not in the set runs through the loop and ends in the false at
        // the bottom.
        if (key.at("kid") != header.at("kid")) continue;
        // A JWKS holds both numbers as big-endian bytes in base64url, which is the byte order
        // BN_bin2bn() reads.
        const std::string n = base64UrlDecode(key.at("n").get<std::string>());
        const std::string e = base64UrlDecode(key.at("e").get<std::string>());
        mervane::common::control::BignumPtr modulus(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr));
        mervane::common::control::BignumPtr exponent(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr));
        mervane::common::control::OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
        // The builder keeps pointers to the two numbers and copies them in
        // OSSL_PARAM_BLD_to_param(), so modulus and exponent have to live until that call.
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get());
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get());
        mervane::common::control::OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
        mervane::common::control::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* raw = nullptr;
        if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
            EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
            return false;
        // EVP_PKEY_fromdata() hands a new key to the caller; the handle takes it over so that the
        // returns below free it.
        mervane::common::control::EvpPkeyPtr publicKey(raw);
        const std::string input = jwt.substr(0, secondDot);
        const std::string signature = base64UrlDecode(jwt.substr(secondDot + 1));
        mervane::common::control::EvpMdCtxPtr verify(EVP_MD_CTX_new());
        EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, publicKey.get());
        // The signature covers the encoded text, not the decoded JSON. OpenSSL returns 0 for a
        // mismatch and may return a negative number for an error, so comparing with 1 turns both
        // into false.
        return EVP_DigestVerify(verify.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                                input.size()) == 1;
    }
    return false;
}

// Reads the payload without checking the signature; tests that care call verifiesUnder() as well.
// For "aa.bbb.cc" the dots are at 2 and 6, and 6 - 2 - 1 gives the three characters between them.
json claimsOf(const std::string& jwt) {
    const auto first = jwt.find('.');
    return json::parse(base64UrlDecode(jwt.substr(first + 1, jwt.rfind('.') - first - 1)));
}

// Members are built in the order of their declaration, and that order matters: idp needs tls, and
// trust needs tls, dir and logger.
class OidcProviderDoubleTest : public ::testing::Test {
protected:
    Reply get(const std::string& url) { return test::call("GET", url, "", {}, trust.get()); }
    Reply form(const std::string& url, const std::string& body, const std::string& client = "mervane") {
        std::vector<std::string> headers{"Content-Type: application/x-www-form-urlencoded"};
        // An empty client sends no Authorization header at all, which is how a test provokes the
        // 401. Otherwise the secret after the colon is empty, matching the provider's options
        // below.
        if (!client.empty()) headers.push_back("Authorization: Basic " + base64::encode(client + ":"));
        return test::call("POST", url, body, headers, trust.get());
    }
    // The S256 challenge is the base64url text of the raw 32 digest bytes, not of their hex form;
    // without padding that makes 43 characters.
    static std::string challengeOf(const std::string& verifier) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        return base64Url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
    }
    // The browser's part: the authorization request, answered with a redirect.
    Reply authorize(const std::string& challenge, const std::string& extra = "") {
        // State and nonce are fixed, and tests compare them with the redirect and the ID token.
        // The redirect URI is percent-encoded because it is itself a URI inside a query.
        return get(idp.authorizationUri() +
                   "?response_type=code&client_id=mervane&redirect_uri=" + urlEncode(redirect) +
                   "&scope=openid%20profile&state=st-1&nonce=no-1&code_challenge=" + challenge +
                   "&code_challenge_method=S256" + extra);
    }
    Reply exchange(const std::string& code, const std::string& verifier,
                   const std::string& client = "mervane") {
        // The redirect URI goes along again because the code flow ties a code to the one it was
        // requested with.
        return form(idp.tokenUri(),
                    "grant_type=authorization_code&code=" + code + "&redirect_uri=" + urlEncode(redirect) +
                        "&code_verifier=" + verifier,
                    client);
    }
    // Makes no assertions of its own. If a step fails, the answer lacks the token members and at()
    // throws, which GoogleTest reports as a failure of the calling test.
    OidcProviderDouble::Tokens login() {
        // 45 characters, within the 43 to 128 that PKCE allows for a verifier.
        const std::string verifier = "verifier-0123456789-0123456789-0123456789-abc";
        const std::string code = valueOf(queryOf(locationOf(authorize(challengeOf(verifier)))), "code");
        const json tokens = json::parse(exchange(code, verifier).body);
        return {tokens.at("access_token"), tokens.at("refresh_token"), tokens.at("id_token")};
    }

    mervane::testing::RecordingLogger logger;
    TestTls tls;
    test::TempDir dir;
    OidcProviderDouble idp{tls,
                           {.clientId = "mervane",
                            .clientSecret = "",
                            .redirectUris = {"https://localhost:61000/login/oauth2/code"}}};
    // Must equal the URI registered in idp's options above, otherwise the provider answers
    // authorize() with 400 and no code. idp is built before this member and therefore cannot take
    // its value from it.
    const std::string redirect = "https://localhost:61000/login/oauth2/code";
    std::shared_ptr<mervane::common::control::OutboundTlsContext> trust = test::serverTrust(tls, dir, logger);
};

// Walks the whole login once, from discovery to user info, then tries to spend the same code
// again.
TEST_F(OidcProviderDoubleTest, CodeFlowWithPkceGivesAnIdTokenThatVerifiesAgainstTheJwks) {
    idp.setUser("alice", {{"object_class", {"person", "supplier_name"}}});
    const json discovery = json::parse(get(idp.discoveryUri()).body);
    EXPECT_EQ(discovery.at("token_endpoint"), idp.tokenUri());
    EXPECT_EQ(discovery.at("code_challenge_methods_supported"), json::array({"S256"}));

    const std::string verifier = "verifier-0123456789-0123456789-0123456789-abc";
    const Reply redirected = authorize(challengeOf(verifier));
    ASSERT_EQ(redirected.status, 302);
    const std::string location = locationOf(redirected);
    // rfind() with position 0 is a prefix test. The "?" in the prefix also shows that the
    // parameters start right after the registered URI.
    EXPECT_EQ(location.rfind(redirect + "?", 0), 0u);
    const NameValues parameters = queryOf(location);
    EXPECT_EQ(valueOf(parameters, "state"), "st-1");
    const std::string code = valueOf(parameters, "code");
    ASSERT_FALSE(code.empty());

    const Reply tokenReply = exchange(code, verifier);
    ASSERT_EQ(tokenReply.status, 200) << tokenReply.body;
    const json tokens = json::parse(tokenReply.body);
    EXPECT_EQ(tokens.at("token_type"), "Bearer");
    EXPECT_EQ(tokens.at("expires_in"), 300);
    const std::string idToken = tokens.at("id_token");
    // Fetched over HTTPS instead of through idp.jwks(), so the endpoint that clients read is
    // covered too.
    const json jwks = json::parse(get(idp.jwksUri()).body);
    EXPECT_EQ(jwks.at("keys").at(0).at("kty"), "RSA");
    EXPECT_TRUE(verifiesUnder(idToken, jwks));
    const json claims = claimsOf(idToken);
    EXPECT_EQ(claims.at("sub"), "alice");
    EXPECT_EQ(claims.at("aud"), "mervane");
    EXPECT_EQ(claims.at("iss"), idp.issuer());
    EXPECT_EQ(claims.at("nonce"), "no-1");
    EXPECT_EQ(claims.at("object_class"), json::array({"person", "supplier_name"}));
    EXPECT_GT(claims.at("exp").get<std::int64_t>(), claims.at("iat").get<std::int64_t>());
    // subjectOf() returns an optional; an absent one is unequal to any text, so this also proves
    // that the token is valid.
    EXPECT_EQ(idp.subjectOf(tokens.at("access_token")), "alice");
    const json info = json::parse(
        test::call("GET", idp.userInfoUri(), "",
                   {"Authorization: Bearer " + tokens.at("access_token").get<std::string>()}, trust.get())
            .body);
    EXPECT_EQ(info.at("sub"), "alice");

    EXPECT_EQ(exchange(code, verifier).status, 400) << "a code serves once";
    const auto recorded = idp.http().requestsTo("/as/token.oauth2");
    // The successful exchange and the refused repeat are both recorded.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].header("Authorization"), "Basic " + base64::encode("mervane:"));
}

TEST_F(OidcProviderDoubleTest, AuthorizationAndCodeExchangeRefuseWhatTheProtocolForbids) {
    const std::string verifier = "verifier-0123456789-0123456789-0123456789-abc";
    // With an unknown client or an unregistered target the provider has no address it may send the
    // browser to, so the error is the answer itself.
    EXPECT_EQ(get(idp.authorizationUri() +
                  "?response_type=code&client_id=other&redirect_uri=" + urlEncode(redirect))
                  .status,
              400)
        << "unknown client: answered, not redirected";
    EXPECT_EQ(
        get(idp.authorizationUri() + "?response_type=code&client_id=mervane&redirect_uri=https%3A%2F%2Fevil")
            .status,
        400)
        << "unregistered redirect target";
    const std::string base = "&client_id=mervane&redirect_uri=" + urlEncode(redirect) + "&state=s";
    const std::string s256 = "&code_challenge=" + challengeOf(verifier) + "&code_challenge_method=S256";
    struct Case {
        const char* why;
        std::string query;
        std::string error;
    };
    // Client and redirect URI are right in these cases, so the error travels back in the redirect
    // together with the state.
    const std::vector<Case> cases = {
        {"no PKCE", "?response_type=code&scope=openid" + base, "invalid_request"},
        {"plain PKCE",
         "?response_type=code&scope=openid" + base + "&code_challenge=abc&code_challenge_method=plain",
         "invalid_request"},
        {"implicit flow", "?response_type=token&scope=openid" + base + s256, "unsupported_response_type"},
        {"not an OpenID request", "?response_type=code&scope=profile" + base + s256, "invalid_scope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Reply reply = get(idp.authorizationUri() + c.query);
        EXPECT_EQ(reply.status, 302);
        const NameValues parameters = queryOf(locationOf(reply));
        EXPECT_EQ(valueOf(parameters, "error"), c.error);
        EXPECT_EQ(valueOf(parameters, "state"), "s");
    }
    idp.denyLogins(true);
    EXPECT_EQ(valueOf(queryOf(locationOf(authorize(challengeOf(verifier)))), "error"), "access_denied");
    // Must be switched off again, or the logins below would bring no code.
    idp.denyLogins(false);

    const std::string code = valueOf(queryOf(locationOf(authorize(challengeOf(verifier)))), "code");
    EXPECT_EQ(exchange(code, verifier, "").status, 401) << "no client authentication";
    // A new code, so that the result for the wrong verifier does not depend on what the refused
    // exchange did to the first one.
    const std::string second = valueOf(queryOf(locationOf(authorize(challengeOf(verifier)))), "code");
    const Reply wrongVerifier = exchange(second, "another-verifier");
    EXPECT_EQ(wrongVerifier.status, 400);
    EXPECT_EQ(json::parse(wrongVerifier.body).at("error"), "invalid_grant");
}

TEST_F(OidcProviderDoubleTest, RefreshRotatesCountsAndCanBeRefusedRevocationAndExpiryEndAccessTokens) {
    const auto first = login();
    const Reply refreshed =
        form(idp.tokenUri(), "grant_type=refresh_token&refresh_token=" + first.refreshToken);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const json tokens = json::parse(refreshed.body);
    EXPECT_NE(tokens.at("access_token"), first.accessToken);
    EXPECT_EQ(form(idp.tokenUri(), "grant_type=refresh_token&refresh_token=" + first.refreshToken).status,
              400)
        << "a used refresh token is gone";
    // The token used next is the rotated one, not yet spent, so its refusal comes from this knob
    // and not from rotation.
    idp.refuseRefreshes(true);
    EXPECT_EQ(json::parse(form(idp.tokenUri(), "grant_type=refresh_token&refresh_token=" +
                                                   tokens.at("refresh_token").get<std::string>())
                              .body)
                  .at("error"),
              "invalid_grant");
    // One accepted, one with the spent token and one refused by the knob: refused grants count as
    // well.
    EXPECT_EQ(idp.refreshCount(), 3);

    // This test never calls setUser(), so the name is the provider's own default.
    EXPECT_EQ(idp.subjectOf(tokens.at("access_token")), "testuser");
    EXPECT_EQ(form(idp.revocationUri(),
                   "token=" + tokens.at("access_token").get<std::string>() + "&token_type_hint=access_token")
                  .status,
              200);
    EXPECT_FALSE(idp.subjectOf(tokens.at("access_token")));
    EXPECT_EQ(idp.revokedTokens(), std::vector<std::string>{tokens.at("access_token").get<std::string>()});
    const auto recorded = idp.http().requestsTo("/as/revoke_token.oauth2");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].form(),
              (NameValues{{"token", tokens.at("access_token")}, {"token_type_hint", "access_token"}}));

    // A token issued after the revocation and valid at first, so its end below can be put down to
    // the expiry alone.
    const auto later = idp.issueTokens();
    EXPECT_EQ(idp.subjectOf(later.accessToken), "testuser");
    idp.expireAccessTokens();
    EXPECT_FALSE(idp.subjectOf(later.accessToken));
    EXPECT_FALSE(idp.subjectOf("never-issued"));
}

TEST_F(OidcProviderDoubleTest, LifetimeAudienceAndTamperingShapeTheIdToken) {
    idp.setAudience("someone-else");
    // A negative lifetime places "exp" before "iat", giving a token that is expired from the start
    // yet correctly signed.
    idp.setIdTokenLifetime(std::chrono::seconds(-60));
    const json jwks = json::parse(idp.jwks());
    const auto expired = idp.issueTokens("n");
    const json claims = claimsOf(expired.idToken);
    EXPECT_EQ(claims.at("aud"), "someone-else");
    EXPECT_LT(claims.at("exp").get<std::int64_t>(), claims.at("iat").get<std::int64_t>());
    EXPECT_TRUE(verifiesUnder(expired.idToken, jwks)) << "expired, but genuine";
    // The key set read above still serves, since no key is rotated in between.
    idp.tamperIdTokens(true);
    EXPECT_FALSE(verifiesUnder(idp.issueTokens().idToken, jwks));
}

}  // namespace

// The OpenID Connect relying party: the authorization request, the code exchange with the PKCE
// verifier, and which ID tokens are taken (one table); keys found by "kid" with one refetch of
// the key set for an unknown one. Tokens are signed by the identity-provider double's real RSA
// and P-256 keys; its key set is served through the exchange.

#include "users/oidc_client.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "testing/doubles/oidc_provider_double.hpp"
#include "testing/doubles/test_tls.hpp"
#include "testing/manual_clock.hpp"
#include "users/token_principal.hpp"

namespace mervane::users {
namespace {

namespace doubles = mervane::testing::doubles;
using nlohmann::json;
using Clock = std::chrono::system_clock;

// Whole seconds since the epoch, the unit of the "iat", "exp" and "nbf" claims; a fraction of a
// second is cut off.
std::int64_t seconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// When the URL has no "?", find() gives npos and npos + 1 wraps to 0, so the whole text is parsed.
// A name that comes twice keeps its last value. Reading an absent name with [] yields an empty
// string and adds it to the map, so absence has to be tested with count().
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : doubles::parseQuery(url.substr(url.find('?') + 1))) out[name] = value;
    return out;
}

class OidcClientTest : public ::testing::Test {
protected:
    // The algorithm goes in through the constructor because the provider double gets its options
    // when it is built; a derived fixture picks another one by passing its name here.
    explicit OidcClientTest(std::string algorithm = "RS256") : idp(tls, optionsFor(std::move(algorithm))) {}

    static doubles::OidcProviderDouble::Options optionsFor(std::string algorithm) {
        doubles::OidcProviderDouble::Options options;
        options.clientId = "mervane-client";
        options.algorithm = std::move(algorithm);
        return options;
    }

    OidcSettings settings() const {
        return {"mervane-client",         idp.authorizationUri(), idp.tokenUri(), idp.jwksUri(), "",
                std::chrono::seconds(300)};
    }

    // The function holds the fixture itself and reads tokenAnswer, keySet and the provider's keys
    // at the time of each call, so a test can change them after the client was built. Each request
    // is recorded before it is matched, and one that is neither the key set GET nor the token POST
    // throws.
    IdpExchange exchange() {
        return [this](const IdpRequest& request) {
            requests.push_back(request);
            if (request.method == "GET" && request.url == idp.jwksUri())
                return IdpAnswer{200, keySet.value_or(idp.jwks())};
            if (request.method == "POST" && request.url == idp.tokenUri())
                return IdpAnswer{200, tokenAnswer.dump()};
            throw std::runtime_error("unexpected request");
        };
    }

    // A set of claims that is accepted as it stands; tests change one thing at a time from here.
    // The token is issued now and runs for 300 seconds, for example iat 1000 and exp 1300.
    json claims(const std::string& nonce = "nonce-1") const {
        const std::int64_t at = seconds(clock.wallNow());
        return json{{"iss", idp.issuer()}, {"sub", "alice"},  {"aud", "mervane-client"},
                    {"iat", at},           {"exp", at + 300}, {"nonce", nonce}};
    }

    // Counts over the whole life of the fixture, across all clients built from its exchange, so
    // tests compare running totals.
    int keySetFetches() const {
        int count = 0;
        for (const auto& request : requests) count += request.url == idp.jwksUri();
        return count;
    }

    doubles::TestTls tls;
    doubles::OidcProviderDouble idp;
    mervane::testing::ManualClock clock;
    std::vector<IdpRequest> requests;
    // Stays JSON null until a test sets it, so a test that completes a login has to fill it first.
    json tokenAnswer;
    std::optional<std::string> keySet;  // the provider's own when absent
    // Has to stay below idp and clock: members are initialised in the order of declaration, and
    // settings() asks idp for its addresses. For the same reason tls stands before idp, which is
    // built from it.
    OidcClient client{settings(), exchange(), clock};
};

// Two logins are begun on the same client, so a state, nonce or verifier that is fixed or reused
// shows up as an equal pair.
TEST_F(OidcClientTest, AuthorizationRequestCarriesStateNonceAndTheS256Challenge) {
    const PendingLogin pending =
        client.begin("https://localhost:8443/login/oauth2/code/mervane", "/users/login/oauth");
    const PendingLogin other = client.begin("https://localhost:8443/login/oauth2/code/mervane", "/x");
    EXPECT_NE(pending.state, other.state);
    EXPECT_NE(pending.nonce, other.nonce);
    EXPECT_NE(pending.codeVerifier, other.codeVerifier);
    // PKCE asks for at least 43 characters, which is what 32 bytes give in Base64url without
    // padding: 256 bits at 6 bits a character, rounded up.
    EXPECT_GE(pending.codeVerifier.size(), 43u);
    // Exact equality works because the manual clock does not move by itself between begin() and
    // this line.
    EXPECT_EQ(pending.expires, clock.wallNow() + std::chrono::minutes(10));

    const std::string url = client.authorizationUrl(pending);
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(url.rfind(idp.authorizationUri() + "?", 0), 0u);
    auto query = queryOf(url);
    EXPECT_EQ(query["response_type"], "code");
    EXPECT_EQ(query["client_id"], "mervane-client");
    EXPECT_EQ(query["redirect_uri"], "https://localhost:8443/login/oauth2/code/mervane");
    EXPECT_EQ(query["scope"], "openid");
    EXPECT_EQ(query["state"], pending.state);
    EXPECT_EQ(query["nonce"], pending.nonce);
    EXPECT_EQ(query["code_challenge_method"], "S256");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The challenge is worked out here a second time. The hash runs over the characters of the
    // verifier as they are sent, not over bytes decoded from them; hashing anything else would
    // make the provider refuse the exchange.
    SHA256(reinterpret_cast<const unsigned char*>(pending.codeVerifier.data()), pending.codeVerifier.size(),
           digest);
    EXPECT_EQ(query["code_challenge"],
              doubles::base64Url(std::string(reinterpret_cast<char*>(digest), sizeof digest)));
    EXPECT_EQ(query.count("code_verifier"), 0u) << "the verifier stays with us";
}

// Follows one login through begin() and complete(), then looks at what was sent to the token
// endpoint.
TEST_F(OidcClientTest, CodeExchangeSendsTheVerifierAndTakesOnlyTheTokensReceived) {
    const PendingLogin pending = client.begin("https://localhost:1/cb", "/users/login/oauth");
    // The token has to carry the nonce that begin() drew for this login; the default of claims()
    // would not match it.
    tokenAnswer = {{"access_token", "access-1"}, {"id_token", idp.sign(claims(pending.nonce))}};
    const TokenPrincipal principal = client.complete(pending, "code-1");
    EXPECT_EQ(principal.claims["sub"], "alice");
    EXPECT_EQ(principal.accessToken, "access-1");
    EXPECT_FALSE(principal.refreshToken.has_value()) << "no placeholder for a token not sent";

    // The token request is the first one recorded, since the key set is needed only once there is
    // an ID token to check.
    const IdpRequest& exchangeRequest = requests.front();
    EXPECT_EQ(exchangeRequest.url, idp.tokenUri());
    const auto form = doubles::parseQuery(exchangeRequest.body);
    // The form is compared as a whole, so an additional field fails the test just as a missing one
    // does.
    const doubles::NameValues expected{{"grant_type", "authorization_code"},
                                       {"code", "code-1"},
                                       {"redirect_uri", "https://localhost:1/cb"},
                                       {"code_verifier", pending.codeVerifier}};
    EXPECT_EQ(form, expected);

    // Ten minutes later the login is over, whatever the provider says.
    clock.advance(std::chrono::minutes(10));
    // The clock has moved by exactly the ten minutes that begin() allows, so the moment of expiry
    // itself already counts as too late.
    try {
        client.complete(pending, "code-1");
        ADD_FAILURE() << "an expired login is refused";
    } catch (const OidcLoginRefused& e) {
        EXPECT_EQ(std::string(e.what()).find("code-1"), std::string::npos) << "no code in the refusal";
    }
}

// Each row takes the accepted claims, applies one change, signs the result and states the verdict.
// A refusal has to be an OidcLoginRefused; another exception type is not caught and fails the
// test.
TEST_F(OidcClientTest, IdTokensAreTakenOnlyWhenSignatureIssuerAudienceTimesAndNonceHold) {
    struct Case {
        const char* why;
        std::function<json(json)> change;
        std::string algorithm;  // empty: the provider's own
        bool tamper;
        bool accepted;
    };
    // The inner function takes the claims by value, so a row works on its own copy and no change
    // reaches the next one.
    const auto set = [](const char* name, json value) {
        return [name, value](json c) {
            c[name] = value;
            return c;
        };
    };
    const auto drop = [](const char* name) {
        return [name](json c) {
            c.erase(name);
            return c;
        };
    };
    const auto same = [](json c) { return c; };
    const std::int64_t t = seconds(clock.wallNow());
    // The time rows lie on both sides of an allowance of 300 seconds. An "exp" of t - 200 is 200
    // seconds late and still taken, while t - 301 is one second too far; "nbf" at t + 200 and t +
    // 301 does the same for the future.
    const Case cases[] = {
        {"RS256 by the provider's key", same, "", false, true},
        {"unsigned (alg none)", same, "none", false, false},
        {"HMAC keyed with the public client id", same, "HS256", false, false},
        {"a signature changed in one bit", same, "", true, false},
        {"another audience", set("aud", "someone-else"), "", false, false},
        {"an audience list with us and our authorised party",
         [](json c) {
             // Two plain strings in braces become a JSON array here, not an object with one name
             // and value.
             c["aud"] = {"other", "mervane-client"};
             c["azp"] = "mervane-client";
             return c;
         },
         "", false, true},
        {"an audience list without us as authorised party", set("aud", json{"other", "mervane-client"}), "",
         false, false},
        {"another issuer", set("iss", "https://evil.example"), "", false, false},
        {"expired within the skew", set("exp", t - 200), "", false, true},
        {"expired beyond the skew", set("exp", t - 301), "", false, false},
        {"no expiry", drop("exp"), "", false, false},
        {"issued beyond the skew in the future", set("iat", t + 301), "", false, false},
        {"not valid before a time beyond the skew", set("nbf", t + 301), "", false, false},
        {"valid from a time within the skew", set("nbf", t + 200), "", false, true},
        {"another nonce", set("nonce", "nonce-2"), "", false, false},
        {"no nonce", drop("nonce"), "", false, false},
        {"no subject", drop("sub"), "", false, false},
    };
    for (const Case& c : cases) {
        // Set anew for every row, so that the row with the changed signature does not pass its
        // setting on.
        idp.tamperIdTokens(c.tamper);
        const std::string token = idp.sign(c.change(claims()), c.algorithm);
        bool accepted = true;
        try {
            EXPECT_EQ(client.validateIdToken(token, "nonce-1")["sub"], "alice") << c.why;
        } catch (const OidcLoginRefused& e) {
            accepted = false;
            // The start of the token is enough to look for: a message that quoted the token, even
            // cut short, would contain it.
            EXPECT_EQ(std::string(e.what()).find(token.substr(0, 20)), std::string::npos) << c.why;
        }
        EXPECT_EQ(accepted, c.accepted) << c.why;
    }
    // All rows share one client, so the set fetched for an early row serves the later ones, and no
    // refusal in the table leads to another fetch.
    EXPECT_EQ(keySetFetches(), 1) << "the key set is fetched once while its key ids are known";
}

// cjose's Base64 decoder asserts on some texts that are no Base64url (a "=" after the first
// character of a group, which ended the whole server at the login's callback): nothing of a token
// or key set reaches it before its form is checked, and such a token is refused like any other.
TEST_F(OidcClientTest, TokensAndKeysThatAreNoBase64urlAreRefusedBeforeTheJoseLibrarySeesThem) {
    const std::string token = idp.sign(claims());
    const std::string header = token.substr(0, token.find('.'));
    // Everything between the first and the last dot. In "ab.cd.ef" the last dot is at 5 and the
    // header has 2 characters, so the length is 5 - 2 - 1 = 2.
    const std::string payload = token.substr(header.size() + 1, token.rfind('.') - header.size() - 1);
    const std::string signature = token.substr(token.rfind('.') + 1);
    struct Case {
        const char* why;
        std::string token;
    };
    // The rows that put "=" or "+/" inside the signature replace characters instead of inserting
    // them, so the length stays right and only the alphabet is wrong.
    const Case cases[] = {
        {"a signature of one character and a padding", header + "." + payload + ".A="},
        {"padding inside the signature",
         header + "." + payload + "." + signature.substr(0, 5) + "=" + signature.substr(6)},
        {"a payload of a length that leaves one character over", header + "." + payload + "A." + signature},
        {"a header with padding", header + "=." + payload + "." + signature},
        {"the Base64 alphabet instead of Base64url",
         header + "." + payload + "." + signature.substr(0, 4) + "+/" + signature.substr(6)},
        {"two segments", header + "." + payload},
        {"four segments", token + "." + signature},
        {"a line break inside", header + "." + payload + "\n." + signature},
        {"larger than any ID token", idp.sign([&] {
             // Signed properly over otherwise good claims, so size is the only ground for refusal.
             // The filler alone is 16384 bytes, about 21800 characters once encoded.
             json big = claims();
             big["padding"] = std::string(16 * 1024, 'p');
             return big;
         }())},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(client.validateIdToken(c.token, "nonce-1"), OidcLoginRefused) << c.why;
    }
    // Shows that the refusals above come from the changes made, as all pieces were cut from this
    // token.
    EXPECT_EQ(client.validateIdToken(token, "nonce-1")["sub"], "alice") << "the untouched token is taken";

    // A key whose members are no Base64url is passed over: the token it would check is refused.
    for (const char* modulus : {"A=", "AAAAA=", "AAAAA", "n+/n"}) {
        SCOPED_TRACE(modulus);
        json set = json::parse(idp.jwks());
        // Only the modulus is spoiled; the key id still matches the token, so the key would be the
        // one chosen. "AAAAA" has the right alphabet but leaves one character after a group of
        // four, which is 6 bits and less than a byte.
        set["keys"][0]["n"] = modulus;
        keySet = set.dump();
        // A new client for each modulus, because the fixture's client already holds the good key
        // set and would not ask for this one.
        OidcClient fresh{settings(), exchange(), clock};
        EXPECT_THROW(fresh.validateIdToken(token, "nonce-1"), OidcLoginRefused);
    }
}

TEST_F(OidcClientTest, AnUnknownKeyIdFetchesTheKeySetOnceMore) {
    EXPECT_NO_THROW(client.validateIdToken(idp.sign(claims()), "nonce-1"));
    EXPECT_EQ(keySetFetches(), 1);

    idp.rotateKey();  // the provider rolls its key: the new id is unknown until the set is fetched
    EXPECT_NO_THROW(client.validateIdToken(idp.sign(claims()), "nonce-1"));
    EXPECT_EQ(keySetFetches(), 2);
    // The second set is kept like the first: the new key id is known now and causes no further
    // fetch.
    EXPECT_NO_THROW(client.validateIdToken(idp.sign(claims()), "nonce-1"));
    EXPECT_EQ(keySetFetches(), 2);

    // A token whose key id no set names: one fetch more, then refused.
    doubles::OidcProviderDouble stranger(tls, optionsFor("RS256"));
    json foreign = claims();
    foreign["iss"] = idp.issuer();
    EXPECT_THROW(client.validateIdToken(stranger.sign(foreign), "nonce-1"), OidcLoginRefused);
    EXPECT_EQ(keySetFetches(), 3);
}

// Only the tests written for this class run with ES256; those of the base fixture are not
// repeated.
class OidcClientEs256Test : public OidcClientTest {
protected:
    OidcClientEs256Test() : OidcClientTest("ES256") {}
};

TEST_F(OidcClientEs256Test, Es256TokensOfTheProvidersP256KeyAreTaken) {
    EXPECT_EQ(client.validateIdToken(idp.sign(claims()), "nonce-1")["sub"], "alice");
    // The same claims with a damaged signature are refused, so the acceptance above does rest on
    // the P-256 check.
    idp.tamperIdTokens(true);
    EXPECT_THROW(client.validateIdToken(idp.sign(claims()), "nonce-1"), OidcLoginRefused);
}

}  // namespace
}  // namespace mervane::users

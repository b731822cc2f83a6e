// The single-sign-on login's callback as the server runs it: the code exchange answered by
// whoever stands in for the identity provider, with a key set document (the first line) and the
// token answer. The text after the first line break is the token answer when it is a JSON
// object, else the ID token inside an answer as the provider writes it. No crash, and nothing
// but a refusal for anything that is not a valid token of a key of the set.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "../tests/testing/manual_clock.hpp"
#include "users/oidc_client.hpp"
#include "users/token_principal.hpp"

using mervane::users::IdpAnswer;
using mervane::users::IdpRequest;
using mervane::users::OidcClient;
using mervane::users::OidcLoginRefused;
using mervane::users::OidcSettings;
using mervane::users::PendingLogin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string keySet = text.substr(0, split);
    const std::string rest = split == std::string::npos ? text : text.substr(split + 1);
    const auto parsed = nlohmann::json::parse(rest, nullptr, false);
    const std::string tokenAnswer = parsed.is_object()
                                        ? rest
                                        : nlohmann::json{{"access_token", "access"}, {"id_token", rest}}.dump(
                                              -1, ' ', false, nlohmann::json::error_handler_t::replace);

    // A fixed time, so that a replayed input takes the same way.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797847200));
    const mervane::testing::ManualClock clock(now);
    OidcClient client(
        OidcSettings{"client", "https://idp.invalid/as/authorization.oauth2",
                     "https://idp.invalid/as/token.oauth2", "https://idp.invalid/pf/JWKS", "",
                     std::chrono::seconds(300)},
        [&](const IdpRequest& request) {
            if (request.method == "GET") return IdpAnswer{200, keySet};
            return IdpAnswer{200, tokenAnswer};
        },
        clock);
    const PendingLogin pending{"state",
                               "nonce",
                               "verifier",
                               "https://localhost:61000/login/oauth2/code/mervane",
                               "/users/login/oauth",
                               now + std::chrono::minutes(10)};
    try {
        client.complete(pending, "code");
    } catch (const OidcLoginRefused&) {
    }
    try {
        mervane::users::base64UrlDecode(rest);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

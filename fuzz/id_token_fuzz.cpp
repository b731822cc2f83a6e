// The single-sign-on login's checks on what the identity provider (or whoever answers in its
// place) sends: a key set document, then after the first line break a compact ID token. No
// crash, and nothing but a refusal for anything that is not a valid token of a key of the set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "users/oidc_client.hpp"

using mervane::users::IdpAnswer;
using mervane::users::IdpRequest;
using mervane::users::OidcClient;
using mervane::users::OidcLoginRefused;
using mervane::users::OidcSettings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string keySet = text.substr(0, split);
    const std::string token = split == std::string::npos ? text : text.substr(split + 1);

    OidcClient client(OidcSettings{"client", "https://idp.invalid/as/authorization.oauth2",
                                   "https://idp.invalid/as/token.oauth2", "https://idp.invalid/pf/JWKS", "",
                                   std::chrono::seconds(300)},
                      [&keySet](const IdpRequest& request) {
                          if (request.method == "GET") return IdpAnswer{200, keySet};
                          return IdpAnswer{200, "{\"id_token\":\"\"}"};
                      });
    try {
        client.validateIdToken(token, "nonce");
    } catch (const OidcLoginRefused&) {
    }
    try {
        mervane::users::base64UrlDecode(token);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

#pragma once

// What a completed OpenID Connect login leaves in the browser's HTTP session: the ID token's
// claims and the tokens of the code exchange (only those the provider sent). A header of its
// own: the claims need the whole JSON type, which the users feature's other headers do not.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mervane::users {

struct TokenPrincipal {
    nlohmann::json claims = nlohmann::json::object();
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
};

}  // namespace mervane::users

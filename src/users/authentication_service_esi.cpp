#include "users/authentication_service_esi.hpp"

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "users/token_principal.hpp"

namespace mervane::users {

namespace {

std::string percentEncode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += percentEncode(name) + "=" + percentEncode(value);
    }
    return body;
}

std::string AuthenticationServiceEsi::clientAuthorization() const {
    return "Basic " + common::control::base64::encode(std::string_view(settings_.clientId + ":"));
}

IdpRequest AuthenticationServiceEsi::createRefreshRequest(const std::string& refreshToken) const {
    return IdpRequest{"POST",
                      settings_.tokenUri,
                      {},
                      formBody({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}})};
}

IdpRequest AuthenticationServiceEsi::createRevokeRequest(const std::string& token) const {
    return IdpRequest{"POST",
                      settings_.revokeTokenUri,
                      {},
                      formBody({{"token", token}, {"token_type_hint", "access_token"}})};
}

IdpAnswer AuthenticationServiceEsi::send(IdpRequest request) const {
    if (!exchange_) throw common::control::KAVROException(std::string("No identity provider configured."));
    request.headers.emplace_back("Authorization", clientAuthorization());
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Accept", "application/json");
    return exchange_(request);
}

IdpAnswer AuthenticationServiceEsi::requestNewTokensFromIdp(const std::string& refreshToken) const {
    return send(createRefreshRequest(refreshToken));
}

void AuthenticationServiceEsi::revokeToken(const std::string& token) const {
    if (settings_.dravikEnabled) return;
    send(createRevokeRequest(token));
}

MervaneUserPtr AuthenticationServiceEsi::backendLogin(const TokenPrincipal* principal) const {
    if (settings_.dravikEnabled) throw std::logic_error("Illegal method for dravik.");
    if (!principal) throw std::logic_error("User not found");
    return createUserFromDetails(principal->claims);
}

MervaneUserPtr AuthenticationServiceEsi::createUserFromDetails(const nlohmann::json& claims) {
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(getUserName(claims));
    user->setRole(UserRole::REGULAR);
    user->setOrganisation(getOrganisation(claims));
    return user;
}

std::string AuthenticationServiceEsi::getUserName(const nlohmann::json& claims) {
    const auto it = claims.is_object() ? claims.find("sub") : claims.end();
    if (!claims.is_object() || it == claims.end() || it->is_null()) {
        throw common::control::KAVROException(
            std::string("User id coming from backend was evaluated to null. Login can't be performed"));
    }
    return common::control::ascii::upperCase(it->is_string() ? it->get<std::string>() : it->dump());
}

std::string AuthenticationServiceEsi::getOrganisation(const nlohmann::json& claims) {
    if (claims.is_object()) {
        const auto it = claims.find("object_class");
        if (it != claims.end() && it->is_array()) {
            for (const auto& element : *it) {
                if (element.is_string() && element.get<std::string>() == "supplier_name") return "SUPPLIER";
            }
        }
    }
    return "NO_INFORMATION";
}

}  // namespace mervane::users

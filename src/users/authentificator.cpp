#include "users/authentificator.hpp"

#include <sodium.h>

#include <stdexcept>

#include "common/control/ascii.hpp"
#include "users/session.hpp"
#include "users/token_principal.hpp"
#include "users/user_factory.hpp"

namespace mervane::users {

bool Authentificator::checkPasswordValidity(const User& stored, const UserLoginRequest& request) const {
    const std::string proof = crypto_.encryptMachineNameUsingPasswordHash(
        common::control::textOf(settings_.getSecret()), settings_.getMachineName(), request.userName,
        DEFAULT_USER_NAME, request.userPassword, stored.getSalt().value_or(std::string()));
    const std::string expected = stored.getUserPassword().value_or(std::string());
    return proof.size() == expected.size() && sodium_memcmp(proof.data(), expected.data(), proof.size()) == 0;
}

LoginState Authentificator::authentify(const User& stored, const UserLoginRequest& request) const {
    if (common::control::ascii::equalsIgnoringCase(stored.getUserName().value_or(std::string()),
                                                   request.userName) &&
        checkPasswordValidity(stored, request)) {
        return {LoginState::Status::AUTHENTICATED, request.userName};
    }
    return {LoginState::Status::WRONG_PASSWORD, request.userName};
}

MervaneUserPtr Authentificator::backendLogin(const TokenPrincipal* principal) const {
    if (!identityProvider_) throw std::logic_error("User not found");
    return identityProvider_->backendLogin(principal);
}

void Authentificator::revokeToken(const std::optional<std::string>& token) const {
    if (!token || token->empty() || !identityProvider_) return;
    identityProvider_->revokeToken(*token);
}

bool BackendLoginCheck::isBackendStateValid() const {
    if (dravikEnabled_) return !session_.isDefaultUser();
    return session_.getBackendAuthenticatedUser() != nullptr;
}

}  // namespace mervane::users

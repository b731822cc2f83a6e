#pragma once

// The local password check: a password is right when the proof derived from it (the machine
// name sealed under a key made from password and salt) equals the stored one, so it only holds
// on the machine whose name was bound into the proof.

#include "crypto/user_crypto_engine.hpp"
#include "users/login_state.hpp"
#include "users/user.hpp"
#include "users/user_settings.hpp"

namespace mervane::users {

class Authentificator {
public:
    Authentificator(const UserSettings& settings, const crypto::UserCryptoEngine& crypto)
        : settings_(settings), crypto_(crypto) {}

    // AUTHENTICATED when the names agree ignoring case and the password proof matches;
    // otherwise WRONG_PASSWORD with the given name.
    LoginState authentify(const User& stored, const UserLoginRequest& request) const;
    bool checkPasswordValidity(const User& stored, const UserLoginRequest& request) const;

private:
    const UserSettings& settings_;
    const crypto::UserCryptoEngine& crypto_;
};

// ASCII letters compared without case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace mervane::users

#pragma once

// What the user service asks of logins: the local password check (a password is right when the
// proof derived from it, the machine name sealed under a key made from password and salt, equals
// the stored one, so it only holds on the machine whose name was bound into the proof), the user
// of a single-sign-on login and the revocation of its token.

#include <optional>
#include <string>

#include "crypto/user_crypto_engine.hpp"
#include "users/authentication_service_esi.hpp"
#include "users/login_state.hpp"
#include "users/user.hpp"
#include "users/user_settings.hpp"

namespace mervane::users {

class Session;

class Authentificator {
public:
    // `identityProvider` may be null (no single sign-on: backendLogin fails, revokeToken sends
    // nothing).
    Authentificator(const UserSettings& settings, const crypto::UserCryptoEngine& crypto,
                    const AuthenticationServiceEsi* identityProvider = nullptr)
        : settings_(settings), crypto_(crypto), identityProvider_(identityProvider) {}

    // AUTHENTICATED when the names agree ignoring case and the password proof matches;
    // otherwise WRONG_PASSWORD with the given name.
    LoginState authentify(const User& stored, const UserLoginRequest& request) const;
    bool checkPasswordValidity(const User& stored, const UserLoginRequest& request) const;
    // The user the single-sign-on login of `principal` describes (see AuthenticationServiceEsi).
    MervaneUserPtr backendLogin(const TokenPrincipal* principal) const;
    // Nothing for an absent or empty token; else the provider's revocation (errors reach the
    // caller).
    void revokeToken(const std::optional<std::string>& token) const;

private:
    const UserSettings& settings_;
    const crypto::UserCryptoEngine& crypto_;
    const AuthenticationServiceEsi* identityProvider_;
};

// Whether the current session may use the PKI backend: in the coupled mode any user but the
// default offline one, otherwise only after a single-sign-on login.
class BackendLoginCheck {
public:
    BackendLoginCheck(Session& session, bool dravikEnabled)
        : session_(session), dravikEnabled_(dravikEnabled) {}
    bool isBackendStateValid() const;

private:
    Session& session_;
    bool dravikEnabled_;
};

}  // namespace mervane::users

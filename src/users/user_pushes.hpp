#pragma once

// What the users feature tells the browser over the push channel, and the two records it
// sends: the current user's details and the login response. The composition root binds the
// senders to the push channel; each may stay empty (nothing is sent).

#include <functional>

#include "common/boundary/websocket_controller.hpp"

namespace mervane::users {

// The user as the browser shows it, and the login response (member name to text): the push
// channel's own records.
using UserDetailsWithSession = common::boundary::UserDetailsWithSession;
using LoginResponse = common::boundary::LoginResponse;

struct UserPushes {
    // "/topic/ssoLogout" when `ssoLogout`, else "/topic/logout": the user who leaves.
    std::function<void(const UserDetailsWithSession& details, bool ssoLogout)> logout;
    // "/topic/login": the response of a successful login.
    std::function<void(const LoginResponse& response)> login;
    // "/topic/triggerUpdate": the browser reloads its data.
    std::function<void()> triggerClientUpdate;
    // "/topic/sessionTimerReset": the current user's details (nothing for the default user).
    std::function<void()> timerResetEvent;
};

}  // namespace mervane::users

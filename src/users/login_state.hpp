#pragma once

// A local login request and the outcome of its authentication.

#include <optional>
#include <string>

namespace mervane::users {

struct UserLoginRequest {
    std::string userName;
    // Base64 of the password's UTF-8 bytes, as the browser sends it.
    std::string userPassword;
};

struct LoginState {
    enum class Status { AUTHENTICATED, USER_DOES_NOT_EXIST, WRONG_PASSWORD, ERROR };
    Status status = Status::ERROR;
    // The user name the state is about, or an error message.
    std::string text;

    bool isAuthenticated() const { return status == Status::AUTHENTICATED; }
};

}  // namespace mervane::users

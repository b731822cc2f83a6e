#pragma once

// The refusal of a registration: message text (request's language), message key and the
// rejected record with its markers ("Invalid", "UserNameNotUnique"). The REST layer answers it
// 406 with the record's JSON form, taken when the refusal is made.

#include <nlohmann/json.hpp>

#include "common/control/kavro_exception.hpp"
#include "users/user.hpp"

namespace mervane::users {

// The JSON form of a user record ("id", "createTimestamp", "userName", "organisation",
// "userCredentials", "role", "configuration", "userPassword", "configurations"); the
// password members hold only the "Invalid" marker or the empty text.
nlohmann::json userToJson(const User& user);

class UserValidationException : public common::control::UserValidationException {
public:
    UserValidationException(std::string message, std::string messageKey, UserPtr user)
        : common::control::UserValidationException(std::move(message), std::move(messageKey),
                                                   user ? userToJson(*user) : nlohmann::json::object()),
          user_(std::move(user)) {}

    const UserPtr& getUser() const noexcept { return user_; }

    // The body of the 406 answer: the record with the password blanked unless it is the
    // marker, so that a submitted password never travels back.
    const nlohmann::json& getValidationDetail() const noexcept { return getDetail(); }

private:
    UserPtr user_;
};

}  // namespace mervane::users

#pragma once

// The refusal of a registration: message text (request's language), message key and the
// rejected record with its markers ("Invalid", "UserNameNotUnique").

#include <nlohmann/json.hpp>

#include "common/control/kavro_exception.hpp"
#include "users/user.hpp"

namespace mervane::users {

class UserValidationException : public common::control::KAVROException {
public:
    UserValidationException(std::string message, std::string messageKey, UserPtr user)
        : KAVROException(std::move(message), std::move(messageKey)), user_(std::move(user)) {}

    const UserPtr& getUser() const noexcept { return user_; }

    // The body of the 406 answer: the record in its JSON form with the password blanked
    // unless it is the marker, so that a submitted password never travels back.
    nlohmann::json getValidationDetail() const;

private:
    UserPtr user_;
};

// The JSON form of a user record ("id", "createTimestamp", "userName", "organisation",
// "userCredentials", "role", "configuration", "userPassword", "configurations"); the
// password members hold only the "Invalid" marker or the empty text.
nlohmann::json userToJson(const User& user);

}  // namespace mervane::users

#pragma once

// The refusal of a registration: message text (request's language), message key and the
// rejected record with its markers ("Invalid", "UserNameNotUnique"). The REST layer answers it
// 406 with the record's JSON form, taken when the refusal is made.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "common/control/kavro_exception.hpp"
#include "users/user.hpp"

namespace mervane::users {

// The JSON form of a user record ("id", "createTimestamp", "userName", "organisation",
// "userCredentials", "role", "configuration", "userPassword", "configurations"); the
// password members hold only the "Invalid" marker or the empty text.
nlohmann::json userToJson(const User& user);

class UserValidationException : public common::control::KAVROException {
public:
    UserValidationException(std::string message, std::string messageKey, UserPtr user);
    // A refusal whose answer body is given as it is (the raiser blanks the password).
    UserValidationException(std::optional<std::string> message, std::optional<std::string> messageKey,
                            nlohmann::json detail);

    // The refused record; null for a refusal made with its body.
    const UserPtr& getUser() const noexcept { return user_; }

    // The body of the 406 answer: the record with the password blanked unless it is the
    // marker, so that a submitted password never travels back.
    const nlohmann::json& getValidationDetail() const noexcept { return *detail_; }

private:
    UserPtr user_;
    // Never null; shared so that this header needs only json_fwd.hpp (and a copy of the
    // exception cannot throw).
    std::shared_ptr<const nlohmann::json> detail_;
};

}  // namespace mervane::users

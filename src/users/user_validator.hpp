#pragma once

// The rules of a registration: user name, organisation and local password.

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/control/json_shape.hpp"
#include "users/user.hpp"
#include "users/user_validation_exception.hpp"

namespace mervane::common::control {
class Logger;
}
namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::users {

class UserValidator {
public:
    static constexpr const char* INVALID = "Invalid";

    UserValidator(common::control::Logger& logger, const common::control::MetadataManager& messages,
                  bool dravikEnabled = false)
        : logger_(logger), messages_(messages), dravikEnabled_(dravikEnabled) {}

    // Marks every failed field and throws UserValidationException ("000662X"); nothing is
    // checked in coupled mode.
    void validateUser(const UserPtr& user) const;

    bool validateUserName(User& user) const;
    bool validateOrganisation(User& user) const;
    // The password is the Base64 text of its UTF-8 bytes; input the decoder refuses raises its
    // std::invalid_argument.
    bool validatePassword(User& user) const;

    // The password rule on the decoded text.
    static bool isAcceptablePassword(std::string_view decoded);

    // The three rules as the interface document shows the registration's members.
    static constexpr std::string_view USER_NAME_PATTERN = "^[A-Za-z0-9]+$";
    static constexpr std::size_t ORGANISATION_MAX_CHARACTERS = 100;
    static common::control::JsonShape userNameForm();
    static common::control::JsonShape organisationForm();
    static common::control::JsonShape passwordForm();

private:
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    bool dravikEnabled_;
};

}  // namespace mervane::users

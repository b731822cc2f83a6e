/*
 * Both constructors fix the answer body at construction, so later changes to the user record do
 * not reach it.
 */
#include "users/user_validation_exception.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace mervane::users {

// Reads user_, not the moved-from parameter; this relies on user_ being declared before detail_. A
// null user gives an empty object.
UserValidationException::UserValidationException(std::string message, std::string messageKey, UserPtr user)
    : KAVROException(std::move(message), std::move(messageKey)),
      user_(std::move(user)),
      detail_(std::make_shared<const nlohmann::json>(user_ ? userToJson(*user_) : nlohmann::json::object())) {}

UserValidationException::UserValidationException(std::optional<std::string> message,
                                                 std::optional<std::string> messageKey, nlohmann::json detail)
    : KAVROException(std::move(message), std::move(messageKey)),
      detail_(std::make_shared<const nlohmann::json>(std::move(detail))) {}

}  // namespace mervane::users

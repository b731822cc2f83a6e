#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::certificates::entity {

// Role carried by diagnostic certificates; not the account role of the users feature.
enum class UserRole {
    SUPPLIER,
    DEVELOPMENT_ENHANCED,
    PRODUCTION,
    AS_ENHANCED,
    AS_STANDARD,
    AS_BASIC,
    INTERNAL_DIAGNOSTIC_TEST_TOOL,
    EVMT_TEST_TOOL,
    NO_ROLE,
};

const std::array<UserRole, 9>& userRoleValues();
std::string_view name(UserRole role);
// Display text; empty for NO_ROLE.
std::string_view getText(UserRole role);

namespace user_roles {

// Role code 1..8 of the exact display text; throws InvalidInputException "Invalid user role".
std::int8_t getByteFromText(const std::optional<std::string>& text);
// Exact display text to role; NO_ROLE for anything else.
UserRole getUserRoleFromText(std::string_view text);
// Display text of a role code; empty text for codes outside 1..8.
std::string_view textFromCode(int code);

}  // namespace user_roles

}  // namespace mervane::certificates::entity

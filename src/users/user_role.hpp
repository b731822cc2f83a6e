#pragma once

// Account role of a user (stored as the ordinal in f_user_role) and the organisation markers
// that the identity-provider login writes as organisation text.

#include <optional>
#include <string_view>

namespace mervane::users {

enum class UserRole { DEFAULT = 0, REGULAR = 1 };

constexpr std::string_view name(UserRole role) noexcept {
    return role == UserRole::DEFAULT ? "DEFAULT" : "REGULAR";
}

// Absent for a value that no constant has.
constexpr std::optional<UserRole> userRoleFromOrdinal(long long ordinal) noexcept {
    if (ordinal == 0) return UserRole::DEFAULT;
    if (ordinal == 1) return UserRole::REGULAR;
    return std::nullopt;
}

constexpr std::optional<UserRole> userRoleFromName(std::string_view text) noexcept {
    if (text == "DEFAULT") return UserRole::DEFAULT;
    if (text == "REGULAR") return UserRole::REGULAR;
    return std::nullopt;
}

enum class UserOrganisation { SUPPLIER = 0, NO_INFORMATION = 1 };

constexpr std::string_view name(UserOrganisation organisation) noexcept {
    return organisation == UserOrganisation::SUPPLIER ? "SUPPLIER" : "NO_INFORMATION";
}

}  // namespace mervane::users

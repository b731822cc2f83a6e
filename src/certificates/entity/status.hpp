#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::certificates::entity {

// Lifecycle status of a stored certificate; stored as its code text "0".."5".
enum class Status {
    CREATED_CSR,
    CERTIFICATE,
    TIMEOUT,
    NO_PERMISSIONS,
    OTHER,
    PERMISSION,
};

const std::array<Status, 6>& statusValues();
std::string_view name(Status status);
// Stored code, "0".."5".
std::string_view getValue(Status status);
std::string_view getDisplayName(Status status);
// The built-in label (the display name); an installation's own labels live in StatusNameMapper.
std::string getLabel(Status status);
// Code text to constant; absent for any other text.
std::optional<Status> statusFromCode(std::string_view code);

}  // namespace mervane::certificates::entity

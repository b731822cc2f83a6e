#pragma once

// A pre-supply VIN of a user (table R_PRE_SUPPLY_CONFIGURATION): a vehicle for which the
// workstation obtains certificates ahead of time under the user's dynamic permissions, with the
// status of that supply. A plain record without audit columns; the repository
// (certificates/repository/pre_supply_configuration_repository.hpp) stores it.

#include <optional>
#include <string>
#include <string_view>

namespace mervane::certificates::entity {

// Stored by constant name; the last three occur only in answers, never in the table (they are
// longer than its 30-character column).
enum class PreSupplyConfigurationStatus {
    PENDING,
    SUCCESS,
    FAILED,
    WARNING,
    FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_ALREADY_EXISTS,
    FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID,
    FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED,
};

std::string_view name(PreSupplyConfigurationStatus status);
// Absent for a text that names no constant.
std::optional<PreSupplyConfigurationStatus> preSupplyConfigurationStatusFromName(std::string_view name);

struct PreSupplyConfiguration {
    // Empty until first stored; then a random UUID unless one was set.
    std::string entityId;
    // The owner's identifier (R_USER).
    std::string userId;
    // Upper case, 17 characters.
    std::string targetVIN;
    // Absent for rows stored before the status existed: they count as pending.
    std::optional<PreSupplyConfigurationStatus> targetVINStatus;
};

}  // namespace mervane::certificates::entity

/*
 * Translates pre-supply statuses to their constant names and back, using one table for both
 * directions.
 */
#include "certificates/entity/pre_supply_configuration.hpp"

#include <array>
#include <utility>

namespace mervane::certificates::entity {

namespace {

using S = PreSupplyConfigurationStatus;

// Every status needs a row here: one without it has an empty name and cannot be read back.
constexpr std::array<std::pair<S, std::string_view>, 7> kNames{{
    {S::PENDING, "PENDING"},
    {S::SUCCESS, "SUCCESS"},
    {S::FAILED, "FAILED"},
    {S::WARNING, "WARNING"},
    {S::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_ALREADY_EXISTS, "FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_ALREADY_EXISTS"},
    {S::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID, "FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID"},
    {S::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED, "FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED"},
}};

}  // namespace

// The returned view points to a string literal, so it stays valid after the call.
std::string_view name(PreSupplyConfigurationStatus status) {
    for (const auto& [value, text] : kNames)
        if (value == status) return text;
    return {};
}

std::optional<PreSupplyConfigurationStatus> preSupplyConfigurationStatusFromName(std::string_view name) {
    // Names must match exactly, including upper case.
    for (const auto& [value, text] : kNames)
        if (text == name) return value;
    return std::nullopt;
}

}  // namespace mervane::certificates::entity

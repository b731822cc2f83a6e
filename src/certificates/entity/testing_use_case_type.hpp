#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace mervane::certificates::entity {

// Use case of the "active for testing" mark: general, VSM, replacement package.
enum class TestingUseCaseType { G, VSM, RP };

std::string_view name(TestingUseCaseType type);
std::optional<TestingUseCaseType> testingUseCaseTypeFromName(std::string_view name);

void to_json(nlohmann::json& json, TestingUseCaseType type);
void from_json(const nlohmann::json& json, TestingUseCaseType& type);

}  // namespace mervane::certificates::entity

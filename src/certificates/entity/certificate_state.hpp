#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace mervane::certificates::entity {

// VIRTUAL is the state of folder nodes and is never stored.
enum class CertificateState { ISSUED, SIGNING_REQUEST, VIRTUAL };

std::string_view name(CertificateState state);
std::optional<CertificateState> certificateStateFromName(std::string_view name);

void to_json(nlohmann::json& json, CertificateState state);
void from_json(const nlohmann::json& json, CertificateState& state);

}  // namespace mervane::certificates::entity

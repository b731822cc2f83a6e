#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::certificates::entity {

// State of a certificate at the PKI backend; stored by its value text, written to JSON by name.
enum class CertificatePKIState { ACTIVE, PREACTIVE, NONE };

std::string_view name(CertificatePKIState state);
// "active", "preactivation" or the empty text.
std::string_view getValue(CertificatePKIState state);
// First state whose value equals the text exactly; throws KAVROCertificateException
// "Invalid certificate pki state: <text>" (null for an absent text).
CertificatePKIState getFromValue(const std::optional<std::string>& value);

// Column conversion of f_pki_state.
namespace pki_state_column {

std::string convertToDatabaseColumn(const std::optional<CertificatePKIState>& state);
CertificatePKIState convertToEntityAttribute(const std::optional<std::string>& column);

}  // namespace pki_state_column

void to_json(nlohmann::json& json, CertificatePKIState state);
void from_json(const nlohmann::json& json, CertificatePKIState& state);

}  // namespace mervane::certificates::entity

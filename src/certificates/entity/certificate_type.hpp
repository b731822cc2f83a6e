#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::certificates::entity {

class Certificate;
class DeleteCertificatesInfo;

// Declaration order matters: imports and the chain of trust iterate in this order.
enum class CertificateType {
    NO_TYPE,
    BACKEND_CA_CERTIFICATE,
    BACKEND_CA_LINK_CERTIFICATE,
    ROOT_CA_CERTIFICATE,
    ROOT_CA_LINK_CERTIFICATE,
    ECU_CERTIFICATE,
    DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
    ENHANCED_RIGHTS_CERTIFICATE,
    TIME_CERTIFICATE,
    VARIANT_CODE_USER_CERTIFICATE,
    VARIANT_CODING_DEVICE_CERTIFICATE,
    SEC_OC_IS,
    VIRTUAL_FOLDER,
    ETM_ECU_CERTIFICATE,
    ETM_RRP,
    SEC_OC_MANIFEST_CERTIFICATE,
};

// Every constant, in declaration order.
const std::array<CertificateType, 16>& certificateTypeValues();

// Constant name, e.g. "ECU_CERTIFICATE": the stored and JSON form.
std::string_view name(CertificateType type);
// Constant by exact name; absent for any other text.
std::optional<CertificateType> certificateTypeFromName(std::string_view name);

// Display text, e.g. "ECU Certificate".
std::string_view getText(CertificateType type);
// Message key of the localised name, e.g. "certType.EcuCertificate".
std::string_view getLanguageProperty(CertificateType type);
// Import order: lower levels are imported first.
int getLevel(CertificateType type);

// The constant whose display text or name equals the text, ignoring case; NO_TYPE is never
// returned. Throws KAVROCertificateException "Invalid certificate type".
CertificateType valueFromString(std::string_view text);

// Every constant whose display text contains the filter, ignoring case; empty for an absent
// or empty filter.
std::vector<CertificateType> typesWhichContains(const std::optional<std::string>& filter);

// The kind a certificate is reported under in messages.
CertificateType getTypeForLogging(const Certificate& certificate);
CertificateType getTypeForLogging(const DeleteCertificatesInfo& info);

void to_json(nlohmann::json& json, CertificateType type);
void from_json(const nlohmann::json& json, CertificateType& type);

}  // namespace mervane::certificates::entity

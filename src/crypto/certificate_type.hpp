#pragma once

// The kinds of certificate the system knows, one enumeration for every layer: the cryptographic
// layer picks the extensions of a signing request by it, and the certificate model gives each
// kind its constant name (the stored and JSON form), display text, message key and import level
// (certificates/entity/certificate_type.hpp).

#include <nlohmann/json_fwd.hpp>

namespace mervane::crypto {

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

// Its JSON form is the constant name the model gives (entity::name). Without these the JSON
// library would write the kind as its number wherever a conversion was left implicit.
void to_json(nlohmann::json& json, CertificateType type) = delete;
void from_json(const nlohmann::json& json, CertificateType& type) = delete;

}  // namespace mervane::crypto

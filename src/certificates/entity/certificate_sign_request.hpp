#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "certificates/entity/entity_environment.hpp"
#include "certificates/entity/validation_state.hpp"

namespace mervane::certificates::entity {

using OptText = std::optional<std::string>;

// Description of a signing request for the signing-request engine.
class CertificateSignRequest : public ValidationState {
public:
    CertificateSignRequest() = default;
    // Leaves targetSubjectKeyIdentifier absent, marks the request valid and stores "0.1" as
    // version when none is given.
    CertificateSignRequest(OptText subject, OptText certificateType, OptText userRole, OptText targetECU,
                           OptText targetVIN, OptText nonce, OptText services, OptText uniqueECUID,
                           OptText specialECU, std::optional<DateTime> validTo, OptText parentId,
                           OptText userId, OptText algorithmIdentifier, OptText version,
                           OptText prodQualifier, OptText signature, OptText authorityKeyIdentifier,
                           OptText targetECUPubKey);

    OptText certificateType;
    OptText userRole;
    OptText targetECU;
    OptText targetVIN;
    OptText nonce;  // Base64
    OptText services;
    OptText uniqueECUID;
    OptText specialECU;
    OptText parentId;
    OptText userId;                   // internal, not in JSON
    std::optional<DateTime> validTo;  // JSON "yyyy-MM-dd" (UTC midnight)
    OptText targetSubjectKeyIdentifier;
    OptText authorityKeyIdentifier;  // Base64
    OptText subject;
    OptText algorithmIdentifier;
    OptText version;
    OptText prodQualifier;
    OptText signature;  // the PKCS#10 request text
    OptText targetECUPubKey;

    // Production-qualifier value for the request: 1 for exactly "Production", else 0.
    std::int32_t retrieveProdQualifierForCSR() const;
    std::string toString() const;
};

// Signing request of an ETM ECU certificate.
class ETMCertificateSigningRequest : public CertificateSignRequest {
public:
    using CertificateSignRequest::CertificateSignRequest;
};

void to_json(nlohmann::json& json, const CertificateSignRequest& request);
void from_json(const nlohmann::json& json, CertificateSignRequest& request);

}  // namespace mervane::certificates::entity

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/certificate_type.hpp"

namespace mervane::certificates::entity {

class Certificate;
class DeleteCertificatesInfo;

// The one enumeration of certificate kinds lives below the model, where the signing requests
// pick their extensions by it; the model gives each kind its names, texts and level.
using crypto::CertificateType;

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
// The same lookup without the error: absent where valueFromString throws.
std::optional<CertificateType> certificateTypeFromText(std::string_view text);

// Every constant whose display text contains the filter, ignoring case; empty for an absent
// or empty filter.
std::vector<CertificateType> typesWhichContains(const std::optional<std::string>& filter);

// The kind a certificate is reported under in messages.
CertificateType getTypeForLogging(const Certificate& certificate);
CertificateType getTypeForLogging(const DeleteCertificatesInfo& info);

}  // namespace mervane::certificates::entity

#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "certificates/entity/certificate_type.hpp"

namespace mervane::certificates::entity {

// The PKI-role numbers of the backend and of the private PKI-role extension.
namespace pki_role {

// Role number to certificate kind, ascending by number; there is no role 6.
const std::map<std::int32_t, CertificateType>& ROLES();

// TIME_CERTIFICATE answers 3: time certificates are requested as diagnostic certificates.
std::optional<std::int32_t> getPKIRoleFromCertificateType(CertificateType type);

}  // namespace pki_role

}  // namespace mervane::certificates::entity

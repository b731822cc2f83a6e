#pragma once

#include <string_view>

namespace mervane::crypto {

// Identifiers the system reads and writes; the private ones stand under 1.3.6.1.4.1.2916.3.6.509.5.
namespace oids {

inline constexpr std::string_view ALGORITHM_IDENTIFIER_OID = "1.3.6.1.4.1.2916.3.6.509.5.110";
inline constexpr std::string_view AUTHORITY_KEY_IDENTIFIER_OID = "2.5.29.35";
inline constexpr std::string_view ALGORITHM_IDENTIFIER_ED25519_OID = "1.3.101.112";
inline constexpr std::string_view NONCE_OID = "1.3.6.1.4.1.2916.3.6.509.5.106";
inline constexpr std::string_view PKI_ROLE_OID = "1.3.6.1.4.1.2916.3.6.509.5.101";
inline constexpr std::string_view PROD_QUALIFIER_OID = "1.3.6.1.4.1.2916.3.6.509.5.107";
inline constexpr std::string_view SERVICES_OID = "1.3.6.1.4.1.2916.3.6.509.5.103";
inline constexpr std::string_view SPECIAL_ECU_OID = "1.3.6.1.4.1.2916.3.6.509.5.109";
inline constexpr std::string_view SUBJECT_KEY_IDENTIFIER_OID = "2.5.29.14";
inline constexpr std::string_view TARGET_ECU_OID = "1.3.6.1.4.1.2916.3.6.509.5.104";
inline constexpr std::string_view TARGET_SUBJECT_KEY_IDENTIFIER_OID = "1.3.6.1.4.1.2916.3.6.509.5.111";
inline constexpr std::string_view TARGET_VIN_OID = "1.3.6.1.4.1.2916.3.6.509.5.105";
inline constexpr std::string_view UNIQUE_ECU_OID = "1.3.6.1.4.1.2916.3.6.509.5.108";
inline constexpr std::string_view USER_ROLE_OID = "1.3.6.1.4.1.2916.3.6.509.5.102";
inline constexpr std::string_view TARGET_PUBLIC_KEY_OID = "1.3.6.1.4.1.2916.3.6.509.5.113";
// The extension request attribute of PKCS#9.
inline constexpr std::string_view EXTENSION_REQUEST_OID = "1.2.840.113549.1.9.14";

}  // namespace oids

}  // namespace mervane::crypto

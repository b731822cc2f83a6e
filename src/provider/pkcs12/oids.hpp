/*
 * Holds dotted-decimal identifiers as compile-time text, which the PKCS#12 code compares with the
 * text form of identifiers decoded from a file. The match is exact, so a constant must keep the
 * form of the decoded text: digits and dots only.
 */
#pragma once

// Object identifiers of PKCS#12 (RFC 7292), PKCS#5 (RFC 8018) and the algorithms they name.

#include <string_view>

namespace mervane::provider::pkcs12::oids {

inline constexpr std::string_view data = "1.2.840.113549.1.7.1";
inline constexpr std::string_view encryptedData = "1.2.840.113549.1.7.6";
inline constexpr std::string_view keyBag = "1.2.840.113549.1.12.10.1.1";
inline constexpr std::string_view pkcs8ShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
inline constexpr std::string_view certBag = "1.2.840.113549.1.12.10.1.3";
inline constexpr std::string_view x509Certificate = "1.2.840.113549.1.9.22.1";
inline constexpr std::string_view friendlyName = "1.2.840.113549.1.9.20";
inline constexpr std::string_view localKeyId = "1.2.840.113549.1.9.21";
inline constexpr std::string_view pbes2 = "1.2.840.113549.1.5.13";
inline constexpr std::string_view pbkdf2 = "1.2.840.113549.1.5.12";
// An arc, not a complete algorithm: the schemes lie one level below it, such as
// 1.2.840.113549.1.12.1.3. Compare it as a prefix together with the dot that follows.
inline constexpr std::string_view pkcs12PbeArc = "1.2.840.113549.1.12.1";
inline constexpr std::string_view hmacWithSha1 = "1.2.840.113549.2.7";
inline constexpr std::string_view hmacWithSha256 = "1.2.840.113549.2.9";
inline constexpr std::string_view sha1 = "1.3.14.3.2.26";
inline constexpr std::string_view sha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view aes256Cbc = "2.16.840.1.101.3.4.1.42";
inline constexpr std::string_view desEde3Cbc = "1.2.840.113549.3.7";
inline constexpr std::string_view authorityKeyIdentifier = "2.5.29.35";

}  // namespace mervane::provider::pkcs12::oids

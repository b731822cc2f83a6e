#pragma once

// Password-based primitives of PKCS#12 files: the RFC 7292 key derivation and MAC, the RFC 7292
// Appendix C ciphers, PBKDF2 and the PBES2 ciphers of RFC 8018. All on OpenSSL; RC2, RC4 and CAST5
// come from OpenSSL's legacy provider, loaded into a library context of our own the first time a
// file asks for them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"
#include "crypto/asn1.hpp"

namespace mervane::provider::pkcs12 {

using common::control::Bytes;
using crypto::asn1::ByteView;

enum class CipherMode : int { Encrypt = 1, Decrypt = 2, Wrap = 3, Unwrap = 4 };

inline bool encrypting(CipherMode mode) { return mode == CipherMode::Encrypt || mode == CipherMode::Wrap; }

// Iteration counts are taken from files; a hostile file must not stall the process for hours.
// Counts above this (or below 1) are refused. One limit for the whole process, which the program
// never changes; the fuzz harness and the reader's tests lower it to keep hostile inputs fast.
std::int64_t maxIterationCount();
void setMaxIterationCount(std::int64_t count);

// RFC 7292 B.1: UTF-16BE code units followed by two zero bytes; the empty password gives no bytes,
// or two zero bytes when `emptyAsTwoZeroBytes` is set.
Bytes pkcs12PasswordBytes(std::string_view utf8Password, bool emptyAsTwoZeroBytes);

// UTF-16BE code units of a UTF-8 text (invalid sequences become U+FFFD), as in BMPString.
Bytes utf16BigEndian(std::string_view utf8);

// OpenSSL digest name for a digest algorithm identifier (SHA-1, SHA-2 family); empty when unknown.
std::string digestNameForOid(std::string_view dottedOid);

// RFC 7292 B.2 with the digest named by `digestName`; `id` 1 key, 2 IV, 3 MAC key.
Bytes pkcs12DeriveKey(std::string_view digestName, std::uint8_t id, ByteView passwordBytes, ByteView salt,
                      std::int64_t iterations, std::size_t length);

// RFC 7292 Appendix B MAC (key with ID 3, HMAC with the same digest). Throws
// NoSuchAlgorithmException for a digest without a PKCS#12 MAC.
Bytes calculatePbeMac(std::string_view digestOid, ByteView salt, std::int64_t iterations,
                      std::string_view utf8Password, bool emptyAsTwoZeroBytes, ByteView data);

// Equal length and content, in time independent of where they differ.
bool constantTimeEquals(ByteView a, ByteView b);

// True for a scheme below 1.2.840.113549.1.12.1 that we can run.
bool isPkcs12PbeScheme(std::string_view dottedOid);
bool isBelowPkcs12PbeArc(std::string_view dottedOid);

// RFC 7292 Appendix C cipher (key ID 1, IV ID 2, SHA-1) in one pass.
Bytes pkcs12PbeCrypt(std::string_view schemeOid, CipherMode mode, std::string_view utf8Password,
                     bool emptyAsTwoZeroBytes, ByteView salt, std::int64_t iterations, ByteView input);

// Key bits of a PBES2 encryption scheme, -1 for one outside the table.
namespace pbe_key {

int getKeySize(std::string_view encryptionSchemeOid);

}  // namespace pbe_key

// PBKDF2 over the UTF-8 password. `prfOid` empty or hmacWithSHA1 selects HMAC-SHA-1.
// A key size of -1 (or below 1) is refused.
Bytes pbkdf2(std::string_view utf8Password, ByteView salt, std::int64_t iterations, int keyBits,
             std::string_view prfOid);

// A CBC cipher with PKCS#7 padding named by its PBES2 encryption-scheme identifier, in one pass.
Bytes schemeCrypt(std::string_view encryptionSchemeOid, CipherMode mode, ByteView key, ByteView iv,
                  ByteView input);

// Text of the most recent OpenSSL error (and clears the queue); `fallback` when the queue is empty.
std::string openSslError(std::string_view fallback);

}  // namespace mervane::provider::pkcs12

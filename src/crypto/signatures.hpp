#pragma once

// The three signature schemes the system signs and verifies, as direct functions:
// - ed25519ph: RFC 8032 Ed25519ph (SHA-512 prehash, empty context) with the system's EdDSA keys,
//   the scheme of the system's private identifier 1.3.6.1.4.1.2916.3.6.509.5.110;
// - eddsa: pure Ed25519 with the system's EdDSA keys;
// - ed25519: pure Ed25519 with the standard keys under 1.3.101.112 (RFC 8410).
// Each refuses a key of another kind with InvalidKeyException. Ed25519 is deterministic: the same
// key and data give the same signature bytes.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/control/bytes.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/key.hpp"

namespace mervane::crypto {

using common::control::Bytes;

namespace ed25519ph {
// "cannot identify EdDSA public key" for a key that is no EdDSA key.
Bytes sign(const PrivateKey& key, std::span<const std::uint8_t> data);
bool verify(const PublicKey& key, std::span<const std::uint8_t> data,
            std::span<const std::uint8_t> signature);

// One key for many signatures: its signing form is derived once, and wiped with the signer.
class Signer {
public:
    explicit Signer(const PrivateKey& key);
    Bytes sign(std::span<const std::uint8_t> data) const;

private:
    ed25519::ExpandedSecret expanded_;
};
}  // namespace ed25519ph

namespace eddsa {
// "cannot identify EdDSA public key" for a key that is no EdDSA key.
Bytes sign(const PrivateKey& key, std::span<const std::uint8_t> data);
bool verify(const PublicKey& key, std::span<const std::uint8_t> data,
            std::span<const std::uint8_t> signature);
}  // namespace eddsa

namespace ed25519 {
// "cannot identify Ed25519 private key" / "... public key" for a key of another kind, and for a
// destroyed private key.
Bytes sign(const PrivateKey& key, std::span<const std::uint8_t> data);
bool verify(const PublicKey& key, std::span<const std::uint8_t> data,
            std::span<const std::uint8_t> signature);
}  // namespace ed25519

using Verifier = bool (*)(const PublicKey& key, std::span<const std::uint8_t> data,
                          std::span<const std::uint8_t> signature);

// Which signature identifiers a verification of signed data accepts.
enum class AcceptedSignatures {
    SystemOnly,  // the system's Ed25519ph identifier only
    Any,         // that one and the standard pure Ed25519 one
};

// The verifier that a signature algorithm identifier (dotted text) names, or nullptr for an
// identifier the accepted set does not hold.
Verifier verifierFor(std::string_view algorithmOid, AcceptedSignatures accepted = AcceptedSignatures::Any);

}  // namespace mervane::crypto

#pragma once

// Key objects from the DER of a key info: the system's EdDSA keys under their private identifier,
// pure Ed25519 keys under 1.3.101.112 and the elliptic-curve keys of the communication key pair.

#include <memory>

#include "crypto/asn1.hpp"
#include "crypto/key.hpp"

namespace mervane::crypto {

// nullptr when no kind fits; throws for a malformed structure.
std::shared_ptr<PublicKey> publicKeyFromInfo(const asn1::Element& subjectPublicKeyInfo);
std::shared_ptr<PrivateKey> privateKeyFromInfo(const asn1::Element& privateKeyInfo);

}  // namespace mervane::crypto

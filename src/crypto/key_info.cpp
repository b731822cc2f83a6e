#include "crypto/key_info.hpp"

#include "crypto/crypto_exception.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"

namespace mervane::crypto {

namespace {
const asn1::Oid& ed25519Oid() {
    static const asn1::Oid oid = asn1::Oid::fromString("1.3.101.112");
    return oid;
}
const asn1::Oid& systemEdDSAOid() {
    static const asn1::Oid oid = asn1::Oid::fromString(kEdDSAOid);
    return oid;
}
asn1::Oid algorithmOf(const asn1::Element& info, std::size_t index) {
    const asn1::Element& alg = info.child(index);
    if (!alg.isSequence() || alg.size() < 1) throw ArgumentError("malformed algorithm identifier");
    return alg.child(0).asOid();
}
}  // namespace

std::shared_ptr<PublicKey> publicKeyFromInfo(const asn1::Element& spki) {
    if (!spki.isSequence() || spki.size() != 2) throw ArgumentError("malformed SubjectPublicKeyInfo");
    asn1::Oid alg = algorithmOf(spki, 0);
    if (alg == systemEdDSAOid()) return eddsa::publicKeyFromInfo(spki);
    if (alg == ed25519Oid()) {
        auto bits = spki.child(1).asBitString();
        if (bits.unusedBits != 0 || bits.bytes.size() != 32) return nullptr;
        try {
            return std::make_shared<Ed25519PublicKey>(bits.bytes);
        } catch (const ArgumentError&) {
            return nullptr;
        }
    }
    if (alg == ec::ecPublicKeyOid()) {
        try {
            return ec::publicKeyFromInfo(spki);
        } catch (const GeneralSecurityException&) {
            return nullptr;
        }
    }
    return nullptr;
}

std::shared_ptr<PrivateKey> privateKeyFromInfo(const asn1::Element& info) {
    if (!info.isSequence() || info.size() < 3) throw ArgumentError("malformed PrivateKeyInfo");
    asn1::Oid alg = algorithmOf(info, 1);
    if (alg == systemEdDSAOid()) return eddsa::privateKeyFromInfo(info);
    if (alg == ed25519Oid()) return decodeEd25519PrivateKeyInfo(info.encoded());
    if (alg == ec::ecPublicKeyOid()) return ec::privateKeyFromInfo(info);
    return nullptr;
}

}  // namespace mervane::crypto

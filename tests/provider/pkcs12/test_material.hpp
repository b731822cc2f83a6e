/*
 * Supplies inputs and an error probe for PKCS#12 tests. One part builds a certificate chain
 * through the shared fixtures. The other encodes an attribute certificate field by field and signs
 * it with libsodium, returning it with the public key that verifies it. Keys are fresh on each
 * construction or call, so the encoded bytes differ between runs.
 */
#pragma once

#include <sodium.h>

#include "p12_builder.hpp"
#include "testing/pkcs12_fixtures.hpp"

namespace mervane::provider::pkcs12::testmaterial {

namespace fx = mervane::testing::pkcs12;
namespace asn1 = crypto::asn1;

// The message of the expected failure kind; another kind or no failure gives a telling text.
template <class E, class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        // An E is caught first, so its bare message returns even when E derives from
        // std::exception.
        return e.what();
    } catch (const std::exception& e) {
        return std::string("unexpected kind: ") + e.what();
    }
    return "no failure";
}

// A CA, a leaf under it and their keys, generated per test.
struct Material {
    // Members initialise in declaration order: caKey must precede ca, and leaf needs key, ca and
    // caKey.
    fx::Key caKey = fx::generateEcKey();
    fx::Cert ca = fx::makeCertificate("Test Root", caKey.get(), nullptr, nullptr, true, 1);
    fx::Key key = fx::generateEcKey();
    fx::Cert leaf = fx::makeCertificate("Leaf", key.get(), ca.get(), caKey.get(), false, 2);
    Bytes keyDer = fx::pkcs8(key.get());
    Bytes leafDer = fx::der(leaf.get());
    Bytes caDer = fx::der(ca.get());
};

// An RFC 5755 attribute certificate signed with pure Ed25519; `publicKeyInfo` is the signer's SPKI.
struct AttributeCertificateFixture {
    Bytes der;
    Bytes publicKeyInfo;
};

// Reads 32 bytes from pk. The algorithm holds the OID alone, as Ed25519 takes no parameters; the
// result is 44 bytes: 2 header, 7 algorithm, 35 bit string.
inline Bytes ed25519Spki(const unsigned char* pk) {
    return asn1::encodeSequence({asn1::encodeSequence({asn1::encodeOid("1.3.101.112")}),
                                 asn1::encodeBitString(ByteView(pk, crypto_sign_PUBLICKEYBYTES))});
}

inline AttributeCertificateFixture makeAttributeCertificate() {
    // A repeated call returns 1, so only negative values are failures.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const Bytes algorithm = asn1::encodeSequence({asn1::encodeOid("1.3.101.112")});
    const Bytes name = asn1::encodeSequence({asn1::encodeSet(
        {asn1::encodeSequence({asn1::encodeOid("2.5.4.3"), asn1::encodeUtf8String("AC Issuer")})})});
    const Bytes generalNames = asn1::encodeSequence({asn1::encodeContext(4, true, name)});
    // The implicit [1] replaces the SEQUENCE tag of the names, while the issuer's [0] wraps them
    // whole.
    const Bytes holder = asn1::encodeSequence({asn1::encodeImplicit(1, generalNames)});
    const Bytes issuer = asn1::encodeContext(0, true, generalNames);
    const Bytes validity = asn1::encodeSequence(
        {asn1::encodeGeneralizedTime(std::chrono::sys_seconds(std::chrono::seconds(1700000000))),
         asn1::encodeGeneralizedTime(std::chrono::sys_seconds(std::chrono::seconds(1900000000)))});
    const Bytes info =
        asn1::encodeSequence({asn1::encodeInteger(1), holder, issuer, algorithm, asn1::encodeInteger(77),
                              validity, asn1::encodeSequence(std::vector<Bytes>{})});
    Bytes signature(crypto_sign_BYTES);
    // The signature covers info's complete DER, tag and length included, so the same bytes must go
    // into the outer sequence.
    crypto_sign_detached(signature.data(), nullptr, info.data(), info.size(), sk);
    return {asn1::encodeSequence({info, algorithm, asn1::encodeBitString(signature)}), ed25519Spki(pk)};
}

}  // namespace mervane::provider::pkcs12::testmaterial

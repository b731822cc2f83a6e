#pragma once

// Generated test material for the cryptographic layer and its users: hex helpers, Ed25519ph and
// pure Ed25519 key pairs, X.509 and attribute certificates built with our own codec (signed under
// the private identifier or 1.3.101.112) and ECIES packages made by the mirror algorithm.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"
#include "common/control/openssl_handles.hpp"
#include "crypto/asn1.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/key.hpp"
#include "crypto/x500_name.hpp"

namespace mervane::testing::crypto {

using common::control::Bytes;
namespace asn1 = mervane::crypto::asn1;
namespace mc = mervane::crypto;

struct Extension {
    std::string oid;
    Bytes valueDer;  // DER of the value inside extnValue
    bool critical = false;
};

struct CertificateSpec {
    std::string subject = "CN=Test Subject,O=Mervane Test";
    std::string issuer = "CN=Test Issuer,O=Mervane Test";
    Bytes serialMagnitude = {0x01};
    std::chrono::sys_seconds notBefore = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    std::chrono::sys_seconds notAfter = std::chrono::sys_days{std::chrono::year{2034} / 1 / 1};
    int version = 3;                   // 1..3
    bool ed25519phSignature = true;    // false: pure Ed25519 under 1.3.101.112
    bool privateKeyIdentifier = true;  // subject key labelled with the private identifier
    std::vector<Extension> extensions;
};

struct AttributeCertificateSpec {
    std::string holderIssuer = "CN=Holder CA";
    Bytes holderSerial = {0x05};
    std::string issuer = "CN=AC Issuer,O=Mervane Test";
    Bytes serialMagnitude = {0x8F};
    std::chrono::sys_seconds notBefore = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    std::chrono::sys_seconds notAfter = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};
    struct Attribute {
        std::string oid;
        std::vector<Bytes> valuesDer;
    };
    std::vector<Attribute> attributes;
    std::vector<Extension> extensions;
};

// A fresh 32-byte Ed25519 secret and its public key.
struct RawKeyPair {
    Bytes secret;
    Bytes publicKey;
};

// Hex text (spaces and "-" allowed); the certificate builders sign with Ed25519ph under the private
// identifier or with pure Ed25519; encryptPackage is the mirror of the package decryption.

inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '-' || c == '\n')
            continue;
        else
            throw std::invalid_argument("bad hex in fixture");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex in fixture");
    return out;
}

inline RawKeyPair newRawKeyPair() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    RawKeyPair kp;
    kp.secret.resize(32);
    randombytes_buf(kp.secret.data(), 32);
    auto pk = mc::ed25519::derivePublic(std::span<const std::uint8_t, 32>(kp.secret.data(), 32));
    kp.publicKey.assign(pk.begin(), pk.end());
    return kp;
}

namespace detail {

inline Bytes algorithmId(bool ed25519ph) {
    return asn1::encodeSequence(
        {asn1::encodeOid(ed25519ph ? "1.3.6.1.4.1.2916.3.6.509.5.110" : "1.3.101.112")});
}

inline Bytes extensionsDer(const std::vector<Extension>& extensions) {
    std::vector<Bytes> exts;
    for (const auto& e : extensions) {
        std::vector<Bytes> parts{asn1::encodeOid(e.oid)};
        if (e.critical) parts.push_back(asn1::encodeBoolean(true));
        parts.push_back(asn1::encodeOctetString(e.valueDer));
        exts.push_back(asn1::encodeSequence(parts));
    }
    return asn1::encodeSequence(exts);
}

inline Bytes signWith(const Bytes& tbs, const Bytes& secret, bool ed25519ph) {
    std::span<const std::uint8_t, 32> s(secret.data(), 32);
    if (!ed25519ph) return mc::ed25519::sign(s, tbs);
    mc::ed25519::PrehashState ph;
    ph.update(tbs);
    return ph.sign(s);
}

}  // namespace detail

inline Bytes buildCertificate(const CertificateSpec& spec, const Bytes& subjectPublicKey,
                              const Bytes& issuerSecret) {
    Bytes spki;
    if (spec.privateKeyIdentifier) {
        mc::Ed25519Bytes k;
        std::copy_n(subjectPublicKey.begin(), 32, k.begin());
        spki = mc::eddsa::encodePublic(k);
    } else {
        spki = asn1::encodeSequence({asn1::encodeSequence({asn1::encodeOid("1.3.101.112")}),
                                     asn1::encodeBitString(subjectPublicKey)});
    }
    std::vector<Bytes> tbsParts;
    if (spec.version > 1) tbsParts.push_back(asn1::encodeExplicit(0, asn1::encodeInteger(spec.version - 1)));
    tbsParts.push_back(asn1::encodeUnsignedInteger(spec.serialMagnitude));
    tbsParts.push_back(detail::algorithmId(spec.ed25519phSignature));
    tbsParts.push_back(mc::X500Name::parse(spec.issuer).getEncoded());
    tbsParts.push_back(
        asn1::encodeSequence({asn1::encodeTime(spec.notBefore), asn1::encodeTime(spec.notAfter)}));
    tbsParts.push_back(mc::X500Name::parse(spec.subject).getEncoded());
    tbsParts.push_back(spki);
    if (spec.version == 3 && !spec.extensions.empty())
        tbsParts.push_back(asn1::encodeExplicit(3, detail::extensionsDer(spec.extensions)));
    Bytes tbs = asn1::encodeSequence(tbsParts);
    Bytes sig = detail::signWith(tbs, issuerSecret, spec.ed25519phSignature);
    return asn1::encodeSequence(
        {tbs, detail::algorithmId(spec.ed25519phSignature), asn1::encodeBitString(sig)});
}

inline Bytes buildAttributeCertificate(const AttributeCertificateSpec& spec, const Bytes& issuerSecret) {
    auto generalNames = [](const std::string& dn) {
        return asn1::encodeSequence({asn1::encodeExplicit(4, mc::X500Name::parse(dn).getEncoded())});
    };
    Bytes issuerSerial =
        asn1::concat({generalNames(spec.holderIssuer), asn1::encodeUnsignedInteger(spec.holderSerial)});
    Bytes holder = asn1::encodeSequence({asn1::encodeContext(0, true, issuerSerial)});
    Bytes v2Form = asn1::encodeContext(0, true, generalNames(spec.issuer));
    std::vector<Bytes> attrs;
    for (const auto& a : spec.attributes)
        attrs.push_back(asn1::encodeSequence({asn1::encodeOid(a.oid), asn1::encodeSetUnsorted(a.valuesDer)}));
    std::vector<Bytes> info{asn1::encodeInteger(1),
                            holder,
                            v2Form,
                            detail::algorithmId(true),
                            asn1::encodeUnsignedInteger(spec.serialMagnitude),
                            asn1::encodeSequence({asn1::encodeGeneralizedTime(spec.notBefore),
                                                  asn1::encodeGeneralizedTime(spec.notAfter)}),
                            asn1::encodeSequence(attrs)};
    if (!spec.extensions.empty()) info.push_back(detail::extensionsDer(spec.extensions));
    Bytes acinfo = asn1::encodeSequence(info);
    Bytes sig = detail::signWith(acinfo, issuerSecret, true);
    return asn1::encodeSequence({acinfo, detail::algorithmId(true), asn1::encodeBitString(sig)});
}

// The mirror of the package decryption: V, then C (AES-256-CBC of the plaintext, or the raw
// cipher text given), then the tag over C and the 8-byte length tag. Without padding the
// plaintext is enciphered as it is (whole blocks), so a test can choose what the padding check sees.
inline Bytes sealPackage(const mc::PublicKey& recipient, const Bytes& iv, const Bytes* plaintext,
                         const Bytes* rawCipherText, bool compressedEphemeral, bool pad = true) {
    const auto& ecRecipient = dynamic_cast<const mc::ECPublicKey&>(recipient);
    mc::KeyPair eph = mc::ec::generate();
    auto& ephPriv = dynamic_cast<mc::ECPrivateKey&>(*eph.privateKey);
    auto& ephPub = dynamic_cast<mc::ECPublicKey&>(*eph.publicKey);
    Bytes v =
        compressedEphemeral ? mc::ec::compressPoint(ephPub.uncompressedPoint()) : ephPub.uncompressedPoint();
    Bytes z = mc::ec::agree(ephPriv, ecRecipient.uncompressedPoint());
    Bytes k;
    for (std::uint32_t counter = 1; counter <= 2; ++counter) {
        Bytes input = asn1::concat({v, z});
        input.insert(input.end(),
                     {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                      static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)});
        std::uint8_t digest[32];
        SHA256(input.data(), input.size(), digest);
        k.insert(k.end(), digest, digest + 32);
    }
    Bytes c;
    if (rawCipherText) {
        c = *rawCipherText;
    } else {
        const common::control::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.data(), iv.data());
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
        c.resize(plaintext->size() + 16);
        int n1 = 0, n2 = 0;
        EVP_EncryptUpdate(ctx.get(), c.data(), &n1, plaintext->data(), static_cast<int>(plaintext->size()));
        EVP_EncryptFinal_ex(ctx.get(), c.data() + n1, &n2);
        c.resize(static_cast<std::size_t>(n1 + n2));
    }
    Bytes macInput = c;
    macInput.insert(macInput.end(), 8, 0);
    std::uint8_t tag[32];
    unsigned tagLen = 0;
    HMAC(EVP_sha256(), k.data() + 32, 32, macInput.data(), macInput.size(), tag, &tagLen);
    return asn1::concat({v, c, Bytes(tag, tag + 32)});
}

inline Bytes encryptPackage(const mc::PublicKey& recipient, const Bytes& plaintext, const Bytes& iv,
                            bool compressedEphemeral = false) {
    return sealPackage(recipient, iv, &plaintext, nullptr, compressedEphemeral);
}

}  // namespace mervane::testing::crypto

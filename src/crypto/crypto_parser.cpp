#include "crypto/crypto_parser.hpp"

#include <openssl/sha.h>

#include <typeinfo>

#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "crypto/eddsa_key.hpp"

namespace mervane::crypto {

namespace {

const asn1::DecodeOptions kLenient{asn1::Encoding::Ber, 32, 100000};

const X509Certificate* asX509(const CertificateObject* c) { return dynamic_cast<const X509Certificate*>(c); }

const AttributeCertificateHolder* asAttribute(const CertificateObject* c) {
    if (c == nullptr || typeid(*c) != typeid(AttributeCertificateHolder)) return nullptr;
    return static_cast<const AttributeCertificateHolder*>(c);
}

[[noreturn]] void invalidObject() { throw CryptoException("Invalid object!"); }

void requirePresent(const CertificateObject* c) {
    if (c == nullptr) throw AbsentValueError("certificate is absent");
}

// Decodes as one value; an undecodable value becomes an argument error (attribute-certificate path).
asn1::Element decodeAsArgument(asn1::ByteView bytes) {
    try {
        return asn1::decode(bytes, kLenient);
    } catch (const asn1::Asn1Exception& e) {
        throw ArgumentError(std::string("failed to construct sequence from byte[]: ") + e.what(),
                            std::current_exception());
    }
}

asn1::Oid toOid(std::string_view text) { return asn1::Oid::fromString(text); }

Bytes sha1(asn1::ByteView data) {
    Bytes out(SHA_DIGEST_LENGTH);
    if (SHA1(data.data(), data.size(), out.data()) == nullptr) throw RuntimeFailure("SHA-1 not available");
    return out;
}

// DER also fixes the order of SET members; the decoder checks everything else.
bool setsInDerOrder(const asn1::Element& e) {
    if (e.isSet()) {
        for (std::size_t i = 1; i < e.size(); ++i) {
            auto a = e.child(i - 1).encoded(), b = e.child(i).encoded();
            std::size_t n = std::max(a.size(), b.size());
            for (std::size_t k = 0; k < n; ++k) {
                std::uint8_t x = k < a.size() ? a[k] : 0, y = k < b.size() ? b[k] : 0;
                if (x < y) break;
                if (x > y) return false;
            }
        }
    }
    for (const auto& c : e.children())
        if (!setsInDerOrder(c)) return false;
    return true;
}

}  // namespace

std::string parsing::valueText(const asn1::Element& v) {
    if (asn1::isCharacterString(v)) return v.asString();
    if (v.tagClass() == asn1::TagClass::Universal) {
        switch (v.tagNumber()) {
            case asn1::tag::OctetString:
                return "#" + common::control::hex::lowerHex(v.asOctetString());
            case asn1::tag::Integer:
                return v.asInteger().toDecimalString();
            case asn1::tag::ObjectIdentifier:
                return v.asOid().toString();
            default:
                break;
        }
    }
    return "#" + common::control::hex::lowerHex(v.encoded());
}

std::string parsing::extractSetString(const asn1::Element& value) {
    if (!value.isSet()) throw ArgumentError("unknown object in getInstance: not a SET");
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += valueText(value.child(i));
    }
    return out;
}

std::string parsing::extractSetString(const Extension* extension) {
    if (extension == nullptr) throw AbsentValueError("extension is absent");
    return extractSetString(decodeAsArgument(extension->valueBytes()));
}

std::string parsing::extractSetStringFromAttribute(const asn1::Element& set) {
    if (!set.isSet()) throw ArgumentError("attribute values are not a SET");
    std::string out;
    bool first = true;
    for (const auto& member : set.children()) {
        std::string text = valueText(member);
        std::erase(text, '#');
        if (!first) out += ", ";
        out += common::control::ascii::trimUpToSpace(text);
        first = false;
    }
    return out;
}

std::optional<Bytes> parsing::getExtensionPrimitive(const CertificateObject* certificate,
                                                    std::string_view oid) {
    if (const auto* x = asX509(certificate)) {
        const Extension* ext = x->findExtension(oid);
        if (!ext) return std::nullopt;
        asn1::Element value = asn1::decode(ext->valueBytes(), kLenient);  // I/O failure passes on
        if (!value.isUniversal(asn1::tag::OctetString))
            throw ArgumentError("extension value is not an OCTET STRING");
        return value.asOctetString();
    }
    if (const auto* ac = asAttribute(certificate)) {
        const Extension* ext = ac->getExtension(toOid(oid));
        if (!ext) return std::nullopt;
        asn1::Element value = decodeAsArgument(ext->valueBytes());
        if (!value.isUniversal(asn1::tag::OctetString))
            throw ArgumentError("extension value is not an OCTET STRING");
        return value.asOctetString();
    }
    invalidObject();
}

const Extension* parsing::getExtension(const AttributeCertificateHolder* certificate, std::string_view oid) {
    if (certificate == nullptr) throw AbsentValueError("attribute certificate is absent");
    return certificate->getExtension(toOid(oid));
}

std::string parsing::getExtensionPrimitives(const CertificateObject* certificate, std::string_view oid) {
    requirePresent(certificate);
    if (const auto* x = asX509(certificate)) {
        const Extension* ext = x->findExtension(oid);
        if (!ext) return "";
        return extractSetString(asn1::decode(ext->valueBytes(), kLenient));
    }
    if (const auto* ac = asAttribute(certificate)) {
        const Extension* ext = getExtension(ac, oid);
        if (!ext) return "";
        return extractSetString(ext);
    }
    invalidObject();
}

std::string parsing::getAttributePrimitives(const CertificateObject* certificate, std::string_view oid) {
    requirePresent(certificate);
    if (asX509(certificate)) return getExtensionPrimitives(certificate, oid);
    if (const auto* ac = asAttribute(certificate)) {
        auto attributes = ac->getAttributes(toOid(oid));
        if (attributes.empty()) return "";
        return extractSetStringFromAttribute(attributes.front()->values);
    }
    invalidObject();
}

std::optional<Bytes> parsing::getAuthorityKeyIdentifier(const CertificateObject* certificate) {
    const Extension* ext = nullptr;
    if (const auto* x = asX509(certificate))
        ext = x->findExtension("2.5.29.35");
    else if (const auto* ac = asAttribute(certificate))
        ext = ac->getExtension(toOid("2.5.29.35"));
    else
        invalidObject();
    if (!ext) return Bytes{};
    asn1::Element aki = decodeAsArgument(ext->valueBytes());
    if (!aki.isSequence()) throw ArgumentError("malformed authority key identifier");
    for (const auto& c : aki.children()) {
        if (!c.isContext(0) && !c.isContext(1) && !c.isContext(2))
            throw ArgumentError("malformed authority key identifier");
    }
    const asn1::Element* keyId = aki.findContext(0);
    if (!keyId) return std::nullopt;
    if (keyId->constructed()) throw ArgumentError("malformed key identifier");
    auto c = keyId->content();
    return Bytes(c.begin(), c.end());
}

std::string parsing::getBasicConstraints(const CertificateObject* certificate) {
    requirePresent(certificate);
    if (const auto* x = asX509(certificate)) return std::to_string(x->getBasicConstraints());
    if (asAttribute(certificate)) return "";
    invalidObject();
}

std::optional<std::vector<bool>> parsing::getKeyUsage(const CertificateObject* certificate) {
    requirePresent(certificate);
    if (const auto* x = asX509(certificate)) return x->getKeyUsage();
    if (asAttribute(certificate)) return std::vector<bool>{};
    invalidObject();
}

Bytes parsing::getSerialNumber(const CertificateObject* certificate) {
    if (const auto* x = asX509(certificate)) return x->getSerialNumber().twosComplement();
    if (const auto* ac = asAttribute(certificate)) return ac->getSerialNumber().twosComplement();
    invalidObject();
}

std::string parsing::getSignAlgorithm(const CertificateObject* certificate) {
    requirePresent(certificate);
    if (const auto* x = asX509(certificate)) return x->getSigAlgOID();
    if (const auto* ac = asAttribute(certificate)) return ac->getSignatureAlgorithm().algorithm.toString();
    invalidObject();
}

Bytes parsing::getSignature(const CertificateObject* certificate) {
    if (const auto* x = asX509(certificate)) return x->getSignature();
    if (const auto* ac = asAttribute(certificate)) return ac->getSignature();
    invalidObject();
}

Bytes parsing::getSubjectPublicKey(const CertificateObject* certificate) {
    if (const auto* x = asX509(certificate)) {
        auto key = x->getPublicKey();
        if (!key) throw AbsentValueError("certificate public key cannot be read");
        asn1::Element spki = asn1::decode(key->getEncoded(), kLenient);
        if (!spki.isSequence() || spki.size() != 2) throw ArgumentError("malformed SubjectPublicKeyInfo");
        return spki.child(1).asBitString().bytes;
    }
    if (asAttribute(certificate)) return {};
    invalidObject();
}

std::string parsing::getVersion(const CertificateObject* certificate) {
    requirePresent(certificate);
    int version = 0;
    if (const auto* x = asX509(certificate))
        version = x->getVersion();
    else if (const auto* ac = asAttribute(certificate))
        version = ac->getVersion();
    else
        invalidObject();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", version);
    return buf;
}

Bytes parsing::getSubjectKeyIdentifierFromPublicKey(std::span<const std::uint8_t> rawKey) {
    static const char* kMessage = "Cannot extract subject key identifier from public key";
    if (rawKey.size() < 32) throw CryptoException(kMessage);
    std::shared_ptr<EdDSAPublicKey> key;
    try {
        key = std::make_shared<EdDSAPublicKey>(rawKey.first(32));
    } catch (const ArgumentError&) {
        throw CryptoException(kMessage, std::current_exception());
    }
    return getSubjectKeyIdentifierFromPublicKey(*key);
}

Bytes parsing::getSubjectKeyIdentifierFromPublicKey(const EdDSAPublicKey& key) {
    try {
        asn1::Element spki = asn1::decode(key.getEncoded());
        auto bits = spki.child(1).asBitString();
        return sha1(bits.bytes);
    } catch (const std::exception&) {
        throw CryptoException("Cannot extract subject key identifier from public key",
                              std::current_exception());
    }
}

bool parsing::validatePublicKey(std::span<const std::uint8_t> certificateDer) {
    asn1::Element root = asn1::decode(certificateDer, {asn1::Encoding::Der, 32, 100000});
    if (!setsInDerOrder(root)) throw asn1::Asn1Exception("SET members not in DER order");
    const asn1::Element* spki = nullptr;
    try {
        if (!root.isSequence() || root.size() != 3) throw ArgumentError("not a certificate structure");
        const auto& tbs = root.child(0);
        if (!tbs.isSequence()) throw ArgumentError("malformed tbsCertificate");
        std::size_t i = (tbs.size() > 0 && tbs.child(0).isContext(0)) ? 1 : 0;
        spki = &tbs.child(i + 5);
        if (!spki->isSequence() || spki->size() != 2) throw ArgumentError("malformed SubjectPublicKeyInfo");
    } catch (const asn1::Asn1Exception& e) {
        throw ArgumentError(e.what(), std::current_exception());
    }
    Bytes keyBits;
    try {
        keyBits = spki->child(1).asBitString().bytes;
    } catch (const asn1::Asn1Exception& e) {
        throw ArgumentError(e.what(), std::current_exception());
    }
    if (keyBits.size() < 32) throw ArgumentError("public-key length is wrong");
    EdDSAPublicKey key(std::span<const std::uint8_t>(keyBits).first(32));
    return !key.getEncoded().empty();
}

}  // namespace mervane::crypto

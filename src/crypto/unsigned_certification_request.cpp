#include "crypto/unsigned_certification_request.hpp"

#include "crypto/asn1.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/signatures.hpp"

namespace mervane::crypto {

void ExtensionsGenerator::addExtension(std::string_view oid, bool critical, Bytes valueDer) {
    for (const auto& e : extensions_)
        if (e.oid == oid) throw ArgumentError("extension " + std::string(oid) + " already added");
    extensions_.push_back(RequestExtension{std::string(oid), std::move(valueDer), critical});
}

Bytes ExtensionsGenerator::encoded() const {
    std::vector<Bytes> out;
    for (const auto& e : extensions_) {
        std::vector<Bytes> parts{asn1::encodeOid(e.oid)};
        if (e.critical) parts.push_back(asn1::encodeBoolean(true));
        parts.push_back(asn1::encodeOctetString(e.valueDer));
        out.push_back(asn1::encodeSequence(parts));
    }
    return asn1::encodeSequence(out);
}

UnsignedCertificationRequest::UnsignedCertificationRequest(const X500Name* subject,
                                                           const std::shared_ptr<PublicKey>& publicKey,
                                                           const ExtensionsGenerator* extensions) {
    if (subject == nullptr) throw ArgumentError("Subject Common Name (subject CN) can't be null");
    if (!publicKey) throw ArgumentError("Public key can't be null");
    Bytes attributes;
    if (extensions != nullptr) {
        Bytes attribute = asn1::encodeSequence(
            {asn1::encodeOid(oids::EXTENSION_REQUEST_OID), asn1::encodeSet({extensions->encoded()})});
        attributes = asn1::encodeContext(0, true, attribute);
    } else {
        attributes = asn1::encodeContext(0, true, {});
    }
    info_ = asn1::encodeSequence(
        {asn1::encodeInteger(0), subject->getEncoded(), publicKey->getEncoded(), attributes});
}

Bytes UnsignedCertificationRequest::signRequest(const std::shared_ptr<PrivateKey>& privateKey,
                                                std::string_view algorithmOid) const {
    Bytes sig;
    if (algorithmOid == "1.3.6.1.4.1.2916.3.6.509.5.110") {
        if (!privateKey) throw InvalidKeyException("cannot identify EdDSA public key");
        sig = ed25519ph::sign(*privateKey, info_);
    } else if (algorithmOid == "1.3.101.112") {
        if (!privateKey) throw InvalidKeyException("cannot identify Ed25519 private key");
        sig = ed25519::sign(*privateKey, info_);
    } else {
        throw NoSuchAlgorithmException("");
    }
    return asn1::encodeSequence(
        {info_, asn1::encodeSequence({asn1::encodeOid(algorithmOid)}), asn1::encodeBitString(sig)});
}

}  // namespace mervane::crypto

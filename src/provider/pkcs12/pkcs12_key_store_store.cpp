// Storing of the "P12" key store: each key in its own PBES2 (PBKDF2-HMAC-SHA256, DES-EDE3-CBC)
// shrouded key bag, all certificates in one PBES2-encrypted safe, a PKCS#12 HMAC-SHA256 MAC.

#include <algorithm>

#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
using crypto::IOFailure;

namespace {

// Used for the key bags, the certificate safe and the MAC alike. The count is written into the
// file beside each salt, so a change affects only files stored afterwards.
constexpr std::int64_t kIterations = 2048;

// The full PBES2 identifier for a salt and count, with a fresh IV (createCipher of storing).
Bytes pbes2Identifier(ByteView salt) {
    // DES-EDE3-CBC works on 8-byte blocks, so the IV must be 8 bytes.
    return encodePbes2AlgorithmIdentifier(salt, kIterations, oids::desEde3Cbc, randomBytes(8));
}

Bytes encryptWith(const Bytes& identifier, std::string_view password, ByteView data, CipherMode mode) {
    // Reads the parameters back from the encoded identifier, so the encryption uses exactly the
    // salt, count and IV that go into the file.
    return pbes2Crypt(readPbes2Parameters(asn1::decode(identifier)), mode, password, data);
}

// Friendly name text of a held attribute; a value that is no BMPString fails the store.
std::optional<std::string> friendlyNameOf(const BagAttributes& attributes) {
    const Bytes* value = attributes.get(oids::friendlyName);
    if (value == nullptr) return std::nullopt;
    return readBmpString(asn1::decode(*value));
}

Bytes attributeSet(const BagAttributes& attributes, bool withLocalKeyId) {
    std::vector<Bytes> out;
    for (const auto& [oid, value] : attributes.entries()) {
        // A local id left on a certificate that has no key entry could make load file it in
        // keyCerts_ as a key's certificate, so it is dropped for those.
        if (!withLocalKeyId && oid == oids::localKeyId) continue;
        out.push_back(asn1::encodeSequence({asn1::encodeOid(oid), asn1::encodeSet({value})}));
    }
    return asn1::encodeSet(std::move(out));
}

void nameAfterAlias(BagAttributes& attributes, const std::string& alias) {
    const std::optional<std::string> name = friendlyNameOf(attributes);
    // The alias wins over the name the object was loaded with. The change is made on the held
    // object, so it remains after the store.
    if (!name || *name != alias) attributes.set(oids::friendlyName, encodeBmpString(alias));
}

Bytes certBag(const CertificateObject& cert, const Bytes& attributes) {
    const Bytes value =
        asn1::encodeSequence({asn1::encodeOid(oids::x509Certificate),
                              asn1::encodeExplicit(0, asn1::encodeOctetString(cert.getEncoded()))});
    return asn1::encodeSequence({asn1::encodeOid(oids::certBag), asn1::encodeExplicit(0, value), attributes});
}

Bytes octets(ByteView bytes, bool der) {
    // DER allows only one primitive string. In BER, content over 1000 bytes is split into segments
    // under the constructed OCTET STRING tag 0x24; exactly 1000 bytes still go out whole.
    if (der || bytes.size() <= 1000) return asn1::encodeOctetString(bytes);
    return encodeSegmentedOctets(0x24, bytes);
}

}  // namespace

// Builds the file from the inside out: key bags, certificate bags, the encrypted certificate safe,
// the MAC over both safes, then the outer structure. Since out is written only in the last step,
// an exception on the way leaves the stream untouched.
void PKCS12KeyStorePBES2::doStore(std::ostream& out, const std::optional<std::string>& password, bool der) {
    if (!password) throw crypto::AbsentValueError("No password supplied for PKCS#12 KeyStore.");

    // Key bags.
    std::vector<Bytes> keyBags;
    for (const auto& [alias, key] : keys_.entries()) {
        // Salt and IV are new for each key, so equal keys under one password still give different
        // ciphertext.
        const Bytes identifier = pbes2Identifier(randomBytes(8));
        Bytes wrapped;
        try {
            wrapped = encryptWith(identifier, *password, key->encoded(), CipherMode::Wrap);
        } catch (const std::exception& e) {
            throw IOFailure("exception encrypting data - " + describeError(e), std::current_exception());
        }
        BagAttributes& attributes = key->attributes();
        nameAfterAlias(attributes, alias);
        if (attributes.get(oids::localKeyId) == nullptr) {
            const CertificateRef cert = engineGetCertificate(alias);
            if (!cert) throw IOFailure("no certificate for the key entry " + alias);
            // The certificate loop below derives a missing id from the same public key, so a key
            // and certificate that both lacked one end up with equal ids and load can pair them.
            attributes.set(oids::localKeyId,
                           asn1::encodeOctetString(createSubjectKeyId(cert->publicKeyInfo())));
        }
        const Bytes info = asn1::encodeSequence({identifier, asn1::encodeOctetString(wrapped)});
        keyBags.push_back(
            asn1::encodeSequence({asn1::encodeOid(oids::pkcs8ShroudedKeyBag), asn1::encodeExplicit(0, info),
                                  attributeSet(attributes, true)}));
    }
    // The safe around these bags is not encrypted again; each key is already encrypted by itself.
    const Bytes keyContent = octets(asn1::encodeSequence(keyBags), der);

    // Certificate bags.
    std::vector<Bytes> certBags;
    std::vector<CertificateRef> done;
    auto isDone = [&done](const CertificateRef& cert) {
        return std::any_of(done.begin(), done.end(),
                           [&](const CertificateRef& c) { return c->equals(*cert); });
    };
    try {
        // Certificates of keys go first, with their local id, and are noted in done so that the
        // chainCerts_ pass does not write them again without it.
        for (const std::string& alias : keys_.keys()) {
            const CertificateRef cert = engineGetCertificate(alias);
            if (!cert) throw IOFailure("no certificate for the key entry " + alias);
            BagAttributes& attributes = cert->attributes();
            nameAfterAlias(attributes, alias);
            if (attributes.get(oids::localKeyId) == nullptr)
                attributes.set(oids::localKeyId,
                               asn1::encodeOctetString(createSubjectKeyId(cert->publicKeyInfo())));
            certBags.push_back(certBag(*cert, attributeSet(attributes, true)));
            done.push_back(cert);
        }
        for (const auto& [alias, cert] : certs_.entries()) {
            if (keys_.contains(alias)) continue;
            // done is not consulted here: one certificate under two aliases gets two bags, and
            // each is encoded before the next rename, so both names are kept.
            nameAfterAlias(cert->attributes(), alias);
            certBags.push_back(certBag(*cert, attributeSet(cert->attributes(), false)));
            done.push_back(cert);
        }
        const std::vector<CertificateRef> used = getUsedCertificateSet();
        for (const auto& entry : chainCerts_) {
            const CertificateRef& cert = entry.second;
            const bool isUsed = std::any_of(used.begin(), used.end(),
                                            [&](const CertificateRef& c) { return c->equals(*cert); });
            // For one key with a chain of leaf, intermediate and root, the leaf is in done
            // already, so this pass adds the other two and the safe holds three bags.
            if (!isUsed || isDone(cert)) continue;
            certBags.push_back(certBag(*cert, attributeSet(cert->attributes(), false)));
            done.push_back(cert);
        }
    } catch (const IOFailure&) {
        // Keeps the message about a missing certificate from being wrapped in the one below.
        throw;
    } catch (const std::exception& e) {
        throw IOFailure("Error encoding certificate: " + describeError(e), std::current_exception());
    }
    const Bytes certIdentifier = pbes2Identifier(randomBytes(8));
    Bytes encrypted;
    try {
        encrypted =
            encryptWith(certIdentifier, *password, asn1::encodeSequence(certBags), CipherMode::Encrypt);
    } catch (const std::exception& e) {
        throw IOFailure("exception decrypting data - " + describeError(e), std::current_exception());
    }
    Bytes encryptedData;
    if (der) {
        encryptedData = asn1::encodeSequence(
            {asn1::encodeInteger(0), asn1::encodeSequence({asn1::encodeOid(oids::data), certIdentifier,
                                                           asn1::encodeContext(0, false, encrypted)})});
    } else {
        // The [0] field is an implicitly tagged OCTET STRING: primitive when whole, and
        // constructed, hence 0xA0, when made of segments.
        const Bytes content = encrypted.size() > 1000 ? encodeSegmentedOctets(0xA0, encrypted)
                                                      : asn1::encodeContext(0, false, encrypted);
        encryptedData = encodeIndefinite(
            0x30, {asn1::encodeInteger(0),
                   encodeIndefinite(0x30, {asn1::encodeOid(oids::data), certIdentifier, content})});
    }

    const std::vector<Bytes> infos{encodeContentInfo(oids::encryptedData, encryptedData, der),
                                   encodeContentInfo(oids::data, keyContent, der)};
    const Bytes authSafe = der ? asn1::encodeSequence(infos) : encodeIndefinite(0x30, infos);

    const Bytes macSalt = randomBytes(8);
    Bytes mac;
    try {
        // The MAC covers the bytes of authSafe before octets wraps them. Splitting them into
        // segments afterwards changes only the framing, not the content that a reader checks.
        mac = calculatePbeMac(oids::sha256, macSalt, kIterations, *password, false, authSafe);
    } catch (const std::exception& e) {
        throw IOFailure("error constructing MAC: " + describeError(e), std::current_exception());
    }
    const Bytes macData = asn1::encodeSequence(
        {asn1::encodeSequence({asn1::encodeSequence({asn1::encodeOid(oids::sha256), asn1::encodeNull()}),
                               asn1::encodeOctetString(mac)}),
         asn1::encodeOctetString(macSalt), asn1::encodeInteger(kIterations)});
    const Bytes authSafeInfo = encodeContentInfo(oids::data, octets(authSafe, der), der);
    const Bytes pfx = der ? asn1::encodeSequence({asn1::encodeInteger(3), authSafeInfo, macData})
                          : encodeIndefinite(0x30, {asn1::encodeInteger(3), authSafeInfo, macData});
    out.write(reinterpret_cast<const char*>(pfx.data()), static_cast<std::streamsize>(pfx.size()));
}

}  // namespace mervane::provider::pkcs12

// Encoding of a Pkcs12Object: PBES2 (PBKDF2-HMAC-SHA256, AES-256-CBC) for every key bag and for the
// certificate safe, a PKCS#12 HMAC-SHA256 over the authenticated safe.

#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
using crypto::IOFailure;

namespace {

// One count serves the PBKDF2 of every key bag, that of the certificate safe and the MAC's key
// derivation. Each use writes it into the file beside its salt, so changing it affects new files
// only.
constexpr std::int64_t kIterations = 2048;

// Builds SEQUENCE { identifier, SET { value } } with exactly one value in the set; `value` must
// already be a complete ASN.1 encoding.
Bytes attribute(std::string_view oid, Bytes value) {
    return asn1::encodeSequence({asn1::encodeOid(oid), asn1::encodeSet({std::move(value)})});
}

// BER cuts the bytes into segments of at most 1000, so 2500 bytes need at least three; DER keeps
// them in one primitive string.
Bytes octets(ByteView bytes, bool der) {
    return der ? asn1::encodeOctetString(bytes) : encodeSegmentedOctets(0x24, bytes);
}

}  // namespace

Bytes Pkcs12Object::wrapKey(const asn1::Element& pbes2Algorithm, const PrivateKeyObject& key) const {
    // Salt, count and IV as the identifier states them; PBKDF2-HMAC-SHA256 and AES-256-CBC always.
    Pbes2Parameters p = readPbes2Parameters(pbes2Algorithm);
    // These two lines override whatever the identifier names, so a caller must pass one that names
    // the same PRF and cipher, as generateAsn1 does; otherwise the file would describe another
    // algorithm than the one used.
    p.prfOid = std::string(oids::hmacWithSha256);
    p.encryptionScheme = std::string(oids::aes256Cbc);
    return pbes2Crypt(p, CipherMode::Wrap, password_, key.encoded());
}

// Chooses by identifier: below the PKCS#12 PBE arc the parameters are SEQUENCE { salt, count },
// and everything else is read as PBES2.
Bytes Pkcs12Object::encryptData(const asn1::Element& algorithm, ByteView data) const {
    const std::string oid = algorithm.child(0).asOid().toString();
    if (isBelowPkcs12PbeArc(oid)) {
        const asn1::Element& params = algorithm.child(1);
        return pkcs12PbeCrypt(oid, CipherMode::Encrypt, password_, false, params.child(0).asOctetString(),
                              params.child(1).asInt64(), data);
    }
    Pbes2Parameters p = readPbes2Parameters(algorithm);
    p.prfOid = std::string(oids::hmacWithSha256);
    p.encryptionScheme = std::string(oids::aes256Cbc);
    return pbes2Crypt(p, CipherMode::Encrypt, password_, data);
}

// Builds the file from the inside out, because each layer wraps the finished bytes of the one
// before and the MAC needs the final authenticated safe. `der` changes only the outer wrappers:
// bags, their attributes and the MAC data are DER in both forms. Salts and IVs are drawn anew, so
// two calls on the same object give different bytes.
Bytes Pkcs12Object::generateAsn1(bool der) {
    // 1-2: the key safe.
    std::vector<Bytes> keyBags;
    for (const KeyBagEntry& entry : keyBagEntries_) {
        // Keys need both attributes, while certificates below may lack either. One incomplete key
        // entry stops the whole encoding.
        if (!entry.friendlyName() || !entry.localKeyId().bytes())
            throw crypto::ArgumentError("a key entry needs a friendly name and a local key id to be written");
        // Each key gets its own salt and IV, so keys under the same password are encrypted with
        // different AES keys. The IV's 16 bytes are the AES block size, which CBC requires.
        const Bytes algorithm =
            encodePbes2AlgorithmIdentifier(randomBytes(8), kIterations, oids::aes256Cbc, randomBytes(16));
        Bytes wrapped;
        try {
            // The identifier is decoded from the very bytes stored next to the ciphertext, so the
            // parameters used and those written cannot drift apart.
            wrapped = wrapKey(asn1::decode(algorithm), *entry.privateKey());
        } catch (const std::exception& e) {
            throw IOFailure("exception wrapping key2wrap data with algorithm [" + std::string(oids::pbes2) +
                                "] [" + e.what() + "]",
                            std::current_exception());
        }
        const Bytes info = asn1::encodeSequence({algorithm, asn1::encodeOctetString(wrapped)});
        const Bytes attributes = asn1::encodeSet(
            {attribute(oids::localKeyId, asn1::encodeOctetString(*entry.localKeyId().bytes())),
             attribute(oids::friendlyName, encodeBmpString(*entry.friendlyName()))});
        keyBags.push_back(asn1::encodeSequence(
            {asn1::encodeOid(oids::pkcs8ShroudedKeyBag), asn1::encodeExplicit(0, info), attributes}));
    }
    // Without keys this is an empty SEQUENCE, and the key safe is still written.
    const Bytes keySafe = asn1::encodeSequence(keyBags);

    // 3-4: the certificate safe, encrypted.
    std::vector<Bytes> certBags;
    for (const CertBagEntry& entry : certBagEntries_) {
        std::vector<Bytes> attributes;
        // An absent attribute is left out; with both absent the bag still carries an empty SET.
        if (entry.localKeyId().bytes())
            attributes.push_back(
                attribute(oids::localKeyId, asn1::encodeOctetString(*entry.localKeyId().bytes())));
        if (entry.friendlyName())
            attributes.push_back(attribute(oids::friendlyName, encodeBmpString(*entry.friendlyName())));
        const Bytes value = asn1::encodeSequence(
            {asn1::encodeOid(oids::x509Certificate),
             asn1::encodeExplicit(0, asn1::encodeOctetString(entry.certificate()->getEncoded()))});
        certBags.push_back(
            asn1::encodeSequence({asn1::encodeOid(oids::certBag), asn1::encodeExplicit(0, value),
                                  asn1::encodeSet(std::move(attributes))}));
    }
    const Bytes certSafe = asn1::encodeSequence(certBags);
    const Bytes certAlgorithm =
        encodePbes2AlgorithmIdentifier(randomBytes(8), kIterations, oids::aes256Cbc, randomBytes(16));
    Bytes encrypted;
    try {
        encrypted = encryptData(asn1::decode(certAlgorithm), certSafe);
    } catch (const std::exception& e) {
        throw IOFailure(
            "exception decrypting data with algorithm [" + std::string(oids::pbes2) + "] [" + e.what() + "]",
            std::current_exception());
    }
    // The ciphertext is an implicitly tagged [0] OCTET STRING: primitive in DER, constructed from
    // segments under 0xA0 in BER.
    Bytes encryptedData;
    if (der) {
        const Bytes eci = asn1::encodeSequence(
            {asn1::encodeOid(oids::data), certAlgorithm, asn1::encodeContext(0, false, encrypted)});
        encryptedData = asn1::encodeSequence({asn1::encodeInteger(0), eci});
    } else {
        const Bytes eci = encodeIndefinite(
            0x30, {asn1::encodeOid(oids::data), certAlgorithm, encodeSegmentedOctets(0xA0, encrypted)});
        encryptedData = encodeIndefinite(0x30, {asn1::encodeInteger(0), eci});
    }

    // 5: the authenticated safe.
    const std::vector<Bytes> infos{encodeContentInfo(oids::encryptedData, encryptedData, der),
                                   encodeContentInfo(oids::data, octets(keySafe, der), der)};
    // The key safe goes in as plain data because each of its bags is already encrypted; the
    // certificate safe is encrypted as a whole.
    const Bytes authSafe = der ? asn1::encodeSequence(infos) : encodeIndefinite(0x30, infos);

    // 6: the MAC over the authenticated safe as written.
    const Bytes macSalt = randomBytes(8);
    Bytes mac;
    try {
        // The MAC covers `authSafe` before octets() wraps it, so BER segment headers are not part
        // of it and a reader must join the segments before checking.
        mac = calculatePbeMac(oids::sha256, macSalt, kIterations, password_, false, authSafe);
    } catch (const std::exception& e) {
        throw IOFailure("error constructing MAC with hashId [" + std::string(oids::sha256) + "]: " + e.what(),
                        std::current_exception());
    }
    const Bytes macData =
        asn1::encodeSequence({asn1::encodeSequence({asn1::encodeSequence({asn1::encodeOid(oids::sha256)}),
                                                    asn1::encodeOctetString(mac)}),
                              asn1::encodeOctetString(macSalt), asn1::encodeInteger(kIterations)});

    // 7: the PFX.
    const Bytes authSafeInfo = encodeContentInfo(oids::data, octets(authSafe, der), der);
    if (der) return asn1::encodeSequence({asn1::encodeInteger(3), authSafeInfo, macData});
    return encodeIndefinite(0x30, {asn1::encodeInteger(3), authSafeInfo, macData});
}

Bytes Pkcs12Object::getEncoded() { return getEncoded("DER"); }

// Names are compared exactly, so "der" is refused. That check stands outside the try and keeps its
// ArgumentError, whereas the same type thrown by generateAsn1 arrives as RuntimeFailure.
Bytes Pkcs12Object::getEncoded(std::string_view encodingName) {
    if (encodingName != "DER" && encodingName != "BER") throw crypto::ArgumentError("Only DER/BER encoding");
    try {
        return generateAsn1(encodingName == "DER");
    } catch (const std::exception& e) {
        throw crypto::RuntimeFailure(e.what(), std::current_exception());
    }
}

asn1::Element Pkcs12Object::toASN1Primitive() {
    // Kept outside the try because getEncoded already throws RuntimeFailure; inside, the error
    // would be wrapped twice.
    Bytes der = getEncoded();
    try {
        return asn1::decode(std::move(der));
    } catch (const std::exception& e) {
        throw crypto::RuntimeFailure(e.what(), std::current_exception());
    }
}

}  // namespace mervane::provider::pkcs12

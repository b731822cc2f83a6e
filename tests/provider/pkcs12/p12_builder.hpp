/*
 * Assembles PKCS#12 files from the inside out: bags wrap keys or certificates, safes wrap bags,
 * and pfx() wraps the safes and adds the MAC. Each function returns finished DER bytes that the
 * next one nests, so a test can put any layer together wrongly on purpose. A Scheme value picks
 * both the algorithm identifier that is written and the encryption that is applied. Salt, IVs and
 * iteration count are fixed, so the same arguments give the same file.
 */
#pragma once

// Hand-built PKCS#12 files for the layouts and faults that no ordinary producer writes.

#include <string>
#include <vector>

#include "crypto/asn1.hpp"
#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pbe.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12::build {

namespace asn1 = crypto::asn1;

// Shared by PBKDF2, the older PKCS#12 key derivation and the MAC. A constant keeps the built files
// reproducible.
inline const Bytes kSalt{1, 2, 3, 4, 5, 6, 7, 8};
// An IV must be as long as the cipher's block: 16 bytes for AES, 8 for triple DES.
inline const Bytes kIv16{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
inline const Bytes kIv8{7, 7, 7, 7, 7, 7, 7, 7};

// The first four are PBES2 with different ciphers and PRFs, the fifth is the older PKCS#12 scheme,
// and Unknown carries an identifier that a load is expected to refuse.
enum class Scheme { Aes256Sha256, Aes256Sha1, Aes128Sha1, TripleDesPbes2, Pkcs12TripleDes, Unknown };

inline Bytes pbes2Identifier(std::string_view schemeOid, std::string_view prfOid, ByteView iv) {
    Bytes prf = asn1::encodeSequence({asn1::encodeOid(prfOid), asn1::encodeNull()});
    // The optional key length is left out, so a reader has to take it from the cipher OID, for
    // instance 32 bytes for AES-256.
    const Bytes kdfParams =
        asn1::encodeSequence({asn1::encodeOctetString(kSalt), asn1::encodeInteger(2048), prf});
    const Bytes kdf = asn1::encodeSequence({asn1::encodeOid(oids::pbkdf2), kdfParams});
    const Bytes scheme = asn1::encodeSequence({asn1::encodeOid(schemeOid), asn1::encodeOctetString(iv)});
    // The PBES2 parameters pair the key derivation with the cipher, in this order.
    return asn1::encodeSequence({asn1::encodeOid(oids::pbes2), asn1::encodeSequence({kdf, scheme})});
}

inline Bytes identifier(Scheme scheme) {
    switch (scheme) {
        case Scheme::Aes256Sha256:
            return pbes2Identifier(oids::aes256Cbc, oids::hmacWithSha256, kIv16);
        case Scheme::Aes256Sha1:
            return pbes2Identifier(oids::aes256Cbc, oids::hmacWithSha1, kIv16);
        case Scheme::Aes128Sha1:
            return pbes2Identifier("2.16.840.1.101.3.4.1.2", oids::hmacWithSha1, kIv16);
        case Scheme::TripleDesPbes2:
            return pbes2Identifier(oids::desEde3Cbc, oids::hmacWithSha256, kIv8);
        case Scheme::Pkcs12TripleDes:
            // This scheme states just a salt and a count. Key and IV are both derived from the
            // password, so no IV is written.
            return asn1::encodeSequence(
                {asn1::encodeOid("1.2.840.113549.1.12.1.3"),
                 asn1::encodeSequence({asn1::encodeOctetString(kSalt), asn1::encodeInteger(2048)})});
        case Scheme::Unknown:
            return asn1::encodeSequence({asn1::encodeOid("1.2.3.4"), asn1::encodeNull()});
    }
    return {};
}

// Encrypts as a reader that honours the stated parameters would decrypt.
inline Bytes encrypt(Scheme scheme, const std::string& password, ByteView plain, bool twoZeroBytes = false) {
    const Bytes id = identifier(scheme);
    const asn1::Element e = asn1::decode(id);
    // The plain bytes go out unchanged, since no cipher belongs to this identifier.
    if (scheme == Scheme::Unknown) return Bytes(plain.begin(), plain.end());
    // twoZeroBytes selects the form of an empty password and matters in this branch alone; PBES2
    // ignores it.
    if (scheme == Scheme::Pkcs12TripleDes)
        return pkcs12PbeCrypt("1.2.840.113549.1.12.1.3", CipherMode::Encrypt, password, twoZeroBytes, kSalt,
                              2048, plain);
    // The parameters are read back from the encoded identifier, so what the file states and what
    // was really used cannot drift apart.
    return pbes2Crypt(readPbes2Parameters(e), CipherMode::Encrypt, password, plain);
}

// An empty values list gives an attribute whose SET is empty, a layout the key store tests load.
inline Bytes attribute(std::string_view oid, std::vector<Bytes> values) {
    return asn1::encodeSequence({asn1::encodeOid(oid), asn1::encodeSetUnsorted(values)});
}
inline Bytes friendlyName(const std::string& name) {
    return attribute(oids::friendlyName, {encodeBmpString(name)});
}
inline Bytes localKeyId(const Bytes& id) {
    return attribute(oids::localKeyId, {asn1::encodeOctetString(id)});
}

inline Bytes bag(std::string_view bagId, const Bytes& value,
                 const std::optional<std::vector<Bytes>>& attributes) {
    // Without attributes the SET is left out altogether, while an empty vector writes an empty
    // SET.
    std::vector<Bytes> parts{asn1::encodeOid(bagId), asn1::encodeExplicit(0, value)};
    if (attributes) parts.push_back(asn1::encodeSetUnsorted(*attributes));
    return asn1::encodeSequence(parts);
}

inline Bytes shroudedKeyBag(const Bytes& pkcs8, const std::string& password, Scheme scheme,
                            const std::optional<std::vector<Bytes>>& attributes, bool twoZeroBytes = false) {
    // identifier() runs here and again inside encrypt(); both results agree because salt, IV and
    // count are constants.
    const Bytes info = asn1::encodeSequence(
        {identifier(scheme), asn1::encodeOctetString(encrypt(scheme, password, pkcs8, twoZeroBytes))});
    return bag(oids::pkcs8ShroudedKeyBag, info, attributes);
}

inline Bytes plainKeyBag(const Bytes& pkcs8, const std::optional<std::vector<Bytes>>& attributes) {
    return bag(oids::keyBag, pkcs8, attributes);
}

// certType can be changed while the DER stays valid, which isolates a reader's check of the type.
inline Bytes certBag(const Bytes& der, const std::optional<std::vector<Bytes>>& attributes,
                     std::string_view certType = oids::x509Certificate) {
    const Bytes value = asn1::encodeSequence(
        {asn1::encodeOid(certType), asn1::encodeExplicit(0, asn1::encodeOctetString(der))});
    return bag(oids::certBag, value, attributes);
}

inline Bytes dataSafe(const std::vector<Bytes>& bags) {
    return asn1::encodeSequence(
        {asn1::encodeOid(oids::data),
         asn1::encodeExplicit(0, asn1::encodeOctetString(asn1::encodeSequence(bags)))});
}

inline Bytes encryptedSafe(const std::vector<Bytes>& bags, const std::string& password, Scheme scheme,
                           bool twoZeroBytes = false) {
    // The encrypted bytes go straight under context tag 0, without the OCTET STRING that
    // dataSafe() puts inside its explicit tag.
    const Bytes eci = asn1::encodeSequence(
        {asn1::encodeOid(oids::data), identifier(scheme),
         asn1::encodeContext(0, false, encrypt(scheme, password, asn1::encodeSequence(bags), twoZeroBytes))});
    const Bytes ed = asn1::encodeSequence({asn1::encodeInteger(0), eci});
    return asn1::encodeSequence({asn1::encodeOid(oids::encryptedData), asn1::encodeExplicit(0, ed)});
}

// Tests fill this by position, as in {true, pw}, so the member order matters. The password is
// separate from the one used for the safes, and the two may differ.
struct MacSpec {
    bool present = true;
    std::string password{};
    bool twoZeroBytes = false;
    std::string digestOid = std::string(oids::sha256);
};

inline Bytes pfx(const std::vector<Bytes>& safes, const MacSpec& mac,
                 std::string_view authSafeType = oids::data, std::int64_t version = 3) {
    const Bytes authSafe = asn1::encodeSequence(safes);
    std::vector<Bytes> parts{
        asn1::encodeInteger(version),
        asn1::encodeSequence(
            {asn1::encodeOid(authSafeType), asn1::encodeExplicit(0, asn1::encodeOctetString(authSafe))})};
    if (mac.present) {
        // The MAC covers the encoded sequence of safes, not the OCTET STRING header around it.
        // Adding that header would make every MAC check fail.
        const Bytes value =
            calculatePbeMac(mac.digestOid, kSalt, 2048, mac.password, mac.twoZeroBytes, authSafe);
        parts.push_back(asn1::encodeSequence(
            {asn1::encodeSequence({asn1::encodeSequence({asn1::encodeOid(mac.digestOid), asn1::encodeNull()}),
                                   asn1::encodeOctetString(value)}),
             asn1::encodeOctetString(kSalt), asn1::encodeInteger(2048)}));
    }
    return asn1::encodeSequence(parts);
}

}  // namespace mervane::provider::pkcs12::build

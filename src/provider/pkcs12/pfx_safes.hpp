#pragma once

// The layers of a PKCS#12 file (RFC 7292) walked once, for both readers of it: the import's
// Pkcs12Object and the server's key store. The PFX is opened (first byte, version 3, the MAC
// checked before anything is decrypted), then its authenticated safe is walked safe by safe and
// bag by bag; what a bag becomes is the reader's own:
//
//   const OpenedPfx pfx = openPfx(input, password, MacRules::Reader);
//   walkSafes(pfx, {.plainBag = [&](const asn1::Element& bag, const std::string& id) {
//                       return id == oids::pkcs8ShroudedKeyBag && (readKey(bag), true);
//                   },
//                   .decrypt = [&](const EncryptedSafe& safe) { return decrypt(safe); },
//                   .encryptedBag = ...});
//
// A bag the reader does not take, and a safe of another content type, go to standard output
// ("extra in data ", "extra in encryptedData ", "extra ") and are skipped. A structure of the
// wrong kind fails with crypto::IOFailure "malformed PKCS#12 data: ...".

#include <functional>
#include <optional>
#include <string>

#include "common/control/bytes.hpp"
#include "crypto/asn1.hpp"
#include "provider/pkcs12/key_material.hpp"

namespace mervane::provider::pkcs12 {

[[noreturn]] void malformed(const std::string& what);
// The element when it is a SEQUENCE of at least `minSize` elements; malformed otherwise.
const crypto::asn1::Element& expectSequence(const crypto::asn1::Element& e, std::size_t minSize,
                                            const char* what);
// The dotted object identifier of an AlgorithmIdentifier.
std::string oidOf(const crypto::asn1::Element& algorithmIdentifier);

// The MAC failures' texts differ between the two readers (verifyPfxMac).
enum class MacRules { Reader, KeyStore };

struct OpenedPfx {
    crypto::asn1::Element pfx;
    // Only the two-zero-byte form of an empty password matched the MAC; the PKCS#12 PBE
    // decryptions of the file use it too.
    bool emptyPasswordVariant = false;
    // The authSafe is of content type data: only then does it hold safes.
    bool holdsSafes = false;
};

// Throws crypto::IOFailure "stream does not represent a PKCS12 key store" for input that does
// not begin with a SEQUENCE, "wrong version for PFX PDU", and the MAC failures of verifyPfxMac.
OpenedPfx openPfx(ByteView input, const std::string& password, MacRules rules);

// An encrypted-data safe taken apart down to what its decryption needs.
struct EncryptedSafe {
    const crypto::asn1::Element& contentInfo;
    const crypto::asn1::Element& encryptedData;
    const crypto::asn1::Element& algorithm;
    Bytes cipherText;
};

struct SafeVisitor {
    // A bag of a plain (data) safe, with its bag identifier; false: not taken.
    std::function<bool(const crypto::asn1::Element& bag, const std::string& bagId)> plainBag;
    // The plain bytes of an encrypted-data safe (a SEQUENCE of bags).
    std::function<Bytes(const EncryptedSafe& safe)> decrypt;
    // A bag of a decrypted safe; false: not taken.
    std::function<bool(const crypto::asn1::Element& bag, const std::string& bagId)> encryptedBag;
};

// Every safe of the authenticated safe in order; nothing when the PFX holds no safes.
void walkSafes(const OpenedPfx& pfx, const SafeVisitor& visitor);

// The contents of the two bags both readers take: a shrouded key bag's protection and encrypted
// key, and the DER a certificate bag holds (crypto::RuntimeFailure "Unsupported certificate
// type: " for a bag of another type than X.509).
struct ShroudedKey {
    const crypto::asn1::Element& algorithm;
    Bytes wrapped;
};
ShroudedKey shroudedKeyOf(const crypto::asn1::Element& bag);
Bytes certificateOf(const crypto::asn1::Element& bag);

// The friendly name and local key id among a bag's attributes. Each attribute's first value is
// also recorded on `target` (when given); the same attribute again with another value fails with
// crypto::IOFailure "attempt to add existing attribute with different value". An attribute with
// an empty value set is passed over (skipEmptySets), or gives the friendly name "nullAttr" and
// no local key id. A friendly name that is no BMPString fails.
struct BagNames {
    std::optional<std::string> friendlyName;
    std::optional<Bytes> localKeyId;
};
BagNames readBagAttributes(const crypto::asn1::Element& bag, BagAttributes* target, bool skipEmptySets);

}  // namespace mervane::provider::pkcs12

#pragma once

// A PKCS#12 file (RFC 7292) read into memory: its certificates and private keys, each with its
// friendly name and local key id, in file order. Reading happens at construction; the encoding
// operations write the entries back as a PBES2/AES-256 protected file with a SHA-256 MAC.
//
// The reader accepts one layout: shrouded key bags in plain safes and certificates in
// password-encrypted safes; other bags and safes are reported on standard output and skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"
#include "crypto/asn1.hpp"
#include "crypto/crypto_exception.hpp"
#include "provider/pkcs12/key_material.hpp"
#include "provider/pkcs12/pbe.hpp"
#include "provider/pkcs12/pfx_safes.hpp"

namespace mervane::provider::pkcs12 {

// A byte string with value semantics; the bytes may be absent.
class ByteArray {
public:
    ByteArray() = default;
    explicit ByteArray(std::optional<Bytes> bytes) : bytes_(std::move(bytes)) {}

    const std::optional<Bytes>& bytes() const noexcept { return bytes_; }
    bool equals(const ByteArray& other) const { return bytes_ == other.bytes_; }
    friend bool operator==(const ByteArray& a, const ByteArray& b) { return a.equals(b); }
    std::int32_t hashCode() const;
    ByteArray clone() const { return ByteArray(bytes_); }
    // Lower-case hex without separators, "NULL" when absent.
    std::string toString() const;

private:
    std::optional<Bytes> bytes_;
};

class SafeBagEntry {
public:
    virtual ~SafeBagEntry() = default;

    const std::optional<std::string>& friendlyName() const noexcept { return friendlyName_; }
    const ByteArray& localKeyId() const noexcept { return localKeyId_; }
    // The content's own encoding (the key's is held, and wiped, by the key object itself).
    virtual const Bytes& encoded() const noexcept = 0;
    virtual std::string getConentString() const = 0;
    std::string toString() const;

protected:
    SafeBagEntry(std::optional<std::string> friendlyName, std::optional<Bytes> localKeyId)
        : friendlyName_(std::move(friendlyName)), localKeyId_(std::move(localKeyId)) {}

private:
    std::optional<std::string> friendlyName_;
    ByteArray localKeyId_;
};

class CertBagEntry : public SafeBagEntry {
public:
    CertBagEntry(std::optional<std::string> friendlyName, std::optional<Bytes> localKeyId,
                 CertificateRef certificate);
    const CertificateRef& certificate() const noexcept { return certificate_; }
    const Bytes& encoded() const noexcept override { return certificate_->getEncoded(); }
    std::string getConentString() const override;

private:
    CertificateRef certificate_;
};

class KeyBagEntry : public SafeBagEntry {
public:
    KeyBagEntry(std::optional<std::string> friendlyName, std::optional<Bytes> localKeyId,
                PrivateKeyRef privateKey);
    const PrivateKeyRef& privateKey() const noexcept { return privateKey_; }
    const Bytes& encoded() const noexcept override { return privateKey_->encoded(); }
    std::string getConentString() const override;

private:
    PrivateKeyRef privateKey_;
};

class Pkcs12Object {
public:
    enum class BagType { KeyBag, CertBag, All };

    // Reads `input` (absent: an empty object). Throws crypto::ArgumentError
    // "No password supplied for PKCS#12 Data." for an absent password, crypto::IOFailure when the
    // file cannot be read with this password, crypto::RuntimeFailure for content we refuse.
    Pkcs12Object(std::optional<ByteView> input, const std::optional<std::string>& password);
    ~Pkcs12Object();
    Pkcs12Object(const Pkcs12Object&) = default;
    Pkcs12Object(Pkcs12Object&&) = default;
    Pkcs12Object& operator=(const Pkcs12Object&) = default;
    Pkcs12Object& operator=(Pkcs12Object&&) = default;

    const std::vector<CertBagEntry>& certBagEntries() const noexcept { return certBagEntries_; }
    const std::vector<KeyBagEntry>& keyBagEntries() const noexcept { return keyBagEntries_; }

    // Throws crypto::KeyStoreException "Found N certificate entries, expected 1".
    CertificateRef getCertificate(const std::optional<Bytes>& localKeyId) const;
    // Throws crypto::KeyStoreException "Found N key entries, expected 1".
    PrivateKeyRef getPrivateKey(const std::optional<Bytes>& localKeyId) const;
    std::vector<CertificateRef> getCertificates() const;
    std::vector<std::optional<std::string>> getFriendlyNames() const;
    std::optional<std::vector<std::optional<Bytes>>> getLocalKeyIds(std::optional<BagType> type) const;
    void remove(const std::optional<Bytes>& localKeyId);

    // The entries as a PKCS#12 file. getEncoded(name) accepts "DER" and "BER" only (ArgumentError
    // "Only DER/BER encoding"); other failures come as crypto::RuntimeFailure with the cause.
    Bytes getEncoded();
    Bytes getEncoded(std::string_view encodingName);
    crypto::asn1::Element toASN1Primitive();
    Bytes generateAsn1(bool der);

    // Knuth-Morris-Pratt search: start of the first occurrence or -1.
    static std::int64_t searchInBytes(ByteView data, ByteView pattern);
    static std::vector<int> computeFailure(ByteView pattern);
    static bool isAESEncryptionScheme(ByteView examined);

    static const Bytes& shroudedKeyBagOID();

private:
    std::string password_;
    bool emptyPasswordVariant_ = false;
    std::vector<CertBagEntry> certBagEntries_;
    std::vector<KeyBagEntry> keyBagEntries_;

    void parseAsn1(ByteView input);
    void readKey(const crypto::asn1::Element& bag);
    void readCertificate(const crypto::asn1::Element& bag);
    Bytes decryptSafe(const EncryptedSafe& safe) const;

    Bytes decryptDataAES(ByteView cipherText, ByteView examined, bool keyBag) const;
    PrivateKeyRef unwrapKeyAES(ByteView wrapped, ByteView examined, bool keyBag) const;
    Bytes decryptDataDES(const crypto::asn1::Element& algorithm, ByteView cipherText) const;
    PrivateKeyRef unwrapKeyDES(const crypto::asn1::Element& algorithm, ByteView wrapped) const;

    Bytes wrapKey(const crypto::asn1::Element& pbes2Algorithm, const PrivateKeyObject& key) const;
    Bytes encryptData(const crypto::asn1::Element& algorithm, ByteView data) const;
};

// ---- shared by the reader, the writer and the key store ---------------------------------------

// Key bits and parameters of a PBES2 algorithm identifier, read as the file states them.
struct Pbes2Parameters {
    Bytes salt;
    std::int64_t iterations = 0;
    std::string prfOid;  // empty: HMAC-SHA-1
    std::string encryptionScheme;
    Bytes iv;
};
// Throws crypto::ArgumentError (or crypto::asn1::Asn1Exception) on malformed parameters.
Pbes2Parameters readPbes2Parameters(const crypto::asn1::Element& algorithmIdentifier);
// One pass of a PBES2 cipher with the parameters as stated (PRF honoured, key size from the table).
Bytes pbes2Crypt(const Pbes2Parameters& params, CipherMode mode, std::string_view password, ByteView input);

// A PBES2 identifier with PBKDF2 (salt, count, hmacWithSHA256 with NULL) and the given scheme/IV.
Bytes encodePbes2AlgorithmIdentifier(ByteView salt, std::int64_t iterations, std::string_view schemeOid,
                                     ByteView iv);

Bytes encodeBmpString(std::string_view utf8);
// BMPString value to text; throws crypto::IOFailure for any other type.
std::string readBmpString(const crypto::asn1::Element& value);

// Lower-case hex without separators.
std::string lowerHex(ByteView bytes);

// "Kind: message" of an error, for messages that carry the underlying error's kind.
std::string describeError(const std::exception& error);

// What goes to standard output for a skipped bag: a dump, except for key bags, of which only the
// identifier and the length are shown.
std::string dumpSkippedBag(const crypto::asn1::Element& bag);

// n bytes from the secure random source.
Bytes randomBytes(std::size_t n);

// ContentInfo { type, [0] EXPLICIT content } in DER, or with indefinite lengths for BER.
Bytes encodeContentInfo(std::string_view type, const Bytes& content, bool der);

// Verifies the MAC of a PFX over the authSafe octets. Returns true when only the two-zero-byte form
// of an empty password matches. Throws crypto::IOFailure "PKCS12 key store mac invalid - ..." on a
// mismatch and "error constructing MAC: " + the underlying text on any other failure. Under the key
// store's rules I/O failures pass unchanged and the text carries the underlying error's kind.
bool verifyPfxMac(const crypto::asn1::Element& macData, ByteView authSafeOctets, const std::string& password,
                  bool keyStoreRules);

// BER helpers: indefinite-length constructed element, and a constructed OCTET STRING of
// primitive segments of at most 1000 bytes (`tagByte` 0x24 for OCTET STRING, 0xA0 for [0]).
Bytes encodeIndefinite(std::uint8_t tagByte, const std::vector<Bytes>& elements);
Bytes encodeSegmentedOctets(std::uint8_t tagByte, ByteView octets);

}  // namespace mervane::provider::pkcs12

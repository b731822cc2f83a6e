#include "provider/pkcs12/pkcs12_object.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <set>

#include "common/control/secret.hpp"
#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pfx_safes.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
using crypto::IOFailure;
using crypto::RuntimeFailure;

namespace {

const Bytes kAes256CbcPattern{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
const Bytes kPbkdf2Pattern{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
const Bytes kShroudedKeyBagPattern{0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                   0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x02};

// Salt, count and IV of the AES route, found by byte search in the examined bytes.
struct AesSearchResult {
    Bytes salt;
    std::int64_t iterations = -1;
    Bytes iv;
};

bool gateOpen(ByteView examined, bool keyBag) {
    const bool found = Pkcs12Object::searchInBytes(examined, kShroudedKeyBagPattern) >= 0;
    return keyBag ? found : !found;
}

// The PBKDF2 parameter SEQUENCE after the PBKDF2 identifier: its length is taken from the one byte
// after the SEQUENCE tag, so a long-form length cannot be read.
std::optional<asn1::Element> pbkdf2ParameterSequence(ByteView examined) {
    const std::int64_t p = Pkcs12Object::searchInBytes(examined, kPbkdf2Pattern);
    if (p < 0) return std::nullopt;
    const auto pos = static_cast<std::size_t>(p);
    if (pos + 12 >= examined.size()) throw crypto::RangeError("PBKDF2 parameters past the end of the data");
    const std::size_t length = examined[pos + 12];
    if (pos + 11 + length + 2 > examined.size())
        throw crypto::RangeError("PBKDF2 parameters past the end of the data");
    asn1::Element sequence = asn1::decode(examined.subspan(pos + 11, length + 2));
    if (!sequence.isSequence()) throw IOFailure("PBKDF2 parameters are not a SEQUENCE");
    return sequence;
}

Bytes readOctetStringFromSequence(ByteView examined) {
    auto sequence = pbkdf2ParameterSequence(examined);
    if (!sequence) return {};
    for (const asn1::Element& element : sequence->children()) {
        const ByteView enc = element.encoded();
        if (enc.empty() || enc[0] != 0x04) continue;
        const std::size_t n = enc.size() > 1 ? enc[1] : 0;
        if (2 + n > enc.size()) throw crypto::RangeError("salt past the end of its element");
        return Bytes(enc.begin() + 2, enc.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    }
    return Bytes(8, 0);
}

std::int64_t readIntegerFromSequence(ByteView examined) {
    auto sequence = pbkdf2ParameterSequence(examined);
    if (!sequence) return -1;
    for (const asn1::Element& element : sequence->children()) {
        const ByteView enc = element.encoded();
        if (enc.empty() || enc[0] != 0x02) continue;
        const std::size_t n = enc.size() > 1 ? enc[1] : 0;
        if (n < 1 || n > 4) throw crypto::ArgumentError("iteration count of " + std::to_string(n) + " bytes");
        if (2 + n > enc.size()) throw crypto::RangeError("iteration count past the end of its element");
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < n; ++i) value = (value << 8) | enc[2 + i];
        if (n < 4 && (enc[2] & 0x80) != 0)
            value |= ~((1u << (8 * n)) - 1);  // sign of the right-aligned bytes
        return static_cast<std::int32_t>(value);
    }
    return -1;
}

Bytes readTheAESParameterValue(ByteView examined) {
    const std::int64_t q = Pkcs12Object::searchInBytes(examined, kAes256CbcPattern);
    if (q < 0) return {};
    const auto pos = static_cast<std::size_t>(q) + 13;
    if (pos + 16 > examined.size()) throw crypto::RangeError("AES IV past the end of the data");
    return Bytes(examined.begin() + static_cast<std::ptrdiff_t>(pos),
                 examined.begin() + static_cast<std::ptrdiff_t>(pos + 16));
}

AesSearchResult searchAesParameters(ByteView examined, bool keyBag) {
    AesSearchResult result;
    if (gateOpen(examined, keyBag)) result.salt = readOctetStringFromSequence(examined);
    if (gateOpen(examined, keyBag)) result.iterations = readIntegerFromSequence(examined);
    if (gateOpen(examined, keyBag)) result.iv = readTheAESParameterValue(examined);
    return result;
}

Bytes aesCrypt(CipherMode mode, std::string_view password, ByteView salt, std::int64_t iterations,
               ByteView iv, ByteView input) {
    Bytes key = pbkdf2(password, salt, iterations, 256, oids::hmacWithSha256);
    const common::control::WipeOnExit wipeKey(key);
    return schemeCrypt(oids::aes256Cbc, mode, key, iv, input);
}

struct Pkcs12PbeParams {
    Bytes salt;
    std::int64_t iterations;
};

Pkcs12PbeParams readPkcs12PbeParams(const asn1::Element& algorithmIdentifier) {
    if (algorithmIdentifier.size() < 2) throw crypto::ArgumentError("missing PKCS#12 PBE parameters");
    const asn1::Element& params = algorithmIdentifier.child(1);
    if (!params.isSequence() || params.size() != 2)
        throw crypto::ArgumentError("malformed PKCS#12 PBE parameters");
    return {params.child(0).asOctetString(), params.child(1).asInt64()};
}

}  // namespace

// ---- helpers shared with the writer and the key store ------------------------------------------

std::string lowerHex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string describeError(const std::exception& error) {
    const char* kind = "Error";
    if (dynamic_cast<const crypto::asn1::Asn1Exception*>(&error) != nullptr)
        kind = "Asn1Exception";
    else if (dynamic_cast<const IOFailure*>(&error) != nullptr)
        kind = "IOFailure";
    else if (dynamic_cast<const crypto::AbsentValueError*>(&error) != nullptr)
        kind = "AbsentValueError";
    else if (dynamic_cast<const crypto::ArgumentError*>(&error) != nullptr)
        kind = "ArgumentError";
    else if (dynamic_cast<const crypto::RangeError*>(&error) != nullptr)
        kind = "RangeError";
    else if (dynamic_cast<const RuntimeFailure*>(&error) != nullptr)
        kind = "RuntimeFailure";
    else if (dynamic_cast<const crypto::NoSuchAlgorithmException*>(&error) != nullptr)
        kind = "NoSuchAlgorithmException";
    else if (dynamic_cast<const crypto::InvalidKeySpecException*>(&error) != nullptr)
        kind = "InvalidKeySpecException";
    else if (dynamic_cast<const crypto::InvalidKeyException*>(&error) != nullptr)
        kind = "InvalidKeyException";
    else if (dynamic_cast<const crypto::InvalidAlgorithmParameterException*>(&error) != nullptr)
        kind = "InvalidAlgorithmParameterException";
    else if (dynamic_cast<const crypto::GeneralSecurityException*>(&error) != nullptr)
        kind = "GeneralSecurityException";
    return std::string(kind) + ": " + error.what();
}

std::string dumpSkippedBag(const asn1::Element& bag) {
    std::string id;
    try {
        id = bag.child(0).asOid().toString();
    } catch (const std::exception&) {
    }
    if (id == oids::keyBag || id == oids::pkcs8ShroudedKeyBag)
        return "key bag " + id + ", " + std::to_string(bag.encoded().size()) + " bytes (contents not shown)";
    return bag.dump();
}

Bytes encodeBmpString(std::string_view utf8) {
    return asn1::encodeTlv(asn1::TagClass::Universal, false, asn1::tag::BmpString, utf16BigEndian(utf8));
}

std::string readBmpString(const asn1::Element& value) {
    if (!value.isUniversal(asn1::tag::BmpString) || value.constructed())
        throw IOFailure("friendlyName is not a BMPString");
    return value.asString();
}

Pbes2Parameters readPbes2Parameters(const asn1::Element& algorithmIdentifier) {
    if (!algorithmIdentifier.isSequence() || algorithmIdentifier.size() < 2)
        throw crypto::ArgumentError("missing PBES2 parameters");
    const asn1::Element& params = algorithmIdentifier.child(1);
    if (!params.isSequence() || params.size() != 2) throw crypto::ArgumentError("malformed PBES2 parameters");
    const asn1::Element& kdf = params.child(0);
    const asn1::Element& scheme = params.child(1);
    if (!kdf.isSequence() || kdf.size() != 2 || !scheme.isSequence() || scheme.size() < 1)
        throw crypto::ArgumentError("malformed PBES2 parameters");
    const std::string kdfOid = kdf.child(0).asOid().toString();
    if (kdfOid != oids::pbkdf2)
        throw crypto::NoSuchAlgorithmException(kdfOid + " SecretKeyFactory not available");
    const asn1::Element& kdfParams = kdf.child(1);
    if (!kdfParams.isSequence() || kdfParams.size() < 2)
        throw crypto::ArgumentError("malformed PBKDF2 parameters");
    Pbes2Parameters out;
    out.salt = kdfParams.child(0).asOctetString();
    out.iterations = kdfParams.child(1).asInt64();
    for (std::size_t i = 2; i < kdfParams.size(); ++i) {
        const asn1::Element& e = kdfParams.child(i);
        if (e.isSequence() && e.size() >= 1)
            out.prfOid = e.child(0).asOid().toString();
        else if (!e.isUniversal(asn1::tag::Integer))
            throw crypto::ArgumentError("malformed PBKDF2 parameters");
    }
    if (out.prfOid == oids::hmacWithSha1) out.prfOid.clear();
    out.encryptionScheme = scheme.child(0).asOid().toString();
    if (scheme.size() >= 2) {
        const asn1::Element& p = scheme.child(1);
        if (p.isUniversal(asn1::tag::OctetString)) {
            out.iv = p.asOctetString();
        } else {
            // GOST 28147-89 parameters: IV and parameter set.
            if (!p.isSequence() || p.size() < 1) throw crypto::ArgumentError("malformed cipher parameters");
            out.iv = p.child(0).asOctetString();
        }
    }
    return out;
}

Bytes pbes2Crypt(const Pbes2Parameters& params, CipherMode mode, std::string_view password, ByteView input) {
    const int keyBits = pbe_key::getKeySize(params.encryptionScheme);
    Bytes key = pbkdf2(password, params.salt, params.iterations, keyBits, params.prfOid);
    const common::control::WipeOnExit wipeKey(key);
    return schemeCrypt(params.encryptionScheme, mode, key, params.iv, input);
}

Bytes encodePbes2AlgorithmIdentifier(ByteView salt, std::int64_t iterations, std::string_view schemeOid,
                                     ByteView iv) {
    const Bytes prf = asn1::encodeSequence({asn1::encodeOid(oids::hmacWithSha256), asn1::encodeNull()});
    const Bytes kdfParams =
        asn1::encodeSequence({asn1::encodeOctetString(salt), asn1::encodeInteger(iterations), prf});
    const Bytes kdf = asn1::encodeSequence({asn1::encodeOid(oids::pbkdf2), kdfParams});
    const Bytes scheme = asn1::encodeSequence({asn1::encodeOid(schemeOid), asn1::encodeOctetString(iv)});
    return asn1::encodeSequence({asn1::encodeOid(oids::pbes2), asn1::encodeSequence({kdf, scheme})});
}

Bytes randomBytes(std::size_t n) {
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw crypto::RuntimeFailure(openSslError("random source failure"));
    return out;
}

Bytes encodeContentInfo(std::string_view type, const Bytes& content, bool der) {
    if (der) return asn1::encodeSequence({asn1::encodeOid(type), asn1::encodeExplicit(0, content)});
    return encodeIndefinite(0x30, {asn1::encodeOid(type), encodeIndefinite(0xA0, {content})});
}

bool verifyPfxMac(const asn1::Element& macData, ByteView authSafeOctets, const std::string& password,
                  bool keyStoreRules) {
    try {
        expectSequence(macData, 2, "MAC data");
        const asn1::Element& digestInfo = expectSequence(macData.child(0), 2, "MAC digest info");
        const std::string digestOid = oidOf(digestInfo.child(0));
        const Bytes expected = digestInfo.child(1).asOctetString();
        const Bytes salt = macData.child(1).asOctetString();
        const std::int64_t iterations = macData.size() >= 3 ? macData.child(2).asInt64() : 1;
        if (constantTimeEquals(calculatePbeMac(digestOid, salt, iterations, password, false, authSafeOctets),
                               expected))
            return false;
        if (password.empty() &&
            constantTimeEquals(calculatePbeMac(digestOid, salt, iterations, password, true, authSafeOctets),
                               expected))
            return true;
    } catch (const IOFailure& e) {
        if (keyStoreRules) throw;
        throw IOFailure(std::string("error constructing MAC: ") + e.what(), std::current_exception());
    } catch (const std::exception& e) {
        throw IOFailure(
            "error constructing MAC: " + (keyStoreRules ? describeError(e) : std::string(e.what())),
            std::current_exception());
    }
    throw IOFailure("PKCS12 key store mac invalid - wrong password or corrupted file.");
}

Bytes encodeIndefinite(std::uint8_t tagByte, const std::vector<Bytes>& elements) {
    Bytes out{tagByte, 0x80};
    for (const Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
    out.push_back(0);
    out.push_back(0);
    return out;
}

Bytes encodeSegmentedOctets(std::uint8_t tagByte, ByteView octets) {
    std::vector<Bytes> segments;
    for (std::size_t pos = 0; pos < octets.size(); pos += 1000)
        segments.push_back(
            asn1::encodeOctetString(octets.subspan(pos, std::min<std::size_t>(1000, octets.size() - pos))));
    return encodeIndefinite(tagByte, segments);
}

// ---- ByteArray and entries ----------------------------------------------------------------------

std::int32_t ByteArray::hashCode() const {
    std::uint32_t h = 0;
    if (bytes_) {
        h = 1;
        for (std::uint8_t b : *bytes_)
            h = 31 * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
    }
    return static_cast<std::int32_t>(31u + h);
}

std::string ByteArray::toString() const { return bytes_ ? lowerHex(*bytes_) : "NULL"; }

std::string SafeBagEntry::toString() const {
    return "friendlyName: " + friendlyName_.value_or("NULL") + "\nlocalKeyId: " + localKeyId_.toString() +
           "\n" + getConentString();
}

CertBagEntry::CertBagEntry(std::optional<std::string> friendlyName, std::optional<Bytes> localKeyId,
                           CertificateRef certificate)
    : SafeBagEntry(std::move(friendlyName), std::move(localKeyId)), certificate_(std::move(certificate)) {
    if (!certificate_) throw crypto::AbsentValueError("certificate");
}

std::string CertBagEntry::getConentString() const { return "certificate: " + certificate_->toString(); }

KeyBagEntry::KeyBagEntry(std::optional<std::string> friendlyName, std::optional<Bytes> localKeyId,
                         PrivateKeyRef privateKey)
    : SafeBagEntry(std::move(friendlyName), std::move(localKeyId)), privateKey_(std::move(privateKey)) {
    if (!privateKey_) throw crypto::AbsentValueError("private key");
}

std::string KeyBagEntry::getConentString() const { return "key: " + privateKey_->toString(); }

// ---- queries ----

namespace {

// The distinct values (by `equals`) of the entries stored under `id`, in list order.
template <class Entries, class Get>
auto distinctUnder(const Entries& entries, const ByteArray& id, Get get) {
    std::vector<std::decay_t<decltype(get(entries.front()))>> found;
    for (const auto& entry : entries) {
        if (!(entry.localKeyId() == id)) continue;
        const auto& value = get(entry);
        if (std::none_of(found.begin(), found.end(), [&](const auto& v) { return v->equals(*value); }))
            found.push_back(value);
    }
    return found;
}

}  // namespace

CertificateRef Pkcs12Object::getCertificate(const std::optional<Bytes>& localKeyId) const {
    if (!localKeyId) return nullptr;
    const auto found =
        distinctUnder(certBagEntries_, ByteArray(localKeyId),
                      [](const CertBagEntry& e) -> const CertificateRef& { return e.certificate(); });
    if (found.size() != 1)
        throw crypto::KeyStoreException("Found " + std::to_string(found.size()) +
                                        " certificate entries, expected 1");
    return found.front();
}

PrivateKeyRef Pkcs12Object::getPrivateKey(const std::optional<Bytes>& localKeyId) const {
    if (!localKeyId) return nullptr;
    const auto found =
        distinctUnder(keyBagEntries_, ByteArray(localKeyId),
                      [](const KeyBagEntry& e) -> const PrivateKeyRef& { return e.privateKey(); });
    if (found.size() != 1)
        throw crypto::KeyStoreException("Found " + std::to_string(found.size()) + " key entries, expected 1");
    return found.front();
}

std::vector<CertificateRef> Pkcs12Object::getCertificates() const {
    std::vector<CertificateRef> out;
    for (const CertBagEntry& entry : certBagEntries_) {
        const bool seen = std::any_of(
            out.begin(), out.end(), [&](const CertificateRef& c) { return c->equals(*entry.certificate()); });
        if (!seen) out.push_back(entry.certificate());
    }
    return out;
}

std::vector<std::optional<std::string>> Pkcs12Object::getFriendlyNames() const {
    std::vector<std::optional<std::string>> out;
    auto add = [&out](const std::optional<std::string>& name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    };
    for (const KeyBagEntry& entry : keyBagEntries_) add(entry.friendlyName());
    for (const CertBagEntry& entry : certBagEntries_) add(entry.friendlyName());
    return out;
}

std::optional<std::vector<std::optional<Bytes>>> Pkcs12Object::getLocalKeyIds(
    std::optional<BagType> type) const {
    if (!type) return std::nullopt;
    std::vector<std::optional<Bytes>> out;
    auto add = [&out](const ByteArray& id) {
        if (std::find(out.begin(), out.end(), id.bytes()) == out.end()) out.push_back(id.bytes());
    };
    if (*type == BagType::KeyBag || *type == BagType::All)
        for (const KeyBagEntry& entry : keyBagEntries_) add(entry.localKeyId());
    if (*type == BagType::CertBag || *type == BagType::All)
        for (const CertBagEntry& entry : certBagEntries_) add(entry.localKeyId());
    return out;
}

void Pkcs12Object::remove(const std::optional<Bytes>& localKeyId) {
    if (!localKeyId) return;
    const ByteArray id(localKeyId);
    std::erase_if(keyBagEntries_, [&](const KeyBagEntry& e) { return e.localKeyId() == id; });
    std::erase_if(certBagEntries_, [&](const CertBagEntry& e) { return e.localKeyId() == id; });
}

// ---- byte search --------------------------------------------------------------------------------

std::vector<int> Pkcs12Object::computeFailure(ByteView pattern) {
    std::vector<int> failure(pattern.size(), 0);
    int j = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        while (j > 0 && pattern[static_cast<std::size_t>(j)] != pattern[i])
            j = failure[static_cast<std::size_t>(j - 1)];
        if (pattern[static_cast<std::size_t>(j)] == pattern[i]) ++j;
        failure[i] = j;
    }
    return failure;
}

std::int64_t Pkcs12Object::searchInBytes(ByteView data, ByteView pattern) {
    if (pattern.empty()) return 0;
    const std::vector<int> failure = computeFailure(pattern);
    std::size_t j = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        while (j > 0 && pattern[j] != data[i]) j = static_cast<std::size_t>(failure[j - 1]);
        if (pattern[j] == data[i]) ++j;
        if (j == pattern.size()) return static_cast<std::int64_t>(i - pattern.size() + 1);
    }
    return -1;
}

bool Pkcs12Object::isAESEncryptionScheme(ByteView examined) {
    return searchInBytes(examined, kAes256CbcPattern) >= 0;
}

const Bytes& Pkcs12Object::shroudedKeyBagOID() { return kShroudedKeyBagPattern; }

// ---- reading ------------------------------------------------------------------------------------

Pkcs12Object::Pkcs12Object(std::optional<ByteView> input, const std::optional<std::string>& password) {
    if (!password) throw crypto::ArgumentError("No password supplied for PKCS#12 Data.");
    password_ = *password;
    if (!input) return;
    try {
        parseAsn1(*input);
    } catch (const crypto::RangeError& e) {
        // Structure errors of the codec (an INTEGER too large, a read past the end) are bad files.
        throw IOFailure(std::string("malformed PKCS#12 data: ") + e.what(), std::current_exception());
    } catch (const crypto::ArgumentError& e) {
        throw IOFailure(std::string("malformed PKCS#12 data: ") + e.what(), std::current_exception());
    }
}

Pkcs12Object::~Pkcs12Object() { common::control::wipe(password_); }

void Pkcs12Object::parseAsn1(ByteView input) {
    const OpenedPfx pfx = openPfx(input, password_, MacRules::Reader);
    emptyPasswordVariant_ = pfx.emptyPasswordVariant;
    walkSafes(pfx, {.plainBag =
                        [this](const asn1::Element& bag, const std::string& bagId) {
                            if (bagId != oids::pkcs8ShroudedKeyBag) return false;
                            readKey(bag);
                            return true;
                        },
                    .decrypt = [this](const EncryptedSafe& safe) { return decryptSafe(safe); },
                    .encryptedBag =
                        [this](const asn1::Element& bag, const std::string& bagId) {
                            if (bagId != oids::certBag) return false;
                            readCertificate(bag);
                            return true;
                        }});
}

void Pkcs12Object::readKey(const asn1::Element& bag) {
    const ByteView examined = bag.encoded();
    const ShroudedKey shrouded = shroudedKeyOf(bag);
    PrivateKeyRef key = isAESEncryptionScheme(examined) ? unwrapKeyAES(shrouded.wrapped, examined, true)
                                                        : unwrapKeyDES(shrouded.algorithm, shrouded.wrapped);
    BagNames names = readBagAttributes(bag, &key->attributes(), false);
    if (!names.localKeyId) throw RuntimeFailure("localKeyID must be present for pkcs8ShroudedKeyBag");
    keyBagEntries_.emplace_back(std::move(names.friendlyName), std::move(names.localKeyId), std::move(key));
}

void Pkcs12Object::readCertificate(const asn1::Element& bag) {
    const Bytes der = certificateOf(bag);
    CertificateRef certificate;
    try {
        certificate = CertificateObject::parseX509(der);
    } catch (const std::exception&) {
        try {
            certificate = CertificateObject::fromAttribute(AttributeCertificate::parse(der));
        } catch (const std::exception& e) {
            throw RuntimeFailure(describeError(e), std::current_exception());
        }
    }
    BagNames names = readBagAttributes(
        bag, certificate->keepsBagAttributes() ? &certificate->attributes() : nullptr, true);
    certBagEntries_.emplace_back(std::move(names.friendlyName), std::move(names.localKeyId),
                                 std::move(certificate));
}

Bytes Pkcs12Object::decryptSafe(const EncryptedSafe& safe) const {
    if (isAESEncryptionScheme(safe.contentInfo.encoded()))
        return decryptDataAES(safe.cipherText, safe.encryptedData.encoded(), false);
    return decryptDataDES(safe.algorithm, safe.cipherText);
}

Bytes Pkcs12Object::decryptDataAES(ByteView cipherText, ByteView examined, bool keyBag) const {
    try {
        const AesSearchResult p = searchAesParameters(examined, keyBag);
        return aesCrypt(CipherMode::Decrypt, password_, p.salt, p.iterations, p.iv, cipherText);
    } catch (const std::exception& e) {
        throw IOFailure(std::string("exception decrypting data with algorithm [AES] [") + e.what() + "]",
                        std::current_exception());
    }
}

PrivateKeyRef Pkcs12Object::unwrapKeyAES(ByteView wrapped, ByteView examined, bool keyBag) const {
    try {
        const AesSearchResult p = searchAesParameters(examined, keyBag);
        return PrivateKeyObject::fromPkcs8(
            aesCrypt(CipherMode::Unwrap, password_, p.salt, p.iterations, p.iv, wrapped));
    } catch (const std::exception& e) {
        throw IOFailure(std::string("exception unwrapping private key - ") + e.what(),
                        std::current_exception());
    }
}

Bytes Pkcs12Object::decryptDataDES(const asn1::Element& algorithm, ByteView cipherText) const {
    const std::string oid = oidOf(algorithm);
    const bool pkcs12Pbe = isBelowPkcs12PbeArc(oid);
    if (!pkcs12Pbe && oid != oids::pbes2) throw IOFailure("unknown PBE algorithm [" + oid + "]");
    try {
        if (pkcs12Pbe) {
            const Pkcs12PbeParams params = readPkcs12PbeParams(algorithm);
            return pkcs12PbeCrypt(oid, CipherMode::Decrypt, password_, emptyPasswordVariant_, params.salt,
                                  params.iterations, cipherText);
        }
        return pbes2Crypt(readPbes2Parameters(algorithm), CipherMode::Decrypt, password_, cipherText);
    } catch (const std::exception& e) {
        throw IOFailure("exception decrypting data with algorithm [" + oid + "] [" + e.what() + "]",
                        std::current_exception());
    }
}

PrivateKeyRef Pkcs12Object::unwrapKeyDES(const asn1::Element& algorithm, ByteView wrapped) const {
    const std::string oid = oidOf(algorithm);
    const bool pkcs12Pbe = isBelowPkcs12PbeArc(oid);
    if (!pkcs12Pbe && oid != oids::pbes2)
        throw IOFailure("exception unwrapping private key - cannot recognise: " + oid);
    try {
        Bytes plain;
        if (pkcs12Pbe) {
            const Pkcs12PbeParams params = readPkcs12PbeParams(algorithm);
            plain = pkcs12PbeCrypt(oid, CipherMode::Unwrap, password_, emptyPasswordVariant_, params.salt,
                                   params.iterations, wrapped);
        } else {
            plain = pbes2Crypt(readPbes2Parameters(algorithm), CipherMode::Unwrap, password_, wrapped);
        }
        return PrivateKeyObject::fromPkcs8(std::move(plain));
    } catch (const std::exception& e) {
        throw IOFailure(std::string("exception unwrapping private key - ") + e.what(),
                        std::current_exception());
    }
}

}  // namespace mervane::provider::pkcs12

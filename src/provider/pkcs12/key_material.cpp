/*
 * Builds key and certificate objects from encoded bytes or OpenSSL handles and checks their
 * structure on the way in. The factories for handles first encode the object and then go through
 * the parser for bytes, so both routes meet the same checks. Later calls lean on that:
 * signatureAlgorithm() and verify() pick children by index without testing the shape again. A
 * private key becomes an OpenSSL object only when evp() is first asked for it, while a certificate
 * is decoded at once.
 */
#include "provider/pkcs12/key_material.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <map>
#include <sstream>

#include "common/control/secret.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/key_info.hpp"
#include "crypto/signatures.hpp"
#include "provider/pkcs12/pbe.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
using common::control::BioPtr;
using common::control::EvpMdCtxPtr;
using common::control::EvpPkeyPtr;
using common::control::Pkcs8InfoPtr;
using common::control::X509Ptr;

namespace {

// The RFC 2253 form lists the name parts last to first: a name encoded as C=DE, O=Org, CN=x prints
// as CN=x,O=Org,C=DE. When no BIO can be allocated the text is empty.
std::string nameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    return common::control::memoryBioText(bio.get());
}

// Gives the digest alone, since the key passed to OpenSSL decides between ECDSA and RSA:
// 1.2.840.10045.4.3.2 and 1.2.840.113549.1.1.11 both yield SHA256. An identifier outside the table
// gives nullptr, which verify() reports as an unsupported algorithm.
const char* digestForSignature(std::string_view oid) {
    static const std::map<std::string, const char*, std::less<>> table{
        {"1.2.840.10045.4.3.2", "SHA256"},   {"1.2.840.10045.4.3.3", "SHA384"},
        {"1.2.840.10045.4.3.4", "SHA512"},   {"1.2.840.113549.1.1.11", "SHA256"},
        {"1.2.840.113549.1.1.12", "SHA384"}, {"1.2.840.113549.1.1.13", "SHA512"},
        {"1.2.840.113549.1.1.5", "SHA1"},    {"1.2.840.10045.4.1", "SHA1"},
    };
    auto it = table.find(oid);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

// ---- BagAttributes ----------------------------------------------------------------------------

const Bytes* BagAttributes::get(std::string_view oid) const {
    // The pointer leads into entries_, so a later set() may overwrite the value behind it or, by
    // growing the vector, leave it dangling.
    for (const auto& [id, value] : entries_)
        if (id == oid) return &value;
    return nullptr;
}

// Replaces a known identifier in place, which keeps identifiers unique and in the order of their
// first setting: setting A, B and A again leaves A with the new value, then B.
void BagAttributes::set(std::string_view oid, Bytes encodedValue) {
    for (auto& [id, value] : entries_) {
        if (id == oid) {
            value = std::move(encodedValue);
            return;
        }
    }
    entries_.emplace_back(std::string(oid), std::move(encodedValue));
}

std::vector<std::string> BagAttributes::identifiers() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

// ---- PrivateKeyObject -------------------------------------------------------------------------

std::shared_ptr<PrivateKeyObject> PrivateKeyObject::fromPkcs8(Bytes pkcs8) {
    // The constructor is private, out of reach for make_shared. The bytes move into the object
    // before they are decoded, so the destructor wipes them when a check below throws.
    std::shared_ptr<PrivateKeyObject> key(new PrivateKeyObject());
    key->pkcs8_ = std::move(pkcs8);
    try {
        const asn1::Element info = asn1::decode(ByteView(key->pkcs8_), {asn1::Encoding::Ber});
        // Version, algorithm and key octets are required; more elements may follow, as PKCS#8
        // allows optional attributes. The values read from children 0 and 2 are dropped: those
        // calls only check the types.
        if (!info.isSequence() || info.size() < 3) throw crypto::ArgumentError("not a PrivateKeyInfo");
        info.child(0).asInteger();
        const asn1::Element& algorithm = info.child(1);
        if (!algorithm.isSequence() || algorithm.size() < 1) throw crypto::ArgumentError("no key algorithm");
        // Only the identifier is kept, not its parameters, so two EC keys on different curves show
        // the same algorithm.
        key->algorithm_ = algorithm.child(0).asOid().toString();
        info.child(2).asOctetString();
    } catch (const crypto::InvalidKeySpecException&) {
        throw;
    } catch (const std::exception& e) {
        throw crypto::InvalidKeySpecException(std::string("invalid PKCS#8 key: ") + e.what(),
                                              std::current_exception());
    }
    return key;
}

std::shared_ptr<PrivateKeyObject> PrivateKeyObject::fromEvp(EVP_PKEY* evp) {
    if (evp == nullptr) throw crypto::InvalidKeyException("no key");
    const Pkcs8InfoPtr info(EVP_PKEY2PKCS8(evp));
    if (!info) throw crypto::InvalidKeyException(openSslError("cannot encode private key"));
    Bytes bytes = common::control::toDerCleared(i2d_PKCS8_PRIV_KEY_INFO, info.get());
    if (bytes.empty()) throw crypto::InvalidKeyException(openSslError("cannot encode private key"));
    auto key = fromPkcs8(std::move(bytes));
    // The handle is already at hand, so it is stored and evp() is told not to decode the bytes
    // again.
    key->evp_ = common::control::upRef(evp);
    key->evpTried_ = true;
    return key;
}

PrivateKeyObject::~PrivateKeyObject() { common::control::wipe(pkcs8_); }

SharedEvpPkey PrivateKeyObject::evp() const {
    if (!evpTried_) {
        // Set before the attempt, so a key that OpenSSL cannot decode is tried once and later
        // calls return the empty pointer directly.
        evpTried_ = true;
        // d2i functions advance the pointer they are given, hence a local copy.
        const unsigned char* p = pkcs8_.data();
        const Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8_.size())));
        if (info) {
            if (EvpPkeyPtr key(EVP_PKCS82PKEY(info.get())); key) evp_ = std::move(key);
        }
        openSslError("");
    }
    return evp_;
}

// Decodes the bytes afresh on each call; unlike evp(), nothing is cached.
std::shared_ptr<crypto::PrivateKey> PrivateKeyObject::toKey() const {
    return crypto::privateKeyFromInfo(asn1::decode(ByteView(pkcs8_)));
}

// Compares encodings, so the same key encoded differently, for example with optional PKCS#8
// attributes, counts as unequal. Bag attributes play no part.
bool PrivateKeyObject::equals(const PrivateKeyObject& other) const {
    return constantTimeEquals(pkcs8_, other.pkcs8_);
}

std::string PrivateKeyObject::toString() const {
    return "private key " + algorithm_ + ", " + std::to_string(pkcs8_.size()) + " bytes";
}

// ---- AttributeCertificate ---------------------------------------------------------------------

AttributeCertificate AttributeCertificate::parse(ByteView der) {
    AttributeCertificate cert;
    try {
        // Decodes a copy, because element_ stays in use after this call while der is only a view
        // of the caller's bytes.
        cert.element_ = asn1::decode(Bytes(der.begin(), der.end()));
        const asn1::Element& e = cert.element_;
        // The three parts are the signed info, the signature algorithm and the signature value.
        if (!e.isSequence() || e.size() != 3) throw crypto::ArgumentError("not an attribute certificate");
        const asn1::Element& info = e.child(0);
        // AttributeCertificateInfo: version v2, holder, issuer, signature, serial, validity, attributes.
        if (!info.isSequence() || info.size() < 7)
            throw crypto::ArgumentError("malformed attribute certificate info");
        // Version numbers are encoded from zero, so v2 is the integer 1.
        if (info.child(0).asInt64() != 1)
            throw crypto::ArgumentError("attribute certificate version must be v2");
        if (!info.child(1).isSequence()) throw crypto::ArgumentError("malformed holder");
        if (!info.child(3).isSequence()) throw crypto::ArgumentError("malformed signature algorithm");
        info.child(4).asInteger();
        const asn1::Element& validity = info.child(5);
        if (!validity.isSequence() || validity.size() != 2) throw crypto::ArgumentError("malformed validity");
        validity.child(0).asTime();
        validity.child(1).asTime();
        if (!info.child(6).isSequence()) throw crypto::ArgumentError("malformed attributes");
        // signatureAlgorithm() and verify() read this identifier and the bit string after it
        // without further checks, so both must be proved here.
        if (!e.child(1).isSequence() || e.child(1).size() < 1)
            throw crypto::ArgumentError("malformed algorithm");
        e.child(1).child(0).asOid();
        e.child(2).asBitString();
    } catch (const crypto::ArgumentError&) {
        throw;
    } catch (const std::exception& ex) {
        throw crypto::ArgumentError(std::string("malformed attribute certificate: ") + ex.what(),
                                    std::current_exception());
    }
    cert.encoded_.assign(der.begin(), der.end());
    return cert;
}

std::string AttributeCertificate::signatureAlgorithm() const {
    return element_.child(1).child(0).asOid().toString();
}

void AttributeCertificate::verify(ByteView spki) const {
    // The signature covers the info exactly as it was encoded, so the bytes read are used, not a
    // new encoding.
    const ByteView tbs = element_.child(0).encoded();
    const Bytes signature = element_.child(2).asBitString().bytes;
    const std::string algorithm = signatureAlgorithm();
    bool valid = false;
    try {
        // An empty verifier means that the toolkit has none for this algorithm; OpenSSL then takes
        // over.
        if (const crypto::Verifier verifier = crypto::verifierFor(algorithm)) {
            const std::shared_ptr<crypto::PublicKey> key = crypto::publicKeyFromInfo(asn1::decode(spki));
            if (!key) throw crypto::InvalidKeyException("public key not supported");
            valid = verifier(*key, tbs, signature);
        } else {
            const char* digest = digestForSignature(algorithm);
            if (digest == nullptr)
                throw crypto::NoSuchAlgorithmException("no signature implementation for " + algorithm);
            const unsigned char* p = spki.data();
            const EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
            if (!key) throw crypto::InvalidKeyException(openSslError("invalid public key"));
            const EvpMdCtxPtr ctx(EVP_MD_CTX_new());
            if (!ctx) throw std::bad_alloc();
            if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key.get(), nullptr) !=
                1)
                throw crypto::InvalidKeyException(openSslError("key refused"));
            // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for an
            // error; comparing with 1 keeps an error from counting as valid.
            valid =
                EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), tbs.data(), tbs.size()) == 1;
            openSslError("");
        }
    } catch (const std::exception& e) {
        // An unusable key, an unknown algorithm or a failed allocation also ends as a
        // SignatureException, with the first exception as its cause. The mismatch below is thrown
        // outside the try block, so it is not wrapped a second time.
        throw crypto::SignatureException(e.what(), std::current_exception());
    }
    if (!valid) throw crypto::SignatureException("Invalid signature");
}

// Identifies the object by its address, not its content: two copies of one certificate print
// differently.
std::string AttributeCertificate::toString() const {
    std::ostringstream out;
    out << "AttributeCertificateHolder@" << std::hex << reinterpret_cast<std::uintptr_t>(this);
    return out.str();
}

// ---- CertificateObject ------------------------------------------------------------------------

std::shared_ptr<CertificateObject> CertificateObject::parseX509(ByteView der) {
    const unsigned char* p = der.data();
    // Empty input skips the decoder and falls into the error below.
    X509Ptr cert(der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) throw crypto::ArgumentError(openSslError("not an X.509 certificate"));
    // d2i_X509 leaves p behind the last byte it used. If a 500-byte certificate is followed by one
    // more byte, p stops at 500 of 501 and the input is refused.
    if (p != der.data() + der.size()) throw crypto::ArgumentError("trailing bytes after the certificate");
    auto out = std::make_shared<CertificateObject>();
    out->kind_ = Kind::X509;
    out->encoded_.assign(der.begin(), der.end());
    out->x509_ = std::move(cert);
    return out;
}

// Encoding and parsing again gives the result an X509 of its own, independent of the caller's.
std::shared_ptr<CertificateObject> CertificateObject::fromX509(X509* cert) {
    const Bytes bytes = common::control::toDer(i2d_X509, cert);
    if (bytes.empty()) throw crypto::ArgumentError(openSslError("cannot encode certificate"));
    return parseX509(bytes);
}

std::shared_ptr<CertificateObject> CertificateObject::fromAttribute(AttributeCertificate cert) {
    auto out = std::make_shared<CertificateObject>();
    out->kind_ = Kind::Attribute;
    // Must precede the move below, which may empty cert. x509_ stays null for this kind, so
    // callers check isX509() first.
    out->encoded_ = cert.getEncoded();
    out->attribute_ = std::move(cert);
    return out;
}

std::string CertificateObject::getType() const { return isX509() ? "X.509" : "AtributeCertificate"; }

// Returns the algorithm together with the key, the same form that AttributeCertificate::verify()
// takes for the signer's key.
Bytes CertificateObject::publicKeyInfo() const {
    if (!isX509()) return {};
    return common::control::toDer(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(x509_.get()));
}

std::string CertificateObject::toString() const {
    if (!isX509()) return attribute_->toString();
    return "subject=" + nameText(X509_get_subject_name(x509_.get())) +
           ", issuer=" + nameText(X509_get_issuer_name(x509_.get()));
}

}  // namespace mervane::provider::pkcs12

/*
 * Decodes X.509 certificates and attribute certificates into objects that keep the parsed fields
 * beside the elements they came from. Both fromDer methods take the same path: decode the bytes,
 * split the outer SEQUENCE into signed part, algorithm and signature, then walk the signed part
 * with a running index in its fixed field order. Failures on the way leave as
 * CertificateException. Both verify methods compare the inner and outer algorithm identifiers
 * before verifyOver checks the encoded signed part. Decoding itself checks neither signature nor
 * dates, so callers must ask for those separately.
 */
#include "crypto/x509_certificate.hpp"

#include <climits>
#include <set>

#include "crypto/key_info.hpp"

namespace mervane::crypto {

namespace {

// Shared by the outer decoding and the later decoding of extension values, so both run under the
// same limits. BER mode admits indefinite lengths, which is why definiteOnly tests the decoded
// root for them.
const asn1::DecodeOptions kCertificateDecoding{asn1::Encoding::Ber, 32, 100000};

// Raises the codec's own exception type, so structural refusals and codec failures reach
// asCertificateFailure alike. Methods that run outside that wrapper, such as getBasicConstraints,
// pass the Asn1Exception on unchanged.
[[noreturn]] void malformed(const std::string& what) { throw asn1::Asn1Exception(what); }

template <typename F>
auto asCertificateFailure(F&& f) {
    try {
        return f();
    } catch (const CertificateException&) {
        // Already the promised type. Wrapping it again would repeat the message prefix and push
        // the first cause one level deeper, so this handler has to stand before the wider one.
        throw;
    } catch (const std::exception& e) {
        // current_exception keeps the original failure alive after the handler ends, so it can
        // still be examined as the cause.
        throw CertificateException(std::string("malformed certificate: ") + e.what(),
                                   std::current_exception());
    }
}

asn1::Element definiteOnly(std::span<const std::uint8_t> der) {
    asn1::Element root = asn1::decode(der, kCertificateDecoding);
    if (root.indefiniteLength()) malformed("indefinite length certificate");
    return root;
}

// Only selects the wording of the missing key message in verifyOver.
constexpr std::string_view kPureEd25519Oid = "1.3.101.112";

// Common end of both verify methods. The order of checks decides which failure is reported: an
// unaccepted algorithm comes before a missing key, and a missing key before a mismatch. A normal
// return means that the signature matched.
void verifyOver(asn1::ByteView signedBytes, const AlgorithmIdentifier& alg, const Bytes& signature,
                const std::shared_ptr<PublicKey>& key, AcceptedSignatures accepted) {
    const std::string oid = alg.algorithm.toString();
    const Verifier verify = verifierFor(oid, accepted);
    // The texts are the ones the logs of refused certificates have always shown.
    if (verify == nullptr) {
        if (accepted == AcceptedSignatures::SystemOnly)
            throw NoSuchAlgorithmException("no such algorithm: " + oid + " for provider PLED25519");
        throw NoSuchAlgorithmException(oid + " Signature not available");
    }
    // getPublicKey answers nullptr for key info it cannot turn into a key, so a null key is an
    // expected input and must be turned away before the dereference below.
    if (!key)
        throw InvalidKeyException(oid == kPureEd25519Oid ? "cannot identify Ed25519 public key"
                                                         : "cannot identify EdDSA public key");
    if (!verify(*key, signedBytes, signature)) throw SignatureException("Signature does not match.");
}

// Keeps the directoryName entries, which carry context tag 4, and skips the other kinds of name.
// The result can therefore be empty although the sequence was not.
std::vector<X500Name> directoryNames(const asn1::Element& generalNames) {
    if (!generalNames.isSequence()) malformed("GeneralNames is not a SEQUENCE");
    std::vector<X500Name> names;
    for (const auto& gn : generalNames.children())
        if (gn.isContext(4)) names.push_back(X500Name::fromElement(gn.explicitInner()));
    return names;
}

IssuerSerial issuerSerial(const asn1::Element& e) {
    // At least two rather than exactly two, because an optional issuerUID may follow; it is not
    // read.
    if (e.size() < 2) malformed("malformed IssuerSerial");
    IssuerSerial is;
    is.issuer = directoryNames(e.child(0));
    is.serial = e.child(1).asInteger();
    return is;
}

}  // namespace

// The encoding is kept beside the parsed parts because the verify methods compare whole encodings.
// Absent parameters and an explicit NULL therefore count as different there.
AlgorithmIdentifier AlgorithmIdentifier::fromElement(const asn1::Element& e) {
    if (!e.isSequence() || e.size() < 1 || e.size() > 2) malformed("malformed AlgorithmIdentifier");
    AlgorithmIdentifier a;
    a.algorithm = e.child(0).asOid();
    if (e.size() == 2) a.parameters = e.child(1);
    a.encoded = e.encodedBytes();
    return a;
}

std::vector<Extension> readExtensions(const asn1::Element& extensions) {
    if (!extensions.isSequence()) malformed("Extensions is not a SEQUENCE");
    std::vector<Extension> out;
    std::set<asn1::Oid> seen;
    for (const auto& ext : extensions.children()) {
        if (!ext.isSequence() || ext.size() < 2 || ext.size() > 3) malformed("malformed Extension");
        Extension x;
        x.extnId = ext.child(0).asOid();
        // The critical flag may be left out and then means false, so the value is child 1 of two
        // or child 2 of three.
        std::size_t valueIndex = 1;
        if (ext.size() == 3) {
            x.critical = ext.child(1).asBoolean();
            valueIndex = 2;
        }
        // The conversion below runs for its type check alone: a wrong element fails while the
        // certificate is read, not later in valueBytes.
        x.extnValue = ext.child(valueIndex);
        (void)x.extnValue.asOctetString();  // must be an OCTET STRING
        // Unique identifiers are what let findExtension and getExtension stop at the first match.
        if (!seen.insert(x.extnId).second) malformed("duplicate extension " + x.extnId.toString());
        out.push_back(std::move(x));
    }
    return out;
}

// ---- X.509 ----------------------------------------------------------------------------------

std::shared_ptr<X509Certificate> X509Certificate::fromDer(std::span<const std::uint8_t> der) {
    return asCertificateFailure([&] {
        auto cert = std::make_shared<X509Certificate>();
        cert->root_ = definiteOnly(der);
        const auto& root = cert->root_;
        if (!root.isSequence() || root.size() != 3) malformed("Certificate is not a SEQUENCE of three");
        cert->tbs_ = root.child(0);
        if (!cert->tbs_.isSequence()) malformed("tbsCertificate is not a SEQUENCE");
        cert->sigAlg_ = AlgorithmIdentifier::fromElement(root.child(1));
        auto sigBits = root.child(2).asBitString();
        // The signature is kept as whole octets, so a bit count that is not a multiple of eight is
        // refused.
        if (sigBits.unusedBits != 0) malformed("signature with unused bits");
        cert->signature_ = std::move(sigBits.bytes);

        // The index marks the next unread field. Mandatory fields go through next, which advances
        // it or fails by name; optional fields are recognised by their context tag and advance it
        // by hand.
        const auto& t = cert->tbs_.children();
        std::size_t i = 0;
        auto next = [&](const char* what) -> const asn1::Element& {
            if (i >= t.size()) malformed(std::string("tbsCertificate lacks ") + what);
            return t[i++];
        };
        if (i < t.size() && t[i].isContext(0)) {
            // The encoded version counts from zero, so 2 becomes version 3. Without this field the
            // default of 1 stays.
            std::int64_t v = t[i].explicitInner().asInt64();
            if (v < 0 || v > 2) malformed("unsupported certificate version");
            cert->version_ = static_cast<int>(v) + 1;
            ++i;
        }
        cert->serial_ = next("serialNumber").asInteger();
        cert->tbsSigAlg_ = AlgorithmIdentifier::fromElement(next("signature"));
        cert->issuer_ = X500Name::fromElement(next("issuer"));
        const auto& validity = next("validity");
        if (!validity.isSequence() || validity.size() != 2) malformed("malformed validity");
        cert->notBefore_ = validity.child(0).asTime();
        cert->notAfter_ = validity.child(1).asTime();
        cert->subject_ = X500Name::fromElement(next("subject"));
        cert->spki_ = next("subjectPublicKeyInfo");
        if (!cert->spki_.isSequence() || cert->spki_.size() != 2) malformed("malformed SubjectPublicKeyInfo");
        cert->keyAlg_ = AlgorithmIdentifier::fromElement(cert->spki_.child(0));
        cert->keyBits_ = cert->spki_.child(1).asBitString();
        // The unique identifiers are stepped over without being kept. Tags 1, 2 and 3 are tried
        // once each in rising order, so a repeated or misplaced field stays unread and fails the
        // final index check.
        if (i < t.size() && t[i].isContext(1)) ++i;  // issuerUniqueID
        if (i < t.size() && t[i].isContext(2)) ++i;  // subjectUniqueID
        if (i < t.size() && t[i].isContext(3)) {
            if (cert->version_ != 3) malformed("extensions in a certificate below version 3");
            cert->extensions_ = readExtensions(t[i].explicitInner());
            ++i;
        }
        if (i != t.size()) malformed("unexpected element in tbsCertificate");
        return cert;
    });
}

// The lock is held during the whole read, so concurrent first callers wait and then share one key
// object. A refused key is remembered too: later calls return nullptr without another attempt.
std::shared_ptr<PublicKey> X509Certificate::getPublicKey() const {
    std::lock_guard lock(publicKey_.mutex);
    if (publicKey_.read) return publicKey_.key;
    try {
        publicKey_.key = publicKeyFromInfo(spki_);
    } catch (const ArgumentError&) {
        publicKey_.key = nullptr;
    } catch (const GeneralSecurityException&) {
        publicKey_.key = nullptr;
    } catch (const asn1::Asn1Exception&) {
        publicKey_.key = nullptr;
    }
    // Reached after success and after the three caught kinds of failure. Any other exception skips
    // it, so the next call reads the key again.
    publicKey_.read = true;
    return publicKey_.key;
}

// Compares parsed identifiers, not text. Text that is no valid identifier gives the same nullptr
// as an absent extension. The pointer refers into extensions_ and must not outlive the
// certificate.
const Extension* X509Certificate::findExtension(std::string_view oid) const {
    asn1::Oid wanted;
    try {
        wanted = asn1::Oid::fromString(oid);
    } catch (const ArgumentError&) {
        return nullptr;
    }
    for (const auto& e : extensions_)
        if (e.extnId == wanted) return &e;
    return nullptr;
}

std::optional<Bytes> X509Certificate::getExtensionValue(std::string_view oid) const {
    const Extension* e = findExtension(oid);
    if (!e) return std::nullopt;
    // valueBytes yields the content alone, so the OCTET STRING header is put back: content 30 00
    // is returned as 04 02 30 00.
    return asn1::encodeOctetString(e->valueBytes());
}

int X509Certificate::getBasicConstraints() const {
    const Extension* e = findExtension("2.5.29.19");
    if (!e) return -1;
    asn1::Element bc = asn1::decode(e->valueBytes(), kCertificateDecoding);
    if (!bc.isSequence()) malformed("malformed basic constraints");
    bool ca = false;
    std::optional<std::int64_t> pathLen;
    // Both fields are optional, so they are told apart by type and not by position. An empty
    // SEQUENCE leaves ca false and ends in -1.
    for (const auto& c : bc.children()) {
        if (c.isUniversal(asn1::tag::Boolean))
            ca = c.asBoolean();
        else if (c.isUniversal(asn1::tag::Integer))
            pathLen = c.asInt64();
    }
    if (!ca) return -1;
    if (!pathLen) return INT_MAX;
    // Checked before the narrowing cast. A negative length must not pass, since -1 already means
    // that this is not a CA.
    if (*pathLen < 0 || *pathLen > INT_MAX) malformed("invalid path length constraint");
    return static_cast<int>(*pathLen);
}

std::optional<std::vector<bool>> X509Certificate::getKeyUsage() const {
    const Extension* e = findExtension("2.5.29.15");
    if (!e) return std::nullopt;
    asn1::BitString bits = asn1::decode(e->valueBytes(), kCertificateDecoding).asBitString();
    std::size_t n = bits.bitCount();
    // Nine is the number of usages the standard names, so callers can index them all without a
    // size check. A string of 7 bits gives nine flags with the last two false; longer strings keep
    // their extra bits.
    std::vector<bool> flags(std::max<std::size_t>(9, n), false);
    for (std::size_t i = 0; i < n; ++i) flags[i] = bits.bit(i);
    return flags;
}

// Both ends are inclusive: a time equal to notBefore_ or notAfter_ is Valid. Expiry is tested
// first and wins if the two dates are reversed.
X509Certificate::Validity X509Certificate::validityAt(std::chrono::sys_seconds at) const {
    if (at > notAfter_) return Validity::Expired;
    if (at < notBefore_) return Validity::NotYetValid;
    return Validity::Valid;
}

std::string_view describe(X509Certificate::Validity validity) {
    // Without a default label, compilers that warn about unhandled enumerators can point here when
    // one is added.
    switch (validity) {
        case X509Certificate::Validity::Expired:
            return "certificate expired";
        case X509Certificate::Validity::NotYetValid:
            return "certificate not valid yet";
        case X509Certificate::Validity::Valid:
            break;
    }
    return {};
}

void X509Certificate::checkValidity(std::chrono::sys_seconds at) const {
    const Validity validity = validityAt(at);
    if (validity == Validity::Expired) throw CertificateExpiredException(std::string(describe(validity)));
    if (validity == Validity::NotYetValid)
        throw CertificateNotYetValidException(std::string(describe(validity)));
}

void X509Certificate::verify(const std::shared_ptr<PublicKey>& key, AcceptedSignatures accepted) const {
    // Only the inner identifier lies within the signed bytes. Requiring the outer one to have the
    // same encoding ties the scheme used below to what was signed.
    if (sigAlg_.encoded != tbsSigAlg_.encoded) throw CertificateException("signature algorithm mismatch");
    verifyOver(tbs_.encoded(), sigAlg_, signature_, key, accepted);
}

// ---- attribute certificates -----------------------------------------------------------------

std::shared_ptr<AttributeCertificateHolder> AttributeCertificateHolder::fromDer(
    std::span<const std::uint8_t> der) {
    return asCertificateFailure([&] {
        auto ac = std::make_shared<AttributeCertificateHolder>();
        ac->root_ = definiteOnly(der);
        const auto& root = ac->root_;
        if (!root.isSequence() || root.size() != 3)
            malformed("AttributeCertificate is not a SEQUENCE of three");
        ac->acinfo_ = root.child(0);
        ac->sigAlg_ = AlgorithmIdentifier::fromElement(root.child(1));
        auto bits = root.child(2).asBitString();
        if (bits.unusedBits != 0) malformed("signature with unused bits");
        ac->signature_ = std::move(bits.bytes);

        const auto& info = ac->acinfo_;
        // Seven fields are mandatory, from version to attributes. This check is what allows the
        // unguarded child(i++) calls below, which reach index 6 at most.
        if (!info.isSequence() || info.size() < 7) malformed("malformed AttributeCertificateInfo");
        std::size_t i = 0;
        const auto& first = info.child(0);
        if (first.isUniversal(asn1::tag::Integer)) {
            // This version also counts from zero: an encoded 1 is version 2.
            std::int64_t v = first.asInt64();
            if (v != 1) malformed("unsupported attribute certificate version");
            ac->version_ = 2;
            ++i;
        } else {
            malformed("version 1 attribute certificates are not supported");
        }
        const auto& holder = info.child(i++);
        if (!holder.isSequence()) malformed("malformed Holder");
        // Other tags are skipped, so a holder identified in another way leaves both holder fields
        // empty. The tags are implicit, hence asImplicit restores the SEQUENCE type that the
        // helpers expect.
        for (const auto& h : holder.children()) {
            if (h.isContext(0))
                ac->holderBase_ = issuerSerial(h.asImplicit(asn1::tag::Sequence));
            else if (h.isContext(1))
                ac->holderNames_ = directoryNames(h.asImplicit(asn1::tag::Sequence));
        }
        const auto& issuer = info.child(i++);
        if (issuer.isContext(0)) {
            asn1::Element v2 = issuer.asImplicit(asn1::tag::Sequence);
            // The issuerName is optional in this form and is the only untagged part, so a first
            // child that is no SEQUENCE means it was left out and issuerNames_ stays empty.
            if (v2.size() > 0 && v2.child(0).isSequence()) ac->issuerNames_ = directoryNames(v2.child(0));
        } else {
            ac->issuerNames_ = directoryNames(issuer);
        }
        ac->tbsSigAlg_ = AlgorithmIdentifier::fromElement(info.child(i++));
        ac->serial_ = info.child(i++).asInteger();
        const auto& validity = info.child(i++);
        if (!validity.isSequence() || validity.size() != 2) malformed("malformed validity period");
        ac->notBefore_ = validity.child(0).asTime();
        ac->notAfter_ = validity.child(1).asTime();
        const auto& attrs = info.child(i++);
        if (!attrs.isSequence()) malformed("attributes is not a SEQUENCE");
        for (const auto& a : attrs.children()) {
            if (!a.isSequence() || a.size() != 2 || !a.child(1).isSet()) malformed("malformed Attribute");
            ac->attributes_.push_back(AttributeEntry{a.child(0).asOid(), a.child(1)});
        }
        // Both trailing fields are optional and differ in their universal tag, so the type alone
        // tells which one is present.
        if (i < info.size() && info.child(i).isUniversal(asn1::tag::BitString)) ++i;  // issuerUniqueID
        if (i < info.size() && info.child(i).isSequence()) ac->extensions_ = readExtensions(info.child(i++));
        if (i != info.size()) malformed("unexpected element in AttributeCertificateInfo");
        return ac;
    });
}

// Several entries may share a type, so every match is returned in certificate order. The pointers
// refer into attributes_ and are valid only while the holder lives.
std::vector<const AttributeEntry*> AttributeCertificateHolder::getAttributes(const asn1::Oid& type) const {
    std::vector<const AttributeEntry*> out;
    for (const auto& a : attributes_)
        if (a.type == type) out.push_back(&a);
    return out;
}

const Extension* AttributeCertificateHolder::getExtension(const asn1::Oid& oid) const {
    for (const auto& e : extensions_)
        if (e.extnId == oid) return &e;
    return nullptr;
}

void AttributeCertificateHolder::verify(const std::shared_ptr<PublicKey>& key,
                                        AcceptedSignatures accepted) const {
    if (sigAlg_.encoded != tbsSigAlg_.encoded) throw CertificateException("signature algorithm mismatch");
    verifyOver(acinfo_.encoded(), sigAlg_, signature_, key, accepted);
}

std::optional<std::string> signatureAlgorithmName(const asn1::Oid& oid) {
    const std::string text = oid.toString();
    if (text == "1.3.6.1.4.1.2916.3.6.509.5.110") return "SHA512withEdDSA";
    if (text == "1.3.101.112") return "Ed25519";
    return std::nullopt;
}

}  // namespace mervane::crypto

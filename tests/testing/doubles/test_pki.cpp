#include "testing/doubles/test_pki.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "crypto/asn1.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/x500_name.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::testing::doubles {

namespace asn1 = mervane::crypto::asn1;
namespace base64 = common::control::base64;

namespace {

constexpr std::string_view kEd25519phOid = "1.3.6.1.4.1.2916.3.6.509.5.110";
constexpr std::string_view kEd25519Oid = "1.3.101.112";
constexpr std::string_view kPrivatePrefix = "1.3.6.1.4.1.2916.3.6.509.5.";
constexpr std::string_view kExtensionRequestOid = "1.2.840.113549.1.9.14";

std::chrono::sys_seconds now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

Bytes algorithmId(Signing signing) {
    return asn1::encodeSequence(
        {asn1::encodeOid(signing == Signing::Ed25519ph ? kEd25519phOid : kEd25519Oid)});
}

Bytes sign(std::span<const std::uint8_t> data, std::span<const std::uint8_t> secret, Signing signing) {
    if (secret.size() != 32) throw std::invalid_argument("an Ed25519 seed has 32 bytes");
    std::span<const std::uint8_t, 32> seed(secret.data(), 32);
    if (signing == Signing::PureEd25519) return mervane::crypto::ed25519::sign(seed, data);
    mervane::crypto::ed25519::PrehashState prehash;
    prehash.update(data);
    return prehash.sign(seed);
}

bool verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> publicKey,
            std::span<const std::uint8_t> signature, bool ed25519ph) {
    if (publicKey.size() != 32) return false;
    std::span<const std::uint8_t, 32> key(publicKey.data(), 32);
    if (!ed25519ph) return mervane::crypto::ed25519::verify(key, data, signature);
    mervane::crypto::ed25519::PrehashState prehash;
    prehash.update(data);
    return prehash.verify(key, signature);
}

Bytes extensionsDer(const std::vector<ExtensionValue>& extensions) {
    std::vector<Bytes> all;
    for (const auto& e : extensions) {
        std::vector<Bytes> parts{asn1::encodeOid(e.oid)};
        if (e.critical) parts.push_back(asn1::encodeBoolean(true));
        parts.push_back(asn1::encodeOctetString(e.valueDer));
        all.push_back(asn1::encodeSequence(parts));
    }
    return asn1::encodeSequence(all);
}

Bytes randomSerial() {
    Bytes serial(8);
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1)
        throw std::runtime_error("no random bytes");
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7F) | 0x10);
    return serial;
}

bool isStringElement(const asn1::Element& e) {
    using namespace asn1::tag;
    return e.tagClass() == asn1::TagClass::Universal &&
           (e.tagNumber() == Utf8String || e.tagNumber() == PrintableString || e.tagNumber() == Ia5String ||
            e.tagNumber() == VisibleString);
}

// A request's private extensions, in the form certificates hold them.
std::vector<ExtensionValue> carriedExtensions(const SigningRequest& request, bool withServices) {
    std::vector<ExtensionValue> out;
    for (const auto& e : request.extensions) {
        if (e.oid.rfind(kPrivatePrefix, 0) != 0) continue;
        if (e.oid == privateOid(103) && !withServices) continue;
        ExtensionValue carried = e;
        const asn1::Element value = asn1::decode(e.valueDer);
        if (e.oid == privateOid(109) && isStringElement(value)) {
            const int mark = std::stoi(value.asString());
            const Bytes octet{static_cast<std::uint8_t>(mark & 0xFF)};
            carried.valueDer = asn1::encodeOctetString(octet);
        } else if (e.oid == privateOid(111) && isStringElement(value)) {
            carried.valueDer = asn1::encodeOctetString(fromHex(value.asString()));
        }
        out.push_back(std::move(carried));
    }
    return out;
}

Bytes generalNames(std::span<const std::uint8_t> nameDer) {
    return asn1::encodeSequence({asn1::encodeExplicit(4, nameDer)});
}

}  // namespace

std::string privateOid(int arc) { return std::string(kPrivatePrefix) + std::to_string(arc); }

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Bytes fromHex(std::string_view hex) {
    std::string digits;
    for (char c : hex) {
        if (c == '-' || std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not hex: " + std::string(hex));
        digits.push_back(c);
    }
    if (digits.size() % 2) throw std::invalid_argument("odd hex: " + std::string(hex));
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes decodeDerText(std::string_view text) {
    auto fromPem = [](std::string_view pem) {
        const auto begin = pem.find("-----BEGIN");
        const auto bodyStart = pem.find('\n', begin);
        const auto end = pem.find("-----END");
        if (begin == std::string_view::npos || bodyStart == std::string_view::npos ||
            end == std::string_view::npos || end < bodyStart)
            throw std::invalid_argument("broken PEM text");
        std::string base64;
        for (char c : pem.substr(bodyStart, end - bodyStart))
            if (!std::isspace(static_cast<unsigned char>(c))) base64.push_back(c);
        return base64::decode(base64);
    };
    std::string trimmed;
    for (char c : text)
        if (c != '\r' && c != '\n') trimmed.push_back(c);
    if (text.find("-----BEGIN") != std::string_view::npos) return fromPem(text);
    const auto decoded = base64::tryDecode(trimmed);
    if (!decoded) throw std::invalid_argument("neither Base64 nor PEM");
    const std::string_view asText(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (asText.find("-----BEGIN") != std::string_view::npos) return fromPem(asText);
    return *decoded;
}

std::string CaCertificate::ski() const { return lowerHex(keyIdentifier); }
std::string CaCertificate::aki() const { return lowerHex(issuerKeyIdentifier); }
std::string CaCertificate::base64() const { return base64::encode(der); }

const ExtensionValue* SigningRequest::extension(std::string_view oid) const {
    for (const auto& e : extensions)
        if (e.oid == oid) return &e;
    return nullptr;
}

std::optional<std::uint8_t> SigningRequest::pkiRole() const {
    const auto* e = extension(privateOid(101));
    if (!e) return std::nullopt;
    const Bytes content = asn1::decode(e->valueDer).asOctetString();
    if (content.empty()) return std::nullopt;
    return content.front();
}

SigningRequest readSigningRequest(std::span<const std::uint8_t> der) {
    try {
        SigningRequest request;
        request.der.assign(der.begin(), der.end());
        const asn1::Element root = asn1::decode(der);
        const asn1::Element& info = root.child(0);
        const asn1::Element& algorithm = root.child(1);
        const asn1::BitString signature = root.child(2).asBitString();
        request.subjectDer = info.child(1).encodedBytes();
        request.subject = mervane::crypto::X500Name::fromDer(request.subjectDer).toRfc2253();
        const asn1::Element& spki = info.child(2);
        request.subjectPublicKeyInfo = spki.encodedBytes();
        const std::string keyOid = spki.child(0).child(0).asOid().toString();
        if (keyOid != kEd25519phOid && keyOid != kEd25519Oid)
            throw std::invalid_argument("unsupported key algorithm " + keyOid);
        request.publicKey = spki.child(1).asBitString().bytes;
        for (std::size_t i = 3; i < info.size(); ++i) {
            const asn1::Element& attributes = info.child(i);
            if (!attributes.isContext(0)) continue;
            for (const auto& attribute : asn1::decodeAll(attributes.content())) {
                if (attribute.child(0).asOid().toString() != kExtensionRequestOid) continue;
                for (const auto& extensions : attribute.child(1).children()) {
                    for (const auto& extension : extensions.children()) {
                        ExtensionValue value;
                        value.oid = extension.child(0).asOid().toString();
                        std::size_t next = 1;
                        if (extension.size() == 3) value.critical = extension.child(next++).asBoolean();
                        value.valueDer = extension.child(next).asOctetString();
                        request.extensions.push_back(std::move(value));
                    }
                }
            }
        }
        request.signatureOid = algorithm.child(0).asOid().toString();
        if (request.signatureOid != kEd25519phOid && request.signatureOid != kEd25519Oid)
            throw std::invalid_argument("unsupported signature algorithm " + request.signatureOid);
        request.signatureValid =
            verify(info.encoded(), request.publicKey, signature.bytes, request.signatureOid == kEd25519phOid);
        return request;
    } catch (const std::invalid_argument&) {
        throw;
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("not a PKCS#10 request: ") + e.what());
    }
}

KeyPair32 newKeyPair() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    KeyPair32 pair;
    pair.secret.resize(32);
    randombytes_buf(pair.secret.data(), pair.secret.size());
    const auto publicKey =
        mervane::crypto::ed25519::derivePublic(std::span<const std::uint8_t, 32>(pair.secret.data(), 32));
    pair.publicKey.assign(publicKey.begin(), publicKey.end());
    return pair;
}

Bytes keyIdentifierOf(std::span<const std::uint8_t> publicKey) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(publicKey.data(), publicKey.size(), digest.data());
    return digest;
}

namespace der {

ExtensionValue octetExtension(const std::string& oid, std::span<const std::uint8_t> content) {
    return {oid, asn1::encodeOctetString(content), false};
}

ExtensionValue utf8SetExtension(const std::string& oid, const std::vector<std::string>& members) {
    std::vector<Bytes> values;
    for (const auto& m : members) values.push_back(asn1::encodeUtf8String(m));
    return {oid, asn1::encodeSet(std::move(values)), false};
}

ExtensionValue keyUsage(bool ca) {
    // digitalSignature (bit 0) for end entities, keyCertSign (bit 5) for CAs.
    const std::vector<bool> bits =
        ca ? std::vector<bool>{false, false, false, false, false, true} : std::vector<bool>{true};
    return {"2.5.29.15", asn1::encodeNamedBits(bits), true};
}

ExtensionValue basicConstraints(bool ca) {
    std::vector<Bytes> parts;
    if (ca) parts.push_back(asn1::encodeBoolean(true));
    return {"2.5.29.19", asn1::encodeSequence(parts), true};
}

ExtensionValue subjectKeyIdentifier(std::span<const std::uint8_t> id) {
    return {"2.5.29.14", asn1::encodeOctetString(id), false};
}

ExtensionValue authorityKeyIdentifier(std::span<const std::uint8_t> id) {
    return {"2.5.29.35", asn1::encodeSequence({asn1::encodeImplicit(0, asn1::encodeOctetString(id))}), false};
}

Bytes signCertificate(const CertificateFields& f, std::span<const std::uint8_t> issuerSecret) {
    std::vector<Bytes> tbs{
        asn1::encodeExplicit(0, asn1::encodeInteger(2)),
        asn1::encodeUnsignedInteger(randomSerial()),
        algorithmId(f.signing),
        f.issuerName,
        asn1::encodeSequence({asn1::encodeTime(f.notBefore), asn1::encodeTime(f.notAfter)}),
        f.subjectName,
        f.subjectPublicKeyInfo};
    if (!f.extensions.empty()) tbs.push_back(asn1::encodeExplicit(3, extensionsDer(f.extensions)));
    const Bytes tbsDer = asn1::encodeSequence(tbs);
    const Bytes signature = sign(tbsDer, issuerSecret, f.signing);
    return asn1::encodeSequence({tbsDer, algorithmId(f.signing), asn1::encodeBitString(signature)});
}

Bytes subjectPublicKeyInfo(std::span<const std::uint8_t> publicKey, bool ed25519KeyLabel) {
    return asn1::encodeSequence(
        {asn1::encodeSequence({asn1::encodeOid(ed25519KeyLabel ? kEd25519Oid : kEd25519phOid)}),
         asn1::encodeBitString(publicKey)});
}

Bytes nameDer(const std::string& rfc2253) { return mervane::crypto::X500Name::parse(rfc2253).getEncoded(); }

}  // namespace der

TestPki::TestPki() : TestPki(Options{}) {}

TestPki::TestPki(Options options) : options_(std::move(options)) {
    root_ = makeCa(options_.rootName, role::ROOT_CA, nullptr);
    for (int i = 0; i < options_.backendCount; ++i)
        backends_.push_back(
            makeCa(options_.backendNamePrefix + (i ? " " + std::to_string(i + 1) : std::string()),
                   role::BACKEND_CA, &root_));
    etm_ = makeCa(options_.etmName, role::BACKEND_CA, &root_);
}

std::vector<const CaCertificate*> TestPki::allCas() const {
    std::vector<const CaCertificate*> all{&root_};
    for (const auto& b : backends_) all.push_back(&b);
    all.push_back(&etm_);
    return all;
}

const CaCertificate* TestPki::findCa(std::string_view hex) const {
    Bytes wanted;
    try {
        wanted = fromHex(hex);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
    for (const auto* ca : allCas())
        if (ca->keyIdentifier == wanted) return ca;
    return nullptr;
}

CaCertificate TestPki::makeCa(const std::string& subject, std::uint8_t pkiRole, const CaCertificate* issuer,
                              bool ed25519KeyLabel) const {
    const KeyPair32 key = newKeyPair();
    CaCertificate ca;
    ca.subject = subject;
    ca.secret = key.secret;
    ca.publicKey = key.publicKey;
    ca.keyIdentifier = keyIdentifierOf(key.publicKey);
    ca.issuerKeyIdentifier = issuer ? issuer->keyIdentifier : ca.keyIdentifier;
    ca.pkiRole = pkiRole;
    der::CertificateFields fields;
    fields.issuerName = der::nameDer(issuer ? issuer->subject : subject);
    fields.subjectName = der::nameDer(subject);
    fields.subjectPublicKeyInfo = der::subjectPublicKeyInfo(key.publicKey, ed25519KeyLabel);
    fields.notBefore = now() - std::chrono::hours(24);
    fields.notAfter = now() + std::chrono::hours(24 * 3650);
    fields.extensions = {der::subjectKeyIdentifier(ca.keyIdentifier),
                         der::authorityKeyIdentifier(ca.issuerKeyIdentifier),
                         der::keyUsage(true),
                         der::basicConstraints(true),
                         der::octetExtension(privateOid(101), Bytes{pkiRole}),
                         der::octetExtension(privateOid(107), Bytes{1})};
    ca.der = der::signCertificate(fields, issuer ? issuer->secret : key.secret);
    return ca;
}

Bytes TestPki::issue(const SigningRequest& request, const CaCertificate& issuer, Signing signing) const {
    der::CertificateFields fields;
    fields.issuerName = der::nameDer(issuer.subject);
    fields.subjectName = request.subjectDer;
    fields.subjectPublicKeyInfo = request.subjectPublicKeyInfo;
    fields.notBefore = now() - std::chrono::hours(24);
    fields.notAfter = now() + std::chrono::hours(24 * options_.issuedValidityDays);
    fields.signing = signing;
    fields.extensions = {der::subjectKeyIdentifier(keyIdentifierOf(request.publicKey)),
                         der::authorityKeyIdentifier(issuer.keyIdentifier), der::keyUsage(false)};
    for (auto& e : carriedExtensions(request, true)) fields.extensions.push_back(std::move(e));
    return der::signCertificate(fields, issuer.secret);
}

Bytes TestPki::issueAttribute(const SigningRequest& request, std::span<const std::uint8_t> holderDer,
                              const CaCertificate& issuer, const std::vector<Bytes>& servicesWhenNone) const {
    std::vector<Bytes> services;
    if (const auto* e = request.extension(privateOid(103))) {
        const asn1::Element set = asn1::decode(e->valueDer);
        for (const auto& member : set.children()) services.push_back(member.encodedBytes());
    }
    if (services.empty()) services = servicesWhenNone;
    return issueAttribute(holderDer, issuer, carriedExtensions(request, false), services);
}

Bytes TestPki::issueAttribute(std::span<const std::uint8_t> holderDer, const CaCertificate& issuer,
                              const std::vector<ExtensionValue>& extensions,
                              const std::vector<Bytes>& serviceValues) const {
    const auto holder = mervane::crypto::X509Certificate::fromDer(holderDer);
    const Bytes holderIssuer = holder->getIssuer().getEncoded();
    const Bytes issuerSerial = asn1::concat(
        {generalNames(holderIssuer), asn1::encodeUnsignedInteger(holder->getSerialNumber().magnitude())});
    const Bytes holderField = asn1::encodeSequence({asn1::encodeContext(0, true, issuerSerial)});
    const Bytes v2Form = asn1::encodeContext(0, true, generalNames(der::nameDer(issuer.subject)));
    std::vector<Bytes> attributes;
    if (!serviceValues.empty())
        attributes.push_back(
            asn1::encodeSequence({asn1::encodeOid(privateOid(103)), asn1::encodeSetUnsorted(serviceValues)}));
    std::vector<ExtensionValue> all{der::authorityKeyIdentifier(issuer.keyIdentifier)};
    all.insert(all.end(), extensions.begin(), extensions.end());
    const Bytes acinfo = asn1::encodeSequence(
        {asn1::encodeInteger(1), holderField, v2Form, algorithmId(Signing::Ed25519ph),
         asn1::encodeUnsignedInteger(randomSerial()),
         asn1::encodeSequence(
             {asn1::encodeGeneralizedTime(now() - std::chrono::hours(24)),
              asn1::encodeGeneralizedTime(now() + std::chrono::hours(24 * options_.issuedValidityDays))}),
         asn1::encodeSequence(attributes), extensionsDer(all)});
    const Bytes signature = sign(acinfo, issuer.secret, Signing::Ed25519ph);
    return asn1::encodeSequence({acinfo, algorithmId(Signing::Ed25519ph), asn1::encodeBitString(signature)});
}

Bytes TestPki::issueLink(const CaCertificate& from, const CaCertificate& to) const {
    const std::uint8_t linkRole = to.pkiRole == role::ROOT_CA ? role::ROOT_CA_LINK : role::BACKEND_CA_LINK;
    der::CertificateFields fields;
    fields.issuerName = der::nameDer(from.subject);
    fields.subjectName = der::nameDer(to.subject);
    fields.subjectPublicKeyInfo = der::subjectPublicKeyInfo(to.publicKey, false);
    fields.notBefore = now() - std::chrono::hours(24);
    fields.notAfter = now() + std::chrono::hours(24 * 3650);
    fields.extensions = {der::subjectKeyIdentifier(to.keyIdentifier),
                         der::authorityKeyIdentifier(from.keyIdentifier),
                         der::keyUsage(true),
                         der::basicConstraints(true),
                         der::octetExtension(privateOid(101), Bytes{linkRole}),
                         der::octetExtension(privateOid(107), Bytes{1})};
    return der::signCertificate(fields, from.secret);
}

}  // namespace mervane::testing::doubles

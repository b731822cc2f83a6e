#include "testing/certificate_forge.hpp"

#include <mutex>
#include <stdexcept>

#include "crypto/asn1.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/x500_name.hpp"
#include "testing/crypto_fixtures.hpp"

namespace mervane::testing::forge {

namespace asn1 = mervane::crypto::asn1;
namespace tc = mervane::testing::crypto;
using certificates::entity::MervaneCertificate;

Seconds daysFromNow(int offset) {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::hours(24 * offset);
}

std::string privateArc(int arc) { return "1.3.6.1.4.1.2916.3.6.509.5." + std::to_string(arc); }

ForgeKey newKey() {
    const auto raw = tc::newRawKeyPair();
    return {raw.secret, raw.publicKey,
            mervane::crypto::parsing::getSubjectKeyIdentifierFromPublicKey(raw.publicKey)};
}

Bytes pkcs8Of(const ForgeKey& key) {
    Bytes out{0x30, 0x38, 0x02, 0x01, 0x00, 0x30, 0x0F, 0x06, 0x0D};
    out.insert(out.end(), std::begin(mervane::crypto::kEdDSAOidContent),
               std::end(mervane::crypto::kEdDSAOidContent));
    out.insert(out.end(), {0x04, 0x22, 0x04, 0x20});
    out.insert(out.end(), key.secret.begin(), key.secret.end());
    return out;
}

Extension octetExtension(const std::string& oid, const Bytes& content) {
    return {oid, asn1::encodeOctetString(content)};
}

Extension utf8SetExtension(const std::string& oid, const std::vector<std::string>& members) {
    std::vector<Bytes> der;
    for (const auto& m : members) der.push_back(asn1::encodeUtf8String(m));
    return {oid, asn1::encodeSetUnsorted(der)};
}

Extension subjectKeyIdentifierExtension(const Bytes& id) {
    return {"2.5.29.14", asn1::encodeOctetString(id)};
}

Extension authorityKeyIdentifierExtension(const Bytes& keyId) {
    return {"2.5.29.35", asn1::encodeSequence({asn1::encodeImplicit(0, asn1::encodeOctetString(keyId))})};
}

Extension basicConstraintsExtension(bool ca, std::optional<int> pathLength) {
    std::vector<Bytes> parts;
    if (ca) parts.push_back(asn1::encodeBoolean(true));
    if (pathLength) parts.push_back(asn1::encodeInteger(*pathLength));
    return {"2.5.29.19", asn1::encodeSequence(parts), true};
}

Extension keyUsageExtension(const std::vector<bool>& bits) {
    return {"2.5.29.15", asn1::encodeNamedBits(bits), true};
}

namespace {

void addPrivate(std::vector<Extension>& out, const PrivateExtensions& p, bool servicesAsExtension) {
    auto single = [&](int arc, const std::optional<Bytes>& raw, const std::optional<std::uint8_t>& value) {
        if (raw)
            out.push_back(octetExtension(privateArc(arc), *raw));
        else if (value)
            out.push_back(octetExtension(privateArc(arc), {*value}));
    };
    single(101, p.pkiRoleRaw, p.pkiRole);
    single(102, p.userRoleRaw, p.userRole);
    if (p.services && servicesAsExtension) out.push_back(utf8SetExtension(privateArc(103), *p.services));
    if (p.targetEcus) out.push_back(utf8SetExtension(privateArc(104), *p.targetEcus));
    if (p.targetVins) out.push_back(utf8SetExtension(privateArc(105), *p.targetVins));
    if (p.nonce) out.push_back(octetExtension(privateArc(106), *p.nonce));
    single(107, p.prodQualifierRaw, p.prodQualifier);
    if (p.uniqueEcuIds) out.push_back(utf8SetExtension(privateArc(108), *p.uniqueEcuIds));
    if (p.specialEcu) out.push_back(octetExtension(privateArc(109), *p.specialEcu));
    if (p.targetSubjectKeyIdentifier)
        out.push_back(octetExtension(privateArc(111), *p.targetSubjectKeyIdentifier));
    if (p.targetPublicKey) out.push_back(octetExtension(privateArc(113), *p.targetPublicKey));
}

std::vector<tc::Extension> toFixture(const std::vector<Extension>& extensions) {
    std::vector<tc::Extension> out;
    for (const auto& e : extensions) out.push_back({e.oid, e.valueDer, e.critical});
    return out;
}

}  // namespace

std::shared_ptr<const mervane::crypto::X509Certificate> ForgedCertificate::x509() const {
    return mervane::crypto::X509Certificate::fromDer(der);
}

ForgedCertificate forgeX509(const CertificateOptions& o) {
    ForgedCertificate out;
    out.key = o.subjectKey ? *o.subjectKey : newKey();
    out.subject = o.subject;
    out.serial = o.serial;

    std::vector<Extension> extensions;
    const Bytes ski = o.subjectKeyIdentifier.value_or(out.key.keyIdentifier);
    if (!ski.empty()) extensions.push_back(subjectKeyIdentifierExtension(ski));
    const Bytes aki =
        o.authorityKeyIdentifier.value_or(o.issuedBy ? o.issuedBy->key.keyIdentifier : out.key.keyIdentifier);
    if (!aki.empty()) extensions.push_back(authorityKeyIdentifierExtension(aki));
    if (o.keyUsage) extensions.push_back(keyUsageExtension(*o.keyUsage));
    if (o.basicConstraintsCa) extensions.push_back(basicConstraintsExtension(*o.basicConstraintsCa));
    addPrivate(extensions, o.privateExtensions, true);
    extensions.insert(extensions.end(), o.extraExtensions.begin(), o.extraExtensions.end());

    tc::CertificateSpec spec;
    spec.subject = o.subject;
    spec.issuer = !o.issuer.empty() ? o.issuer : (o.issuedBy ? o.issuedBy->subject : o.subject);
    spec.serialMagnitude = o.serial;
    spec.notBefore = o.notBefore;
    spec.notAfter = o.notAfter;
    spec.ed25519phSignature = o.signing == Signing::Ed25519ph;
    spec.privateKeyIdentifier = o.privateKeyIdentifier;
    spec.extensions = toFixture(extensions);
    const Bytes& secret = o.signingSecretOverride ? *o.signingSecretOverride
                                                  : (o.issuedBy ? o.issuedBy->key.secret : out.key.secret);
    out.der = tc::buildCertificate(spec, out.key.publicKey, secret);
    return out;
}

std::shared_ptr<const mervane::crypto::AttributeCertificateHolder> ForgedAttributeCertificate::holder()
    const {
    return mervane::crypto::AttributeCertificateHolder::fromDer(der);
}

ForgedAttributeCertificate forgeAttribute(const AttributeOptions& o) {
    if (!o.issuedBy && !o.signingSecretOverride)
        throw std::invalid_argument("an attribute certificate needs a signer");
    auto generalNames = [](const std::string& dn) {
        return asn1::encodeSequence(
            {asn1::encodeExplicit(4, mervane::crypto::X500Name::parse(dn).getEncoded())});
    };
    const std::string issuer = !o.issuer.empty() ? o.issuer : o.issuedBy->subject;
    Bytes issuerSerial =
        asn1::concat({generalNames(o.holderIssuer), asn1::encodeUnsignedInteger(o.holderSerial)});
    Bytes holder = asn1::encodeSequence({asn1::encodeContext(0, true, issuerSerial)});
    Bytes v2Form = asn1::encodeContext(0, true, generalNames(issuer));

    std::vector<Bytes> attributes;
    if (o.privateExtensions.services) {
        std::vector<Bytes> values;
        for (const auto& s : *o.privateExtensions.services) values.push_back(asn1::encodeUtf8String(s));
        attributes.push_back(
            asn1::encodeSequence({asn1::encodeOid(privateArc(103)), asn1::encodeSetUnsorted(values)}));
    }
    std::vector<Extension> extensions;
    const Bytes aki = o.authorityKeyIdentifier.value_or(o.issuedBy ? o.issuedBy->key.keyIdentifier : Bytes{});
    if (!aki.empty()) extensions.push_back(authorityKeyIdentifierExtension(aki));
    addPrivate(extensions, o.privateExtensions, false);
    extensions.insert(extensions.end(), o.extraExtensions.begin(), o.extraExtensions.end());

    std::vector<Bytes> info{asn1::encodeInteger(1),
                            holder,
                            v2Form,
                            tc::detail::algorithmId(o.signing == Signing::Ed25519ph),
                            asn1::encodeUnsignedInteger(o.serial),
                            asn1::encodeSequence({asn1::encodeGeneralizedTime(o.notBefore),
                                                  asn1::encodeGeneralizedTime(o.notAfter)}),
                            asn1::encodeSequence(attributes)};
    if (!extensions.empty()) info.push_back(tc::detail::extensionsDer(toFixture(extensions)));
    const Bytes acinfo = asn1::encodeSequence(info);
    const Bytes& secret = o.signingSecretOverride ? *o.signingSecretOverride : o.issuedBy->key.secret;
    const Bytes signature = tc::detail::signWith(acinfo, secret, o.signing == Signing::Ed25519ph);
    return {asn1::encodeSequence({acinfo, tc::detail::algorithmId(o.signing == Signing::Ed25519ph),
                                  asn1::encodeBitString(signature)})};
}

CertificateOptions forRole(Role role, const ForgedCertificate* issuer) {
    CertificateOptions o;
    o.issuedBy = issuer;
    auto& p = o.privateExtensions;
    p.pkiRole = static_cast<std::uint8_t>(role);
    p.prodQualifier = 1;
    const std::vector<bool> keyCertSign = {false, false, false, false, false, true};
    const std::vector<bool> digitalSignature = {true};
    switch (role) {
        case Role::ROOT_CA:
            o.subject = "CN=Forged Root";
            o.keyUsage = keyCertSign;
            o.basicConstraintsCa = true;
            break;
        case Role::BACKEND_CA:
            o.subject = "CN=Forged Backend";
            o.keyUsage = keyCertSign;
            o.basicConstraintsCa = true;
            break;
        case Role::ROOT_CA_LINK:
        case Role::BACKEND_CA_LINK:
            o.subject = "CN=Forged Link";
            o.keyUsage = keyCertSign;
            o.basicConstraintsCa = true;
            break;
        case Role::DIAGNOSTIC:
            o.subject = "CN=Forged Diagnostic";
            o.keyUsage = digitalSignature;
            p.userRole = 5;
            break;
        case Role::TIME:
            o.subject = "CN=Forged Time";
            o.keyUsage = digitalSignature;
            p.userRole = 5;
            p.nonce = Bytes(32, 0x4E);
            break;
        case Role::ECU:
            o.subject = "CN=Forged ECU";
            o.keyUsage = digitalSignature;
            p.uniqueEcuIds = std::vector<std::string>{"UECU-0001"};
            p.specialEcu = Bytes{0x00};
            break;
        case Role::ETM_ECU:
            o.subject = "CN=Forged ETM ECU";
            o.keyUsage = digitalSignature;
            p.uniqueEcuIds = std::vector<std::string>{"UECU-ETM-0001"};
            break;
        case Role::VARIANT_CODING_USER:
            o.subject = "CN=Forged VC User";
            o.keyUsage = digitalSignature;
            break;
        case Role::VARIANT_CODING_DEVICE:
            o.subject = "CN=Forged VC Device";
            o.keyUsage = digitalSignature;
            break;
        case Role::ENHANCED_RIGHTS:
            o.subject = "CN=Forged Enhanced";
            break;
    }
    return o;
}

AttributeOptions forEnhancedRights(const ForgedCertificate* signer, const ForgedCertificate& holder) {
    AttributeOptions o;
    o.issuedBy = signer;
    o.holderSerial = holder.serial;
    auto& p = o.privateExtensions;
    p.pkiRole = static_cast<std::uint8_t>(Role::ENHANCED_RIGHTS);
    p.prodQualifier = 1;
    p.services = std::vector<std::string>{"0x31", "0x2E"};
    return o;
}

certificates::entity::MervaneCertificatePtr toRecord(const ForgedCertificate& certificate,
                                                     const certificates::entity::UserPtr& owner,
                                                     certificates::entity::ModelLog log) {
    return std::make_shared<MervaneCertificate>(certificate.x509(), std::optional<Bytes>(certificate.der),
                                                owner, log);
}

certificates::entity::MervaneCertificatePtr toRecord(const ForgedAttributeCertificate& certificate,
                                                     const certificates::entity::UserPtr& owner,
                                                     certificates::entity::ModelLog log) {
    return std::make_shared<MervaneCertificate>(certificate.holder(), std::optional<Bytes>(certificate.der),
                                                owner, log);
}

}  // namespace mervane::testing::forge

/*
 * Builds throwaway X.509 and attribute certificates from small spec structs whose defaults fill in
 * whatever a test leaves unset. The extension helpers take their DER from the shared forge or the
 * asn1 encoders and return Ext values, which convert turns into the builder's own type when a
 * certificate is made. The x509 and attribute functions parse what x509Der and attributeDer
 * produce, so a test object goes through fromDer. Keys are new on each call, so two calls with the
 * same spec give different bytes.
 */
#include "entity_fixtures.hpp"

#include <gtest/gtest.h>

#include "testing/certificate_forge.hpp"
#include "testing/crypto_fixtures.hpp"

namespace mervane::certificates::entity::fixtures {

namespace tc = mervane::testing::crypto;
namespace forge = mervane::testing::forge;

namespace asn1 = mervane::crypto::asn1;

Bytes utf8(const std::string& text) { return asn1::encodeUtf8String(text); }
Bytes octets(const Bytes& content) { return asn1::encodeOctetString(content); }

// The extension builders are the shared certificate forge's.
namespace {
Ext fromForge(const mervane::testing::forge::Extension& e) { return {e.oid, e.valueDer, e.critical}; }
}  // namespace

Ext octet(const std::string& oid, const Bytes& content) {
    return fromForge(forge::octetExtension(oid, content));
}
Ext set(const std::string& oid, const std::vector<Bytes>& members) {
    return {oid, asn1::encodeSetUnsorted(members)};
}
Ext utf8Set(const std::string& oid, const std::vector<std::string>& members) {
    return fromForge(forge::utf8SetExtension(oid, members));
}
// The caller's bytes go in untouched, so a test can supply a value that does not fit the OID;
// critical stays false.
Ext raw(const std::string& oid, const Bytes& valueDer) { return {oid, valueDer}; }
Ext subjectKeyIdentifier(const Bytes& id) { return fromForge(forge::subjectKeyIdentifierExtension(id)); }
Ext authorityKeyIdentifier(const Bytes& keyId) {
    return fromForge(forge::authorityKeyIdentifierExtension(keyId));
}
Ext basicConstraints(bool ca, std::optional<int> pathLength) {
    return fromForge(forge::basicConstraintsExtension(ca, pathLength));
}
Ext keyUsage(const std::vector<bool>& bits) { return fromForge(forge::keyUsageExtension(bits)); }

Seconds days(int offset) { return forge::daysFromNow(offset); }

namespace {
std::vector<tc::Extension> convert(const std::vector<Ext>& extensions) {
    std::vector<tc::Extension> out;
    for (const auto& e : extensions) out.push_back({e.oid, e.valueDer, e.critical});
    return out;
}
}  // namespace

Generated x509Der(const X509Spec& spec) {
    tc::CertificateSpec c;
    c.subject = spec.subject;
    c.issuer = spec.issuer;
    c.serialMagnitude = spec.serial;
    c.notBefore = spec.notBefore;
    c.notAfter = spec.notAfter;
    c.ed25519phSignature = spec.ed25519ph;
    // Follows the same flag as the signature, so a pure Ed25519 certificate is built with both
    // switched off.
    c.privateKeyIdentifier = spec.ed25519ph;
    c.extensions = convert(spec.extensions);
    const auto subject = tc::newRawKeyPair();
    // Separate from the subject pair even when both names match. Its public half is dropped here,
    // so a caller cannot verify the signature from the result.
    const auto issuer = tc::newRawKeyPair();
    return {tc::buildCertificate(c, subject.publicKey, issuer.secret), subject.publicKey};
}

X509Ptr x509(const X509Spec& spec) { return mervane::crypto::X509Certificate::fromDer(x509Der(spec).der); }

Bytes attributeDer(const AttributeSpec& spec) {
    tc::AttributeCertificateSpec a;
    a.holderIssuer = spec.holderIssuer;
    a.holderSerial = spec.holderSerial;
    a.issuer = spec.issuer;
    a.serialMagnitude = spec.serial;
    a.notBefore = spec.notBefore;
    a.notAfter = spec.notAfter;
    // An absent list leaves the attribute out, while an empty list still adds it with no members.
    if (spec.services) a.attributes.push_back({"1.3.6.1.4.1.2916.3.6.509.5.103", *spec.services});
    a.extensions = convert(spec.extensions);
    return tc::buildAttributeCertificate(a, tc::newRawKeyPair().secret);
}

AttributeCertificatePtr attribute(const AttributeSpec& spec) {
    return mervane::crypto::AttributeCertificateHolder::fromDer(attributeDer(spec));
}

Bytes newPublicKey() { return tc::newRawKeyPair().publicKey; }

}  // namespace mervane::certificates::entity::fixtures

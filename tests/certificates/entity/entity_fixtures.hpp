#pragma once

// Certificates generated for the certificate-model tests: X.509 and attribute certificates with
// any set of extensions (the private ones included), built with our codec and signed with fresh
// Ed25519 keys.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_object.hpp"
#include "common/control/bytes.hpp"

namespace mervane::certificates::entity::fixtures {

using common::control::Bytes;
using Seconds = std::chrono::sys_seconds;

struct Ext {
    std::string oid;
    Bytes valueDer;  // DER inside extnValue
    bool critical = false;
};

Bytes utf8(const std::string& text);
Bytes octets(const Bytes& content);

// Single-valued private extension: an OCTET STRING of the content.
Ext octet(const std::string& oid, const Bytes& content);
// Multi-valued private extension: a SET of the members, in the given order.
Ext set(const std::string& oid, const std::vector<Bytes>& membersDer);
Ext utf8Set(const std::string& oid, const std::vector<std::string>& members);
Ext raw(const std::string& oid, const Bytes& valueDer);
Ext subjectKeyIdentifier(const Bytes& id);
Ext authorityKeyIdentifier(const Bytes& keyId);
Ext basicConstraints(bool ca, std::optional<int> pathLength = std::nullopt);
Ext keyUsage(const std::vector<bool>& bits);

Seconds days(int offset);  // now + offset days, whole seconds

struct X509Spec {
    std::string subject = "CN=Test Subject,O=Mervane Test";
    std::string issuer = "CN=Test Issuer,O=Mervane Test";
    Bytes serial = {0x01};
    Seconds notBefore = days(-10);
    Seconds notAfter = days(30);
    bool ed25519ph = true;  // false: pure Ed25519 (1.3.101.112)
    std::vector<Ext> extensions;
};

struct AttributeSpec {
    std::string holderIssuer = "CN=Holder CA";
    Bytes holderSerial = {0x05};
    std::string issuer = "CN=AC Issuer,O=Mervane Test";
    Bytes serial = {0x8F};
    Seconds notBefore = days(-10);
    Seconds notAfter = days(30);
    std::optional<std::vector<Bytes>> services;  // members of the services attribute
    std::vector<Ext> extensions;
};

struct Generated {
    Bytes der;
    Bytes publicKey;  // 32 key bytes of the subject (empty for attribute certificates)
};

Generated x509Der(const X509Spec& spec);
X509Ptr x509(const X509Spec& spec);
Bytes attributeDer(const AttributeSpec& spec);
AttributeCertificatePtr attribute(const AttributeSpec& spec);

// A well-formed Ed25519 public key.
Bytes newPublicKey();

}  // namespace mervane::certificates::entity::fixtures

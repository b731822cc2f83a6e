// Certificate field reading: X.509 and attribute certificates from arbitrary bytes, then every
// read of the field reader. Failures must be the documented kinds, never a crash.
#include <cstddef>
#include <cstdint>

#include "crypto/crypto_parser.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/providers.hpp"
#include "crypto/x509_certificate.hpp"

using namespace mervane::crypto;

namespace {
const std::string_view kOids[] = {ObjectIdentifier::PKI_ROLE_OID,   ObjectIdentifier::SERVICES_OID,
                                  ObjectIdentifier::TARGET_ECU_OID, ObjectIdentifier::NONCE_OID,
                                  ObjectIdentifier::UNIQUE_ECU_OID, "2.5.29.14"};

template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // every failure kind of the reader derives from std::exception
    }
}

void readAll(const CertificateObject* c) {
    for (auto oid : kOids) {
        guarded([&] { (void)CryptoParser::getExtensionPrimitive(c, oid); });
        guarded([&] { (void)CryptoParser::getExtensionPrimitives(c, oid); });
        guarded([&] { (void)CryptoParser::getAttributePrimitives(c, oid); });
    }
    guarded([&] { (void)CryptoParser::getAuthorityKeyIdentifier(c); });
    guarded([&] { (void)CryptoParser::getBasicConstraints(c); });
    guarded([&] { (void)CryptoParser::getKeyUsage(c); });
    guarded([&] { (void)CryptoParser::getSerialNumber(c); });
    guarded([&] { (void)CryptoParser::getSignAlgorithm(c); });
    guarded([&] { (void)CryptoParser::getSignature(c); });
    guarded([&] { (void)CryptoParser::getSubjectPublicKey(c); });
    guarded([&] { (void)CryptoParser::getVersion(c); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ProvidersSetup::initProviders();
        return true;
    }();
    (void)ready;
    std::span<const std::uint8_t> input(data, size);
    guarded([&] {
        auto cert = X509Certificate::fromDer(input);
        readAll(cert.get());
        (void)cert->getSubject().toRfc2253();
        (void)cert->getIssuer().toString();
        guarded([&] { cert->verify(cert->getPublicKey(), kPLED25519); });
    });
    guarded([&] {
        auto ac = AttributeCertificateHolder::fromDer(input);
        readAll(ac.get());
        for (const auto& n : ac->getIssuerNames()) (void)n.toString();
    });
    guarded([&] { (void)CryptoParser::validatePublicKey(input); });
    guarded([&] { (void)CryptoParser::getSubjectKeyIdentifierFromPublicKey(input); });
    return 0;
}

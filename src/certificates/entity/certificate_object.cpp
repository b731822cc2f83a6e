/*
 * Adapts the crypto library's certificate objects to the value types the model works with:
 * millisecond timestamps, name and number text, and byte vectors. The functions hold no state and
 * are overloaded on the certificate kind, so calling code can use one name for X.509 and attribute
 * certificates. Parsing hands the DER bytes straight to the crypto type's own decoder, whose
 * exceptions pass through.
 */
#include "certificates/entity/certificate_object.hpp"

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::entity::certificate_object {

namespace {
// Going from seconds to milliseconds is exact, so no rounding rule is needed: 1700000000 s becomes
// 1700000000000 ms.
Time toTime(std::chrono::sys_seconds seconds) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(seconds);
}
}  // namespace

X509Ptr parseX509(const Bytes& der) { return crypto::X509Certificate::fromDer(der); }
AttributeCertificatePtr parseAttributeCertificate(const Bytes& der) {
    return crypto::AttributeCertificateHolder::fromDer(der);
}

Bytes encoded(const crypto::X509Certificate& certificate) { return certificate.getEncoded(); }
Time notBefore(const crypto::X509Certificate& certificate) { return toTime(certificate.getNotBefore()); }
Time notAfter(const crypto::X509Certificate& certificate) { return toTime(certificate.getNotAfter()); }
std::string subjectName(const crypto::X509Certificate& certificate) {
    return certificate.getSubject().toRfc2253();
}
std::string issuerName(const crypto::X509Certificate& certificate) {
    return certificate.getIssuer().toRfc2253();
}
std::string serialNumberDecimal(const crypto::X509Certificate& certificate) {
    return certificate.getSerialNumber().toDecimalString();
}

crypto::X509Certificate::Validity validityAt(const crypto::X509Certificate& certificate, Time at) {
    // Certificate bounds are whole seconds, so the fraction is dropped first: 12:00:00.900 is
    // checked as 12:00:00 and does not count as past a notAfter of 12:00:00. floor also rounds
    // down before 1970, where a plain cast would round towards zero.
    return certificate.validityAt(std::chrono::floor<std::chrono::seconds>(at));
}

Bytes encoded(const crypto::AttributeCertificateHolder& certificate) { return certificate.getEncoded(); }
Time notBefore(const crypto::AttributeCertificateHolder& certificate) {
    return toTime(certificate.getNotBefore());
}
Time notAfter(const crypto::AttributeCertificateHolder& certificate) {
    return toTime(certificate.getNotAfter());
}

std::optional<std::string> firstIssuerName(const crypto::AttributeCertificateHolder& certificate) {
    const auto& names = certificate.getIssuerNames();
    // front() on an empty list is undefined behaviour, so this test has to come first.
    if (names.empty()) return std::nullopt;
    return names.front().toString();
}

Bytes serialNumber(const crypto::AttributeCertificateHolder& certificate) {
    // A positive number whose top bit is set gains a leading zero octet: 127 gives 7F, 128 gives
    // 00 80.
    return certificate.getSerialNumber().twosComplement();
}
std::string serialNumberDecimal(const crypto::AttributeCertificateHolder& certificate) {
    return certificate.getSerialNumber().toDecimalString();
}
Bytes signatureValue(const crypto::AttributeCertificateHolder& certificate) {
    return certificate.getSignature();
}
int version(const crypto::AttributeCertificateHolder& certificate) { return certificate.getVersion(); }

std::optional<Bytes> holderBaseCertificateSerial(const crypto::AttributeCertificateHolder& certificate) {
    const auto& base = certificate.getHolderBaseCertificateID();
    if (!base) return std::nullopt;
    // Same octet form as serialNumber() above, so the two can be compared byte for byte.
    return base->serial.twosComplement();
}

}  // namespace mervane::certificates::entity::certificate_object

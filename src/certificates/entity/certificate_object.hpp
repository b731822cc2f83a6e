#pragma once

// The two kinds of certificate object the model reads (a decoded X.509 certificate and an
// RFC 5755 attribute certificate, both immutable and shared), with the few queries the model
// asks of them beyond the field reader, in the text forms the model stores.

#include <memory>
#include <optional>
#include <string>

#include "common/control/bytes.hpp"
#include "crypto/x509_certificate.hpp"
#include "db/database.hpp"

namespace mervane::certificates::entity {

using X509Ptr = std::shared_ptr<const crypto::X509Certificate>;
using AttributeCertificatePtr = std::shared_ptr<const crypto::AttributeCertificateHolder>;
// An untyped certificate argument (either kind, or another object the readers refuse).
using CertificateObjectPtr = std::shared_ptr<const crypto::CertificateObject>;

namespace certificate_object {

using common::control::Bytes;
using Time = db::Timestamp;

// Parse one certificate; throw crypto::CertificateException with the decoder's failure as cause.
X509Ptr parseX509(const Bytes& der);
AttributeCertificatePtr parseAttributeCertificate(const Bytes& der);

Bytes encoded(const crypto::X509Certificate& certificate);
Time notBefore(const crypto::X509Certificate& certificate);
Time notAfter(const crypto::X509Certificate& certificate);
// RFC 2253 text of the names.
std::string subjectName(const crypto::X509Certificate& certificate);
std::string issuerName(const crypto::X509Certificate& certificate);
std::string serialNumberDecimal(const crypto::X509Certificate& certificate);
// The certificate's own validity at the time.
crypto::X509Certificate::Validity validityAt(const crypto::X509Certificate& certificate, Time at);

Bytes encoded(const crypto::AttributeCertificateHolder& certificate);
Time notBefore(const crypto::AttributeCertificateHolder& certificate);
Time notAfter(const crypto::AttributeCertificateHolder& certificate);
// X.500 text of the first issuer name; absent when the issuer names none.
std::optional<std::string> firstIssuerName(const crypto::AttributeCertificateHolder& certificate);
// Minimal two's-complement octets.
Bytes serialNumber(const crypto::AttributeCertificateHolder& certificate);
std::string serialNumberDecimal(const crypto::AttributeCertificateHolder& certificate);
Bytes signatureValue(const crypto::AttributeCertificateHolder& certificate);
int version(const crypto::AttributeCertificateHolder& certificate);
// Serial of the holder's base certificate, minimal two's-complement octets; absent without one.
std::optional<Bytes> holderBaseCertificateSerial(const crypto::AttributeCertificateHolder& certificate);

}  // namespace certificate_object

}  // namespace mervane::certificates::entity

// Outside certificate bytes through the certificate model: stored-data records, the certificate
// kinds, the filling of a stored certificate and every field-parser read. Any failure must be a
// thrown error, never a crash.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/entity/permission_entity.hpp"

using namespace mervane::certificates::entity;

namespace {

void readEverything(const mervane::crypto::CertificateObject* object) {
    using P = CertificateParser;
    auto attempt = [](auto&& read) {
        try {
            read();
        } catch (const std::exception&) {
        }
    };
    attempt([&] { P::getAuthorityKeyIdentifier(object); });
    attempt([&] { P::getAuthorityKeyIdentifierRaw(object); });
    attempt([&] { P::getBasicConstraints(object); });
    attempt([&] { P::getKeyUsage(object); });
    attempt([&] { P::getNonce(object); });
    attempt([&] { P::hasNonce(object); });
    attempt([&] { P::getPKIRole(object); });
    attempt([&] { P::getUserRole(object); });
    attempt([&] { P::getProdQualifier(object); });
    attempt([&] { P::getSpecialEcu(object); });
    attempt([&] { P::getServices(object); });
    attempt([&] { P::getTargetEcus(object); });
    attempt([&] { P::getTargetVin(object); });
    attempt([&] { P::getUniqueEcuIds(object); });
    attempt([&] { P::getTargetPublicKey(object); });
    attempt([&] { P::getTargetSubjectKeyIdentifier(object); });
    attempt([&] { P::getSubjectKeyIdentifier(object); });
    attempt([&] { P::getSerialNumber(object); });
    attempt([&] { P::getSignature(object); });
    attempt([&] { P::getSubjectPublicKey(object); });
    attempt([&] { P::getVersion(object); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    for (bool isCertificate : {true, false}) {
        try {
            CertificateData record(bytes, isCertificate);
            CertificateObjectPtr object = record.getExisting();
            if (!object) continue;
            readEverything(object.get());
            if (auto x509 = record.getCert()) {
                MervaneCertificate certificate(x509, bytes, nullptr);
                certificate.initializeTransients();
                (void)certificate.toJson(CertificatesView::Detail);
            } else if (auto holder = record.getAttributesCertificateHolder()) {
                MervaneCertificate certificate(holder, bytes, nullptr);
                (void)certificate.isSecOCISCert();
            }
        } catch (const std::exception&) {
        }
    }
    try {
        (void)CertificateData::deserialize(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)TextListCodec::decode(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)decodeKeyUsage(bytes);
    } catch (const std::exception&) {
    }
    return 0;
}

// Outside certificate bytes through the certificate model: stored-data records, the certificate
// kinds, the filling of a stored certificate and every field-parser read. Any failure must be a
// thrown error, never a crash.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/entity/key_usage.hpp"
#include "certificates/entity/permission_entity.hpp"

using namespace mervane::certificates::entity;

namespace {

// Each read runs in its own attempt, so a field that throws does not keep the later ones from
// being read. Results are dropped, since only the way a read ends matters here. The pointer is
// borrowed: the caller has checked it for null and holds the owning pointer during the call.
void readEverything(const mervane::crypto::CertificateObject* object) {
    const CertificateParser parser{ModelLog()};
    auto attempt = [](auto&& read) {
        try {
            // Only exceptions derived from std::exception count as a refusal; anything else thrown
            // leaves this function and ends the run.
            read();
        } catch (const std::exception&) {
        }
    };
    attempt([&] { parser.getAuthorityKeyIdentifier(object); });
    attempt([&] { parser.getAuthorityKeyIdentifierRaw(object); });
    attempt([&] { parser.getBasicConstraints(object); });
    attempt([&] { parser.getKeyUsage(object); });
    attempt([&] { parser.getNonce(object); });
    attempt([&] { parser.hasNonce(object); });
    attempt([&] { parser.getPKIRole(object); });
    attempt([&] { parser.getUserRole(object); });
    attempt([&] { parser.getProdQualifier(object); });
    attempt([&] { parser.getSpecialEcu(object); });
    attempt([&] { parser.getServices(object); });
    attempt([&] { parser.getTargetEcus(object); });
    attempt([&] { parser.getTargetVin(object); });
    attempt([&] { parser.getUniqueEcuIds(object); });
    attempt([&] { parser.getTargetPublicKey(object); });
    attempt([&] { parser.getTargetSubjectKeyIdentifier(object); });
    attempt([&] { parser.getSubjectKeyIdentifier(object); });
    attempt([&] { parser.getSerialNumber(object); });
    attempt([&] { parser.getSignature(object); });
    attempt([&] { parser.getSubjectPublicKey(object); });
    attempt([&] { parser.getVersion(object); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    // The same bytes are taken once as a certificate and once not. The try sits inside the loop so
    // that the second pass still runs when the first one throws.
    for (bool isCertificate : {true, false}) {
        try {
            CertificateData record(bytes, isCertificate);
            CertificateObjectPtr object = record.getExisting();
            // Without an object there is nothing to read, so go on to the next value of the flag.
            if (!object) continue;
            readEverything(object.get());
            // The attribute certificate holder is asked for only when there is no X.509
            // certificate, so a pass builds at most one certificate model.
            if (auto x509 = record.getCert()) {
                MervaneCertificate certificate(x509, bytes, nullptr, ModelLog());
                // A fixed time, so that a replayed input takes the same way.
                certificate.initializeTransients(DateTime(std::chrono::seconds(1797847200)));
                (void)certificate.toJson(CertificatesView::Detail);
            } else if (auto holder = record.getAttributesCertificateHolder()) {
                MervaneCertificate certificate(holder, bytes, nullptr, ModelLog());
                (void)certificate.isSecOCISCert();
            }
        } catch (const std::exception&) {
        }
    }
    // These decoders do not take the flag, so they run once, after the loop. Separate try blocks
    // let each one see the input even when the one before refused it.
    try {
        (void)CertificateData::deserialize(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)text_list::decode(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)decodeKeyUsage(bytes);
    } catch (const std::exception&) {
    }
    return 0;
}

#include "certificates/control/importing/attribute_holder.hpp"

#include <chrono>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/asn1.hpp"

namespace mervane::certificates::control::importing {

namespace asn1 = crypto::asn1;
using common::control::Bytes;
using common::control::KAVROCertificateException;

namespace {

constexpr const char* kClass = "AttributeCertificateHolderGenerator";
constexpr const char* kAuthorityKeyIdentifier = "2.5.29.35";

// GeneralNames with the one directory name.
Bytes generalNames(const crypto::X500Name& name) {
    return asn1::encodeSequence(std::vector<Bytes>{asn1::encodeExplicit(4, name.getEncoded())});
}

}  // namespace

void attribute_holder::addExtensionToGenerator(std::vector<Bytes>& extensions, std::string_view oid,
                                               const Bytes& value, bool critical,
                                               common::control::Logger& logger) {
    try {
        std::vector<Bytes> fields{asn1::encodeOid(oid)};
        if (critical) fields.push_back(asn1::encodeBoolean(true));
        fields.push_back(asn1::encodeOctetString(asn1::encodeOctetString(value)));
        extensions.push_back(asn1::encodeSequence(fields));
    } catch (const std::exception& e) {
        logger.logToFile(common::control::Level::FINEST, kClass, e.what());
        throw KAVROCertificateException(std::string(e.what()));
    }
}

std::shared_ptr<crypto::AttributeCertificateHolder> attribute_holder::generate(
    const entity::Certificate& parent, const entity::CertificateSignRequest& request,
    std::chrono::system_clock::time_point validFrom, common::control::Logger& logger,
    const common::control::MetadataManager& messages) {
    auto fail = [&](const std::string& reason) {
        logger.logToFile(common::control::Level::FINEST, kClass, reason);
        logger.log(common::control::Level::WARNING, "000048X",
                   messages.getEnglishMessage("couldNotGenerateHolder", {reason}),
                   "KAVROCertificateException");
        return KAVROCertificateException(reason, std::string("couldNotGenerateHolder"));
    };

    entity::X509Ptr certificate;
    try {
        if (const auto* raw = parent.getRawData()) certificate = raw->getCert();
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
    if (!certificate) throw fail("the parent holds no X.509 certificate");
    const auto authorityKey = certificate->findExtension(kAuthorityKeyIdentifier);
    if (!authorityKey) throw fail("the parent has no authority key identifier");
    if (!request.validTo) throw fail("the request has no end of validity");

    std::vector<Bytes> extensions;
    if (request.targetSubjectKeyIdentifier && !request.targetSubjectKeyIdentifier->empty()) {
        const auto& text = *request.targetSubjectKeyIdentifier;
        addExtensionToGenerator(extensions, TARGET_SKI_OID, Bytes(text.begin(), text.end()), false, logger);
    }

    try {
        const Bytes aki = authorityKey->valueBytes();
        const Bytes serial = asn1::encodeInteger(certificate->getSerialNumber());
        const Bytes issuer = generalNames(certificate->getIssuer());
        const Bytes signatureAlgorithm = certificate->getSignatureAlgorithm().encoded;
        const auto notBefore = std::chrono::floor<std::chrono::seconds>(validFrom);
        const auto notAfter = std::chrono::floor<std::chrono::seconds>(*request.validTo);

        std::vector<Bytes> info{asn1::encodeInteger(1),
                                asn1::encodeSequence(std::vector<Bytes>{
                                    asn1::encodeImplicit(0, asn1::encodeSequence({issuer, serial}))}),
                                issuer,
                                signatureAlgorithm,
                                serial,
                                asn1::encodeSequence({asn1::encodeGeneralizedTime(notBefore),
                                                      asn1::encodeGeneralizedTime(notAfter)}),
                                asn1::encodeSequence(std::vector<Bytes>{asn1::encodeSequence(
                                    {asn1::encodeOid(kAuthorityKeyIdentifier), asn1::encodeSet({aki})})}),
                                asn1::encodeBitString(aki, 0)};
        if (!extensions.empty()) info.push_back(asn1::encodeSequence(extensions));
        const Bytes acinfo = asn1::encodeSequence(info);
        const Bytes der = asn1::encodeSequence(
            {acinfo, signatureAlgorithm, asn1::encodeBitString(certificate->getSignature(), 0)});
        return crypto::AttributeCertificateHolder::fromDer(der);
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
}

}  // namespace mervane::certificates::control::importing

#include <fstream>
#include <ios>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/control/certificate_exporter.hpp"
#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"

namespace mervane::certificates::control::service {

namespace {

using common::control::Level;

// The whole buffer in one write; a stream that refuses it is an input/output error.
void writeAll(std::ostream& out, std::span<const std::uint8_t> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::ios_base::failure("the stream did not take the bytes");
}

// The class the export's record names, as the log readers know it.
constexpr const char* kExportRecordClass =
    "com.quenfar.kavro.mervane.certificates.control.CertificatesService";

}  // namespace

chain::DeleteRows MervaneCertificatesService::deleteCertificates(const entity::DeleteCertificates& request) {
    return inTransaction([&] {
        const auto rows = getCertificatesCurrentUser();
        const std::vector<CertificatePtr> certificates(rows.begin(), rows.end());
        chain::NoHook hook;
        return c_.tools.deleteCertificatesEngine.deleteCertificates(request, certificates, hook);
    });
}

chain::DeleteSummaries MervaneCertificatesService::deleteCertificates(const std::vector<std::string>& ids) {
    return inTransaction([&] { return c_.tools.deleteCertificatesEngine.deleteCertificates(ids); });
}

chain::DeleteSummaries MervaneCertificatesService::deleteCertificates(const std::vector<std::string>& ids,
                                                                      const users::UserPtr& user) {
    return inTransaction([&] { return c_.tools.deleteCertificatesEngine.deleteCertificates(ids, user); });
}

chain::DeleteRows MervaneCertificatesService::deleteCertificatesAdditionalLogging(
    const std::vector<std::string>& ids) {
    return inTransaction([&] {
        chain::DeleteCertificateNonVSMHook hook(c_.logger);
        return c_.tools.deleteCertificatesEngine.deleteCertificatesAdditionalLogging(ids, hook);
    });
}

entity::DeleteCertificateModel MervaneCertificatesService::getDeleteCertificateModel(
    const entity::DeleteCertificateModel& model) {
    std::optional<std::string> identifier = model.authorityKeyIdentifier;
    if (!validation::CertificatesFieldsValidator::isSubjectKeyIdentifier(identifier, c_.zkNumbers)) {
        identifier = common::control::Base64::encode(
            common::control::HexUtil::hexStringToByteArray(getHexBackendSKI(identifier)));
    }
    return {identifier, model.serialNo};
}

entity::CertificateHexFormatOutput MervaneCertificatesService::exportInMultipleFormat(
    const std::optional<std::string>& id) {
    return inTransaction([&] {
        const CertificatePtr certificate = c_.tools.searchEngine.findCertificateById(currentUser(), id);
        if (!certificate) {
            static constexpr const char* kKey = "certificateNotFound";
            c_.logger.logWithTranslation(Level::WARNING, "000059X", kKey, {}, "CertificateNotFoundException");
            throw entity::CertificateNotFoundException(c_.messages.getMessage(kKey), std::string(kKey));
        }
        checkAndExecuteExtendedValidation(certificate);
        c_.logger.logWithTranslation(Level::INFO, "000044", "certificateWithIDRetrievedFromUserStore",
                                     {certificate->getEntityId().value_or(std::string())},
                                     kExportRecordClass);
        const common::control::Bytes der = c_.tools.factory.getCertificateBytes(*certificate);
        const std::string base64 = common::control::Base64::encode(der);
        return entity::CertificateHexFormatOutput(certificate_exporter::exportToConfigurator5Format(der),
                                                  certificate_exporter::exportToCArrayFormat(der),
                                                  certificate_exporter::exportToCANoeFormat(der), base64,
                                                  crypto::CertificateCryptoEngine::addPEMHeader(base64));
    });
}

void MervaneCertificatesService::writePublicKeyToOutputStream(const entity::Certificate& certificate,
                                                              std::ostream& out) {
    const auto& hex = certificate.getSubjectPublicKey();
    const common::control::Bytes bytes =
        hex ? common::control::HexUtil::hexStringToByteArray(*hex) : common::control::Bytes();
    try {
        writeAll(out, bytes);
    } catch (const std::ios_base::failure& e) {
        c_.logger.logExceptionOnFinest(e, kCertificatesService);
        static constexpr const char* kKey = "writingPublicKeyToFileFailed";
        const std::string text = c_.messages.getMessage(kKey, {std::string(e.what())});
        c_.logger.logWithTranslation(Level::WARNING, "000018X", kKey, {std::string(e.what())},
                                     "KAVROException");
        closeStream(&out);
        throw common::control::KAVROException(text, std::string(kKey));
    } catch (...) {
        closeStream(&out);
        throw;
    }
    closeStream(&out);
}

void MervaneCertificatesService::writeSystemIntegrityReportToOutputStream(std::ostream& out) {
    // The whole report is there before the first byte goes out.
    const std::string report = integrity().getIntegrityCheckXML();
    if (report.empty()) {
        static constexpr const char* kKey = "systemIntegrityReportNotFound";
        const entity::SystemIntegrityEmptyReportException error(c_.messages.getMessage(kKey),
                                                                std::string(kKey));
        c_.logger.logWithTranslation(Level::WARNING, "000064X", kKey, {},
                                     "SystemIntegrityEmptyReportException");
        throw error;
    }
    try {
        writeAll(out, std::span(reinterpret_cast<const std::uint8_t*>(report.data()), report.size()));
    } catch (const std::ios_base::failure& e) {
        c_.logger.logExceptionOnFinest(e, kCertificatesService);
        static constexpr const char* kKey = "cannotDownloadSystemIntegrityReport";
        c_.logger.logWithTranslation(Level::WARNING, "000063X", kKey, {}, kCertificatesService);
        closeStream(&out);
        // An answer cut short must not look like a whole report: the caller answers the error.
        throw common::control::KAVROException(c_.messages.getMessage(kKey), std::string(kKey));
    }
    closeStream(&out);
}

importing::SystemIntegrityCheckResult& MervaneCertificatesService::integrity() {
    if (!c_.integrityResult)
        throw std::logic_error("The store service was built without the integrity result");
    return *c_.integrityResult;
}

importing::SystemIntegrityCheckResult& MervaneCertificatesService::checkSystemIntegrity() {
    inTransaction([&] { c_.tools.systemIntegrityCheck.checkSystemIntegrity(currentUser(), integrity()); });
    return integrity();
}

bool MervaneCertificatesService::isSystemIntegrityLogExistent() {
    return !integrity().getIntegrityCheckXML().empty();
}

void MervaneCertificatesService::closeStream(std::ostream* stream) {
    if (!stream) return;
    const bool wasGood = stream->good();
    try {
        stream->flush();
        if (auto* file = dynamic_cast<std::ofstream*>(stream)) file->close();
        if (wasGood && !*stream) throw std::ios_base::failure("the stream could not be closed");
    } catch (const std::ios_base::failure& e) {
        c_.logger.logExceptionOnFinest(e, kCertificatesService);
        c_.logger.log(Level::WARNING, "000173X", "cannotCloseStreamOnCertificateOperations",
                      kCertificatesService);
    }
}

}  // namespace mervane::certificates::control::service

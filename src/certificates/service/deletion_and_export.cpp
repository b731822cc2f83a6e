#include "certificates/service/deletion_and_export.hpp"

#include <fstream>
#include <ios>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/tools/certificate_exporter.hpp"
#include "certificates/control/validation/field_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/user_store.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"

namespace mervane::certificates::service {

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

control::chain::DeleteRows DeletionAndExportService::deleteCertificates(
    const entity::DeleteCertificates& request) {
    return c_.frame.inTransaction([&] {
        const auto rows = c_.store.getCertificatesCurrentUser();
        const std::vector<CertificatePtr> certificates(rows.begin(), rows.end());
        control::chain::NoHook hook;
        return c_.deleteEngine.deleteCertificates(request, certificates, hook);
    });
}

control::chain::DeleteSummaries DeletionAndExportService::deleteCertificates(
    const std::vector<std::string>& ids) {
    return c_.frame.inTransaction([&] { return c_.deleteEngine.deleteCertificates(ids); });
}

control::chain::DeleteSummaries DeletionAndExportService::deleteCertificates(
    const std::vector<std::string>& ids, const users::UserPtr& user) {
    return c_.frame.inTransaction([&] { return c_.deleteEngine.deleteCertificates(ids, user); });
}

control::chain::DeleteRows DeletionAndExportService::deleteCertificatesAdditionalLogging(
    const std::vector<std::string>& ids) {
    return c_.frame.inTransaction([&] {
        control::chain::DeleteCertificateNonVSMHook hook(c_.logger);
        return c_.deleteEngine.deleteCertificatesAdditionalLogging(ids, hook);
    });
}

entity::DeleteCertificateModel DeletionAndExportService::getDeleteCertificateModel(
    const entity::DeleteCertificateModel& model) {
    std::optional<std::string> identifier = model.authorityKeyIdentifier;
    if (!control::validation::fields::isSubjectKeyIdentifier(identifier, c_.zkNumbers)) {
        const std::string hex =
            c_.frame.inTransaction([&] { return c_.backendIdentifiers.getHexBackendSKI(identifier); });
        identifier = common::control::base64::encode(common::control::hex::hexToBytesUnchecked(hex));
    }
    return {identifier, model.serialNo};
}

entity::CertificateHexFormatOutput DeletionAndExportService::exportInMultipleFormat(
    const std::optional<std::string>& id) {
    return c_.frame.inTransaction([&] {
        const CertificatePtr certificate = c_.searchEngine.findCertificateById(c_.frame.currentUser(), id);
        if (!certificate) {
            static constexpr const char* kKey = "certificateNotFound";
            c_.logger.logWithTranslation(Level::WARNING, "000059X", kKey, {}, "CertificateNotFoundException");
            throw entity::CertificateNotFoundException(c_.messages.getMessage(kKey), std::string(kKey));
        }
        c_.store.checkAndExecuteExtendedValidation(certificate);
        c_.logger.logWithTranslation(Level::INFO, "000044", "certificateWithIDRetrievedFromUserStore",
                                     {certificate->getEntityId().value_or(std::string())},
                                     kExportRecordClass);
        const common::control::Bytes der = c_.factory.getCertificateBytes(*certificate);
        const std::string base64 = common::control::base64::encode(der);
        return entity::CertificateHexFormatOutput(
            control::tools::certificate_exporter::exportToConfigurator5Format(der),
            control::tools::certificate_exporter::exportToCArrayFormat(der),
            control::tools::certificate_exporter::exportToCANoeFormat(der), base64,
            crypto::certificate_crypto::addPEMHeader(base64));
    });
}

void DeletionAndExportService::writePublicKeyToOutputStream(const entity::Certificate& certificate,
                                                            std::ostream& out) {
    const auto& hex = certificate.x509.subjectPublicKey;
    const common::control::Bytes bytes =
        hex ? common::control::hex::hexToBytesUnchecked(*hex) : common::control::Bytes();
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

void DeletionAndExportService::writeSystemIntegrityReportToOutputStream(std::ostream& out) {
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

control::importing::SystemIntegrityCheckResult& DeletionAndExportService::integrity() {
    if (!c_.integrityResult)
        throw std::logic_error("The store service was built without the integrity result");
    return *c_.integrityResult;
}

control::importing::SystemIntegrityCheckResult& DeletionAndExportService::checkSystemIntegrity() {
    c_.frame.inTransaction(
        [&] { c_.integrityCheck.checkSystemIntegrity(c_.frame.currentUser(), integrity()); });
    return integrity();
}

bool DeletionAndExportService::isSystemIntegrityLogExistent() {
    return !integrity().getIntegrityCheckXML().empty();
}

void DeletionAndExportService::closeStream(std::ostream* stream) {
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

}  // namespace mervane::certificates::service

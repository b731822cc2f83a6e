#pragma once

// Deletion from the current user's store, the export of a certificate in its text forms and of
// its public key, and the store's integrity check with its report.
//
//   DeletionAndExportService store({frame, store, logger, messages, deleteEngine, ...});
//   auto rows = store.deleteCertificatesAdditionalLogging(ids);

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/control/tools/backend_identifiers.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class SearchEngine;
}

namespace mervane::certificates::service {

class StoreFrame;
class UserStore;

class DeletionAndExportService {
public:
    struct Collaborators {
        StoreFrame& frame;
        UserStore& store;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        control::chain::DeleteCertificatesEngine& deleteEngine;
        control::search::SearchEngine& searchEngine;
        control::importing::AbstractCertificateFactory& factory;
        control::importing::SystemIntegrityChecker& integrityCheck;
        const provider::pkcs12::ZkNoValidator& zkNumbers;
        control::tools::BackendIdentifiers& backendIdentifiers;
        // The one result of the store's integrity check (the integrity check fills it, store
        // changes clear it, the report download reads it); the integrity operations need it.
        control::importing::SystemIntegrityCheckResult* integrityResult = nullptr;
    };

    explicit DeletionAndExportService(Collaborators collaborators) : c_(collaborators) {}

    // All the current user's certificates, or those named by issuer key and serial; no hook.
    control::chain::DeleteRows deleteCertificates(const entity::DeleteCertificates& request);
    control::chain::DeleteSummaries deleteCertificates(const std::vector<std::string>& ids);
    control::chain::DeleteSummaries deleteCertificates(const std::vector<std::string>& ids,
                                                       const users::UserPtr& user);
    // One row per identifier; a deleted non-VSM ECU certificate resets its backend's ECU package
    // time.
    control::chain::DeleteRows deleteCertificatesAdditionalLogging(const std::vector<std::string>& ids);
    // A ZK number as issuer key becomes the Base64 key identifier of its backend.
    entity::DeleteCertificateModel getDeleteCertificateModel(const entity::DeleteCertificateModel& model);

    // An issued certificate of the current user in five text forms ("certificateNotFound",
    // 000059X, for any other identifier).
    entity::CertificateHexFormatOutput exportInMultipleFormat(const std::optional<std::string>& id);
    // The public key's bytes (none without one), then the stream closed; KAVROException
    // "writingPublicKeyToFileFailed" when the stream refuses them.
    void writePublicKeyToOutputStream(const entity::Certificate& certificate, std::ostream& out);

    // The whole report in one write: SystemIntegrityEmptyReportException (000064X) when there is
    // none, KAVROException "cannotDownloadSystemIntegrityReport" (000063X) when the stream
    // refuses it, so that a cut answer is never taken for a whole one.
    void writeSystemIntegrityReportToOutputStream(std::ostream& out);
    control::importing::SystemIntegrityCheckResult& checkSystemIntegrity();
    bool isSystemIntegrityLogExistent();
    // Flushes (and closes a file); a failure is logged (000173X) and not passed on.
    void closeStream(std::ostream* stream);

private:
    // The integrity-check result the service was built with (std::logic_error without one).
    control::importing::SystemIntegrityCheckResult& integrity();

    Collaborators c_;
};

}  // namespace mervane::certificates::service

#pragma once

// What the time and SecOC-IS use cases (interface versions 1 to 3) share: the collaborators of a
// stored certificate, else a CSR and its download on the pool; the CSR form both write, whether a
// record is an issued certificate, and the answer for a selected record read as it is stored now.

#include <functional>
#include <optional>
#include <string>

#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/service/service_ports.hpp"
#include "certificates/service/store_settings.hpp"
#include "db/transaction.hpp"
#include "users/authentificator.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class CertificateSelection;
class EnhancedRightsSelection;
class SearchEngine;
}  // namespace mervane::certificates::control::search

namespace mervane::certificates::service {

class OnDemandCertificatesEngine;
class StoreErrors;
class StoreFrame;

struct CertificateDownloadCollaborators {
    StoreFrame& frame;
    StoreErrors& errors;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    users::Session& session;
    control::search::SearchEngine& searchEngine;
    control::search::CertificateSelection& selection;
    // The SecOC-IS certificates (the time certificates need none).
    control::search::EnhancedRightsSelection& enhancedRights;
    control::importing::AbstractCertificateFactory& factory;
    repository::CertificateRepository& certificates;
    // The validity of new CSRs.
    control::chain::MervaneCertificatesConfiguration& policy;
    const users::BackendLoginCheck& backendLogin;
    UpdateTasksOnDemand& updateTasks;
    // The CSR row.
    OnDemandCertificatesEngine& onDemand;
    const StoreServiceSettings& settings;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
};

}  // namespace mervane::certificates::service

namespace mervane::certificates::service::downloads {

// The algorithm and version the time and SecOC-IS CSRs carry.
inline constexpr const char* kCsrAlgorithm = "1.3.6.1.4.1.2916.3.6.509.5.110";
inline constexpr const char* kCsrVersion = "0.1";

inline std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

bool issued(const entity::CertificatePtr& certificate);
// The answer for a selected record: the issued certificate, or the not-found text (a CSR waits).
entity::ExtendedCertificateWithSNResult resultFor(const entity::CertificatePtr& certificate,
                                                  control::importing::AbstractCertificateFactory& factory,
                                                  const std::string& notFound);

// Gives `use` the record as stored now, read in a transaction of its own: a record loaded by a
// transaction that has ended (one on the pool) has lost its parent chain (the issuer's key
// identifier, the backend's ZK number), and the caller's transaction may still hold the row as it
// was before the pool changed it (the CSR that the download's import turned into the certificate).
template <class Use>
auto readAfresh(db::TransactionManager& transactions, repository::CertificateRepository& certificates,
                const entity::CertificatePtr& record, Use use) {
    return transactions.run(db::Propagation::RequiresNew, [&] {
        std::optional<entity::CertificatePtr> current;
        // The identifier came from the current user's own store.
        if (record && record->getEntityId()) current = certificates.findCertificate(*record->getEntityId());
        return use(current ? *current : record);
    });
}

}  // namespace mervane::certificates::service::downloads

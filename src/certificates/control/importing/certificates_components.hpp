#pragma once

// The chain of trust and the import pipeline wired once, for the composition root:
//
//   certificates::control::importing::CertificatesComponents certificates(CertificatesWiring{
//       transactions, metadata, logger, users.session, users.repository, users.crypto, configurator});
//   certificates.importSession.run();  ... certificates.engine.importCertificates(...) ...
//
// Every service works on the session's current user inside the persistence layer's
// transactions; the engine opens them, the importer joins them per certificate.

#include <functional>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/chain/delete_events_for_known_pki_backends_listener.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/importing/certificates_importer.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/control/importing/import_session.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/dynamic_permission_ranking.hpp"
#include "certificates/control/search/enhanced_rights_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"
#include "certificates/repository/identical_certificates.hpp"
// The chain's session adapter below calls the session's members, so the type must be complete.
#include "users/session.hpp"

namespace mervane::configuration {
class AbstractConfigurator;
}
namespace mervane::users {
class UserRepository;
}  // namespace mervane::users

namespace mervane::certificates::control::importing {

struct CertificatesWiring {
    db::TransactionManager& transactions;
    const common::control::MetadataManager& messages;
    common::control::Logger& logger;
    users::Session& session;
    users::UserRepository& users;
    const crypto::UserCryptoEngine& userCrypto;
    const configuration::AbstractConfigurator& configurator;
    // The state of the certificate update; NOT_RUNNING until the update is wired.
    chain::UpdateStatusSource updateStatus = {};
    // Groups the audit records of one import (ImporterServices::groupAuditRecords).
    std::function<std::shared_ptr<void>()> groupAuditRecords = {};
    // Where "deleteCertsFromKnownBackends" arrives; none: nobody handles it.
    common::control::EventBus* eventBus = nullptr;
    // What the validity checks read of the running system; none: the transaction manager's clock
    // alone.
    const entity::EntityEnvironment* environment = nullptr;
    // The composition's ZK-number test; none: one of the components' own with the built-in pattern.
    const provider::pkcs12::ZkNoValidator* zkNumbers = nullptr;
};

class CertificatesComponents {
public:
    explicit CertificatesComponents(CertificatesWiring wiring);
    CertificatesComponents(const CertificatesComponents&) = delete;
    CertificatesComponents& operator=(const CertificatesComponents&) = delete;

private:
    entity::EntityEnvironment standalone_;
    provider::pkcs12::ZkNoValidator standaloneZkNumbers_;

public:
    const entity::EntityEnvironment& environment;
    const provider::pkcs12::ZkNoValidator& zkNumbers;
    chain::SessionAdapter<users::Session> chainSession;
    // The stored certificates: their rows, the lookups by attribute, the twins of a certificate and
    // the queries over a whole store.
    repository::CertificateRepository repository;
    repository::CertificateLookups lookups;
    repository::IdenticalCertificates identicals;
    repository::CertificateStoreQueries storeQueries;
    repository::ETMRootReplacementPackageRepository packages;
    SystemIntegrityCheckResult integrityResult;
    chain::MervanePkiKnownHandler pkiKnownHandler;
    chain::MervaneCertificatesConfiguration policy;
    // The one lookup entry of the store and the search pieces over it, shared with whatever the
    // composition root builds next.
    search::SearchEngine searchEngine;
    search::ValidityFilters validityFilters;
    search::CertificateSelection selection;
    search::EnhancedRightsSelection enhancedRights;
    search::DynamicPermissionRanking permissionRanking;
    // The one deletion entry of the store.
    chain::DeleteCertificatesEngine deleteEngine;
    chain::DeleteEventsForKnownPKIBackendsListener deleteUnderBackends;
    chain::ChainOfTrustManager chainOfTrust;
    MervaneCertificateFactory factory;
    MervaneImportConfiguration importPolicy;
    ChainOfTrustPlacement placement;
    CertificatesImporter importer;
    ImportSession importSession;
    ImportCertificatesEngine engine;
    // Run by the store service for the current user inside its transaction; fills integrityResult.
    SystemIntegrityChecker integrityChecker;

private:
    // Last, so that no delivery reaches a member being destroyed.
    common::control::EventBus::Subscription deleteUnderBackendsSubscription_;
};

}  // namespace mervane::certificates::control::importing

#pragma once

// The replacement-package feature wired once, for the composition root:
//
//   certificates::replacement::ReplacementComponents replacement(ReplacementWiring{
//       transactions, metadata, logger, users.session, certificates, [&]() -> auto& { return
//       pki.provider.provide(); }});
//   certificates.importer.setRrpServices(replacement.rrpImportServices(certificates.lookups));
//   ... replacement.packageFactory.getReplacementPackage(request, selectionRow, download) ...
//
// The import of signature-module packages reaches the packages only through those hooks, so the
// import does not depend on this feature.

#include <functional>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/replacement/etm_rrp_detail_validator.hpp"
#include "certificates/replacement/import_etm_root_replacement_packages_engine.hpp"
#include "certificates/replacement/replacement_packages.hpp"
#include "certificates/replacement/replacement_target_determination.hpp"

namespace mervane::certificates::replacement {

struct ReplacementWiring {
    db::TransactionManager& transactions;
    const common::control::MetadataManager& messages;
    common::control::Logger& logger;
    users::Session& session;
    control::importing::CertificatesComponents& certificates;
    // The PKI backend client's downloads, reached at their first use.
    std::function<control::importing::PkiCertificateDownloads&()> downloads;
};

// The PKI client is made at its first use; the download handler is built before that.
class DownloadsAtFirstUse : public control::importing::PkiCertificateDownloads {
public:
    explicit DownloadsAtFirstUse(std::function<PkiCertificateDownloads&()> client)
        : client_(std::move(client)) {}
    std::vector<control::importing::PKIEcuCertificateResponse> downloadVsmCertificates(
        const std::vector<control::importing::VsmCertificateRequest>& requests, bool duringUpdate) override {
        return client().downloadVsmCertificates(requests, duringUpdate);
    }
    std::vector<control::importing::PKIEcuCertificateResponse> downloadNonVsmCertificates(
        const std::vector<control::importing::NonVsmCertificateRequest>& requests,
        bool duringUpdate) override {
        return client().downloadNonVsmCertificates(requests, duringUpdate);
    }
    std::vector<control::importing::PKILinkCertificateResponse> downloadLinkCertificates(
        const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa,
        bool duringUpdate) override {
        return client().downloadLinkCertificates(sourceCa, targetCa, duringUpdate);
    }

private:
    PkiCertificateDownloads& client();
    std::function<PkiCertificateDownloads&()> client_;
};

class ReplacementComponents {
public:
    explicit ReplacementComponents(ReplacementWiring wiring);
    ReplacementComponents(const ReplacementComponents&) = delete;
    ReplacementComponents& operator=(const ReplacementComponents&) = delete;

    // What the import of signature-module packages does with their ETM root replacement packages.
    control::importing::RrpImportServices rrpImportServices(repository::CertificateLookups& certificates);

    ETMRootReplacementPackageRepository packages;
    ImportETMRootReplacementPackagesEngine packagesEngine;
    ETMRRPDetailValidator detailValidator;

    DownloadsAtFirstUse pkiDownloads;
    control::importing::MervaneDownloadCertificatesHandler downloadHandler;
    ManualReplacementPackage manualPackage;
    ECUReplacementPackage ecuPackage;
    BackendReplacementPackage backendPackage;
    RootReplacementPackage rootPackage;
    AutomaticReplacementPackageFactory automaticFactory;
    ReplacementPackageFactory packageFactory;
    ReplacementTargetDetermination targetDetermination;
};

}  // namespace mervane::certificates::replacement

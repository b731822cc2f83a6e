#pragma once

// The fourteen tasks of an update, each behind an interface of its own, and the records passed
// between them. The sequence (certificates_updater.hpp) calls them in a fixed order; every task
// first tests that its run is still the running one (UpdateSession::isRunning(run)) and gives
// its empty result at once otherwise, without a progress step or a record.
//
//   UpdateTaskSet tasks{permissions, backends, createCSRs, ...};
//   FullCertificateUpdater full(wiring, tasks);
//
// The tasks themselves live in update/task (a library of its own, which also wires them).

#include <map>
#include <memory>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/update/update_session.hpp"

namespace mervane::certificates::update {

using integration::BackendIdentifier;
using integration::Permission;
using integration::PKICertificateRequest;
using integration::PKIEnhancedCertificateRequest;
using PkiRequests = std::vector<std::shared_ptr<PKICertificateRequest>>;
using PkiEnhancedRequests = std::vector<std::shared_ptr<PKIEnhancedCertificateRequest>>;

// The imported backend chains and the identifiers of every CA of the backend (general ones
// first, then those the permissions name).
using DownloadBackendsResult = entity::DownloadBackendsResult<BackendIdentifier>;

// Stored root and backend CA certificates selected by the backend comparison.
struct UpdateRootAndBackendsResult {
    std::vector<entity::CertificatePtr> certificates;
};
// ECU_CERTIFICATE, ROOT_CA_LINK_CERTIFICATE, BACKEND_CA_LINK_CERTIFICATE and NO_TYPE.
using BackendMapping = std::map<entity::CertificateType, UpdateRootAndBackendsResult>;

// The time and SecOC-IS requests built from signing requests not created from a permission.
struct HolderRequests {
    PkiRequests timeRequests;
    PkiEnhancedRequests secocisRequests;
};

// Per answered download request, the diagnostic certificates it brought.
using DownloadedCertificates = std::vector<std::vector<entity::CertificatePtr>>;

class DownloadPermissionsTask {
public:
    virtual ~DownloadPermissionsTask() = default;
    // The valid permissions of the backend, stored; empty when the run is not running.
    virtual std::vector<Permission> savePermissionsToDB(const UpdateRun& run) = 0;
    // Deletes the stored permissions the backend no longer reports.
    virtual void deleteRevokedPermissionsFromDB(const UpdateRun& run,
                                                const std::vector<Permission>& received) = 0;
};

class DownloadBackendsTask {
public:
    virtual ~DownloadBackendsTask() = default;
    virtual DownloadBackendsResult execute(const UpdateRun& run, bool chainExchange,
                                           const std::vector<Permission>& permissions) = 0;
};

class CreateCSRsUnderBackendTask {
public:
    virtual ~CreateCSRsUnderBackendTask() = default;
    // Runs on the worker pool while the update thread waits. A permission whose signing request
    // fails validation is marked invalid here, for the rest of the update.
    virtual PkiRequests execute(const UpdateRun& run,
                                const std::vector<std::shared_ptr<entity::ImportResult>>& backends,
                                std::vector<Permission>& permissions) = 0;
};

class DownloadCertificatesUnderBackendTask {
public:
    virtual ~DownloadCertificatesUnderBackendTask() = default;
    virtual DownloadedCertificates execute(const UpdateRun& run, const PkiRequests& requests) = 0;
};

class CreateEnhancedCSRsTask {
public:
    virtual ~CreateEnhancedCSRsTask() = default;
    // Drops the dynamic enhanced-rights permissions from the records, for the rest of the update.
    virtual PkiEnhancedRequests execute(const UpdateRun& run,
                                        const std::vector<std::shared_ptr<entity::ImportResult>>& backends,
                                        std::vector<Permission>& permissions) = 0;
};

class DownloadEnhancedCertificatesTask {
public:
    virtual ~DownloadEnhancedCertificatesTask() = default;
    virtual void execute(const UpdateRun& run, const PkiEnhancedRequests& requests) = 0;
};

class CollectTimeAndSecocisCSRsTask {
public:
    virtual ~CollectTimeAndSecocisCSRsTask() = default;
    virtual HolderRequests execute(const UpdateRun& run,
                                   const std::vector<std::shared_ptr<entity::ImportResult>>& backends) = 0;
};

class DownloadTimeAndSecocisTask {
public:
    virtual ~DownloadTimeAndSecocisTask() = default;
    virtual void execute(const UpdateRun& run, const PkiRequests& timeRequests,
                         const PkiEnhancedRequests& secocisRequests) = 0;
};

class UpdateBackendsTask {
public:
    virtual ~UpdateBackendsTask() = default;
    // Always the four keys (empty lists when the run is not running).
    virtual BackendMapping execute(const UpdateRun& run,
                                   const std::vector<BackendIdentifier>& identifiers) = 0;
};

class DownloadLinkCertificatesTask {
public:
    virtual ~DownloadLinkCertificatesTask() = default;
    virtual void execute(const UpdateRun& run, const UpdateRootAndBackendsResult& roots,
                         const UpdateRootAndBackendsResult& backends) = 0;
};

class DownloadNonVsmECUCertificateTask {
public:
    virtual ~DownloadNonVsmECUCertificateTask() = default;
    virtual void execute(const UpdateRun& run, const UpdateRootAndBackendsResult& ecuBackends) = 0;
};

class UpdateEcuLinkMarkersTask {
public:
    virtual ~UpdateEcuLinkMarkersTask() = default;
    virtual void execute(const UpdateRun& run, const BackendMapping& mapping,
                         const DownloadBackendsResult& backends) = 0;
};

class DownloadETMRRPTask {
public:
    virtual ~DownloadETMRRPTask() = default;
    virtual void downloadListWithDetails(const UpdateRun& run, const std::vector<Permission>& permissions,
                                         const DownloadedCertificates& downloaded) = 0;
};

class UpdatePreSupplyConfigurationsTask {
public:
    virtual ~UpdatePreSupplyConfigurationsTask() = default;
    virtual void updatePreSupplyVINsStatus(const UpdateRun& run) = 0;
};

// The tasks of one updater (the full and the differential one differ in their CSR tasks).
struct UpdateTaskSet {
    DownloadPermissionsTask& permissions;
    DownloadBackendsTask& backends;
    CreateCSRsUnderBackendTask& createCSRsUnderBackend;
    DownloadCertificatesUnderBackendTask& downloadCertificatesUnderBackend;
    CreateEnhancedCSRsTask& createEnhancedCSRs;
    DownloadEnhancedCertificatesTask& downloadEnhancedCertificates;
    CollectTimeAndSecocisCSRsTask& collectTimeAndSecocisCSRs;
    DownloadTimeAndSecocisTask& downloadTimeAndSecocis;
    UpdateBackendsTask& updateBackends;
    DownloadLinkCertificatesTask& downloadLinkCertificates;
    DownloadNonVsmECUCertificateTask& downloadNonVsmECUCertificates;
    UpdateEcuLinkMarkersTask& updateEcuLinkMarkers;
    DownloadETMRRPTask& downloadETMRRP;
    UpdatePreSupplyConfigurationsTask& updatePreSupplyConfigurations;
};

// The four keys of a backend mapping, each with an empty list.
inline BackendMapping emptyBackendMapping() {
    return {{entity::CertificateType::ECU_CERTIFICATE, {}},
            {entity::CertificateType::ROOT_CA_LINK_CERTIFICATE, {}},
            {entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE, {}},
            {entity::CertificateType::NO_TYPE, {}}};
}

}  // namespace mervane::certificates::update

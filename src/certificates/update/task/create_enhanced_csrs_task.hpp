#pragma once

// The CREATE_ENHANCED_CSRS step: for every enhanced-rights permission of the user's permissions,
// under every issued diagnostic certificate that fits the permission (role, sorted targets,
// issued by one of the backends just imported) and whose backend is known to the PKI, one
// enhanced-rights signing request under that diagnostic certificate (its key pair signs) and
// its PKI request with the holder. Dynamic enhanced-rights permissions are dropped from the
// permission records (INFO 000741) for the rest of the update. The full update requests
// everything anew and names what each request replaces; the differential update only what is
// missing or due for renewal.
//
// Runs in a transaction of its own that only reads; the signing requests are stored in
// transactions of their own.

#include <memory>
#include <string>
#include <vector>

#include "certificates/update/task/create_csrs_task.hpp"

namespace mervane::certificates::update::task {

class AbstractCreateEnhancedCSRsTask : public MervaneCreateCSRsTask, public update::CreateEnhancedCSRsTask {
public:
    static constexpr const char* CLASS_NAME = "CreateEnhancedCSRsTask";

    using MervaneCreateCSRsTask::MervaneCreateCSRsTask;

    PkiEnhancedRequests execute(const UpdateRun& run,
                                const std::vector<std::shared_ptr<entity::ImportResult>>& backends,
                                std::vector<Permission>& permissions) override;

    PkiEnhancedRequests getEnhancedRightsRequests(const UpdateRun& run,
                                                  const std::vector<std::string>& backendSkis,
                                                  std::vector<Permission>& permissions);
    virtual PkiEnhancedRequests processPermissionsUnderDiag(const UpdateRun& run, Permission& permission,
                                                            const entity::CertificatePtr& diagnostic) = 0;
    // One signing request for the enhanced-rights permission under the diagnostic certificate;
    // none when it fails validation (WARNING 000317X). In the full update the request names the
    // certificates of `existing` it replaces.
    std::shared_ptr<PKIEnhancedCertificateRequest> createCSRUnderDiag(
        const UpdateRun& run, const Permission& permission, const entity::CertificatePtr& diagnostic,
        const std::vector<entity::CertificatePtr>& existing, integration::EnhancedRightsPermission& rights,
        bool checkRights, const std::optional<std::vector<std::string>>& targetECUs,
        const std::optional<std::vector<std::string>>& targetVINs);
};

// Everything the permissions allow, anew.
class FullUpdateCreateEnhancedCSRsTask final : public AbstractCreateEnhancedCSRsTask {
public:
    using AbstractCreateEnhancedCSRsTask::AbstractCreateEnhancedCSRsTask;
    PkiEnhancedRequests processPermissionsUnderDiag(const UpdateRun& run, Permission& permission,
                                                    const entity::CertificatePtr& diagnostic) override;
};

// Only where no matching certificate under a PKI-known backend stays valid beyond the renewal
// period (INFO 000278 otherwise); nothing is replaced.
class DifferentialUpdateCreateEnhancedCSRsTask final : public AbstractCreateEnhancedCSRsTask {
public:
    static constexpr const char* DIFFERENTIAL_CLASS_NAME = "DifferentialUpdateCreateEnhancedCSRsTask";
    using AbstractCreateEnhancedCSRsTask::AbstractCreateEnhancedCSRsTask;
    PkiEnhancedRequests processPermissionsUnderDiag(const UpdateRun& run, Permission& permission,
                                                    const entity::CertificatePtr& diagnostic) override;
};

}  // namespace mervane::certificates::update::task

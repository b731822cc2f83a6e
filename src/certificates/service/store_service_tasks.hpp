#pragma once

// The store's on-demand port bound to the update's real tasks: the composition root makes one
// over its UpdateComponents and hands it to the store's use cases.
//
//   StoreServiceUpdateTasks tasks(update);
//   StoreComponents store(StoreWiring{..., tasks, ...});
//
// Each operation runs the task as the update would, but outside any update run: no steps, no
// progress pushes, no retry budget.

#include <memory>
#include <string>
#include <vector>

#include "certificates/service/service_ports.hpp"
#include "certificates/update/task/update_components.hpp"

namespace mervane::certificates::service {

class StoreServiceUpdateTasks : public UpdateTasksOnDemand {
public:
    explicit StoreServiceUpdateTasks(update::task::UpdateComponents& update) : update_(update) {}

    // The backend comparison with the mapping's update type, in the caller's transaction.
    void updateBackendsForZkNoMapping(
        const std::vector<integration::BackendIdentifier>& identifiers) override;
    std::shared_ptr<integration::PKICertificateRequest> createPKICertificateRequestForDynamicPermission(
        const entity::CertificatePtr& backend, const std::shared_ptr<entity::PermissionEntity>& permission,
        const std::vector<std::string>& targetECUs, const std::vector<std::string>& targetVINs) override;
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> createEnhancedCSRRequest(
        const entity::EnhanceRightsPermissionPtr& permission, const entity::CertificatePtr& holder,
        const std::string& targetEcuPublicKeyHex) override;
    void downloadAndImportCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) override;
    void downloadAndImportEnhanceCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request) override;
    // The time and SecOC-IS downloads by CSR without retry, and what they stored.
    entity::ImportResult downloadTimeCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) override;
    entity::ImportResult downloadSecOCISCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
        const entity::Certificate& signingRequest) override;
    entity::CertificatePtr findDownloadedTime(const entity::Certificate& signingRequest) override;
    entity::CertificatePtr findDownloadedSecocis(const entity::Certificate& signingRequest) override;
    std::vector<integration::CertificateETMRootReplacementPackageResult> getRRPListFromPKI() override {
        return update_.downloadETMRRP.executeGetRRPListFromPKI();
    }
    void validateETMRRPDetail(const entity::ETMRootReplacementPackage& package) override {
        update_.downloadETMRRP.validateETMRRPDetail(package);
    }
    // Without retry and outside any update run; the ETM ECU import joins the caller's transaction.
    std::optional<integration::ETMECUResponse> downloadETMEcuCertificate(
        const integration::ETMECURequest& request) override;
    std::optional<integration::PkiETMResponse> downloadSecOCETMCertificates(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const entity::Certificate& ecuCertificate, const entity::Certificate& vsmCertificate) override;

private:
    update::task::UpdateComponents& update_;
};

}  // namespace mervane::certificates::service

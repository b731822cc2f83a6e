#include "certificates/service/store_service_tasks.hpp"

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::service {

namespace {

// The service hands over what it found; a null one is a wiring fault, never a store state.
template <class T>
T& required(const std::shared_ptr<T>& value, const char* what) {
    if (!value) throw common::control::KAVROException(std::string("No ") + what + " was given.");
    return *value;
}

}  // namespace

void StoreServiceUpdateTasks::updateBackendsForZkNoMapping(
    const std::vector<integration::BackendIdentifier>& identifiers) {
    update_.updateBackends.updateBackends(update::UpdateType::ZK_NO_MAPPING, identifiers);
}

std::shared_ptr<integration::PKICertificateRequest>
StoreServiceUpdateTasks::createPKICertificateRequestForDynamicPermission(
    const entity::CertificatePtr& backend, const std::shared_ptr<entity::PermissionEntity>& permission,
    const std::vector<std::string>& targetECUs, const std::vector<std::string>& targetVINs) {
    return update_.createCSRs.createPKICertificateRequestForDynamicPermission(
        required(backend, "backend"), required(permission, "permission"), targetECUs, targetVINs);
}

std::shared_ptr<integration::PKIEnhancedCertificateRequest> StoreServiceUpdateTasks::createEnhancedCSRRequest(
    const entity::EnhanceRightsPermissionPtr& permission, const entity::CertificatePtr& holder,
    const std::string& targetEcuPublicKeyHex) {
    return update_.createCSRs.createEnhancedCSRRequest(
        required(permission, "permission"), required(holder, "holder certificate"), targetEcuPublicKeyHex);
}

void StoreServiceUpdateTasks::downloadAndImportCertificate(
    const std::shared_ptr<integration::PKICertificateRequest>& request) {
    required(request, "request");
    update_.downloadCertificatesUnderBackend.downloadAndImportOnDemand(request);
}

entity::ImportResult StoreServiceUpdateTasks::downloadTimeCertificate(
    const std::shared_ptr<integration::PKICertificateRequest>& request) {
    required(request, "request");
    return update_.downloadTimeCertificate.executeWithoutRetry(request);
}

entity::ImportResult StoreServiceUpdateTasks::downloadSecOCISCertificate(
    const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
    const entity::Certificate& signingRequest) {
    required(request, "request");
    return update_.downloadSecOCISCertificate.executeWithoutRetry(request, signingRequest);
}

entity::CertificatePtr StoreServiceUpdateTasks::findDownloadedTime(
    const entity::Certificate& signingRequest) {
    return update_.downloadTimeCertificate.findDownloadedTime(signingRequest);
}

entity::CertificatePtr StoreServiceUpdateTasks::findDownloadedSecocis(
    const entity::Certificate& signingRequest) {
    return update_.downloadSecOCISCertificate.findDownloadedSecocis(signingRequest);
}

void StoreServiceUpdateTasks::downloadAndImportEnhanceCertificate(
    const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request) {
    required(request, "request");
    update_.downloadEnhancedCertificates.downloadAndImportOnDemand(request);
}

std::optional<integration::ETMECUResponse> StoreServiceUpdateTasks::downloadETMEcuCertificate(
    const integration::ETMECURequest& request) {
    return update_.downloadETMEcu.executeWithoutRetry(request);
}

std::optional<integration::PkiETMResponse> StoreServiceUpdateTasks::downloadSecOCETMCertificates(
    const integration::PkiVSMETMRequest& request, const std::string& generation,
    const entity::Certificate& ecuCertificate, const entity::Certificate& vsmCertificate) {
    return update_.downloadSecOCISCertificate.executeETMWithoutRetry(request, generation, ecuCertificate,
                                                                     vsmCertificate);
}

}  // namespace mervane::certificates::service

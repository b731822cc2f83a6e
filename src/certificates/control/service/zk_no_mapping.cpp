#include "certificates/control/backend_identifiers.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"

namespace mervane::certificates::control::service {

std::vector<ZkNoMappingResult> MervaneCertificatesService::getZkNoMapping(
    const std::optional<std::string>& identifier) {
    return inTransaction([&] { return backendIdentifiers_.getZkNoMapping(identifier); });
}

std::vector<ZkNoMappingResult> MervaneCertificatesService::getZkNoMappingResultsForIdentifier(
    const std::optional<std::string>& identifier, bool refreshAllowed) {
    return inTransaction(
        [&] { return backendIdentifiers_.getZkNoMappingResultsForIdentifier(identifier, refreshAllowed); });
}

std::vector<ZkNoMappingResult> MervaneCertificatesService::getZkNOForCert(
    const entity::Certificate& backend) {
    return inTransaction([&] { return backendIdentifiers_.getZkNOForCert(backend); });
}

std::string MervaneCertificatesService::getHexBackendSKI(const std::optional<std::string>& identifier) {
    return inTransaction([&] { return backendIdentifiers_.getHexBackendSKI(identifier); });
}

ZkNoMappingResult MervaneCertificatesService::resolveZkNOAndSki(
    const std::function<std::optional<std::string>()>& identifier, bool verify) {
    return inTransaction([&] { return backendIdentifiers_.resolveZkNOAndSki(identifier, verify); });
}

BackendIdentifiers::Tuples MervaneCertificatesService::getBackendTupleForIdentifier(
    const std::optional<std::string>& identifier, const std::vector<std::string>& columns) {
    return inTransaction(
        [&] { return backendIdentifiers_.getBackendTupleForIdentifier(identifier, columns); });
}

std::vector<std::string> MervaneCertificatesService::getColumnsForIdentifierSearch() {
    return BackendIdentifiers::getColumnsForIdentifierSearch();
}

}  // namespace mervane::certificates::control::service

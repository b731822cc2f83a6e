#include "certificates/service/zk_no_mapping.hpp"

#include "certificates/service/store_frame.hpp"

namespace mervane::certificates::service {

std::vector<control::tools::ZkNoMappingResult> ZkNoMappingService::getZkNoMapping(
    const std::optional<std::string>& identifier) {
    return c_.frame.inTransaction([&] { return c_.backendIdentifiers.getZkNoMapping(identifier); });
}

std::vector<control::tools::ZkNoMappingResult> ZkNoMappingService::getZkNoMappingResultsForIdentifier(
    const std::optional<std::string>& identifier, bool refreshAllowed) {
    return c_.frame.inTransaction(
        [&] { return c_.backendIdentifiers.getZkNoMappingResultsForIdentifier(identifier, refreshAllowed); });
}

std::vector<control::tools::ZkNoMappingResult> ZkNoMappingService::getZkNOForCert(
    const entity::Certificate& backend) {
    return c_.frame.inTransaction([&] { return c_.backendIdentifiers.getZkNOForCert(backend); });
}

std::string ZkNoMappingService::getHexBackendSKI(const std::optional<std::string>& identifier) {
    return c_.frame.inTransaction([&] { return c_.backendIdentifiers.getHexBackendSKI(identifier); });
}

control::tools::ZkNoMappingResult ZkNoMappingService::resolveZkNOAndSki(
    const std::function<std::optional<std::string>()>& identifier, bool verify) {
    return c_.frame.inTransaction(
        [&] { return c_.backendIdentifiers.resolveZkNOAndSki(identifier, verify); });
}

control::tools::BackendIdentifiers::Tuples ZkNoMappingService::getBackendTupleForIdentifier(
    const std::optional<std::string>& identifier, const std::vector<std::string>& columns) {
    return c_.frame.inTransaction(
        [&] { return c_.backendIdentifiers.getBackendTupleForIdentifier(identifier, columns); });
}

}  // namespace mervane::certificates::service

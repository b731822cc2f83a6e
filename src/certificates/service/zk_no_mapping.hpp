#pragma once

// The ZK-number mapping of the current user's backends and the backend identifier lookups, as
// the REST interface asks for them (see BackendIdentifiers for the rules).
//
//   ZkNoMappingService mapping({frame, backendIdentifiers});
//   auto rows = mapping.getZkNoMapping(std::nullopt);   // every backend of the current user

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/tools/backend_identifiers.hpp"

namespace mervane::certificates::service {

class StoreFrame;

class ZkNoMappingService {
public:
    struct Collaborators {
        StoreFrame& frame;
        control::tools::BackendIdentifiers& backendIdentifiers;
    };

    explicit ZkNoMappingService(Collaborators collaborators) : c_(collaborators) {}

    // Absent or empty: every backend of the current user; otherwise the checked lookup with at
    // most one refresh from the PKI backend (see BackendIdentifiers).
    std::vector<control::tools::ZkNoMappingResult> getZkNoMapping(
        const std::optional<std::string>& identifier);
    std::vector<control::tools::ZkNoMappingResult> getZkNoMappingResultsForIdentifier(
        const std::optional<std::string>& identifier, bool refreshAllowed);
    std::vector<control::tools::ZkNoMappingResult> getZkNOForCert(const entity::Certificate& backend);
    // The stored hex key identifier of the backend a BSKI or ZK number names.
    std::string getHexBackendSKI(const std::optional<std::string>& identifier);
    control::tools::ZkNoMappingResult resolveZkNOAndSki(
        const std::function<std::optional<std::string>()>& identifier, bool verify);
    control::tools::BackendIdentifiers::Tuples getBackendTupleForIdentifier(
        const std::optional<std::string>& identifier, const std::vector<std::string>& columns);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service

#pragma once

// Which backend CA certificate of the current user's store an identifier names, and the mapping
// between ZK numbers and backend subject key identifiers (BSKI). A diagnostic tool names a
// backend by the Base64 of its 20-byte subject key identifier or by its ZK number (whatever the
// composition's ZkNoValidator accepts); a blank identifier means every backend.
//
//   BackendIdentifiers backends({searchEngine, session, logger, messages, zkNumbers, refresh});
//   backends.getHexBackendSKI("0009079999");   // "0A-1B-..." of the oldest backend with it
//   backends.getZkNoMapping(std::nullopt);     // every backend, Base64 identifiers
//
// Only ISSUED backend CA certificates of the current user count; identifiers are matched
// literally (no wildcards). Runs in the caller's transaction; a refresh of the mapping from the
// PKI backend runs there too and its changes are seen by the repeated lookup.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/repository/zk_no_support.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::tools {

using repository::ZkNoMappingResult;

class BackendIdentifiers {
public:
    using OptText = std::optional<std::string>;
    using Tuples = std::vector<std::vector<db::Value>>;

    struct Services {
        search::SearchEngine& searchEngine;
        search::SearchSession& session;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        // The composition's ZK-number test.
        const provider::pkcs12::ZkNoValidator& zkNumbers;
        // MappingsUpdater::updateMappings: refreshes the backends and their ZK numbers from the
        // PKI backend; UnauthorizedOperationException for the default user or without login.
        std::function<void()> refreshMappings;
    };

    explicit BackendIdentifiers(Services services) : s_(std::move(services)) {}

    // "subjectKeyIdentifier", "zkNo".
    static std::vector<std::string> getColumnsForIdentifierSearch();

    // The columns of the backends the identifier names (all for a blank one), oldest first.
    // InvalidInputException "invalidInputForIdentifier" (WARNING "000546X") for a text that is
    // neither a ZK number nor Base64 of 20 bytes; std::invalid_argument for one that is no Base64.
    Tuples getBackendTupleForIdentifier(const OptText& identifier, const std::vector<std::string>& columns);
    // The mapping of the named backends, identifiers in Base64, with the lookup's audit records.
    std::vector<ZkNoMappingResult> getStoredZkNoMapping(const OptText& identifier);
    // As getStoredZkNoMapping; when that finds nothing or a backend without ZK number and a
    // refresh is allowed, refreshes once and looks again.
    std::vector<ZkNoMappingResult> getZkNoMappingResultsForIdentifier(const OptText& identifier,
                                                                      bool refreshAllowed);
    // Absent or empty: every backend, unchecked. Otherwise the refreshed lookup, which must find
    // something (CertificateNotFoundException "entireMappingNothingFound") and only backends
    // with a ZK number (KAVROCertificateException "backendWithoutZkNo").
    std::vector<ZkNoMappingResult> getZkNoMapping(const OptText& identifier);
    // The mapping entries of one backend, without audit records.
    std::vector<ZkNoMappingResult> getZkNOForCert(const entity::Certificate& backend);

    // The stored (hex) subject key identifier of the backend: a BSKI converted without lookup,
    // a ZK number resolved and checked. NullParamException for an absent identifier.
    std::string getHexBackendSKI(const OptText& identifier);
    // {ski in hex, zkNo}; a ZK number resolves to the oldest backend that has it
    // (CertificateNotFoundException "certificateOfTypeNotFoundForIdentifier", INFO "000553X").
    // With `verify` the backend must exist (CertificateNotFoundException
    // "certificateOfTypeNotFound", INFO "000483X").
    ZkNoMappingResult resolveZkNOAndSki(const std::function<OptText()>& identifier, bool verify);
    void verifyBackendExists(const std::string& ski);

private:
    [[noreturn]] void backendNotFound(const std::string& text, const std::string& key, const char* logId);

    Services s_;
};

}  // namespace mervane::certificates::control::tools

#pragma once

// Which backend subject key identifier (BSKI) belongs to a ZK number, and the other way round,
// from the backend CA certificates of the current user's store (column f_zk_no), and the
// refresh of those certificates from the PKI backend.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/control/kavro_exception.hpp"
#include "db/database.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::repository {

// One entry of the mapping answer (JSON members "ski", "zkNo", "errorMessage").
struct ZkNoMappingResult {
    // Base64 of the identifier's bytes.
    std::optional<std::string> ski;
    std::optional<std::string> zkNo;
    std::optional<std::string> errorMessage;

    nlohmann::ordered_json toJson() const;
    friend bool operator==(const ZkNoMappingResult&, const ZkNoMappingResult&) = default;
};

// One selected backend CA certificate: its subject key identifier as stored (hex) and its ZK
// number.
struct ZkNoMappingRow {
    std::optional<std::string> subjectKeyIdentifier;
    std::optional<std::string> zkNo;
};

enum class ZkNoIdentifierKind { EMPTY, ZK_NUMBER, BSKI };

// The mapping's lookups, as free functions.
namespace zk_no {

// The class name of the lookup's audit records.
inline constexpr const char* kClassName = "ZkNoSupport";

// Empty (absent or ""), a ZK number (as `zkNumbers` tells), or else a BSKI (Base64).
ZkNoIdentifierKind kindOf(const std::optional<std::string>& identifier,
                          const provider::pkcs12::ZkNoValidator& zkNumbers);

// One entry per row, in row order; writes the lookup's audit records to `logger` (may be null).
std::vector<ZkNoMappingResult> getZkNoMapping(const std::optional<std::string>& identifier,
                                              const std::vector<ZkNoMappingRow>& rows,
                                              const provider::pkcs12::ZkNoValidator& zkNumbers,
                                              common::control::Logger* logger);
// The rows as the certificate repository's tuple query gives them (subjectKeyIdentifier,
// zkNo).
std::vector<ZkNoMappingRow> rowsOf(const std::vector<std::vector<db::Value>>& tuples);

// "EMPTY", "ZK Number " + the number, or "BSKI " + the identifier in separated hex. Throws
// std::invalid_argument for a BSKI that is not Base64.
std::string loggingMessage(const std::optional<std::string>& identifier, ZkNoIdentifierKind kind);

// The JSON text of a result list, as the audit record shows it.
std::string toJsonText(const std::vector<ZkNoMappingResult>& results);

}  // namespace zk_no

// Refreshes the stored backend CA certificates and their ZK numbers from the PKI backend. The
// collaborators live in features above this one (backend client, update, import, session), so
// they are given as operations; `Identifier` is the backend client's identifier record.
template <class Identifier>
class MappingsUpdater {
public:
    struct Collaborators {
        // Session (read under its lock).
        std::function<bool()> isDefaultUser;
        std::function<bool()> hasAccessToken;
        // PKI backend client: all backend identifiers (no CA filter), and the CA chains of them
        // as Base64 certificates.
        std::function<std::vector<Identifier>()> getBackendIdentifiers;
        std::function<std::vector<std::string>(const std::vector<Identifier>&)> getCertificatesChain;
        // Import engine: into the current user's store in a transaction of its own, with the
        // option flags given.
        std::function<void(const std::vector<std::string>&, bool, bool)>
            importCertificatesFromBase64NewTransaction;
        // Backend update task with the update type ZK_NO_MAPPING.
        std::function<void(const std::vector<Identifier>&)> updateBackendsForZkNoMapping;
    };

    static constexpr const char* kDefaultUserRefused = "Only registered users can update mappings";
    static constexpr const char* kNoAuthentication = "Authentication with backend is required";

    explicit MappingsUpdater(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // True when the refresh ran. UnauthorizedOperationException for the default user or
    // without a single-sign-on login (nothing is contacted then); errors of the backend, the
    // import and the update pass unchanged, and what was imported stays stored.
    bool updateMappings() const {
        if (c_.isDefaultUser())
            throw common::control::UnauthorizedOperationException(std::string(kDefaultUserRefused));
        if (!c_.hasAccessToken())
            throw common::control::UnauthorizedOperationException(std::string(kNoAuthentication));
        const std::vector<Identifier> identifiers = c_.getBackendIdentifiers();
        const std::vector<std::string> chain = c_.getCertificatesChain(identifiers);
        c_.importCertificatesFromBase64NewTransaction(chain, true, false);
        c_.updateBackendsForZkNoMapping(identifiers);
        return true;
    }

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::repository

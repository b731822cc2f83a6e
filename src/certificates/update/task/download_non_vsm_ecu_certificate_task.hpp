#pragma once

// The non-VSM ECU certificates under the backend CAs whose ZK number or ECU package time stamp
// changed (the ECU_CERTIFICATE list of the backend comparison). Per backend with an authority
// key identifier: the backend lists the ECU certificates it knows under the CA; the stored ones
// it no longer lists are deleted (only under a backend known to the PKI), and those not stored
// yet are requested one identifier at a time and imported once per chunk of
// non_vsm.chunk.limit identifiers. A backend whose identifiers request failed keeps all its
// certificates: an empty answer then means "not known", not "none left".
//
// A stored certificate and an identifier are the same ECU (ecuEquals) when the key identifiers
// agree without "-" and ignoring case, the subject without "CN=" equals the identifier's common
// name, and the unique ECU ids, blanks removed and sorted, are the same list. Matching goes
// through a sorted index of the stored certificates, so a backend with thousands of ECUs costs
// n log n, not n x m.
//
// No transaction of its own: the reads join or start one, each deletion and each import commits
// in its own. The run's status is read before each identifiers request and each certificate
// request; after a cancel nothing more is requested, deleted or imported, and the stop step is
// still reported. The received list (subject key identifier followed by authority key
// identifier of each imported certificate) is the step's result.

#include <compare>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::control::chain {
class IPkiKnownHandler;
}
namespace mervane::certificates::control::search {
class SearchEngine;
}
namespace mervane::db {
class TransactionManager;
}

namespace mervane::certificates::update::task {

using integration::NonVsmCertificateRequest;
using integration::NonVsmIdentifier;

// What ecuEquals compares, normalised.
struct EcuKey {
    std::string ski;                     // lower case, without "-"
    std::string subject;                 // without "CN="
    std::vector<std::string> uniqueIds;  // sorted
    auto operator<=>(const EcuKey&) const = default;
};

class MervaneDownloadNonVsmECUCertificateTask : public DownloadNonVsmECUCertificateTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadNonVsmECUCertificateTask";
    static constexpr int DEFAULT_CHUNK_LIMIT = 20;

    explicit MervaneDownloadNonVsmECUCertificateTask(const TaskWiring& wiring) : w_(wiring) {}

    void execute(const UpdateRun& run, const UpdateRootAndBackendsResult& ecuBackends) override;

    // ---- the pieces, public for the tests and the benchmark
    static EcuKey keyOf(const entity::Certificate& certificate);
    static EcuKey keyOf(const NonVsmIdentifier& identifier);
    static bool ecuEquals(const NonVsmIdentifier& identifier, const entity::Certificate& certificate);

    // The stored certificates of one backend, matched against its identifiers.
    struct Matching {
        // Stored certificates under a PKI-known backend that no identifier names.
        std::vector<entity::CertificatePtr> unreceived;
        // Every stored certificate, for skipping the identifiers already stored.
        std::set<EcuKey> stored;
    };
    static Matching match(const std::vector<entity::CertificatePtr>& stored,
                          const std::vector<NonVsmIdentifier>& identifiers,
                          const control::chain::IPkiKnownHandler& pkiKnown);
    // The user's stored non-VSM ECU certificates under the backend (stored key identifier),
    // read and matched in one transaction (joined or started), so their parents are loaded.
    static Matching matchStoredUnder(db::TransactionManager& transactions,
                                     control::search::SearchEngine& search, const entity::UserPtr& user,
                                     const std::string& backendSki,
                                     const std::vector<NonVsmIdentifier>& identifiers,
                                     const control::chain::IPkiKnownHandler& pkiKnown);

    static int getNumberOfIterations(std::size_t count, int chunkLimit);
    static std::vector<NonVsmIdentifier> getNextChunk(const std::vector<NonVsmIdentifier>& identifiers,
                                                      int iteration, int chunkLimit);
    // The setting as a number; anything below 1 or not a number is 20, with a WARNING.
    int chunkLimit() const;

private:
    void handleBackend(const UpdateRun& run, const entity::Certificate& backend, int chunkLimit,
                       std::vector<std::string>& received);
    // The stored non-VSM ECU certificates under the backend, matched.
    Matching matchStored(const std::string& backendSki, const std::vector<NonVsmIdentifier>& identifiers);
    void checkAndDeleteUnreceivedNonVsmCertificates(UpdateType type,
                                                    const std::vector<entity::CertificatePtr>& unreceived);
    void downloadCertificatesInChunks(const UpdateRun& run, const std::string& backendSki,
                                      const std::vector<NonVsmIdentifier>& chunk,
                                      const std::set<EcuKey>& stored, std::vector<std::string>& received);
    std::vector<std::string> downloadNonVsmCertificates(const UpdateRun& run,
                                                        const NonVsmCertificateRequest& request);
    std::string listToString(const std::vector<NonVsmIdentifier>& identifiers) const;

    TaskWiring w_;
};

}  // namespace mervane::certificates::update::task

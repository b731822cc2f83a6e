#pragma once

// The link certificates of the root and backend CAs an update names (a link certificate joins a
// CA's old and new key). For each ACTIVE CA of the two lists (duplicates kept) it asks the
// backend for the links whose target is the CA's key identifier and for those whose source it
// is, then deletes the stored link certificates of each CA whose two requests were answered
// (those whose subject or authority key identifier is exactly the CA's; backend links only
// under a backend CA known to the PKI) and imports what was received. Downloading comes first,
// so a CA whose request failed keeps the links it has.
//
// The task runs in a transaction of its own (a new one); the deletion and the import each commit
// in a further transaction of their own, so a deletion stays when the import fails. The run's
// status is read before each CA's requests: after a cancel the remaining CAs yield nothing, and
// what was received before is still replaced and imported.

#include <set>
#include <string>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneDownloadLinkCertificatesTask : public DownloadLinkCertificatesTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadLinkCertificatesTask";

    explicit MervaneDownloadLinkCertificatesTask(const TaskWiring& wiring) : w_(wiring) {}

    void execute(const UpdateRun& run, const UpdateRootAndBackendsResult& roots,
                 const UpdateRootAndBackendsResult& backends) override;

    // The links of one CA, target answer first; `answered` is false when either request failed
    // or the run no longer runs.
    struct Downloaded {
        std::vector<std::string> certificates;
        bool answered = false;
    };
    Downloaded downloadLinkCertificates(const UpdateRun& run, const std::string& keyIdentifier);
    // Deletes the stored links of that type that belong to the listed key identifiers.
    void deleteLinkCertificates(const std::vector<std::string>& keyIdentifiers,
                                entity::CertificateType linkType);

    // The subject key identifiers of the ACTIVE CAs of the list, in order, duplicates kept.
    static std::vector<std::string> activeKeyIdentifiers(const UpdateRootAndBackendsResult& result);

private:
    TaskWiring w_;
};

}  // namespace mervane::certificates::update::task

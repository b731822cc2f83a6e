#pragma once

// The second work of every update: the identifiers of every root and backend CA from the PKI
// backend, then those of each CA the permissions name (one request per distinct CA, the run's
// status read before each), the chains of all of them, imported into the current user's store
// in a transaction of their own, and the PKI-known marks of the stored backend CA certificates
// brought in line with what was imported. The task's own transaction (a new one) writes only
// the marks, after the import has committed, so it never waits for the import's write lock.
// Afterwards the update's retry counter is 0 and its endpoint "". A run that is cancelled (or
// overtaken by a later one) while its identifiers or chains are being fetched stops there,
// before the chain download and before the import.

#include <functional>
#include <string>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::certificates::integration {
class MervanePublicKeyInfrastructureEsi;
}
namespace mervane::certificates::control::importing {
class ImportCertificatesEngine;
}
namespace mervane::certificates::control::chain {
class MervaneCertificatesConfiguration;
}

namespace mervane::certificates::update::task {

struct DownloadBackendsWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    control::importing::ImportCertificatesEngine& importer;
    control::chain::MervaneCertificatesConfiguration& configuration;
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;
};

class AbstractDownloadBackendsTask : public DownloadBackendsTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadBackendsTask";

    explicit AbstractDownloadBackendsTask(DownloadBackendsWiring wiring) : w_(std::move(wiring)) {}

    // The chain-exchange flag is not used here.
    DownloadBackendsResult execute(const UpdateRun& run, bool chainExchange,
                                   const std::vector<Permission>& permissions) override;
    // The identifiers of each distinct CA the permissions name, answers concatenated.
    std::vector<BackendIdentifier> downloadPreactiveIdentifiers(const UpdateRun& run,
                                                                const std::vector<Permission>& permissions);

private:
    std::string en(const char* key, std::vector<std::string> arguments = {}) const;

    DownloadBackendsWiring w_;
};

class MervaneDownloadBackendsTask : public AbstractDownloadBackendsTask {
public:
    using AbstractDownloadBackendsTask::AbstractDownloadBackendsTask;
    explicit MervaneDownloadBackendsTask(const TaskWiring& w);
};

}  // namespace mervane::certificates::update::task

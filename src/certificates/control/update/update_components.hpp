#pragma once

// The certificate update wired once, for the composition root: the task set, the full and the
// differential update sequence and the update control over them. The session is made before
// (the PKI client, the import and the idle logout read it) and handed in.
//
//   UpdateComponents update(UpdateWiring{...});
//   update.control.differentialCertificatesUpdate("MervaneClient");

#include <functional>
#include <string>

#include "certificates/control/update/certificates_updater.hpp"
#include "certificates/control/update/update_control.hpp"
#include "certificates/control/update/update_tasks.hpp"

namespace mervane::certificates::control::update {

struct UpdateWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    common::control::EventBus& bus;
    configuration::SharedAsyncPool& pool;
    users::Session& users;
    // Clears the last store integrity-check result.
    std::function<void()> clearIntegrityResult;
    // feature.certificate.chain.exchange and mervane.update.rrps.
    std::string certificateChainExchange = "false";
    bool updateRrps = false;
};

class UpdateComponents {
public:
    explicit UpdateComponents(UpdateWiring wiring);
    UpdateComponents(const UpdateComponents&) = delete;
    UpdateComponents& operator=(const UpdateComponents&) = delete;

    // The tasks still to be built.
    PlaceholderUpdateTasks placeholders;
    FullCertificateUpdater full;
    DifferentialCertificateUpdater differential;
    UpdateControl control;

private:
    UpdateTaskSet tasks();
};

}  // namespace mervane::certificates::control::update

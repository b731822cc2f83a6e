#pragma once

// The update sequence: synchronises the current user's store with the PKI backend in one fixed
// order of tasks, on the caller's thread (only the CSR creation runs on the worker pool, and the
// sequence waits for it). The full and the differential update differ in their type and in the
// task set their provider hands them.
//
//   FullCertificateUpdater full(UpdaterWiring{...}, tasks);
//   full.updateCertificates();   // StoreModificationNotAllowed while one runs,
//                                // EmptyPermissionsException when the backend gave none
//
// The order: permissions (saved, revoked ones deleted); backends (no import: the end); no
// permissions: the event "deleteCertsFromKnownBackends" and EmptyPermissionsException; CSRs under
// the backends (pool); their certificates; the backend comparison; non-VSM ECU certificates and
// link certificates (only with the chain-exchange feature on); ECU and link marks; enhanced-rights
// CSRs and certificates; time and SecOC-IS requests and certificates; ETM replacement packages
// (mervane.update.rrps); pre-supply VIN states; the end record. Steps with their own error
// handling (backends, CSRs, downloads, comparison, collection, packages) turn a failure into an
// error entry and end the session; the rest of the sequence then runs through without work. A
// failure anywhere else reaches the caller once the session is ended, without an error entry
// (the stop push still tells whether every retry of a backend request failed). Every step acts
// only for its own run (UpdateRun): a run cancelled and overtaken by a later one does nothing
// more.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "certificates/update/update_control.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::common::control {
class EventBus;
class Logger;
class MetadataManager;
class ThreadPool;
}  // namespace mervane::common::control

namespace mervane::certificates::update {

struct UpdaterWiring {
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    common::control::EventBus& bus;
    common::control::ThreadPool& pool;
    // feature.certificate.chain.exchange ("true" in any letter case is on).
    std::string certificateChainExchange = "false";
    // mervane.update.rrps
    bool updateRrps = false;
};

class AbstractCertificatesUpdater : public CertificatesUpdater {
public:
    static constexpr const char* CLASS_NAME = "AbstractMervaneCertificatesUpdater";
    static constexpr const char* INVALID_TOKEN_TEXT =
        "Update session  failed due to invalid token. Authorization Error";
    static constexpr const char* COLLECTING_ERROR_TEXT = "Errror collecting time and secocis CSRS";

    AbstractCertificatesUpdater(UpdaterWiring wiring, UpdateTaskSet tasks, UpdateType type,
                                std::string_view className);

    void updateCertificates(const std::function<void()>& opened = {}) override;

    UpdateType updateType() const { return type_; }
    bool chainExchangeEnabled() const { return chainExchange_; }

    // False without an error, for exactly EmptyPermissionsException or InvalidTokenException, or
    // when the direct cause is exactly one of them.
    static bool shouldLogStacktrace(const std::exception_ptr& error);

protected:
    // ---- the error states: an error entry (the session's current step, `error` true) and the
    // end of the session; each returns the step's empty result.
    void generalErrorCase(const UpdateRun& run, const std::string& text);
    // The invalid-token end: general error, "applicationInvalidState" published, the session
    // ended once more. Returns the text.
    std::string handleInvalidToken(const UpdateRun& run);
    DownloadBackendsResult addDownloadBackendsErrorState(const UpdateRun& run,
                                                         const std::exception_ptr& error);
    void addDownloadCertificatesErrorState(const UpdateRun& run, const std::exception_ptr& error);
    BackendMapping addUpdateBackendsErrorState(const UpdateRun& run, const std::exception_ptr& error);
    HolderRequests addErrorStateCollectingTimeAndSecocisCSR(const UpdateRun& run,
                                                            const std::exception_ptr& error);
    PkiRequests addPKICertificatesRequestErrorState(const UpdateRun& run, const std::exception_ptr& error);

private:
    void runSteps(const UpdateRun& run);
    void errorEntry(const UpdateRun& run, const std::string& text);
    void handleEmptyPermissions(const std::vector<Permission>& permissions,
                                const DownloadBackendsResult& backends);
    PkiRequests createCSRsUnderBackend(const UpdateRun& run, const DownloadBackendsResult& backends,
                                       std::vector<Permission>& permissions);
    DownloadedCertificates downloadCertificatesUnderBackend(const UpdateRun& run,
                                                            const PkiRequests& requests);
    BackendMapping updateBackendMappings(const UpdateRun& run, const DownloadBackendsResult& backends);
    void updateNonVsmECUCertificates(const UpdateRun& run, const BackendMapping& mapping);
    void updateLinkCertificates(const UpdateRun& run, const BackendMapping& mapping);
    void updateEcuLinkMarkers(const UpdateRun& run, const BackendMapping& mapping,
                              const DownloadBackendsResult& backends);
    void processTimeAndSecocis(const UpdateRun& run, const DownloadBackendsResult& backends);
    void logFailure(std::string_view code, const std::string& text, const std::exception_ptr& error);
    std::string typeName() const;

    UpdaterWiring w_;
    UpdateTaskSet tasks_;
    UpdateType type_;
    std::string className_;
    bool chainExchange_;
};

class FullCertificateUpdater : public AbstractCertificatesUpdater {
public:
    FullCertificateUpdater(UpdaterWiring wiring, UpdateTaskSet tasks)
        : AbstractCertificatesUpdater(std::move(wiring), tasks, UpdateType::FULL, "FullCertificateUpdater") {}
};

class DifferentialCertificateUpdater : public AbstractCertificatesUpdater {
public:
    DifferentialCertificateUpdater(UpdaterWiring wiring, UpdateTaskSet tasks)
        : AbstractCertificatesUpdater(std::move(wiring), tasks, UpdateType::DIFFERENTIAL,
                                      "DifferentialCertificateUpdater") {}
};

}  // namespace mervane::certificates::update

#include "certificates/update/certificates_updater.hpp"

#include <algorithm>
#include <typeinfo>

#include "certificates/control/chain/delete_certs_from_known_backends.hpp"
#include "certificates/update/update_errors.hpp"
#include "common/control/ascii.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::update {

namespace {

using common::control::KAVROException;
using common::control::Level;

// The worker pool could not take the CSR work (it is shutting down): the update ends as an
// interrupted one.
class CsrWorkNotRun : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string messageOf(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

bool isExactly(const std::exception_ptr& error, const std::type_info& type) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return typeid(e) == type;
    } catch (...) {
        return false;
    }
}

bool isEmptyPermissionsOrInvalidToken(const std::exception_ptr& error) {
    return isExactly(error, typeid(update::EmptyPermissionsException)) ||
           isExactly(error, typeid(users::InvalidTokenException));
}

// Every run of CR and LF characters removed.
std::string withoutLineBreaks(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

UpdateRootAndBackendsResult resultOf(const BackendMapping& mapping, entity::CertificateType type) {
    const auto found = mapping.find(type);
    return found == mapping.end() ? UpdateRootAndBackendsResult{} : found->second;
}

}  // namespace

AbstractCertificatesUpdater::AbstractCertificatesUpdater(UpdaterWiring wiring, UpdateTaskSet tasks,
                                                         UpdateType type, std::string_view className)
    : w_(std::move(wiring)),
      tasks_(tasks),
      type_(type),
      className_(className),
      chainExchange_(common::control::ascii::equalsIgnoringCase(w_.certificateChainExchange, "true")) {}

std::string AbstractCertificatesUpdater::typeName() const { return std::string(toString(type_)); }

bool AbstractCertificatesUpdater::shouldLogStacktrace(const std::exception_ptr& error) {
    if (!error) return false;
    if (isEmptyPermissionsOrInvalidToken(error)) return false;
    return !isEmptyPermissionsOrInvalidToken(KAVROException::causeOf(error));
}

void AbstractCertificatesUpdater::updateCertificates(const std::function<void()>& opened) {
    w_.logger.log(Level::INFO, "000222", w_.messages.getEnglishMessage("updateProcessStart", {typeName()}),
                  CLASS_NAME);
    const UpdateRun run{type_, w_.session.run(UpdateSession::RUNNING_MESSAGE)};
    // Whichever way the steps are left, a run still running is ended.
    struct EndOfRun {
        UpdateSession& session;
        const UpdateRun& run;
        ~EndOfRun() {
            if (session.isRunning(run)) session.setNotRunning(run);
        }
    } end{w_.session, run};
    if (opened) opened();
    // Any other failure of a step without error handling of its own passes to the caller once
    // the run has ended, with no error entry: the caller answers it (a request's update with the
    // failure, a login with its own success).
    try {
        runSteps(run);
    } catch (const CsrWorkNotRun& error) {
        w_.logger.logExceptionOnFinest(error, CLASS_NAME);
        w_.logger.log(
            Level::SEVERE, "000284X",
            "Error while performing " + typeName() + " Certificates Update. Reason: " + error.what(),
            CLASS_NAME);
    }
}

void AbstractCertificatesUpdater::runSteps(const UpdateRun& run) {
    std::vector<Permission> permissions = tasks_.permissions.savePermissionsToDB(run);
    tasks_.permissions.deleteRevokedPermissionsFromDB(run, permissions);

    DownloadBackendsResult backends;
    try {
        backends = tasks_.backends.execute(run, chainExchange_, permissions);
    } catch (...) {
        backends = addDownloadBackendsErrorState(run, std::current_exception());
    }
    if (!backends.importExecuted()) return;
    handleEmptyPermissions(permissions, backends);

    const PkiRequests requests = createCSRsUnderBackend(run, backends, permissions);
    const DownloadedCertificates downloaded = downloadCertificatesUnderBackend(run, requests);
    const BackendMapping mapping = updateBackendMappings(run, backends);
    updateNonVsmECUCertificates(run, mapping);
    updateLinkCertificates(run, mapping);
    updateEcuLinkMarkers(run, mapping, backends);

    const PkiEnhancedRequests enhancedRequests =
        tasks_.createEnhancedCSRs.execute(run, backends.importResult, permissions);
    if (w_.session.isRunning(run)) tasks_.downloadEnhancedCertificates.execute(run, enhancedRequests);
    processTimeAndSecocis(run, backends);

    if (w_.updateRrps && w_.session.isRunning(run)) {
        try {
            tasks_.downloadETMRRP.downloadListWithDetails(run, permissions, downloaded);
        } catch (...) {
            addDownloadCertificatesErrorState(run, std::current_exception());
        }
    }
    if (w_.session.isRunning(run)) tasks_.updatePreSupplyConfigurations.updatePreSupplyVINsStatus(run);

    w_.logger.log(Level::INFO, "000227", w_.messages.getEnglishMessage("updateProcessEnd", {typeName()}),
                  CLASS_NAME);
}

void AbstractCertificatesUpdater::handleEmptyPermissions(const std::vector<Permission>& permissions,
                                                         const DownloadBackendsResult& backends) {
    if (!permissions.empty()) return;
    std::vector<entity::ImportResult> rows;
    for (const auto& result : backends.importResult) {
        if (result) rows.push_back(*result);
    }
    // The event names this updater as its source; the updater outlives every consumer's use.
    w_.bus.publish(control::chain::DeleteCertsFromKnownBackends::ADDRESS,
                   control::chain::DeleteCertsFromKnownBackends(
                       std::shared_ptr<const void>(this, [](const void*) {}), std::move(rows)));
    throw update::EmptyPermissionsException();
}

PkiRequests AbstractCertificatesUpdater::createCSRsUnderBackend(const UpdateRun& run,
                                                                const DownloadBackendsResult& backends,
                                                                std::vector<Permission>& permissions) {
    std::future<PkiRequests> result;
    try {
        result = configuration::mdc_async::supplyAsync(
            [this, &run, &backends, &permissions] {
                return tasks_.createCSRsUnderBackend.execute(run, backends.importResult, permissions);
            },
            w_.pool);
    } catch (const std::exception& error) {
        throw CsrWorkNotRun(error.what());
    }
    try {
        return result.get();
    } catch (...) {
        return addPKICertificatesRequestErrorState(run, std::current_exception());
    }
}

DownloadedCertificates AbstractCertificatesUpdater::downloadCertificatesUnderBackend(
    const UpdateRun& run, const PkiRequests& requests) {
    if (!w_.session.isRunning(run)) return {};
    try {
        return tasks_.downloadCertificatesUnderBackend.execute(run, requests);
    } catch (...) {
        addDownloadCertificatesErrorState(run, std::current_exception());
        return {};
    }
}

BackendMapping AbstractCertificatesUpdater::updateBackendMappings(const UpdateRun& run,
                                                                  const DownloadBackendsResult& backends) {
    try {
        return tasks_.updateBackends.execute(run, backends.backendIdentifiers);
    } catch (...) {
        return addUpdateBackendsErrorState(run, std::current_exception());
    }
}

void AbstractCertificatesUpdater::updateNonVsmECUCertificates(const UpdateRun& run,
                                                              const BackendMapping& mapping) {
    if (w_.session.isRunning(run) && chainExchange_) {
        tasks_.downloadNonVsmECUCertificates.execute(
            run, resultOf(mapping, entity::CertificateType::ECU_CERTIFICATE));
        return;
    }
    w_.logger.log(Level::INFO, "000643",
                  w_.messages.getEnglishMessage("skipNonVsmFeatureDisabled", {typeName()}), className_);
}

void AbstractCertificatesUpdater::updateLinkCertificates(const UpdateRun& run,
                                                         const BackendMapping& mapping) {
    if (!(w_.session.isRunning(run) && chainExchange_)) {
        w_.logger.log(Level::INFO, "000643",
                      w_.messages.getEnglishMessage("skipLinkFeatureDisabled", {typeName()}), CLASS_NAME);
        return;
    }
    if (type_ == UpdateType::DIFFERENTIAL) {
        tasks_.downloadLinkCertificates.execute(
            run, resultOf(mapping, entity::CertificateType::ROOT_CA_LINK_CERTIFICATE),
            resultOf(mapping, entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE));
        return;
    }
    UpdateRootAndBackendsResult roots;
    UpdateRootAndBackendsResult backends;
    for (const auto& certificate : resultOf(mapping, entity::CertificateType::NO_TYPE).certificates) {
        if (!certificate) continue;
        const auto kind = certificate->getType();
        if (kind == entity::CertificateType::ROOT_CA_CERTIFICATE) roots.certificates.push_back(certificate);
        if (kind == entity::CertificateType::BACKEND_CA_CERTIFICATE)
            backends.certificates.push_back(certificate);
    }
    tasks_.downloadLinkCertificates.execute(run, roots, backends);
}

void AbstractCertificatesUpdater::updateEcuLinkMarkers(const UpdateRun& run, const BackendMapping& mapping,
                                                       const DownloadBackendsResult& backends) {
    if (w_.session.isRunning(run) && chainExchange_)
        tasks_.updateEcuLinkMarkers.execute(run, mapping, backends);
}

void AbstractCertificatesUpdater::processTimeAndSecocis(const UpdateRun& run,
                                                        const DownloadBackendsResult& backends) {
    HolderRequests holders;
    try {
        holders = tasks_.collectTimeAndSecocisCSRs.execute(run, backends.importResult);
    } catch (...) {
        holders = addErrorStateCollectingTimeAndSecocisCSR(run, std::current_exception());
    }
    if (w_.session.isRunning(run)) {
        tasks_.downloadTimeAndSecocis.execute(run, holders.timeRequests, holders.secocisRequests);
    }
}

// ---- error states

void AbstractCertificatesUpdater::errorEntry(const UpdateRun& run, const std::string& text) {
    w_.session.updateStep(run, w_.session.state().currentStep, text, true);
}

void AbstractCertificatesUpdater::generalErrorCase(const UpdateRun& run, const std::string& text) {
    errorEntry(run, text);
    w_.session.setNotRunning(run);
}

std::string AbstractCertificatesUpdater::handleInvalidToken(const UpdateRun& run) {
    const std::string text = INVALID_TOKEN_TEXT;
    generalErrorCase(run, text);
    try {
        w_.bus.publish(std::string("applicationInvalidState"), text);
    } catch (const std::exception& error) {
        w_.logger.logToFileOnly(className_, "Error while sending applicationInvalidState to listeners.",
                                error);
    }
    w_.session.setNotRunning(run);
    return text;
}

void AbstractCertificatesUpdater::logFailure(std::string_view code, const std::string& text,
                                             const std::exception_ptr& error) {
    if (shouldLogStacktrace(error)) w_.logger.logToFileOnly(className_, text, error);
    w_.logger.log(Level::SEVERE, code, text, className_);
}

DownloadBackendsResult AbstractCertificatesUpdater::addDownloadBackendsErrorState(
    const UpdateRun& run, const std::exception_ptr& error) {
    const std::string message = withoutLineBreaks(messageOf(error));
    std::string logText;
    if (message.find("Invalid token") != std::string::npos) {
        errorEntry(run, message);
        w_.session.setStatusNotRunning(run);
        logText = handleInvalidToken(run);
    } else {
        generalErrorCase(run, w_.messages.getMessage("certificatesDownloadBackendsError", {message}));
        logText = w_.messages.getEnglishMessage("certificatesDownloadBackendsError", {message});
    }
    logFailure("000462X", logText, error);
    return {};
}

void AbstractCertificatesUpdater::addDownloadCertificatesErrorState(const UpdateRun& run,
                                                                    const std::exception_ptr& error) {
    const std::string message = messageOf(error);
    std::string logText;
    if (KAVROException::hasCause<users::InvalidTokenException>(error)) {
        errorEntry(run, message);
        w_.session.setStatusNotRunning(run);
        logText = handleInvalidToken(run);
    } else {
        generalErrorCase(run, message);
        logText = message;
    }
    logFailure("000461X", logText, error);
}

BackendMapping AbstractCertificatesUpdater::addUpdateBackendsErrorState(const UpdateRun& run,
                                                                        const std::exception_ptr& error) {
    const std::string message = messageOf(error);
    generalErrorCase(run, message);
    w_.logger.log(Level::SEVERE, "000540X", message, className_);
    return {{entity::CertificateType::ECU_CERTIFICATE, {}},
            {entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE, {}}};
}

HolderRequests AbstractCertificatesUpdater::addErrorStateCollectingTimeAndSecocisCSR(
    const UpdateRun& run, const std::exception_ptr& error) {
    generalErrorCase(run, COLLECTING_ERROR_TEXT);
    w_.logger.log(Level::SEVERE, "000288X", messageOf(error), "KAVROException");
    return {};
}

PkiRequests AbstractCertificatesUpdater::addPKICertificatesRequestErrorState(
    const UpdateRun& run, const std::exception_ptr& error) {
    const std::string message = messageOf(error);
    errorEntry(run, message);
    w_.session.setNotRunning(run);
    w_.logger.log(Level::SEVERE, "000290X", message, "KAVROException");
    return {};
}

}  // namespace mervane::certificates::update

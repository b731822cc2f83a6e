#include "certificates/update/task/update_ecu_link_markers_task.hpp"

#include <algorithm>

#include "certificates/control/search/search_engine.hpp"
#include "common/control/ascii.hpp"
#include "common/control/logger.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

bool AbstractUpdateEcuLinkMarkersTask::needsToBeUpdated(const entity::Certificate& certificate,
                                                        const std::vector<entity::CertificatePtr>& list) {
    const auto ski = certificate.getSubjectKeyIdentifier();
    if (!ski) return false;
    return std::any_of(list.begin(), list.end(), [&](const entity::CertificatePtr& listed) {
        if (!listed) return false;
        const auto other = listed->getSubjectKeyIdentifier();
        return other && common::control::ascii::equalsIgnoringCase(*other, *ski);
    });
}

void AbstractUpdateEcuLinkMarkersTask::executeNeedUpdated(const DownloadBackendsResult& backends,
                                                          const std::vector<entity::CertificatePtr>& list,
                                                          entity::Certificate& certificate, bool linkFailed) {
    if (linkFailed || !needsToBeUpdated(certificate, list)) return;
    const auto identifier =
        backends.getBackendIdentifierBasedOnSki(certificate.getSubjectKeyIdentifier().value_or(""));
    if (identifier) certificate.extensions.linkCertTs = identifier->linkCertTs;
}

void AbstractUpdateEcuLinkMarkersTask::handleRootPersistentCert(
    const DownloadBackendsResult& backends, const std::vector<entity::CertificatePtr>& rootLinks,
    bool linkFailed) {
    const auto roots = w_.searchEngine.findCertificatesByType(w_.users.getCurrentUser(),
                                                              entity::CertificateType::ROOT_CA_CERTIFICATE);
    for (const auto& root : roots) {
        if (root) executeNeedUpdated(backends, rootLinks, *root, linkFailed);
    }
}

void AbstractUpdateEcuLinkMarkersTask::mark(const BackendMapping& mapping,
                                            const DownloadBackendsResult& backends) {
    const bool nonVsmFailed = w_.session.nonVsmIdentifiersFailed();
    const bool linkFailed = w_.session.linkCertificatesFailed();
    const auto& ecuList = mapping.at(entity::CertificateType::ECU_CERTIFICATE).certificates;
    const auto& rootLinks = mapping.at(entity::CertificateType::ROOT_CA_LINK_CERTIFICATE).certificates;
    const auto& backendLinks = mapping.at(entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE).certificates;
    const auto backendCas = w_.searchEngine.findCertificatesByType(
        w_.users.getCurrentUser(), entity::CertificateType::BACKEND_CA_CERTIFICATE);
    for (const auto& backend : backendCas) {
        if (!backend) continue;
        if (!nonVsmFailed && needsToBeUpdated(*backend, ecuList)) {
            const auto identifier =
                backends.getBackendIdentifierBasedOnSki(backend->getSubjectKeyIdentifier().value_or(""));
            if (identifier) backend->extensions.storedEcuPackageTs = identifier->ecuPackageTs;
        }
        executeNeedUpdated(backends, backendLinks, *backend, linkFailed);
    }
    handleRootPersistentCert(backends, rootLinks, linkFailed);
}

void AbstractUpdateEcuLinkMarkersTask::execute(const UpdateRun& run, const BackendMapping& mapping,
                                               const DownloadBackendsResult& backends) {
    if (!w_.session.isRunning(run)) return;
    if (w_.session.nonVsmIdentifiersFailed() && w_.session.linkCertificatesFailed()) {
        // The bundles hold no text under this key: the record carries the key itself.
        w_.logger.log(common::control::Level::INFO, "000542", "resetMarkersOnEcuLink", className_);
        return;
    }
    w_.transactions.run(db::Propagation::RequiresNew, [&] { mark(mapping, backends); });
}

}  // namespace mervane::certificates::update::task

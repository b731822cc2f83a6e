#include "certificates/update/task/download_link_certificates_task.hpp"

#include <set>

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/update/task/task_records.hpp"
#include "common/control/logger.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
using entity::CertificateType;

void append(std::vector<std::string>& to,
            const std::vector<integration::PKILinkCertificateResponse>& answer) {
    for (const auto& link : answer)
        if (link.linkCert) to.push_back(*link.linkCert);
}

}  // namespace

std::vector<std::string> MervaneDownloadLinkCertificatesTask::activeKeyIdentifiers(
    const UpdateRootAndBackendsResult& result) {
    std::vector<std::string> keys;
    for (const auto& ca : result.certificates) {
        if (!ca || ca->store.pkiState != entity::CertificatePKIState::ACTIVE) continue;
        if (const auto ski = ca->getSubjectKeyIdentifier()) keys.push_back(*ski);
    }
    return keys;
}

MervaneDownloadLinkCertificatesTask::Downloaded MervaneDownloadLinkCertificatesTask::downloadLinkCertificates(
    const UpdateRun& run, const std::string& keyIdentifier) {
    Downloaded downloaded;
    if (!w_.session.isRunning(run)) return downloaded;
    auto& pki = w_.pki();
    const auto byTarget = pki.fetchLinkCertificates(std::nullopt, keyIdentifier, true);
    const auto bySource = pki.fetchLinkCertificates(keyIdentifier, std::nullopt, w_.session.isRunning(run));
    w_.session.resetRetries();
    append(downloaded.certificates, byTarget.certificates);
    append(downloaded.certificates, bySource.certificates);
    downloaded.answered = !byTarget.failed && !bySource.failed;
    return downloaded;
}

void MervaneDownloadLinkCertificatesTask::deleteLinkCertificates(
    const std::vector<std::string>& keyIdentifiers, CertificateType linkType) {
    if (keyIdentifiers.empty()) return;
    const auto& pkiKnown = w_.certificates.policy.getPkiKnownHandler();
    const auto links = w_.tools.searchEngine.findCertificatesByType(w_.users.getCurrentUser(), linkType);
    std::set<std::string> ids;
    for (const auto& key : keyIdentifiers) {
        for (const auto& link : links) {
            if (!link || (link->getSubjectKeyIdentifier() != key && link->getAuthorityKeyIdentifier() != key))
                continue;
            if (linkType == CertificateType::BACKEND_CA_LINK_CERTIFICATE) {
                // A backend link goes only with a backend the PKI knows.
                const auto parent = link->getParent();
                if (!parent || !pkiKnown.isPKIKnown(*parent)) continue;
            }
            if (const auto& id = link->getEntityId()) ids.insert(*id);
        }
    }
    if (ids.empty()) return;
    w_.certificates.deleteEngine.deleteCertificatesWithNewTransaction(
        std::vector<std::string>(ids.begin(), ids.end()), w_.certificates.chainSession);
}

void MervaneDownloadLinkCertificatesTask::execute(const UpdateRun& run,
                                                  const UpdateRootAndBackendsResult& roots,
                                                  const UpdateRootAndBackendsResult& backends) {
    if (!w_.session.isRunning(run)) return;
    const std::string name(toString(run.type));
    w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.session.updateStep(run, UpdateSteps::DOWNLOAD_LINK_CERTIFICATES,
                              "updateStartDownloadLinkCertificates");
        record(w_, Level::INFO, "000558", "updateStartDownloadLinkCertificates", {name}, CLASS_NAME);
        const auto rootKeys = activeKeyIdentifiers(roots);
        const auto backendKeys = activeKeyIdentifiers(backends);

        // Everything is downloaded before anything is deleted: a CA whose request failed keeps
        // its stored links.
        std::vector<std::string> collected;
        auto download = [&](const std::vector<std::string>& keys) {
            std::vector<std::string> answered;
            for (const auto& key : keys) {
                auto links = downloadLinkCertificates(run, key);
                if (links.answered) answered.push_back(key);
                collected.insert(collected.end(), links.certificates.begin(), links.certificates.end());
            }
            return answered;
        };
        const auto answeredRoots = download(rootKeys);
        const auto answeredBackends = download(backendKeys);

        deleteLinkCertificates(answeredBackends, CertificateType::BACKEND_CA_LINK_CERTIFICATE);
        deleteLinkCertificates(answeredRoots, CertificateType::ROOT_CA_LINK_CERTIFICATE);
        if (!collected.empty()) {
            w_.tools.importer.importCertificatesFromBase64NewTransaction(collected, true, false);
        } else {
            record(w_, Level::INFO, "000564", "noLinkCertsFoundMervane", {name}, CLASS_NAME);
        }
        w_.session.updateStep(run, UpdateSteps::DOWNLOAD_LINK_CERTIFICATES,
                              "updateStopDownloadLinkCertificates");
        record(w_, Level::INFO, "000560", "updateStopDownloadLinkCertificates", {name}, CLASS_NAME);
        w_.session.resetRetries();
    });
}

}  // namespace mervane::certificates::update::task

#include "certificates/update/task/update_backends_task.hpp"

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/update/task/task_records.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
using entity::CertificateType;

std::string shown(const std::optional<std::string>& value) { return value.value_or("null"); }

}  // namespace

void MervaneUpdateBackendsTask::addBackendResultsForEcuUpdate(UpdateType type,
                                                              const entity::CertificatePtr& stored,
                                                              const BackendIdentifier& identifier,
                                                              UpdateRootAndBackendsResult& result) {
    const std::string name(toString(type));
    const auto ski = shown(stored->getSubjectKeyIdentifier());
    const auto zkNo = stored->extensions.storedZkNo;
    const auto& ecuPackageTs = stored->extensions.storedEcuPackageTs;
    if (zkNo == identifier.zkNo && ecuPackageTs == identifier.ecuPackageTs) {
        record(w_, Level::INFO, "000543", "updateEcuBackendIdentifiersEquals",
               {name, ski, shown(zkNo), shown(ecuPackageTs)}, CLASS_NAME);
        return;
    }
    record(
        w_, Level::INFO, "000544", "updateEcuBackendIdentifiersChanged",
        {name, ski, shown(zkNo), shown(identifier.zkNo), shown(ecuPackageTs), shown(identifier.ecuPackageTs)},
        CLASS_NAME);
    // The ECU package mark waits for the markers task: it is set once the download has run.
    stored->extensions.storedZkNo = identifier.zkNo;
    result.certificates.push_back(stored);
}

void MervaneUpdateBackendsTask::addBackendResultsForLinkUpdate(UpdateType type,
                                                               const entity::CertificatePtr& stored,
                                                               const BackendIdentifier& identifier,
                                                               UpdateRootAndBackendsResult& result) {
    const std::string name(toString(type));
    const auto ski = shown(stored->getSubjectKeyIdentifier());
    const auto& linkCertTs = stored->extensions.linkCertTs;
    if (linkCertTs == identifier.linkCertTs) {
        record(w_, Level::INFO, "000682", "updateLinkBackendIdentifiersEquals",
               {name, ski, shown(linkCertTs)}, CLASS_NAME);
        return;
    }
    record(w_, Level::INFO, "000683", "updateLinkBackendIdentifiersChanged",
           {name, ski, shown(linkCertTs), shown(identifier.linkCertTs)}, CLASS_NAME);
    result.certificates.push_back(stored);
}

BackendMapping MervaneUpdateBackendsTask::updateBackends(UpdateType type,
                                                         const std::vector<BackendIdentifier>& identifiers) {
    UpdateRootAndBackendsResult ecu, rootLinks, backendLinks, compared;
    const auto user = w_.users.getCurrentUser();
    const auto& pkiKnown = w_.certificates.policy.getPkiKnownHandler();
    for (const auto& identifier : identifiers) {
        const std::string ski =
            common::control::hex::hexStringToSeparatedHexString(identifier.subjectKeyIdentifier);
        const bool backend =
            identifier.type && common::control::ascii::equalsIgnoringCase(*identifier.type, "SUB_CA");
        const auto kind =
            backend ? CertificateType::BACKEND_CA_CERTIFICATE : CertificateType::ROOT_CA_CERTIFICATE;
        for (const auto& stored : w_.tools.searchEngine.findCertificatesBySkiAndType(user, ski, kind)) {
            if (!stored) continue;
            if (backend) {
                if (!pkiKnown.isPKIKnown(*stored)) continue;
                addBackendResultsForEcuUpdate(type, stored, identifier, ecu);
                addBackendResultsForLinkUpdate(type, stored, identifier, backendLinks);
            }
            addBackendResultsForLinkUpdate(type, stored, identifier, rootLinks);
            std::optional<std::string> state;
            if (stored->store.pkiState) state = std::string(entity::getValue(*stored->store.pkiState));
            if (state != identifier.pkiState)
                stored->store.pkiState = entity::getFromValue(identifier.pkiState);
            compared.certificates.push_back(stored);
        }
    }
    return {{CertificateType::ECU_CERTIFICATE, std::move(ecu)},
            {CertificateType::ROOT_CA_LINK_CERTIFICATE, std::move(rootLinks)},
            {CertificateType::BACKEND_CA_LINK_CERTIFICATE, std::move(backendLinks)},
            {CertificateType::NO_TYPE, std::move(compared)}};
}

BackendMapping MervaneUpdateBackendsTask::execute(const UpdateRun& run,
                                                  const std::vector<BackendIdentifier>& identifiers) {
    if (!w_.session.isRunning(run)) return emptyBackendMapping();
    const std::string name(toString(run.type));
    return w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.session.updateStep(run, UpdateSteps::UPDATE_BACKENDS, "updateStartUpdateBackendIdentifiers");
        record(w_, Level::INFO, "000542", "updateStartUpdateBackendIdentifiers", {name}, CLASS_NAME);
        BackendMapping mapping = updateBackends(run.type, identifiers);
        w_.session.updateStep(run, UpdateSteps::UPDATE_BACKENDS, "updateStopUpdateBackendIdentifiers");
        w_.session.addStepResult(UpdateSteps::UPDATE_BACKENDS, identifiers);
        record(w_, Level::INFO, "000545", "updateStopUpdateBackendIdentifiers", {name}, CLASS_NAME);
        w_.session.resetRetries();
        return mapping;
    });
}

}  // namespace mervane::certificates::update::task

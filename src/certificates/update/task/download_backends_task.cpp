#include "certificates/update/task/download_backends_task.hpp"

#include <unordered_set>

#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/update/update_text.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
using text::listText;

}  // namespace

std::string AbstractDownloadBackendsTask::en(const char* key, std::vector<std::string> arguments) const {
    if (arguments.empty()) return w_.messages.getEnglishMessage(key);
    return w_.messages.getEnglishMessage(key, common::control::MessageArgs(arguments));
}

std::vector<BackendIdentifier> AbstractDownloadBackendsTask::downloadPreactiveIdentifiers(
    const UpdateRun& run, const std::vector<Permission>& permissions) {
    std::vector<BackendIdentifier> result;
    std::unordered_set<std::string> cas;
    for (const auto& permission : permissions) {
        if (!permission.validCAs) continue;
        for (const auto& ca : *permission.validCAs) {
            if (!ca.empty()) cas.insert(ca);
        }
    }
    const std::string type(toString(run.type));
    for (const auto& ca : cas) {
        const bool running = w_.session.isRunning(run);
        auto answer = w_.pki().getBackendIdentifiersInternal(running, ca);
        if (answer.empty()) {
            if (running)
                w_.logger.log(Level::INFO, "000550", en("updateNotDownloadedPreactiveCa", {type, ca}),
                              CLASS_NAME);
            continue;
        }
        result.insert(result.end(), answer.begin(), answer.end());
    }
    return result;
}

DownloadBackendsResult AbstractDownloadBackendsTask::execute(const UpdateRun& run, bool,
                                                             const std::vector<Permission>& permissions) {
    if (!w_.session.isRunning(run)) return {};
    return w_.transactions.run(db::Propagation::RequiresNew, [&] {
        const std::string type(toString(run.type));
        auto& pki = w_.pki();
        w_.session.updateStep(run, UpdateSteps::RETRIEVE_BACKEND_IDENTIFIERS,
                              "updateRequestBackendIdentifiers");
        w_.logger.log(Level::FINER, "000241", en("updateDownloadRootBackendStart", {type}), CLASS_NAME);
        w_.logger.log(Level::FINER, "000242", en("updateRequestBackendIdentifiers", {type}), CLASS_NAME);

        std::vector<BackendIdentifier> identifiers = pki.getBackendIdentifiersInternal(true, std::nullopt);
        const auto preactive = downloadPreactiveIdentifiers(run, permissions);
        identifiers.insert(identifiers.end(), preactive.begin(), preactive.end());
        // A run cancelled meanwhile downloads and imports nothing more.
        if (!w_.session.isRunning(run)) return DownloadBackendsResult();

        w_.session.updateStep(run, UpdateSteps::RETRIEVE_BACKEND_IDENTIFIERS,
                              "updateReceiveBackendIdentifiers");
        w_.logger.log(Level::FINER, "000243", en("updateReceiveBackendIdentifiers", {type}), CLASS_NAME);
        w_.logger.log(
            Level::FINE, "000223",
            en("updateReceivedBackendIdentifiers",
               {type, listText(identifiers, [](const BackendIdentifier& i) { return i.toString(); })}),
            CLASS_NAME);
        w_.logger.log(Level::FINER, "000244", en("updateRequestingBackendCertChain", {type}), CLASS_NAME);
        w_.session.updateStep(run, UpdateSteps::RETRIEVE_BACKENDS, "updateRequestingBackendCertChain");

        std::vector<std::string> chain = pki.getCertificatesChain(identifiers);
        w_.logger.log(Level::FINER, "000245", en("updateReceivingBackendCertChain", {type}), CLASS_NAME);
        w_.logger.log(Level::FINER, "000224",
                      en("updateReceivedBackendCertChain",
                         {type, listText(chain, [](const std::string& text) { return text; })}),
                      CLASS_NAME);
        if (chain.empty())
            w_.logger.log(Level::WARNING, "000550", en("updateProcessCannotUpdate"), CLASS_NAME);

        if (!w_.session.isRunning(run)) return DownloadBackendsResult();
        // The import commits on its own before this transaction writes anything.
        std::vector<std::string> texts = chain;
        const std::vector<entity::ImportResult> results =
            w_.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
        if (results.empty()) {
            w_.logger.log(Level::INFO, "000225",
                          type + " Update - Root and Backends, No certificates returned by PKI", CLASS_NAME);
        }
        for (const auto& result : results) {
            if (result.isSuccess) continue;
            w_.logger.log(Level::WARNING, "000225",
                          type + " Update - Root and Backends, PKI  certificate with AKI: " +
                              result.authorityKeyIdentifier.value_or("null") +
                              " and SKI: " + result.subjectKeyIdentifier.value_or("null") +
                              " could have not been imported: " + result.message.value_or("null"),
                          CLASS_NAME);
        }
        w_.logger.log(Level::FINER, "000246", en("updateDownloadRootBackendStop", {type}), CLASS_NAME);

        w_.configuration.getPkiKnownHandler().updatePkiKnownForAllUnknownBackends(results);
        w_.session.updateStep(run, UpdateSteps::RETRIEVE_BACKENDS, "updateDownloadRootBackendStop");
        w_.session.resetRetries();

        std::vector<std::shared_ptr<entity::ImportResult>> rows;
        for (const auto& result : results) rows.push_back(std::make_shared<entity::ImportResult>(result));
        return DownloadBackendsResult(std::move(rows), std::move(identifiers));
    });
}

MervaneDownloadBackendsTask::MervaneDownloadBackendsTask(const TaskWiring& w)
    : MervaneDownloadBackendsTask(DownloadBackendsWiring{w.transactions, w.logger, w.messages, w.session,
                                                         w.certificates.engine, w.certificates.policy,
                                                         w.pki}) {}

}  // namespace mervane::certificates::update::task

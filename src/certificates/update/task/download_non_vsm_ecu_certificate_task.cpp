#include "certificates/update/task/download_non_vsm_ecu_certificate_task.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/pki_json.hpp"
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

namespace ascii = common::control::ascii;

// "B, A" -> {"A", "B"}; no text is no ids.
std::vector<std::string> sortedIds(const std::optional<std::string>& text) {
    std::vector<std::string> ids;
    if (!text || text->empty()) return ids;
    std::string compact = *text;
    std::erase(compact, ' ');
    ids = ascii::splitKeepingEmpty(compact, ",");
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

EcuKey MervaneDownloadNonVsmECUCertificateTask::keyOf(const entity::Certificate& certificate) {
    return {common::control::hex::lowerCaseWithoutDashes(certificate.getSubjectKeyIdentifier().value_or("")),
            ascii::withoutEvery(certificate.x509.subject.value_or(""), "CN="),
            sortedIds(certificate.extensions.uniqueECUID)};
}

EcuKey MervaneDownloadNonVsmECUCertificateTask::keyOf(const NonVsmIdentifier& identifier) {
    std::vector<std::string> ids = identifier.ecuUniqueIds.value_or(std::vector<std::string>{});
    std::sort(ids.begin(), ids.end());
    return {ascii::lowerCase(identifier.subjectKeyIdentifier.value_or("")), identifier.subject.value_or(""),
            std::move(ids)};
}

bool MervaneDownloadNonVsmECUCertificateTask::ecuEquals(const NonVsmIdentifier& identifier,
                                                        const entity::Certificate& certificate) {
    return keyOf(identifier) == keyOf(certificate);
}

MervaneDownloadNonVsmECUCertificateTask::Matching MervaneDownloadNonVsmECUCertificateTask::match(
    const std::vector<entity::CertificatePtr>& stored, const std::vector<NonVsmIdentifier>& identifiers,
    const control::chain::IPkiKnownHandler& pkiKnown) {
    Matching matching;
    std::set<EcuKey> received;
    for (const auto& identifier : identifiers) received.insert(keyOf(identifier));
    for (const auto& certificate : stored) {
        if (!certificate) continue;
        EcuKey key = keyOf(*certificate);
        const auto parent = certificate->getParent();
        if (parent && pkiKnown.isPKIKnown(*parent) && !received.contains(key))
            matching.unreceived.push_back(certificate);
        matching.stored.insert(std::move(key));
    }
    return matching;
}

int MervaneDownloadNonVsmECUCertificateTask::getNumberOfIterations(std::size_t count, int chunkLimit) {
    const auto limit = static_cast<std::size_t>(chunkLimit);
    if (count <= limit) return 1;
    return static_cast<int>(count / limit + (count % limit ? 1 : 0));
}

std::vector<NonVsmIdentifier> MervaneDownloadNonVsmECUCertificateTask::getNextChunk(
    const std::vector<NonVsmIdentifier>& identifiers, int iteration, int chunkLimit) {
    const std::size_t from = static_cast<std::size_t>(iteration) * static_cast<std::size_t>(chunkLimit);
    const std::size_t to = std::min(from + static_cast<std::size_t>(chunkLimit), identifiers.size());
    if (from >= to) return {};
    return {identifiers.begin() + static_cast<std::ptrdiff_t>(from),
            identifiers.begin() + static_cast<std::ptrdiff_t>(to)};
}

int MervaneDownloadNonVsmECUCertificateTask::chunkLimit() const {
    const std::string text = w_.setting("non_vsm.chunk.limit");
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= 1) return value;
    w_.logger.log(Level::WARNING, "000638X",
                  "non_vsm.chunk.limit must be a whole number of at least 1, not \"" + text + "\"; " +
                      std::to_string(DEFAULT_CHUNK_LIMIT) + " is used",
                  CLASS_NAME);
    return DEFAULT_CHUNK_LIMIT;
}

std::string MervaneDownloadNonVsmECUCertificateTask::listToString(
    const std::vector<NonVsmIdentifier>& identifiers) const {
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& identifier : identifiers) list.push_back(integration::pki_json::write(identifier));
        return list.dump();
    } catch (const std::exception& error) {
        w_.logger.log(Level::SEVERE, "000643X", error.what(), CLASS_NAME);
        return {};
    }
}

MervaneDownloadNonVsmECUCertificateTask::Matching MervaneDownloadNonVsmECUCertificateTask::matchStoredUnder(
    db::TransactionManager& transactions, control::search::SearchEngine& search, const entity::UserPtr& user,
    const std::string& backendSki, const std::vector<NonVsmIdentifier>& identifiers,
    const control::chain::IPkiKnownHandler& pkiKnown) {
    return transactions.run(db::Propagation::Required, [&] {
        std::vector<entity::CertificatePtr> nonVsm;
        for (auto& certificate :
             search.findCertificatesUnderParentByType(user, backendSki, CertificateType::ECU_CERTIFICATE)) {
            // Every mark but "1" is a non-VSM ECU ("" or the "0" some backends write).
            if (certificate && certificate->isNonVsmEcu()) nonVsm.push_back(std::move(certificate));
        }
        return match(nonVsm, identifiers, pkiKnown);
    });
}

MervaneDownloadNonVsmECUCertificateTask::Matching MervaneDownloadNonVsmECUCertificateTask::matchStored(
    const std::string& backendSki, const std::vector<NonVsmIdentifier>& identifiers) {
    return matchStoredUnder(w_.transactions, w_.tools.searchEngine, w_.users.getCurrentUser(), backendSki,
                            identifiers, w_.certificates.policy.getPkiKnownHandler());
}

void MervaneDownloadNonVsmECUCertificateTask::checkAndDeleteUnreceivedNonVsmCertificates(
    UpdateType type, const std::vector<entity::CertificatePtr>& unreceived) {
    if (unreceived.empty()) return;
    std::vector<std::string> ids;
    for (const auto& certificate : unreceived)
        if (const auto& id = certificate->getEntityId()) ids.push_back(*id);
    const std::string name(toString(type));
    const auto deleted = w_.certificates.deleteEngine.deleteCertificatesDuringImport(ids);
    if (deleted.empty()) {
        record(w_, Level::INFO, "000635", "noDeletedNonVsmCertificateMervane", {name}, CLASS_NAME);
        return;
    }
    for (const auto& summary : deleted)
        record(w_, Level::INFO, "000634", "deletedNonVsmCertificateMervane",
               {name, summary.subjectKeyIdentifier.value_or("null")}, CLASS_NAME);
}

std::vector<std::string> MervaneDownloadNonVsmECUCertificateTask::downloadNonVsmCertificates(
    const UpdateRun& run, const NonVsmCertificateRequest& request) {
    if (!w_.session.isRunning(run)) return {};
    const auto answer = w_.pki().downloadNonVsmCertificates(request, true);
    w_.session.resetRetries();
    std::vector<std::string> certificates;
    for (const auto& element : answer)
        if (element.ecuCert) certificates.push_back(*element.ecuCert);
    return certificates;
}

void MervaneDownloadNonVsmECUCertificateTask::downloadCertificatesInChunks(
    const UpdateRun& run, const std::string& backendSki, const std::vector<NonVsmIdentifier>& chunk,
    const std::set<EcuKey>& stored, std::vector<std::string>& received) {
    std::vector<std::string> downloaded;
    for (const auto& identifier : chunk) {
        if (stored.contains(keyOf(identifier))) continue;
        NonVsmCertificateRequest request;
        request.caId = common::control::hex::withoutDashes(backendSki);
        request.ski = common::control::hex::withoutDashes(identifier.subjectKeyIdentifier.value_or(""));
        request.cn = identifier.subject;
        request.ecuUniqueIds = identifier.ecuUniqueIds.value_or(std::vector<std::string>{});
        auto certificates = downloadNonVsmCertificates(run, request);
        downloaded.insert(downloaded.end(), certificates.begin(), certificates.end());
    }
    if (downloaded.empty()) return;
    const auto results =
        w_.tools.importer.importCertificatesFromBase64NewTransaction(downloaded, true, false);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& result : results) {
        received.push_back(result.subjectKeyIdentifier.value_or("null") +
                           result.authorityKeyIdentifier.value_or("null"));
        list.push_back(result.toJson());
    }
    record(w_, Level::FINEST, "000637", "contentListOfNonVsmCertificates",
           {std::string(toString(run.type)), backendSki, list.dump()}, CLASS_NAME);
}

void MervaneDownloadNonVsmECUCertificateTask::handleBackend(const UpdateRun& run,
                                                            const entity::Certificate& backend, int limit,
                                                            std::vector<std::string>& received) {
    const std::string name(toString(run.type));
    const std::string ski = backend.getSubjectKeyIdentifier().value_or("");
    if (!w_.session.isRunning(run)) return;
    const auto answer = w_.pki().getNonVsmIdentifiers(common::control::hex::withoutDashes(ski));
    w_.session.resetRetries();
    const auto& identifiers = answer.identifiers;
    if (identifiers.empty())
        record(w_, Level::INFO, "000632", "noNonVsmIdentifiersRetrieved", {name, ski}, CLASS_NAME);
    else
        record(w_, Level::FINER, "000633", "vsmIdentifiersRetrievedForBackend",
               {name, ski, listToString(identifiers)}, CLASS_NAME);

    const auto matching = matchStored(ski, identifiers);
    // A failed request says nothing about which ECUs are gone.
    if (!answer.failed && w_.session.isRunning(run))
        checkAndDeleteUnreceivedNonVsmCertificates(run.type, matching.unreceived);

    if (identifiers.empty()) {
        record(w_, Level::INFO, "000636", "noNonVsmIdentifiersMervane", {name, ski}, CLASS_NAME);
        return;
    }
    const int iterations = getNumberOfIterations(identifiers.size(), limit);
    for (int i = 0; i < iterations; ++i)
        downloadCertificatesInChunks(run, ski, getNextChunk(identifiers, i, limit), matching.stored,
                                     received);
}

void MervaneDownloadNonVsmECUCertificateTask::execute(const UpdateRun& run,
                                                      const UpdateRootAndBackendsResult& ecuBackends) {
    if (!w_.session.isRunning(run)) return;
    const std::string name(toString(run.type));
    w_.session.updateStep(run, UpdateSteps::UPDATE_NON_VSM_CERTIFICATES, "startNonVsmCertificatesDownload");
    record(w_, Level::INFO, "000630", "startNonVsmCertificatesDownload", {name}, CLASS_NAME);
    record(w_, Level::INFO, "000631", "updatingNonVsmCertificatesForBackend",
           {name, std::to_string(ecuBackends.certificates.size())}, CLASS_NAME);
    const int limit = chunkLimit();
    std::vector<std::string> received;
    for (const auto& backend : ecuBackends.certificates) {
        if (!backend) continue;
        const auto aki = backend->getAuthorityKeyIdentifier();
        if (!aki || aki->empty()) continue;
        handleBackend(run, *backend, limit, received);
    }
    w_.session.updateStep(run, UpdateSteps::UPDATE_NON_VSM_CERTIFICATES, "stopNonVsmCertificatesDownload");
    w_.session.addStepResult(UpdateSteps::UPDATE_NON_VSM_CERTIFICATES, received);
    record(w_, Level::INFO, "000639", "stopNonVsmCertificatesDownload", {name}, CLASS_NAME);
    w_.session.resetRetries();
}

}  // namespace mervane::certificates::update::task

#include "certificates/update/task/create_enhanced_csrs_task.hpp"

#include <optional>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/validation/sign_request_checks.hpp"
#include "certificates/update/certificates_updater_factory.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::update::task {

using common::control::Level;
using entity::CertificateType;

namespace {

// The diagnostic certificate's role and targets are the permission's (as the backend lookup by
// them compares: present and equal).
bool fitsPermission(const entity::Certificate& diagnostic, const std::string& role, const std::string& ecu,
                    const std::string& vin) {
    return diagnostic.extensions.userRole == role && diagnostic.extensions.targetECU == ecu &&
           diagnostic.extensions.targetVIN == vin;
}

}  // namespace

PkiEnhancedRequests AbstractCreateEnhancedCSRsTask::execute(
    const UpdateRun& run, const std::vector<std::shared_ptr<entity::ImportResult>>& backends,
    std::vector<Permission>& permissions) {
    if (!w_.session.isRunning(run)) return {};
    const std::string type(toString(run.type));
    PkiEnhancedRequests requests = w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.session.updateStep(run, UpdateSteps::CREATE_ENHANCED_CSRS, "updateStartCreateEnhancedCSR");
        w_.logger.log(Level::INFO, "000261", en("updateStartCreateEnhancedCSR", {type}), CLASS_NAME);
        std::vector<std::string> skis;
        for (const auto& backend : backends) {
            if (backend && backend->authorityKeyIdentifier && !backend->authorityKeyIdentifier->empty() &&
                backend->subjectKeyIdentifier)
                skis.push_back(*backend->subjectKeyIdentifier);
        }
        auto built = getEnhancedRightsRequests(run, skis, permissions);
        w_.logger.log(Level::INFO, "000262", en("updateStopCreateEnhancedCSR", {type}), CLASS_NAME);
        w_.session.updateStep(run, UpdateSteps::CREATE_ENHANCED_CSRS, "updateStopCreateEnhancedCSR");
        return built;
    });
    w_.session.addPendingRequests(PkiRequests(requests.begin(), requests.end()));
    return requests;
}

PkiEnhancedRequests AbstractCreateEnhancedCSRsTask::getEnhancedRightsRequests(
    const UpdateRun& run, const std::vector<std::string>& backendSkis, std::vector<Permission>& permissions) {
    std::vector<Permission*> kept;
    for (auto& permission : permissions)
        if (permission.services) kept.push_back(&permission);

    for (Permission* permission : kept) {
        std::vector<integration::EnhancedRightsPermission> stay;
        for (auto& rights : *permission->services) {
            if (rights.specifiedByCSR && !rights.specifiedByCSR->empty())
                w_.logger.log(
                    Level::INFO, "000741",
                    "Skipping csr creation for dynamic enhanced rights permission with enrollment-id: " +
                        rights.enrollmentId.value_or("null"),
                    CLASS_NAME);
            if (!rights.specifiedByCSR) stay.push_back(std::move(rights));
        }
        permission->services = std::move(stay);
    }

    PkiEnhancedRequests result;
    // The diagnostic certificates under the backends, read once for every permission (a lookup
    // per permission read all of them each time), and only when a permission names enhanced
    // rights: one that names none has nothing to request under any of them.
    std::optional<std::vector<entity::CertificatePtr>> diagnostics;
    for (Permission* permission : kept) {
        if (permission->services->empty()) continue;
        if (!diagnostics)
            diagnostics =
                w_.tools.searchEngine.findDiagnosticCertificatesUnderBackendSKIs(currentUser(), backendSkis);
        const std::string role = getUserRoleFromPermission(permission->userRole);
        const std::string ecu =
            control::search::certificate_util::getSortedCommaSeparatedList(permission->targetECU);
        const std::string vin =
            control::search::certificate_util::getSortedCommaSeparatedList(permission->targetVIN);
        for (const auto& candidate : *diagnostics) {
            if (!fitsPermission(*candidate, role, ecu, vin)) continue;
            if (!entity::isPkiKnown(candidate->getParent())) continue;
            auto part = processPermissionsUnderDiag(run, *permission, candidate);
            result.insert(result.end(), part.begin(), part.end());
        }
    }
    return result;
}

std::shared_ptr<PKIEnhancedCertificateRequest> AbstractCreateEnhancedCSRsTask::createCSRUnderDiag(
    const UpdateRun& run, const Permission& permission, const entity::CertificatePtr& diagnostic,
    const std::vector<entity::CertificatePtr>& existing, integration::EnhancedRightsPermission& rights,
    bool checkRights, const std::optional<std::vector<std::string>>& targetECUs,
    const std::optional<std::vector<std::string>>& targetVINs) {
    entity::CertificateSignRequest request = baseRequest();
    request.certificateType = std::string(entity::name(CertificateType::ENHANCED_RIGHTS_CERTIFICATE));
    request.targetECU = joined(targetECUs, ", ");
    request.targetVIN = joined(targetVINs, ", ");
    request.services =
        control::search::certificate_util::getServicesFromEnhRightsPermission(rights.serviceIds);
    request.parentId = diagnostic->getEntityId();
    request.validTo = permission.validity;
    request.authorityKeyIdentifier =
        common::control::hex::hexToBase64(diagnostic->getAuthorityKeyIdentifier().value_or(std::string()));
    request.signature = std::string();
    request.targetECUPubKey =
        common::control::ascii::withoutEvery(rights.targetECUPubKey.value_or(std::string()), "0x");

    control::validation::CSRValidationFailureOutput output(request, rights, w_.logger);
    // A transaction of its own, as every signing request of the update: this step's transaction
    // never writes, so it never holds up the store's writers.
    const auto csr = csrEngine().createCertificateInSignRequestStateNewTransaction(
        request, checkRights, output, permission.renewal, permission.enrollmentId);
    if (!rights.isValid() || !csr) return nullptr;

    if (!rights.enrollmentId)
        w_.logger.log(Level::SEVERE, "000299X",
                      "enrollmentId field is missing from Enhanced Rights permission with ecu: [" +
                          request.targetECU.value_or("") + "], vin: [" + request.targetVIN.value_or("") +
                          "] and services: [" + request.services.value_or("") + "]",
                      CLASS_NAME);
    w_.logger.log(Level::FINE, "000232",
                  en("updateCreatedCSRWithAKIAndPKIRole",
                     {std::string(toString(run.type)), csr->getAuthorityKeyIdentifier().value_or("null"),
                      csr->getPKIRole()}),
                  CLASS_NAME);

    auto built = certificates_updater_factory::getEhhRightSimpleRequest(*csr, *diagnostic, w_.logger);
    built->enrollmentId = rights.enrollmentId;
    built->notBasedOnPermission = false;
    if (run.type == UpdateType::FULL)
        built->replacedCertificateIds = integration::ReplacedCertificates(
            nonIdenticalCertificates(existing, *csr, w_.certificates.environment.now()));
    return built;
}

PkiEnhancedRequests FullUpdateCreateEnhancedCSRsTask::processPermissionsUnderDiag(
    const UpdateRun& run, Permission& permission, const entity::CertificatePtr& diagnostic) {
    const auto existing = w_.tools.searchEngine.findCertificatesUnderParent(currentUser(), diagnostic);
    PkiEnhancedRequests result;
    for (auto& rights : *permission.services) {
        if (auto request = createCSRUnderDiag(run, permission, diagnostic, existing, rights, true,
                                              rights.targetECU, rights.targetVIN))
            result.push_back(std::move(request));
    }
    return result;
}

PkiEnhancedRequests DifferentialUpdateCreateEnhancedCSRsTask::processPermissionsUnderDiag(
    const UpdateRun& run, Permission& permission, const entity::CertificatePtr& diagnostic) {
    const auto parent = diagnostic->getParent();
    const auto existing = w_.tools.enhancedRights.findEnhancedRightsCertificates(
        currentUser(), parent ? parent->getSubjectKeyIdentifier() : std::nullopt, diagnostic->x509.serialNo);
    PkiEnhancedRequests result;
    for (auto& rights : *permission.services) {
        entity::CertificatePtr match;
        for (const auto& certificate : existing) {
            const auto holder = certificate->getParent();
            if (!holder || !entity::isPkiKnown(holder->getParent())) continue;
            if (control::search::certificate_util::isCertificateMatchingEnhancedRightsPermission(*certificate,
                                                                                                 rights)) {
                match = certificate;
                break;
            }
        }
        if (match &&
            !isCertificateValidityExceeded(run.type, *match, permission.renewal.value_or(std::string()),
                                           DIFFERENTIAL_CLASS_NAME))
            continue;
        if (auto request = createCSRUnderDiag(run, permission, diagnostic, existing, rights, true,
                                              rights.targetECU, rights.targetVIN))
            result.push_back(std::move(request));
    }
    return result;
}

}  // namespace mervane::certificates::update::task

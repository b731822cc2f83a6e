/*
 * Creates the signing requests that the permissions call for under each imported backend that is
 * found as PKI-known. Within one new transaction, execute hands each such backend to
 * processBackendUpdate, which deletes old signing requests first and then serves static
 * permissions directly and dynamic ones once per configured VIN. The full variant builds a request
 * and attaches the certificates it replaces; the differential one first looks for a matching
 * certificate that is still good enough. IssuedUnderBackend caches what was issued under one
 * backend and is shared by all permissions handled there, so it must not be reused for another
 * backend.
 */
#include "certificates/update/task/create_csrs_under_backend_task.hpp"

#include <set>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/validation/sign_request_checks.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::update::task {

using common::control::Level;
using entity::CertificateType;

namespace {

// One of the two names is enough. A list that names only other fields, an empty list and an absent
// one all leave the permission static.
bool isDynamic(const Permission& permission) {
    if (!permission.specifiedByCSR) return false;
    for (const auto& name : *permission.specifiedByCSR)
        if (name == "targetECU" || name == "targetVIN") return true;
    return false;
}

}  // namespace

// The search runs at the first request for a type and its result is kept, even when it is empty.
// Certificates stored or deleted afterwards do not show up in this object.
const std::vector<entity::CertificatePtr>& AbstractCreateCSRsUnderBackendTask::IssuedUnderBackend::ofType(
    CertificateType type) {
    auto found = byType_.find(type);
    if (found == byType_.end())
        found =
            byType_.emplace(type, search_.findCertificatesUnderParentByType(user_, backendSki_, type)).first;
    return found->second;
}

// The certificates of a type are put into a map by match key once, so each further permission
// costs one lookup and not a pass over the whole list. Null means that no certificate matches.
entity::CertificatePtr AbstractCreateCSRsUnderBackendTask::IssuedUnderBackend::firstMatching(
    CertificateType type, const Permission& permission) {
    namespace util = control::search::certificate_util;
    const auto& certificates = ofType(type);
    // No certificate to compare: the permission's codes are not even read, as before.
    if (certificates.empty()) return nullptr;
    auto found = firstByMatch_.find(type);
    if (found == firstByMatch_.end()) {
        std::map<util::PermissionMatchKey, entity::CertificatePtr> first;
        // emplace does not overwrite, so the earliest certificate in search order wins. If A and B
        // share a key and C has another, the map holds A and C, and B is never returned.
        for (const auto& certificate : certificates)
            first.emplace(util::permissionMatchKey(*certificate), certificate);
        found = firstByMatch_.emplace(type, std::move(first)).first;
    }
    // The permission is reduced to the same kind of key as the certificates; a field that counts
    // for the match has to be part of both keys.
    const auto match = found->second.find(util::permissionMatchKey(util::permissionFields(permission)));
    return match == found->second.end() ? nullptr : match->second;
}

const CreateCSRsTask::ReplacementCandidates&
AbstractCreateCSRsUnderBackendTask::IssuedUnderBackend::replacementsOfType(
    CertificateType type, const std::function<bool(const entity::CertificatePtr&)>& replaceable) {
    // The rule is applied only at the first call for a type. Later calls get the stored selection
    // and their own rule is not asked, so all callers sharing this object must pass the same one.
    auto found = replacements_.find(type);
    if (found == replacements_.end()) {
        std::vector<entity::CertificatePtr> kept;
        for (const auto& candidate : ofType(type))
            if (replaceable(candidate)) kept.push_back(candidate);
        found = replacements_.emplace(type, ReplacementCandidates(kept)).first;
    }
    return found->second;
}

AbstractCreateCSRsUnderBackendTask::AbstractCreateCSRsUnderBackendTask(const TaskWiring& wiring,
                                                                       const char* className)
    : MervaneCreateCSRsTask(wiring), className_(className) {}

PkiRequests AbstractCreateCSRsUnderBackendTask::execute(
    const UpdateRun& run, const std::vector<std::shared_ptr<entity::ImportResult>>& backends,
    std::vector<Permission>& permissions) {
    // A run that has already ended or been stopped opens no transaction and logs no start of the
    // step.
    if (!w_.session.isRunning(run)) return {};
    const std::string type(toString(run.type));
    PkiRequests result = w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateStartCreateCSRsProcess");
        w_.logger.log(Level::INFO, "000228", en("updateStartCreateCSRsProcess", {type}), CLASS_NAME);
        PkiRequests requests;
        for (const auto& backend : backends) {
            // Backends that are not found are passed over here without an error, whereas
            // processBackendUpdate would raise an exception for them and end the whole step.
            if (!backend || !isBackendPresent(*backend)) continue;
            auto part = processBackendUpdate(run, permissions, *backend);
            requests.insert(requests.end(), part.begin(), part.end());
        }
        w_.logger.log(Level::INFO, "000233", en("updateStopCreateCSRsProcess", {type}), CLASS_NAME);
        w_.session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateStopCreateCSRsProcess");
        return requests;
    });
    // Reached only when the transaction has returned normally; an exception from a backend leaves
    // the pending requests of the session as they were.
    w_.session.addPendingRequests(result);
    return result;
}

entity::MervaneCertificatePtr AbstractCreateCSRsUnderBackendTask::findBackend(
    const entity::ImportResult& result) {
    // Without an authority key identifier the result counts as not found, and no search is made.
    if (!result.authorityKeyIdentifier || result.authorityKeyIdentifier->empty()) return nullptr;
    return w_.tools.searchEngine.findPKIKnownCertificateBySkiAkiAndType(
        currentUser(), result.subjectKeyIdentifier, result.authorityKeyIdentifier,
        CertificateType::BACKEND_CA_CERTIFICATE);
}

bool AbstractCreateCSRsUnderBackendTask::isBackendPresent(const entity::ImportResult& result) {
    return findBackend(result) != nullptr;
}

PkiRequests AbstractCreateCSRsUnderBackendTask::processBackendUpdate(const UpdateRun& run,
                                                                     std::vector<Permission>& permissions,
                                                                     const entity::ImportResult& result) {
    const entity::MervaneCertificatePtr found = findBackend(result);
    // execute has looked the backend up just before, so this handles a backend that this second
    // lookup no longer finds.
    if (!found) {
        const std::string text = w_.messages.getMessage("backendNotFound");
        w_.logger.log(Level::INFO, "000585", text, className_);
        throw integration::CertificatesUpdateException(text, std::string("backendNotFound"));
    }
    // Checked before the cleanup, so that a stopped run does not delete signing requests for which
    // it would create no successors.
    if (!w_.session.isRunning(run)) return {};
    const entity::CertificatePtr backend = found;
    // The cleanup selects by backend and not by age, so it has to run before new requests are
    // created; afterwards it could remove those as well.
    deleteCSRsUnderBackendExceptTime(backend, run.type);
    deleteCSRsUnderDiagExceptSecOCIS(backend);

    // Pointers into the caller's list, so that a permission marked invalid here is still invalid
    // under the next backend. The list must not grow or shrink while they are in use.
    std::vector<Permission*> statics;
    // Copies: a dynamic permission is only ever used through its per-VIN copies.
    std::vector<Permission> dynamic;
    for (auto& permission : permissions) {
        if (isDynamic(permission))
            dynamic.push_back(permission);
        else
            statics.push_back(&permission);
    }
    // Works on the copies, so the weaker permissions vanish only for this backend and the caller's
    // list keeps them.
    w_.tools.permissionRanking.removeLessPowerfulDynamicDiagnosticPermissions(dynamic);

    IssuedUnderBackend issued(w_.tools.searchEngine, currentUser(), backend->getSubjectKeyIdentifier());
    PkiRequests requests;
    // A null result means that the permission gets no request here; the loop goes on with the next
    // one.
    for (Permission* permission : statics) {
        if (auto request =
                createCSRAndPKICertificateRequestForBackendIfRunning(run, backend, *permission, issued))
            requests.push_back(std::move(request));
    }

    const auto configurations = w_.preSupplyRepository.findConfigurationsByUser(currentUser());
    const std::string ski = backend->getSubjectKeyIdentifier().value_or("null");
    if (configurations.empty()) {
        w_.logger.log(Level::INFO, "000330",
                      "Dynamic Vins are not available in DB. Please add in pre-supply configurations.",
                      CLASS_NAME);
        // Without a configuration there is no VIN to fill in, so each dynamic permission left
        // after the ranking gets a log line in place of a request.
        for (const auto& permission : dynamic) {
            w_.logger.log(Level::INFO, "000742",
                          "Skipping csr creation for dynamic permission with enrollment-id: " +
                              permission.enrollmentId.value_or("null") + " under backend with ski: " + ski +
                              ".",
                          CLASS_NAME);
        }
    } else if (!dynamic.empty()) {
        w_.logger.log(Level::INFO, "000330", "Dynamic Vins are available in DB.", CLASS_NAME);
        // Each configuration is combined with each dynamic permission: 2 configurations and 3
        // permissions give up to 6 requests. They are added to the same list as the static ones
        // and count in the report below.
        for (const auto& configuration : configurations)
            processDynamicVinEcuPermissions(run, dynamic, requests, backend, configuration, issued);
    }
    w_.logger.log(Level::INFO, "000229",
                  "CSR creation report under backend " + backend->x509.subject.value_or("null") + ": " +
                      std::to_string(requests.size()),
                  CLASS_NAME);
    return requests;
}

void AbstractCreateCSRsUnderBackendTask::processDynamicVinEcuPermissions(
    const UpdateRun& run, const std::vector<Permission>& dynamic, PkiRequests& result,
    const entity::CertificatePtr& backend, const entity::PreSupplyConfiguration& configuration,
    IssuedUnderBackend& issued) {
    for (const auto& permission : dynamic) {
        // A fresh copy per VIN keeps the permission unchanged for the next configuration. A failed
        // validation marks only the copy, so one refused VIN does not block the others.
        Permission copy = permission;
        // Replaces whatever VINs the permission listed with this single one; its target ECUs stay
        // as they are.
        copy.targetVIN = std::vector<std::string>{configuration.targetVIN};
        if (auto request = createCSRAndPKICertificateRequestForBackendIfRunning(run, backend, copy, issued))
            result.push_back(std::move(request));
    }
}

std::shared_ptr<PKICertificateRequest>
AbstractCreateCSRsUnderBackendTask::createCSRAndPKICertificateRequestForBackendIfRunning(
    const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
    IssuedUnderBackend& issued) {
    // Asked again for each permission, so a stop takes effect between two requests. Those created
    // before it stay in the result.
    if (!w_.session.isRunning(run)) return nullptr;
    return createCSRAndPKICertificateRequestForBackend(run, backend, permission, issued);
}

// Reports the reason the same way as a failed validation, through the failure output. The
// exception is only wrapped and handed over, never thrown, so the caller carries on. The empty
// request is there because the output needs one.
void AbstractCreateCSRsUnderBackendTask::skipPermission(Permission& permission, const std::string& reason) {
    entity::CertificateSignRequest unused;
    control::validation::CSRValidationFailureOutput output(unused, permission, w_.logger);
    output.outputFailure(std::make_exception_ptr(common::control::KAVROCertificateException(reason)));
}

// Serves static permissions and the per-VIN copies alike, so the targets are read from the
// permission itself. Null means that the role code was unusable or that the engine stored no
// request.
entity::MervaneCertificatePtr AbstractCreateCSRsUnderBackendTask::createCSRFromPermissionUnderBackend(
    const entity::Certificate& backend, Permission& permission) {
    const auto type = certificateTypeOfPkiRole(permission.pkiRole);
    if (!type) {
        // Not stopped as an error: the other permissions still get their signing requests.
        skipPermission(permission, "Invalid PKI role code: " + permission.pkiRole.value_or("null"));
        return nullptr;
    }
    entity::CertificateSignRequest request = baseRequest();
    request.certificateType = std::string(entity::name(*type));
    request.userRole = getUserRoleFromPermission(permission.userRole);
    request.targetECU = joined(permission.targetECU, ", ");
    request.targetVIN = joined(permission.targetVIN, ", ");
    request.uniqueECUID = joined(permission.uniqueECUID, ", ");
    // The end of validity comes from the permission; createCSRForDynamicPermission leaves this
    // field alone.
    request.validTo = permission.validity;
    request.parentId = backend.getEntityId();
    request.authorityKeyIdentifier =
        common::control::hex::hexToBase64(backend.getSubjectKeyIdentifier().value_or(std::string()));
    // The output is given the permission itself, which is how a failed validation becomes visible
    // to the caller through isValid().
    control::validation::CSRValidationFailureOutput output(request, permission, w_.logger);
    return csrEngine().createCertificateInSignRequestStateNewTransaction(
        request, true, output, permission.renewal, permission.enrollmentId);
}

// The last argument decides about replacement: with the cache of the backend, the request carries
// the ids of the certificates to replace; with null, that field stays unset.
std::shared_ptr<PKICertificateRequest> AbstractCreateCSRsUnderBackendTask::createPKICertificateRequestFromCSR(
    const entity::CertificatePtr& backend, Permission& permission, UpdateType type,
    IssuedUnderBackend* replaced) {
    // Invalid since a failed validation under an earlier backend: no signing request is stored
    // that no request would ever send.
    if (!permission.isValid()) return nullptr;
    const auto csr = createCSRFromPermissionUnderBackend(*backend, permission);
    // The flag is read a second time because creating the signing request can change it.
    if (!permission.isValid() || !csr) return nullptr;
    w_.logger.log(Level::FINE, "000232",
                  en("updateCreatedCSRWithAKIPKIRoleUserRole",
                     {std::string(toString(type)), csr->getAuthorityKeyIdentifier().value_or("null"),
                      csr->getPKIRole(), csr->extensions.userRole.value_or("null")}),
                  CLASS_NAME);
    auto request = std::make_shared<PKICertificateRequest>();
    fillFromCsr(*request, *csr);
    request->enrollmentId = permission.enrollmentId;
    request->caIdentifier = caIdentifierOf(backend->getSubjectKeyIdentifier().value_or(std::string()));
    if (replaced && csr->getType()) {
        // The type is taken from the stored signing request, and shouldDelete is the rule on each
        // call, as the cached selection requires.
        const auto& candidates = replaced->replacementsOfType(
            *csr->getType(),
            [this](const entity::CertificatePtr& candidate) { return shouldDelete(candidate); });
        // The id list is shared between the requests of a type, and only the set of exceptions
        // belongs to this one: with candidates 1, 2 and 3 and twin 2, the request replaces 1 and
        // 3.
        request->replacedCertificateIds = integration::ReplacedCertificates::shared(
            candidates.ids(), candidates.twinsOf(*csr, w_.certificates.environment.now()));
    }
    return request;
}

// Ids are gathered first and deleted in one call, which is left out when there are none. The
// number logged at the end is that of the ids handed over.
void AbstractCreateCSRsUnderBackendTask::deleteCSRsUnderBackendExceptTime(
    const entity::CertificatePtr& backend, UpdateType type) {
    w_.logger.log(Level::INFO, "000229",
                  en("updateDeleteCSRUnderBackendWithSKIAndSN",
                     {std::string(toString(type)), backend->getSubjectKeyIdentifier().value_or("null"),
                      backend->x509.serialNo.value_or("null")}),
                  CLASS_NAME);
    std::vector<std::string> ids;
    for (const auto& csr : w_.tools.searchEngine.findCSRsUnderBackend(currentUser(), backend)) {
        // Open time requests survive because a step of their own collects them. A request without
        // a type does not equal the time type and is therefore deleted.
        if (csr->getType() == CertificateType::TIME_CERTIFICATE) continue;
        if (const auto id = csr->getEntityId()) ids.push_back(*id);
    }
    if (!ids.empty())
        w_.certificates.deleteEngine.deleteCertificatesWithNewTransaction(ids, w_.certificates.chainSession);
    w_.logger.log(Level::INFO, "000229",
                  "CSRs cleanup (Excluding Time) report under backend " +
                      backend->x509.subject.value_or("null") + ": " + std::to_string(ids.size()),
                  CLASS_NAME);
}

void AbstractCreateCSRsUnderBackendTask::deleteCSRsUnderDiagExceptSecOCIS(
    const entity::CertificatePtr& backend) {
    // The signing requests are found by the diagnostic certificate's authority key identifier, which
    // all those under one backend share: after the first, the same lookup finds only what it kept.
    std::set<std::optional<std::string>> asked;
    for (const auto& diagnostic : w_.tools.searchEngine.findDiagnosticCertificates(currentUser(), backend))
        if (asked.insert(diagnostic->getAuthorityKeyIdentifier()).second)
            deleteCSRUnderDiagExceptSecOCIS(diagnostic);
}

// Goes by the authority key identifier alone, so one call covers the requests of all diagnostic
// certificates that share it.
void AbstractCreateCSRsUnderBackendTask::deleteCSRUnderDiagExceptSecOCIS(
    const entity::CertificatePtr& diagnostic) {
    std::vector<std::string> ids;
    for (const auto& csr :
         w_.tools.searchEngine.findCSRsUnderDiag(currentUser(), diagnostic->getAuthorityKeyIdentifier())) {
        // Open SecOC-IS requests are left for the step that collects them.
        if (csr->isSecOCISCert()) continue;
        if (const auto id = csr->getEntityId()) ids.push_back(*id);
    }
    if (!ids.empty())
        w_.certificates.deleteEngine.deleteCertificatesWithNewTransaction(ids, w_.certificates.chainSession);
}

// ---- the two variants

std::shared_ptr<PKICertificateRequest>
FullUpdateCreateCSRsUnderBackendTask::createCSRAndPKICertificateRequestForBackend(
    const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
    IssuedUnderBackend& issued) {
    // No existing certificate is consulted before the request is made; passing the cache is what
    // makes the request list the ones it replaces.
    return createPKICertificateRequestFromCSR(backend, permission, run.type, &issued);
}

std::shared_ptr<PKICertificateRequest>
DifferentialUpdateCreateCSRsUnderBackendTask::createCSRAndPKICertificateRequestForBackend(
    const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
    IssuedUnderBackend& issued) {
    // The type is needed before the search, since certificates are looked up by type. An unusable
    // code is therefore reported here, before createCSRFromPermissionUnderBackend would do so.
    const auto type = certificateTypeOfPkiRole(permission.pkiRole);
    if (!type) {
        skipPermission(permission, "Invalid PKI role code: " + permission.pkiRole.value_or("null"));
        return nullptr;
    }
    // The first match decides.
    if (const auto certificate = issued.firstMatching(*type, permission)) {
        // A matching certificate whose validity is not exceeded, given the permission's renewal
        // value, makes a new request unnecessary. With an exceeded one, or with no match, the
        // request is created below. An absent renewal value is passed as empty text.
        if (!isCertificateValidityExceeded(run.type, *certificate, permission.renewal.value_or(std::string()),
                                           DIFFERENTIAL_CLASS_NAME))
            return nullptr;
    }
    // Called without the cache, so the request names no certificates to replace, even when the
    // match above was exceeded.
    return createPKICertificateRequestFromCSR(backend, permission, run.type);
}

}  // namespace mervane::certificates::update::task

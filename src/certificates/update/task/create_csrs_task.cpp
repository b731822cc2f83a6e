/*
 * Builds signing requests from permissions, stores them, wraps them for the PKI backend, and works
 * out which stored certificates a new request replaces. The builders start from baseRequest, add
 * type, targets, role and the issuer's key identifier, and hand the result to the signing-request
 * engine together with a failure output tied to the permission. When the engine returns null, the
 * methods that wrap a request for the backend raise an exception. ReplacementCandidates indexes
 * the replaceable certificates once, so a new request is compared only with those that share its
 * targets and role or its signature.
 */
#include "certificates/update/task/create_csrs_task.hpp"

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/validation/sign_request_checks.hpp"
#include "certificates/control/validation/permission_checks.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/update/certificates_updater_factory.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

using entity::CertificateType;

// An absent code, one that does not decode and a number missing from ROLES() all end in nullopt,
// not in an exception, so the caller chooses the reaction: createCSRForDynamicPermission throws,
// the steps under a backend skip the permission.
std::optional<CertificateType> certificateTypeOfPkiRole(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    const auto number = control::validation::permission::decodeInt(*code);
    if (!number) return std::nullopt;
    const auto& roles = entity::pki_role::ROLES();
    const auto found = roles.find(*number);
    if (found == roles.end()) return std::nullopt;
    return found->second;
}

// "AB-12-CD" becomes "ab12cd".
std::string caIdentifierOf(std::string_view subjectKeyIdentifier) {
    return common::control::hex::lowerCaseWithoutDashes(subjectKeyIdentifier);
}

// The separator goes in front of each text but the first: {"A", "B"} with ", " gives "A, B", and a
// single text stays as it is. An empty list gives the same empty text as an absent one, so the
// result does not tell them apart.
std::string joined(const std::optional<std::vector<std::string>>& texts, std::string_view separator) {
    std::string out;
    if (!texts) return out;
    for (std::size_t i = 0; i < texts->size(); ++i) {
        if (i) out += separator;
        out += (*texts)[i];
    }
    return out;
}

// ---- CreateCSRsTask

CreateCSRsTask::CreateCSRsTask(const TaskWiring& wiring)
    : UpdateTask(wiring.logger, wiring.messages, wiring.certificates.environment.clock()), w_(wiring) {}

std::string CreateCSRsTask::getUserRoleFromPermission(const std::optional<std::string>& code) {
    return control::search::certificate_util::getUserRoleFromPermission(code);
}

// Whatever problem the validity check reports counts; only an empty answer means valid.
bool CreateCSRsTask::isNotValid(entity::Certificate& certificate) {
    return certificate.validityProblem(w_.certificates.environment).has_value();
}

bool CreateCSRsTask::shouldDelete(const entity::CertificatePtr& certificate) {
    const auto type = certificate->getType();
    // Without a type none of the keeping rules below can apply, so the certificate counts as
    // replaceable.
    if (!type) return true;
    switch (*type) {
        case CertificateType::BACKEND_CA_LINK_CERTIFICATE:
        case CertificateType::TIME_CERTIFICATE:
        case CertificateType::SEC_OC_IS:
            return isNotValid(*certificate);
        case CertificateType::ECU_CERTIFICATE:
            // A held private key decides alone, and validity is checked only without one: a valid
            // certificate with its key may go, a valid one without it stays, an invalid one may go
            // either way.
            return w_.tools.searchEngine.hasPrivateKey(certificate) || isNotValid(*certificate);
        default:
            // For the remaining types validity plays no part: a valid certificate is replaced as
            // well.
            return true;
    }
}

// With certificates 1, 2 and 3, of which 2 is the same certificate as the request, the result is 1
// and 3. A certificate without an entity id is left out, because the result can name certificates
// only by id.
std::vector<std::string> CreateCSRsTask::nonIdenticalCertificates(
    const std::vector<entity::CertificatePtr>& certificates, entity::Certificate& csr, entity::DateTime now) {
    // Must come before the first comparison, and it works on the caller's object, not on a copy.
    csr.initializeTransients(now);
    std::vector<std::string> ids;
    for (const auto& certificate : certificates) {
        if (!certificate->identicalWithDifference(csr)) {
            if (const auto id = certificate->getEntityId()) ids.push_back(*id);
        }
    }
    return ids;
}

// Both indexes store positions in kept_, not pointers, so kept_ must not be reordered or shortened
// once they are filled. Null entries get no position. A certificate without an id is still indexed
// but does not appear in ids_.
CreateCSRsTask::ReplacementCandidates::ReplacementCandidates(const std::vector<entity::CertificatePtr>& kept)
    : ids_(std::make_shared<std::vector<std::string>>()) {
    for (const auto& certificate : kept) {
        if (!certificate) continue;
        // Read before the push, so it is the position the certificate is about to get: 0 for the
        // first one that is not null.
        const std::size_t at = kept_.size();
        kept_.push_back(certificate);
        if (const auto id = certificate->getEntityId()) ids_->push_back(*id);
        const auto& e = certificate->extensions;
        // Absent values are part of the key: a certificate without a target VIN shares an entry
        // only with others that have none, not with those whose VIN is the empty text.
        byTargets_[Targets{e.targetECU, e.targetVIN, e.userRole}].push_back(at);
        bySignature_[certificate->x509.signature].push_back(at);
    }
}

std::unordered_set<std::string> CreateCSRsTask::ReplacementCandidates::twinsOf(entity::Certificate& csr,
                                                                               entity::DateTime now) const {
    std::unordered_set<std::string> twins;
    // Without candidates the request is not prepared either, so callers cannot count on that side
    // effect.
    if (kept_.empty()) return twins;
    csr.initializeTransients(now);
    // A request without signature is refused by the comparison itself, as for every candidate.
    if (!csr.x509.signature) kept_.front()->identicalWithDifference(csr);
    std::vector<std::size_t> compared;
    const auto& e = csr.extensions;
    if (auto found = byTargets_.find(Targets{e.targetECU, e.targetVIN, e.userRole});
        found != byTargets_.end())
        compared = found->second;
    // A candidate can be found by both lookups. If the targets give positions 0 and 2 and the
    // signature gives 2, then 0, 2, 2 are compared; the set of twins still holds the id of
    // candidate 2 once.
    if (auto found = bySignature_.find(csr.x509.signature); found != bySignature_.end())
        compared.insert(compared.end(), found->second.begin(), found->second.end());
    // A hit in an index only makes a candidate worth comparing; identicalWithDifference has the
    // last word.
    for (const std::size_t at : compared) {
        const auto& candidate = kept_[at];
        if (candidate->identicalWithDifference(csr))
            if (const auto id = candidate->getEntityId()) twins.insert(*id);
    }
    return twins;
}

// The check is made on use and not in the constructor, so a task can be built without an engine
// and fails only when it is about to store a request.
control::tools::CertificateSignRequestEngine& CreateCSRsTask::csrEngine() const {
    if (!w_.tools.certificateSignRequestEngine)
        throw common::control::KAVROException(std::string("The signing-request engine is not wired."));
    return *w_.tools.certificateSignRequestEngine;
}

users::UserPtr CreateCSRsTask::currentUser() const { return w_.users.getCurrentUser(); }

std::string CreateCSRsTask::en(const char* key, const std::vector<std::string>& arguments) const {
    return w_.messages.getEnglishMessage(key, common::control::MessageArgs(arguments));
}

// ---- MervaneCreateCSRsTask

MervaneCreateCSRsTask::MervaneCreateCSRsTask(const TaskWiring& wiring)
    : CreateCSRsTask(wiring), prodQualifier_(wiring.setting("qualifier")) {
    // A setting that is present but empty is treated like a missing one.
    if (prodQualifier_.empty()) prodQualifier_ = "Test";
}

// Without a current user, subject and userId keep their defaults; a user without a name gives the
// subject "CN=". Callers still have to add the type, the parent and the authority key identifier.
entity::CertificateSignRequest MervaneCreateCSRsTask::baseRequest() const {
    entity::CertificateSignRequest request;
    const auto user = currentUser();
    if (user) {
        request.subject = "CN=" + user->getUserName().value_or(std::string());
        request.userId = user->getEntityId();
    }
    request.algorithmIdentifier = std::string(kCsrAlgorithm);
    request.version = std::string("0.1");
    request.prodQualifier = prodQualifier_;
    // Only createEnhancedCSRRequest replaces this empty text with a real key.
    request.targetECUPubKey = std::string();
    request.setValid(true);
    return request;
}

// The certificate type is left unset when the stored request has none; id and PKCS#10 text are
// copied as they are, even when absent.
void MervaneCreateCSRsTask::fillFromCsr(integration::PKICertificateRequest& request,
                                        const entity::Certificate& csr) {
    request.internalCSRId = csr.getEntityId();
    request.csr = csr.store.pkcs10;
    if (const auto type = csr.getType()) request.certificateType = std::string(entity::name(*type));
}

// The targets come from the arguments alone; the permission's own target lists are not read, while
// role, unique ECU ids, renewal and enrollment id are taken from it. An unknown PKI role or a
// backend without key identifier raises an exception before the engine is called, so nothing has
// been stored by then.
entity::MervaneCertificatePtr MervaneCreateCSRsTask::createCSRForDynamicPermission(
    const entity::Certificate& backend, entity::PermissionEntity& permission,
    const std::optional<std::vector<std::string>>& targetECUs,
    const std::optional<std::vector<std::string>>& targetVINs) {
    entity::CertificateSignRequest request = baseRequest();
    const auto type = certificateTypeOfPkiRole(permission.pkiRole);
    if (!type)
        throw common::control::KAVROCertificateException("Invalid PKI role code: " +
                                                         permission.pkiRole.value_or("null"));
    request.certificateType = std::string(entity::name(*type));
    request.userRole = getUserRoleFromPermission(permission.userRole);
    request.targetECU = joined(targetECUs, ", ");
    request.targetVIN = joined(targetVINs, ", ");
    request.uniqueECUID = joined(permission.uniqueECUID, ", ");
    request.parentId = backend.getEntityId();
    const auto ski = backend.getSubjectKeyIdentifier();
    if (!ski || ski->empty())
        throw common::control::KAVROCertificateException(
            std::string("The backend has no subject key identifier."));
    // The issuer's subject key identifier becomes the authority key identifier of the request,
    // which ties the two together. It changes from hex to Base64 on the way: the bytes 01 02,
    // "0102" in hex, are "AQI=" in Base64.
    request.authorityKeyIdentifier = common::control::hex::hexToBase64(*ski);
    // The callbacks hold the permission by reference, so the validity reported by the output lands
    // on the caller's object. The permission has to outlive the engine call.
    control::validation::CSRValidationFailureOutput output(
        request, [&permission](bool valid) { permission.valid = valid; },
        [&permission] { return permission.toString(); }, w_.logger);
    return csrEngine().createCertificateInSignRequestStateNewTransaction(
        request, true, output, permission.renewal, permission.enrollmentId);
}

std::shared_ptr<integration::PKICertificateRequest>
MervaneCreateCSRsTask::createPKICertificateRequestForDynamicPermission(
    const entity::Certificate& backend, entity::PermissionEntity& permission,
    const std::optional<std::vector<std::string>>& targetECUs,
    const std::optional<std::vector<std::string>>& targetVINs) {
    // A null result is turned into an exception here, so callers of this method get either a
    // request or an exception.
    const auto csr = createCSRForDynamicPermission(backend, permission, targetECUs, targetVINs);
    if (!csr)
        throw common::control::KAVROCertificateException(
            std::string("No signing request could be created for the dynamic permission."));
    auto request = std::make_shared<integration::PKICertificateRequest>();
    fillFromCsr(*request, *csr);
    request->enrollmentId = permission.enrollmentId;
    // The fallback to an empty text is only formal, since a backend without key identifier has
    // already raised an exception in createCSRForDynamicPermission.
    request->caIdentifier = caIdentifierOf(backend.getSubjectKeyIdentifier().value_or(std::string()));
    return request;
}

std::shared_ptr<integration::PKIEnhancedCertificateRequest> MervaneCreateCSRsTask::createEnhancedCSRRequest(
    entity::EnhanceRightsPermissionEntity& permission, const entity::Certificate& holder,
    const std::string& targetECUPubKey) {
    entity::CertificateSignRequest request = baseRequest();
    request.certificateType = std::string(entity::name(CertificateType::ENHANCED_RIGHTS_CERTIFICATE));
    // The separator here has no space, unlike in the requests under a backend: two ECUs give
    // "A,B", not "A, B".
    request.targetECU = joined(permission.targetECU, ",");
    request.targetVIN = joined(permission.targetVIN, ",");
    request.services =
        control::search::certificate_util::getServicesFromEnhRightsPermission(permission.serviceIds);
    request.parentId = holder.getEntityId();
    // The parent id names the holder, but the key identifier is the one of the authority above it,
    // so the holder's own subject key identifier is not used here.
    const auto aki = holder.getAuthorityKeyIdentifier();
    if (!aki || aki->empty())
        throw common::control::KAVROCertificateException(
            std::string("The holder certificate has no authority key identifier."));
    request.authorityKeyIdentifier = common::control::hex::hexToBase64(*aki);
    request.targetECUPubKey = targetECUPubKey;
    // The stored enhanced-rights permission keeps no validity flag of its own.
    control::validation::CSRValidationFailureOutput output(
        request, [](bool) {}, [&permission] { return permission.toString(); }, w_.logger);
    const auto csr = csrEngine().createCertificateInSignRequestStateNewTransaction(
        request, true, output, permission.renewal, permission.enrollmentId);
    if (!csr)
        throw common::control::KAVROCertificateException(
            std::string("No signing request could be created for the enhanced-rights permission."));
    // Makes sure that getEhhRightSimpleRequest is called only with a holder that has a parent.
    if (!holder.getParent())
        throw common::control::KAVROCertificateException(
            std::string("The holder certificate has no parent."));
    auto built = certificates_updater_factory::getEhhRightSimpleRequest(*csr, holder, w_.logger);
    built->enrollmentId = permission.enrollmentId;
    // Set explicitly, whatever value the factory gave it, because this request does stem from a
    // permission.
    built->notBasedOnPermission = false;
    return built;
}

}  // namespace mervane::certificates::update::task

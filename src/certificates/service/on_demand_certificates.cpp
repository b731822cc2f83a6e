// The choice of a dynamic permission for a request's targets, the reuse or creation of its CSR
// under the backend, the download and the lookup of what it stored; the renewal of a
// certificate issued from a dynamic permission.
//
// The CSR row and the import commit in transactions of their own (the update's tasks do both),
// before the request's transaction writes anything, and are read back through fresh reads: a
// later request reuses a CSR whose download failed.

#include "certificates/service/on_demand_certificates.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/decimal.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::service {

using common::control::Level;
using entity::CertificateNotFoundException;
using entity::CertificatePtr;
using entity::CertificateType;
using entity::MervaneCertificatePtr;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

namespace {

constexpr const char* kNotDownloaded = "Certificate was not downloaded from PKI.";

bool named(const OptText& value) { return value && !value->empty(); }

bool contains(const entity::OptTextList& list, const OptText& value) {
    return list && value && std::find(list->begin(), list->end(), *value) != list->end();
}

// A list the permission is fixed to (present and not empty) must hold the requested value.
bool admits(const entity::OptTextList& list, const OptText& value) {
    return !list || list->empty() || contains(list, value);
}

// The match rules in their order of priority (1 to 5). Rule 5 alone would accept a permission
// whose fixed VIN or ECU list lacks the requested value, and the CSR would then carry that list:
// a certificate for another vehicle or ECU. It therefore also requires a fixed list to hold the
// requested value.
bool matchesRule(int rule, const entity::PermissionEntity& permission, const OptText& vin,
                 const OptText& ecu) {
    switch (rule) {
        case 1:
            return !permission.targetVIN && named(ecu) && !named(vin);
        case 2:
            return !permission.targetECU && named(vin) && !named(ecu);
        case 3:
            return named(vin) && contains(permission.targetECU, ecu);
        case 4:
            return named(ecu) && contains(permission.targetVIN, vin);
        case 5:
            return named(vin) && named(ecu) && admits(permission.targetVIN, vin) &&
                   admits(permission.targetECU, ecu);
        default:
            return false;
    }
}
constexpr int kRules = 5;

// Rule by rule over the permissions in order; `accepts` adds a condition of the caller's.
template <class Accepts>
PermissionPtr firstByRule(const std::vector<PermissionPtr>& permissions, const OptText& vin,
                          const OptText& ecu, Accepts accepts) {
    for (int rule = 1; rule <= kRules; ++rule)
        for (const auto& permission : permissions)
            if (permission && accepts(*permission) && matchesRule(rule, *permission, vin, ecu))
                return permission;
    return nullptr;
}

// A role number as a signed byte in decimal ("+" or "-" allowed).
std::int8_t roleNumber(const std::string& text) {
    const auto value = common::control::decimal::parse<std::int8_t>(text);
    if (!value) throw common::control::KAVROCertificateException("Invalid user role number: " + text);
    return *value;
}

std::string roleCode(std::int8_t role) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(role)));
    return code;
}

Texts split(const std::string& text, const std::string& separator) {
    Texts parts;
    std::size_t from = 0;
    for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.push_back(text.substr(from));
    return parts;
}

// A stored target text ("A, B") as the list a new CSR carries; blank: none.
Texts targetsOf(const OptText& text) {
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return {};
    return split(*text, ", ");
}

std::string caIdentifierOf(const std::string& subjectKeyIdentifier) {
    std::string id;
    for (char c : subjectKeyIdentifier)
        if (c != '-') id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return id;
}

}  // namespace

// ---- on-demand CSR and download

entity::CertificatePtr OnDemandCertificatesEngine::createCSRandDownloadcertificate(
    const std::vector<PermissionPtr>& permissions, const OptText& targetVIN, const OptText& targetECU,
    const Texts& roleCodes, const std::string& backendSki) {
    const auto permission = matchingDiagPermissions(permissions, targetVIN, targetECU, roleCodes);
    if (!permission) {
        c_.logger.log(Level::WARNING, "000738X", c_.messages.getEnglishMessage("certificateNotFound"),
                      kAbstractService);
        c_.logger.log(Level::WARNING, "000739X", "No dynamic permission found for the given parameters.",
                      kAbstractService);
        throw CertificateNotFoundException(c_.messages.getMessage("certificateNotFound"),
                                           std::string("certificateNotFound"));
    }
    const auto user = c_.frame.currentUser();
    const auto request =
        checkForExistingCsrAndCreatePkiRequest(permission, user, backendSki, targetECU, targetVIN);
    downloadAndImportCertificate(request);
    const auto found = c_.certificates.findCertificateByEntityId(request->internalCSRId.value_or(""), user);
    const entity::CertificatePtr certificate = found.empty() ? nullptr : found.front();
    if (!certificate) {
        c_.logger.log(Level::WARNING, "000740X", kNotDownloaded, kAbstractService);
        throw CertificateNotFoundException(std::string(kNotDownloaded));
    }
    c_.scheduleBackup();
    return certificate;
}

std::shared_ptr<integration::PKICertificateRequest>
OnDemandCertificatesEngine::checkForExistingCsrAndCreatePkiRequest(const PermissionPtr& permission,
                                                                   const users::UserPtr& user,
                                                                   const std::string& backendSki,
                                                                   const OptText& targetECU,
                                                                   const OptText& targetVIN) {
    const auto stored = c_.lookups.findCsrsByEnrollmentId(permission->enrollmentId, user, backendSki);
    const auto fitting = control::search::getFilteredByTargetVINTargetECU(stored, targetECU, targetVIN);
    if (fitting.empty()) return createPkiCertificateRequest(permission, backendSki, targetVIN, targetECU);
    const auto& csr = *fitting.front();
    auto request = std::make_shared<integration::PKICertificateRequest>();
    request->internalCSRId = csr.getEntityId();
    request->enrollmentId = permission->enrollmentId;
    request->csr = csr.store.pkcs10;
    request->caIdentifier = caIdentifierOf(backendSki);
    if (const auto type = csr.getType()) request->certificateType = std::string(entity::name(*type));
    return request;
}

std::shared_ptr<integration::PKICertificateRequest> OnDemandCertificatesEngine::createPkiCertificateRequest(
    const PermissionPtr& permission, const std::string& backendSki, const OptText& targetVIN,
    const OptText& targetECU) {
    // What the request names goes into the CSR where the permission leaves it to the CSR; the
    // permission's own lists where it does not, and nothing when it leaves neither.
    const bool vinByCsr = permission->targetVINDefinedByCsr;
    const bool ecuByCsr = permission->targetECUDefinedByCsr;
    Texts ecus, vins;
    if (vinByCsr || ecuByCsr) {
        ecus = ecuByCsr ? Texts{targetECU.value_or("")} : permission->targetECU.value_or(Texts{});
        vins = vinByCsr ? Texts{targetVIN.value_or("")} : permission->targetVIN.value_or(Texts{});
    }
    return findBackendAndCreateCSR(backendSki, ecus, vins, permission);
}

std::shared_ptr<integration::PKICertificateRequest> OnDemandCertificatesEngine::findBackendAndCreateCSR(
    const std::string& backendSki, const Texts& targetECUs, const Texts& targetVINs,
    const PermissionPtr& permission) {
    CertificatePtr backend;
    for (const auto& candidate : c_.tools.searchEngine.findAllBackends(c_.frame.currentUser()))
        if (candidate && candidate->getSubjectKeyIdentifier() == backendSki) {
            backend = candidate;
            break;
        }
    if (!backend)
        throw entity::SecureVariantCodingException("Backend not found for the given backendSKI: " +
                                                   backendSki);
    auto request = c_.updateTasks.createPKICertificateRequestForDynamicPermission(backend, permission,
                                                                                  targetECUs, targetVINs);
    c_.scheduleBackup();
    return request;
}

void OnDemandCertificatesEngine::downloadAndImportCertificate(
    const std::shared_ptr<integration::PKICertificateRequest>& request) {
    c_.updateTasks.downloadAndImportCertificate(request);
}

CertificatePtr OnDemandCertificatesEngine::createCertificateInSignRequestState(
    entity::CertificateSignRequest& request, bool checkRights) {
    auto* engine = c_.tools.certificateSignRequestEngine;
    if (!engine) throw common::control::KAVROException(std::string("The CSR engine is not wired."));
    auto row = engine->createCertificateInSignRequestState(
        request, checkRights, control::validation::ValidationFailureOutput::outputFailureWithThrow(), true,
        std::nullopt, std::nullopt);
    if (!row) throw common::control::KAVROCertificateException(std::string("No CSR was created."));
    row->extensions.prodQualifier = c_.settings.prodQualifierValue;
    return row;
}

CertificatePtr OnDemandCertificatesEngine::createETMCertificateInSignRequestState(
    entity::ETMCertificateSigningRequest& request, bool checkRights) {
    auto* engine = c_.tools.certificateSignRequestEngine;
    if (!engine) throw common::control::KAVROException(std::string("The CSR engine is not wired."));
    auto row = engine->createETMCertificateInSignRequestState(
        request, checkRights, control::validation::ValidationFailureOutput::outputFailureWithThrow(), true);
    if (!row) throw common::control::KAVROCertificateException(std::string("No CSR was created."));
    return row;
}

// ---- the choice of a dynamic permission

PermissionPtr OnDemandCertificatesEngine::matchingDiagPermissions(
    const std::vector<PermissionPtr>& permissions, const OptText& targetVIN, const OptText& targetECU,
    const Texts& userRoles) {
    for (const auto& role : userRoles)
        if (auto chosen =
                filterDynamicDiagnosticPermissions(permissions, targetVIN, targetECU, roleNumber(role)))
            return chosen;
    return nullptr;
}

PermissionPtr OnDemandCertificatesEngine::filterDynamicDiagnosticPermissions(
    const std::vector<PermissionPtr>& permissions, const OptText& targetVIN, const OptText& targetECU,
    std::int8_t userRole) {
    if (userRole != 0) {
        const std::string code = roleCode(userRole);
        return firstByRule(permissions, targetVIN, targetECU,
                           [&code](const entity::PermissionEntity& p) { return p.userRole == code; });
    }
    for (const auto& permission : sortPermissionsBasedOnUserRole(permissions))
        for (int rule = 1; rule <= kRules; ++rule)
            if (permission && matchesRule(rule, *permission, targetVIN, targetECU)) return permission;
    return nullptr;
}

std::vector<PermissionPtr> OnDemandCertificatesEngine::sortPermissionsBasedOnUserRole(
    const std::vector<PermissionPtr>& permissions) {
    const auto user = c_.frame.currentUser();
    const auto row = configuration::user_configuration::getConfigurationForUser(
        *user, common::control::KAVROProperty::USER_ROLE, c_.logger, c_.messages);
    const auto priority = split(row->getConfigValue().value_or(""), ",");
    const auto texts = control::search::certificate_util::getUserRoleMap();
    const auto position = [&](const PermissionPtr& permission) {
        const auto text = permission ? texts.find(permission->userRole.value_or("")) : texts.end();
        if (text == texts.end()) return -1L;
        const auto at = std::find(priority.begin(), priority.end(), text->second);
        return at == priority.end() ? -1L : static_cast<long>(at - priority.begin());
    };
    auto sorted = permissions;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const PermissionPtr& a, const PermissionPtr& b) {
        return position(a) < position(b);
    });
    return sorted;
}

PermissionPtr OnDemandCertificatesEngine::findDynamicPermissionByPriority(
    const std::vector<PermissionPtr>& permissions, const OptText& targetECU, const OptText& targetVIN) {
    return firstByRule(permissions, targetVIN, targetECU,
                       [](const entity::PermissionEntity&) { return true; });
}

// ---- renewal

CertificatePtr OnDemandCertificatesEngine::validateRenewal(const CertificatePtr& certificate,
                                                           const std::string& backendSki) {
    const auto user = c_.frame.currentUser();
    const std::string userName = user->getUserName().value_or("");
    const auto& enrollmentId = certificate->store.enrollmentId;
    if (!enrollmentId || !c_.permissions.isCertificateFromDynamicPermission(userName, *enrollmentId))
        return certificate;
    const auto permission = c_.permissions.findByEnrollmentIdAndUserName(*enrollmentId, userName);
    // Without a renewal period the backend asks for no renewal.
    if (!permission || !(*permission)->renewal) return certificate;
    if (!control::search::certificate_util::isCertificateValidityExceedingMinimumRenewal(
            *certificate, *(*permission)->renewal, c_.environment.now()))
        return certificate;
    const auto request = findBackendAndCreateCSR(backendSki, targetsOf(certificate->extensions.targetECU),
                                                 targetsOf(certificate->extensions.targetVIN), *permission);
    downloadAndImportCertificate(request);
    const auto found = c_.certificates.findCertificateByEntityId(request->internalCSRId.value_or(""), user);
    return found.empty() ? certificate : found.front();
}

}  // namespace mervane::certificates::service

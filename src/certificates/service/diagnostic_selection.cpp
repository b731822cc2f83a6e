// Diagnostic certificate selection: the version-1 search, the active check, the version-2/3
// search with its downloads through dynamic permissions (a missing certificate, one of a more
// powerful role) and the renewal check, central authentication, the result of a selected
// certificate, the role query, the manual-selection query and the role priority lists.
//
// The downloads commit their CSR rows and imports in transactions of their own before this
// request's transaction writes anything: the mark that automatic selection clears is written
// only when the request commits.

#include "certificates/service/diagnostic_selection.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/user_role.hpp"
#include "certificates/service/on_demand_certificates.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/user_store.hpp"
#include "common/control/base64.hpp"
#include "common/control/decimal.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using common::control::Level;
namespace user_configuration = configuration::user_configuration;
using entity::CertificateNotFoundException;
using entity::CertificatePtr;
using entity::CertificateType;
namespace user_roles = entity::user_roles;
using OptText = std::optional<std::string>;

namespace {

// Message arguments: an absent text is written as "null".
std::string arg(const OptText& value) { return value.value_or(std::string("null")); }

bool blank(const OptText& text) { return !text || text->find_first_not_of(" \t\r\n") == std::string::npos; }

// The role of a request's byte; bytes outside 1..8 request none ("").
std::string roleText(std::int8_t role) { return std::string(user_roles::textFromCode(role)); }

std::optional<Bytes> serialBytes(const entity::Certificate& certificate) {
    const auto& serial = certificate.x509.serialNo;
    if (blank(serial)) return std::nullopt;
    return hex::hexStringToByteArray(*serial);
}

// The entries of a USER_ROLE value as written (no trimming).
std::vector<std::string> roleEntries(const std::string& value) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        entries.push_back(
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // As a split leaves them: no empty entries at the end.
    while (!entries.empty() && entries.back().empty()) entries.pop_back();
    return entries;
}

// The PKI role of the dynamic permissions of diagnostic certificates.
constexpr const char* kDiagnosticPkiRole = "0x03";
constexpr const char* kNotDownloaded = "Certificate was not downloaded from PKI.";

bool named(const OptText& value) { return value && !value->empty(); }

// A production flag that asks to leave out "Production": a whole number other than 0 (the
// validation has made sure it is one).
bool excludesProduction(const OptText& flag) {
    if (!named(flag)) return false;
    const auto value = common::control::decimal::parse<std::int64_t>(*flag);
    return !value || *value != 0;
}

}  // namespace

// ---- version 1

entity::CertificateWithSNResult DiagnosticSelectionService::getDiagCert(const OptText& backendSki,
                                                                        const OptText& targetVIN,
                                                                        const OptText& targetECU,
                                                                        std::int8_t userRole) {
    return c_.frame.inTransaction([&] {
        const std::string role = roleText(userRole);
        const CertificatePtr selected = getDiagnosticCert(backendSki, targetVIN, targetECU, role);
        if (!selected) {
            CertificateNotFoundException error(
                c_.messages.getEnglishMessage("noCertificateFoundMatchingCriteriaBasic",
                                              {arg(backendSki), arg(targetECU), arg(targetVIN), role}));
            c_.logger.logWithExceptionByWarning("000046", error);
            throw error;
        }
        entity::CertificateWithSNResult result(c_.factory.getCertificateBytes(*selected),
                                               serialBytes(*selected));
        c_.logger.logWithTranslation(
            Level::INFO, "000047", "foundDiagCertWithParams",
            {result.getCertificateData().value_or(std::string()),
             result.getSerialNumber().value_or(std::string()), arg(backendSki), arg(targetECU),
             arg(targetVIN), role, c_.store.composeMessageForCurrentUser()},
            kCertificatesService);
        return result;
    });
}

entity::CertificateWithSNResult DiagnosticSelectionService::getDiagCert(const OptText& backendSki) {
    return getDiagCert(backendSki, std::nullopt, std::nullopt, 0);
}

entity::CertificateWithSNResult DiagnosticSelectionService::getDiagCert(const OptText& backendSki,
                                                                        std::int8_t userRole) {
    return getDiagCert(backendSki, std::nullopt, std::nullopt, userRole);
}

entity::CertificateWithSNResult DiagnosticSelectionService::getDiagCert(const OptText& backendSki,
                                                                        const OptText& targetVIN) {
    return getDiagCert(backendSki, targetVIN, std::nullopt, 0);
}

entity::CertificateWithSNResult DiagnosticSelectionService::getDiagCert(const OptText& backendSki,
                                                                        const OptText& targetVIN,
                                                                        const OptText& targetECU) {
    return getDiagCert(backendSki, targetVIN, targetECU, 0);
}

// ---- the core selection

CertificatePtr DiagnosticSelectionService::getDiagnosticCert(const OptText& backendSki,
                                                             const OptText& targetVIN,
                                                             const OptText& targetECU,
                                                             const std::string& userRole) {
    control::validation::input::validateGetDiagCert(backendSki, targetVIN, targetECU, c_.messages, c_.logger);
    const auto user = c_.frame.currentUser();
    const auto selection =
        user_configuration::getConfigurationForUser(*user, "CERT_SELECTION", c_.logger, c_.messages);
    auto& search = c_.selection;
    if (user_configuration::isAutomaticSelection(*selection)) {
        CertificatePtr found =
            search.findValidDiagnosticCertificate(user, backendSki, targetVIN, targetECU, userRole);
        // An automatic answer is no longer the manual choice (written when the request commits).
        if (found) found->workstation.activeForTesting = false;
        return found;
    }
    CertificatePtr marked =
        search.findCertificateActiveForTesting(user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    if (marked) marked->workstation.activeForTesting = true;
    return marked;
}

// ---- the active check

bool DiagnosticSelectionService::checkActiveDiagCert(const OptText& backendSki, const OptText& serialNumber,
                                                     const OptText& targetECU, const OptText& targetVIN,
                                                     std::int8_t userRole) {
    return c_.frame.inTransaction([&] {
        control::validation::input::validateCheckActiveDiagCert(backendSki, serialNumber, targetECU,
                                                                targetVIN, c_.messages, c_.logger);
        const auto user = c_.frame.currentUser();
        const auto selection =
            user_configuration::getConfigurationForUser(*user, "CERT_SELECTION", c_.logger, c_.messages);
        if (!user_configuration::isAutomaticSelection(*selection)) {
            c_.logger.logWithTranslation(Level::WARNING, "000061X", "activeDiagManualSelection", {},
                                         kCertificatesService);
            return false;
        }
        const CertificatePtr found = c_.selection.findValidDiagnosticCertificate(
            user, backendSki, targetVIN, targetECU, roleText(userRole));
        if (found && hex::omitLeadingZeros(found->x509.serialNo) == hex::omitLeadingZeros(serialNumber)) {
            c_.logger.logWithTranslation(Level::INFO, "000061", "foundDiagCertificateForCriteria", {},
                                         kCertificatesService);
            return true;
        }
        c_.logger.logWithTranslation(Level::WARNING, "000061X",
                                     "noCertificateFoundMatchingTheFilterCriteriaDifferentSN", {},
                                     kCertificatesService);
        return false;
    });
}

// ---- results

entity::ExtendedCertificateWithSNAndUserRoleResult DiagnosticSelectionService::getDiagCertificate(
    const CertificatePtr& selected, const OptText& backendSki, const OptText& targetECU,
    const OptText& targetVIN, const std::string& requestedRole) {
    const entity::CertificateWithSNAndUserRoleResult base(
        c_.factory.getCertificateBytes(*selected), serialBytes(*selected), selected->extensions.userRole);
    c_.logger.logWithTranslation(
        Level::INFO, "000047", "foundDiagCertWithParams",
        {base.getCertificateData().value_or(std::string()), base.getSerialNumber().value_or(std::string()),
         arg(backendSki), arg(targetECU), arg(targetVIN), requestedRole,
         c_.store.composeMessageForCurrentUser()},
        kAbstractService);
    // A row read in a transaction of its own (a download's answer) comes without its parent: the
    // backend above it is taken from the row as this transaction reads it.
    CertificatePtr placed = selected;
    if (!selected->getParent() && selected->getEntityId())
        if (auto reread = c_.certificates.findCertificate(*selected->getEntityId()); reread && *reread)
            placed = *reread;
    return entity::ExtendedCertificateWithSNAndUserRoleResult(base, placed->getBackendContext().zkNo);
}

// ---- the role query

entity::CertificateUserRoleResult DiagnosticSelectionService::checkDiagnosticPresence(
    const OptText& authorityKeyId, const OptText& serialNumber) {
    return c_.frame.inTransaction([&] {
        control::validation::fields::isAuthorityKeyIdentifierLengthCorrect(
            authorityKeyId, c_.messages, c_.logger,
            control::validation::ValidationFailureOutput::outputFailureWithThrow());
        control::validation::fields::isSerialNoLengthCorrect(serialNumber, c_.messages, c_.logger);
        const auto user = c_.frame.currentUser();
        auto& search = c_.selection;
        CertificatePtr certificate;
        if (user_configuration::isAutomaticSelection(*user, c_.logger, c_.messages)) {
            const auto found = search.findValidDiagnosticCertificates(user, authorityKeyId, serialNumber);
            if (found.empty()) {
                CertificateNotFoundException error(c_.messages.getMessage("certificateNotFound"),
                                                   std::string("certificateNotFound"));
                c_.logger.logWithExceptionByInfo("000484X", error);
                throw error;
            }
            if (found.size() > 1) {
                entity::CertificateMoreResultsFoundException error(
                    c_.messages.getMessage("moreDiagCertFoundForCombo"),
                    std::string("moreDiagCertFoundForCombo"));
                c_.logger.logWithExceptionByInfo("000485X", error);
                throw error;
            }
            certificate = found.front();
        } else {
            certificate = search.findCertificateActiveForTesting(
                user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
        }
        const std::string certificateData = base64::encode(c_.factory.getCertificateBytes(*certificate));
        const auto serial = serialBytes(*certificate);
        const OptText& role = certificate->extensions.userRole;
        c_.logger.logWithTranslation(
            Level::INFO, "000047", "foundDiagCertWithParams",
            {certificateData, serial ? base64::encode(*serial) : std::string(), arg(authorityKeyId),
             arg(certificate->extensions.targetECU), arg(certificate->extensions.targetVIN), arg(role),
             c_.store.composeMessageForCurrentUser()},
            kAbstractService);
        entity::CertificateUserRoleResult result{role, std::nullopt};
        // A certificate without role has no code (the role text would be refused as no role).
        if (!blank(role)) result.userRoleNumber = std::to_string(user_roles::getByteFromText(role));
        return result;
    });
}

bool DiagnosticSelectionService::isActiveUserManualTesting() {
    return c_.frame.inTransaction([&] {
        for (const auto& row : c_.frame.currentUser()->getConfigurations())
            if (row && row->getConfigKey() == "CERT_SELECTION")
                return !user_configuration::isAutomaticSelection(*row);
        return false;
    });
}

// ---- role priority

std::vector<std::string> DiagnosticSelectionService::getHigherPriorityUserRoles(const std::string& userRole) {
    return getHigherPriorityExcludeUserRoles(userRole, {});
}

std::vector<std::string> DiagnosticSelectionService::getHigherPriorityExcludeUserRoles(
    const std::string& userRole, const std::vector<std::string>& excludedRoles) {
    const auto row = user_configuration::getConfigurationForUser(*c_.frame.currentUser(), "USER_ROLE",
                                                                 c_.logger, c_.messages);
    std::vector<std::string> entries = roleEntries(row->getConfigValue().value_or(std::string()));
    std::erase_if(entries, [&](const std::string& entry) {
        return std::find(excludedRoles.begin(), excludedRoles.end(), entry) != excludedRoles.end();
    });
    std::vector<std::string> codes;
    const auto position = std::find(entries.begin(), entries.end(), userRole);
    // A role the list does not name has no known rank: nothing counts as more powerful.
    if (position == entries.end()) return codes;
    for (auto entry = entries.begin(); entry != position; ++entry)
        codes.push_back(std::to_string(user_roles::getByteFromText(*entry)));
    return codes;
}

// ---- versions 2 and 3

entity::ExtendedCertificateWithSNAndUserRoleResult DiagnosticSelectionService::getDiagExtendedCert(
    const OptText& backendSki, const OptText& targetVIN, const OptText& targetECU, std::int8_t userRole) {
    return c_.frame.inTransaction([&] {
        const std::string role = roleText(userRole);
        const CertificatePtr selected = getDiagnosticCert(backendSki, targetVIN, targetECU, role);
        const std::string& ski = *backendSki;  // validated: 20 bytes of hex
        if (selected) {
            // Marked only when chosen manually: the manual choice is answered as it is.
            if (selected->workstation.activeForTesting || blank(selected->store.enrollmentId))
                return getDiagCertificate(selected, backendSki, targetECU, targetVIN, role);
            if (role.empty()) {
                if (const CertificatePtr higher = downloadCertificateOfHigherPriority(
                        ski, selected->extensions.userRole.value_or(std::string()), targetECU, targetVIN))
                    return getDiagCertificate(higher, backendSki, targetECU, targetVIN, role);
            }
            return getDiagCertificate(c_.onDemand.validateRenewal(selected, ski), backendSki, targetECU,
                                      targetVIN, role);
        }
        if (!named(targetVIN)) {
            c_.logger.log(Level::INFO, "000738X", c_.messages.getEnglishMessage("certificateNotFound"),
                          kAbstractService);
            throw CertificateNotFoundException(c_.messages.getMessage("certificateNotFound"),
                                               std::string("certificateNotFound"));
        }
        const auto permissions = dynamicDiagnosticPermissions();
        // A byte that names no role asks for none (0), as in the selection.
        const std::string roleCode = role.empty() ? "0" : std::to_string(userRole);
        const CertificatePtr downloaded =
            c_.onDemand.createCSRandDownloadcertificate(permissions, targetVIN, targetECU, {roleCode}, ski);
        return getDiagCertificate(downloaded, backendSki, targetECU, targetVIN, role);
    });
}

std::vector<PermissionPtr> DiagnosticSelectionService::dynamicDiagnosticPermissions() {
    auto permissions = c_.permissions.findDynamicPermissionsByPkiRole(
        kDiagnosticPkiRole, c_.frame.currentUser()->getUserName().value_or(""));
    if (permissions.empty()) {
        c_.logger.log(Level::INFO, "000738X", c_.messages.getEnglishMessage("certificateNotFound"),
                      kAbstractService);
        c_.logger.log(Level::INFO, "000739X", "No dynamic permission found for the given parameters.",
                      kAbstractService);
        throw CertificateNotFoundException(c_.messages.getMessage("certificateNotFound"),
                                           std::string("certificateNotFound"));
    }
    return permissions;
}

CertificatePtr DiagnosticSelectionService::downloadCertificateOfHigherPriority(
    const std::string& backendSki, const std::string& certificateRole, const OptText& targetECU,
    const OptText& targetVIN) {
    return downloadCertificateOfHigherPriorityCentralDiag(backendSki, certificateRole, targetECU, targetVIN,
                                                          {});
}

CertificatePtr DiagnosticSelectionService::downloadCertificateOfHigherPriorityCentralDiag(
    const std::string& backendSki, const std::string& certificateRole, const OptText& targetECU,
    const OptText& targetVIN, const std::vector<std::string>& excludedRoles) {
    const auto roleCodes = getHigherPriorityExcludeUserRoles(certificateRole, excludedRoles);
    if (roleCodes.empty()) return nullptr;
    return createCSRandDownloadcertificateByPriorityUserRole(backendSki, roleCodes, targetECU, targetVIN);
}

CertificatePtr DiagnosticSelectionService::createCSRandDownloadcertificateByPriorityUserRole(
    const std::string& backendSki, const std::vector<std::string>& roleCodes, const OptText& targetECU,
    const OptText& targetVIN) {
    // Without a VIN no permission is asked for (the CSR would name no vehicle).
    if (!named(targetVIN)) return nullptr;
    const auto user = c_.frame.currentUser();
    const auto permissions =
        c_.permissions.findDynamicPermissionsByPkiRole(kDiagnosticPkiRole, user->getUserName().value_or(""));
    const PermissionPtr permission =
        c_.onDemand.matchingDiagPermissions(permissions, targetVIN, targetECU, roleCodes);
    if (!permission) return nullptr;
    const auto request = c_.onDemand.checkForExistingCsrAndCreatePkiRequest(permission, user, backendSki,
                                                                            std::string(), targetVIN);
    c_.onDemand.downloadAndImportCertificate(request);
    const auto found = c_.certificates.findCertificateByEntityId(request->internalCSRId.value_or(""), user);
    if (found.empty()) {
        c_.logger.log(Level::WARNING, "000740X", kNotDownloaded, kAbstractService);
        throw CertificateNotFoundException(std::string(kNotDownloaded));
    }
    return found.front();
}

// ---- central authentication

entity::ExtendedCertificateWithSNAndUserRoleResult
DiagnosticSelectionService::getDiagCertForCentralAuthentication(const OptText& backendSki,
                                                                const OptText& productionSetToInactive,
                                                                const OptText& targetVIN) {
    return c_.frame.inTransaction([&] {
        control::validation::input::validateGetDiagCert(backendSki, productionSetToInactive, targetVIN,
                                                        std::nullopt, c_.messages, c_.logger);
        const auto user = c_.frame.currentUser();
        const auto selection =
            user_configuration::getConfigurationForUser(*user, "CERT_SELECTION", c_.logger, c_.messages);
        auto& search = c_.selection;
        const OptText noEcu = std::string();
        const auto answer = [&](const CertificatePtr& certificate) {
            return getDiagCertificate(certificate, backendSki, noEcu, targetVIN, std::string());
        };
        if (!user_configuration::isAutomaticSelection(*selection))
            return answer(search.findCertificateActiveForTesting(
                user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE));

        // This request's own copy: concurrent requests never see each other's "Production".
        std::vector<std::string> excluded = c_.settings.excludedRolesForCentralAuth;
        if (excludesProduction(productionSetToInactive)) excluded.push_back("Production");
        // Built before the search, so that a USER_ROLE entry that is no role fails every request.
        std::vector<std::string> roleCodes;
        const auto userRoles =
            user_configuration::getConfigurationForUser(*user, "USER_ROLE", c_.logger, c_.messages);
        for (const auto& entry : roleEntries(userRoles->getConfigValue().value_or(std::string())))
            if (std::find(excluded.begin(), excluded.end(), entry) == excluded.end())
                roleCodes.push_back(std::to_string(user_roles::getByteFromText(entry)));

        const std::string& ski = *backendSki;  // validated: 20 bytes of hex
        const CertificatePtr found =
            search.findDiagCertForCentralAuthentication(excluded, user, backendSki, targetVIN);
        if (found) {
            if (found->workstation.activeForTesting || blank(found->store.enrollmentId)) return answer(found);
            if (const CertificatePtr higher = downloadCertificateOfHigherPriorityCentralDiag(
                    ski, found->extensions.userRole.value_or(std::string()), noEcu, targetVIN, excluded))
                return answer(higher);
            return answer(c_.onDemand.validateRenewal(found, ski));
        }
        return answer(c_.onDemand.createCSRandDownloadcertificate(dynamicDiagnosticPermissions(), targetVIN,
                                                                  noEcu, roleCodes, ski));
    });
}

}  // namespace mervane::certificates::service

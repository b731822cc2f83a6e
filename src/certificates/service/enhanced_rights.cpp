// Enhanced-rights certificates: the search by backend, holder, targets, services and target key,
// and the serial numbers of those that release requested services.

#include "certificates/service/enhanced_rights.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/search/dynamic_permission_ranking.hpp"
#include "certificates/control/search/enhanced_rights_selection.hpp"
#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using common::control::Level;
namespace user_configuration = configuration::user_configuration;
using entity::CertificateNotFoundException;
using entity::CertificatePtr;
using OptText = std::optional<std::string>;

namespace {

// Message arguments: an absent value is written as "null".
std::string arg(const OptText& value) { return value.value_or(std::string("null")); }

bool blank(const OptText& text) { return !text || text->find_first_not_of(" \t\r\n") == std::string::npos; }

common::control::Bytes hexBytes(const OptText& hex) {
    if (blank(hex)) return {};
    return common::control::hex::hexToBytesUnchecked(*hex);
}

}  // namespace

std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> EnhancedRightsService::enhancedResults(
    const std::vector<CertificatePtr>& certificates) {
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> results;
    for (const auto& certificate : certificates) {
        const auto serial = certificate->x509.serialNo;
        const entity::CertificateWithSNAndIssuerSNResult plain(
            c_.factory.getCertificateBytes(*certificate),
            blank(serial) ? std::nullopt : std::optional<common::control::Bytes>(hexBytes(serial)),
            hexBytes(certificate->store.issuerSerialNumber));
        results.emplace_back(plain, certificate->getBackendContext().zkNo);
    }
    return results;
}

std::vector<CertificatePtr> EnhancedRightsService::searchEnhanced(const OptText& aki, const OptText& serial,
                                                                  const OptText& targetVIN,
                                                                  const OptText& targetECU,
                                                                  const OptText& services,
                                                                  const OptText* targetPublicKey) {
    control::validation::input::validateGetEnhDiagCert(aki, serial, targetVIN, targetECU, c_.messages,
                                                       c_.logger);
    const auto user = c_.frame.currentUser();
    auto& enhanced = c_.enhancedRights;
    // Manual selection: every marked plain enhanced-rights certificate, whatever the request.
    if (!user_configuration::isAutomaticSelection(*user, c_.logger, c_.messages))
        return enhanced.findEnhancedDiagnosticCertificatesActiveForTest(user);
    if (targetPublicKey)
        return enhanced.findValidEnhancedDiagnosticCertificatesNew(user, aki, serial, targetVIN, targetECU,
                                                                 services, *targetPublicKey);
    return enhanced.findValidEnhancedDiagnosticCertificates(user, aki, serial, targetVIN, targetECU, services);
}

std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> EnhancedRightsService::getEnhDiagCert(
    const OptText& aki, const OptText& serial, const OptText& targetVIN, const OptText& targetECU,
    const OptText& services) {
    return c_.frame.inTransaction([&] {
        const auto found = searchEnhanced(aki, serial, targetVIN, targetECU, services, nullptr);
        if (found.empty()) {
            const std::vector<std::string> args{arg(aki),    arg(targetECU), arg(targetVIN),
                                                arg(serial), arg(services),  "null"};
            c_.logger.logWithTranslation(Level::WARNING, "000123X",
                                         "noCertificateFoundMatchingCriteriaEnhanced", args,
                                         "CertificateNotFoundException");
            throw CertificateNotFoundException(
                c_.messages.getMessage("noCertificateFoundMatchingCriteriaEnhanced",
                                       common::control::MessageArgs(args)),
                std::string("noCertificateFoundMatchingCriteriaEnhanced"));
        }
        c_.logger.logWithTranslation(Level::INFO, "000498", "foundEnhCertificateForCriteria",
                                     {std::to_string(found.size())}, kCertificatesService);
        return enhancedResults(found);
    });
}

std::vector<CertificatePtr> EnhancedRightsService::getEnhCertFromDB(const OptText& aki, const OptText& serial,
                                                                    const OptText& targetVIN,
                                                                    const OptText& targetECU,
                                                                    const OptText& services,
                                                                    const OptText& targetPublicKey) {
    auto found = searchEnhanced(aki, serial, targetVIN, targetECU, services, &targetPublicKey);
    if (found.empty()) {
        c_.logger.logWithTranslation(
            Level::INFO, "000123X", "noCertificateFoundMatchingCriteriaEnhanced",
            {arg(aki), arg(targetECU), arg(targetVIN), arg(serial), arg(services), arg(targetPublicKey)},
            kCertificatesService);
        return found;
    }
    c_.logger.logWithTranslation(Level::INFO, "000498", "foundEnhCertificateForCriteria",
                                 {std::to_string(found.size())}, kCertificatesService);
    return found;
}

std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> EnhancedRightsService::getEnhanceCert(
    const OptText& aki, const OptText& serial, const OptText& targetVIN, const OptText& targetECU,
    const OptText& services, const OptText& targetPublicKey) {
    return c_.frame.inTransaction([&] {
        const auto found = getEnhCertFromDB(aki, serial, targetVIN, targetECU, services, targetPublicKey);
        if (!found.empty()) {
            c_.logger.logWithTranslation(Level::INFO, "000498", "foundEnhCertificateForCriteria",
                                         {std::to_string(found.size())}, kAbstractService);
            return enhancedResults(found);
        }
        if (blank(targetPublicKey)) {
            c_.logger.log(Level::INFO, "000738X", c_.messages.getEnglishMessage("certificateNotFound"),
                          kAbstractService);
            throw CertificateNotFoundException(c_.messages.getMessage("certificateNotFound"),
                                               std::string("certificateNotFound"));
        }
        c_.logger.log(Level::INFO, "000738X", "Certificate not found in DB, importing from PKI.",
                      kAbstractService);
        const CertificatePtr holder = findHolderBySerial(aki, serial);
        const std::string enrollmentId = holder->store.enrollmentId.value_or(std::string());
        const auto permission =
            holder->store.enrollmentId
                ? c_.permissions.findByEnrollmentIdAndUserName(
                      enrollmentId, c_.frame.currentUser()->getUserName().value_or(std::string()))
                : std::nullopt;
        if (!permission)
            throw CertificateNotFoundException("No parent permission found for enrollmentId: " +
                                               arg(holder->store.enrollmentId));
        const auto fitting = control::search::filterDynamicEnhancePermissions(
            (*permission)->services.value_or(std::vector<entity::EnhanceRightsPermissionPtr>()), targetVIN,
            targetECU, targetPublicKey);
        if (fitting.empty()) {
            const std::vector<std::string> args{arg(aki),    arg(targetECU), arg(targetVIN),
                                                arg(serial), arg(services),  arg(targetPublicKey)};
            throw CertificateNotFoundException(
                c_.messages.getMessage("noCertificateFoundMatchingCriteriaEnhanced",
                                       common::control::MessageArgs(args)),
                std::string("noCertificateFoundMatchingCriteriaEnhanced"));
        }
        // Certificates obtained on demand are answered as they came, without a second search.
        return enhancedResults(
            createEnhanceCSRandDownloadCertificate(fitting, holder, targetPublicKey, services));
    });
}

CertificatePtr EnhancedRightsService::findHolderBySerial(const OptText& aki, const OptText& serial) {
    const auto holders = c_.lookups.getDiagnosticCertificateBySerialNo(c_.frame.currentUser(), serial);
    if (holders.empty()) throw c_.errors.getAndLogCertificateNotFound();
    // Serial numbers are unique per issuing backend only: among several, the one the requested
    // backend issued is the holder; a single one under another backend still serves.
    for (const auto& holder : holders)
        if (aki && holder->getAuthorityKeyIdentifier() == aki) return holder;
    return holders.front();
}

std::vector<std::string> requestedEnhancedServices(const OptText& services) {
    if (blank(services)) return {};
    std::vector<std::string> pieces;
    for (const std::string& piece : common::control::ascii::splitKeepingEmpty(*services, ","))
        pieces.emplace_back(common::control::ascii::trimBlanksTabsAndLineEnds(piece));
    return control::search::certificate_util::getServicesListFromEnhRightsPermission(pieces);
}

bool grantsRequestedService(const entity::EnhanceRightsPermissionEntity& permission,
                            const std::vector<std::string>& requested) {
    for (const auto& id :
         control::search::certificate_util::getServicesListFromEnhRightsPermission(permission.serviceIds))
        if (std::find(requested.begin(), requested.end(), id) != requested.end()) return true;
    return false;
}

std::vector<CertificatePtr> EnhancedRightsService::createEnhanceCSRandDownloadCertificate(
    const std::vector<entity::EnhanceRightsPermissionPtr>& permissions, const CertificatePtr& holder,
    const OptText& targetPublicKey, const OptText& services) {
    const auto requested = requestedEnhancedServices(services);
    const auto user = c_.frame.currentUser();
    const std::string holderId = holder->getEntityId().value_or(std::string());
    std::vector<CertificatePtr> result;
    for (const auto& permission : permissions) {
        if (!requested.empty() && !grantsRequestedService(*permission, requested)) continue;
        const auto request =
            c_.updateTasks.createEnhancedCSRRequest(permission, holder, targetPublicKey.value_or(""));
        c_.updateTasks.downloadAndImportEnhanceCertificate(request);
        // The parent link commits on its own, like the signing request and the import before
        // it: a write of this transaction would hold the write lock that the next
        // permission's signing request needs.
        const auto found = c_.frame.transactions().run(db::Propagation::RequiresNew, [&] {
            auto certificates = c_.certificates.findCertificateByEntityId(
                request->internalCSRId.value_or(std::string()), user);
            if (!certificates.empty()) {
                if (const auto parent = c_.certificates.findCertificate(holderId))
                    certificates.front()->setParent(*parent);
                c_.certificates.update(certificates.front());
            }
            return certificates;
        });
        if (found.empty())
            throw CertificateNotFoundException(std::string("Certificate was not downloaded from PKI."));
        result.insert(result.end(), found.begin(), found.end());
    }
    if (result.empty())
        throw CertificateNotFoundException(c_.messages.getMessage("certificateNotFound"),
                                           std::string("certificateNotFound"));
    return result;
}

entity::EnhancedRightsResponse EnhancedRightsService::getEnhancedRightIds(const OptText& backendIdentifier,
                                                                          const OptText& services) {
    return c_.frame.inTransaction([&] {
        c_.logger.log(
            Level::INFO, "000536",
            c_.messages.getMessage("getEnhRightsForService", {arg(backendIdentifier), arg(services)}),
            kAbstractService);
        const std::string identifier = blank(backendIdentifier) ? std::string() : *backendIdentifier;
        const std::string requested = blank(services) ? std::string() : *services;
        // A ZK number names the backend that has it; a key identifier is taken as it is.
        const std::string aki = control::validation::fields::isSubjectKeyIdentifier(identifier, c_.zkNumbers)
                                    ? c_.errors.convertFromBase64ToHex(identifier)
                                    : c_.backendIdentifiers.getHexBackendSKI(identifier);
        control::validation::fields::isSubjectKeyIdentifierLengthCorrect(aki, c_.messages, c_.logger);
        const auto found = c_.enhancedRights.findEnhancedRightsCertificatesWithServices(c_.frame.currentUser(),
                                                                                      aki, requested);
        entity::EnhancedRightsResponse response;
        response.backendSubjectKeyIdentifier = identifier;
        if (!found.empty()) response.backendZkNo = found.front()->getBackendContext().zkNo;
        for (const auto& certificate : found) {
            entity::EnhancedRightsItem item;
            item.serialNoHolder =
                entity::CertificateParser::hexToBase64(certificate->getBaseCertificateIdSerialNo())
                    .value_or("");
            item.serialNoEnhRightsCert =
                entity::CertificateParser::hexToBase64(certificate->x509.serialNo).value_or("");
            item.services = certificate->extensions.services;
            response.certificates.push_back(std::move(item));
        }
        return response;
    });
}

}  // namespace mervane::certificates::service

// Enhanced-rights certificates: the search by backend, holder, targets, services and target key,
// and the serial numbers of those that release requested services.

#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::service {

using common::control::Base64;
using common::control::Level;
using configuration::UserConfigurationUtil;
using entity::CertificateNotFoundException;
using OptText = std::optional<std::string>;

namespace {

// Message arguments: an absent value is written as "null".
std::string arg(const OptText& value) { return value.value_or(std::string("null")); }

bool blank(const OptText& text) { return !text || text->find_first_not_of(" \t\r\n") == std::string::npos; }

common::control::Bytes hexBytes(const OptText& hex) {
    if (blank(hex)) return {};
    return common::control::HexUtil::hexStringToByteArray(*hex);
}

}  // namespace

std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> MervaneCertificatesService::enhancedResults(
    const std::vector<CertificatePtr>& certificates) {
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> results;
    for (const auto& certificate : certificates) {
        const auto serial = certificate->getSerialNo();
        const entity::CertificateWithSNAndIssuerSNResult plain(
            c_.tools.factory.getCertificateBytes(*certificate),
            blank(serial) ? std::nullopt : std::optional<common::control::Bytes>(hexBytes(serial)),
            hexBytes(certificate->getIssuerSerialNumber()));
        results.emplace_back(plain, certificate->getBackendContext().zkNo);
    }
    return results;
}

std::vector<CertificatePtr> MervaneCertificatesService::searchEnhanced(
    const OptText& aki, const OptText& serial, const OptText& targetVIN, const OptText& targetECU,
    const OptText& services, const OptText* targetPublicKey) {
    validation::CertificatesProcessValidation::validateGetEnhDiagCert(aki, serial, targetVIN, targetECU,
                                                                      c_.messages, c_.logger);
    const auto user = currentUser();
    auto& search = c_.tools.searchEngine;
    // Manual selection: every marked plain enhanced-rights certificate, whatever the request.
    if (!UserConfigurationUtil::isAutomaticSelection(*user, c_.logger, c_.messages))
        return search.findEnhancedDiagnosticCertificatesActiveForTest(user);
    if (targetPublicKey)
        return search.findValidEnhancedDiagnosticCertificatesNew(user, aki, serial, targetVIN, targetECU,
                                                                 services, *targetPublicKey);
    return search.findValidEnhancedDiagnosticCertificates(user, aki, serial, targetVIN, targetECU, services);
}

std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> MervaneCertificatesService::getEnhDiagCert(
    const OptText& aki, const OptText& serial, const OptText& targetVIN, const OptText& targetECU,
    const OptText& services) {
    return inTransaction([&] {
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

std::vector<CertificatePtr> MervaneCertificatesService::getEnhCertFromDB(
    const OptText& aki, const OptText& serial, const OptText& targetVIN, const OptText& targetECU,
    const OptText& services, const OptText& targetPublicKey) {
    return inTransaction([&] {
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
    });
}

std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> MervaneCertificatesService::getEnhanceCert(
    const OptText& aki, const OptText& serial, const OptText& targetVIN, const OptText& targetECU,
    const OptText& services, const OptText& targetPublicKey) {
    return inTransaction([&] {
        const auto found = getEnhCertFromDB(aki, serial, targetVIN, targetECU, services, targetPublicKey);
        if (!found.empty()) {
            c_.logger.logWithTranslation(Level::INFO, "000498", "foundEnhCertificateForCriteria",
                                         {std::to_string(found.size())}, kAbstractService);
            return enhancedResults(found);
        }
        // Requesting the certificates on demand from the holder's enhanced-rights permissions
        // comes with the on-demand CSR and download; until then a miss is a miss with either form.
        c_.logger.log(Level::INFO, "000738X", c_.messages.getEnglishMessage("certificateNotFound"),
                      kAbstractService);
        throw CertificateNotFoundException(c_.messages.getMessage("certificateNotFound"),
                                           std::string("certificateNotFound"));
    });
}

entity::EnhancedRightsResponse MervaneCertificatesService::getEnhancedRightIds(
    const OptText& backendIdentifier, const OptText& services) {
    return inTransaction([&] {
        c_.logger.log(
            Level::INFO, "000536",
            c_.messages.getMessage("getEnhRightsForService", {arg(backendIdentifier), arg(services)}),
            kAbstractService);
        const std::string identifier = blank(backendIdentifier) ? std::string() : *backendIdentifier;
        const std::string requested = blank(services) ? std::string() : *services;
        const std::string aki = convertFromBase64ToHex(identifier);
        validation::CertificatesFieldsValidator::isSubjectKeyIdentifierLengthCorrect(aki, c_.messages,
                                                                                     c_.logger);
        const auto found =
            c_.tools.searchEngine.findEnhancedRightsCertificatesWithServices(currentUser(), aki, requested);
        entity::EnhancedRightsResponse response;
        response.backendSubjectKeyIdentifier = identifier;
        if (!found.empty()) response.backendZkNo = found.front()->getBackendContext().zkNo;
        for (const auto& certificate : found) {
            entity::EnhancedRightsItem item;
            item.serialNoHolder =
                entity::CertificateParser::hexToBase64(certificate->getBaseCertificateIdSerialNo())
                    .value_or("");
            item.serialNoEnhRightsCert =
                entity::CertificateParser::hexToBase64(certificate->getSerialNo()).value_or("");
            item.services = certificate->getServices();
            response.certificates.push_back(std::move(item));
        }
        return response;
    });
}

}  // namespace mervane::certificates::control::service

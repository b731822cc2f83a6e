#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/validation/certificates_validator.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::service {

using common::control::Level;

void MervaneCertificatesService::checkAndExecuteExtendedValidation(const CertificatePtr& certificate) {
    inTransaction([&] {
        search::SearchEngine& search = c_.tools.searchEngine;
        if (!search.isExtendedValidation()) return;
        bool passed = false;
        if (certificate->isLink()) {
            const CertificatePtr issuer = search.getIssuerOfLinkCertificate(currentUser(), *certificate);
            passed = issuer && validation::CertificatesValidator::isValidLinkCertInChain(
                                   *issuer, *certificate, c_.messages, c_.logger, c_.environment);
        } else {
            passed = validation::CertificatesValidator::isValidInChain(*certificate, c_.messages, c_.logger,
                                                                       c_.environment);
            const auto type = certificate->getType();
            // Also after a failed chain check, so that its records are written in either case.
            if (type && search::SearchEngine::isUnderBackend(*type)) {
                const bool keyMatches =
                    validation::CertificatesValidator::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(
                        c_.session, certificate, c_.logger);
                passed = passed && keyMatches;
            }
        }
        if (passed) return;
        entity::CertificateNotFoundException error(
            c_.messages.getMessage("noCertificateFoundWithGivenAKIAndSN"),
            std::string("noCertificateFoundWithGivenAKIAndSN"));
        c_.logger.logWithTranslation(Level::WARNING, "000059X", "noCertificateFoundWithGivenAKIAndSN", {},
                                     "CertificateNotFoundException");
        throw error;
    });
}

}  // namespace mervane::certificates::control::service

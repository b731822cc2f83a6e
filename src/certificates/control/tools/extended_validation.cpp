#include "certificates/control/tools/extended_validation.hpp"

#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::tools {

namespace {

using common::control::Level;
namespace certificate = validation::certificate;

// The validator's view of the session for one certificate the caller holds.
struct KeyPairView {
    const ExtendedValidation::KeyPairLookup& keyPairOf;
    search::SearchSession& session;
    std::optional<users::UserKeyPairPtr> getCorrelatedKeyPair(const entity::CertificatePtr& certificate) {
        return keyPairOf ? keyPairOf(certificate) : std::nullopt;
    }
    std::optional<common::control::Secret> getContainerKey() { return session.getContainerKey(); }
};

}  // namespace

bool ExtendedValidation::passes(const entity::CertificatePtr& certificate) {
    const auto& environment = s_.filters.environment();
    if (certificate->isLink()) {
        const auto issuer =
            s_.searchEngine.getIssuerOfLinkCertificate(s_.session.getCurrentUser(), *certificate);
        return issuer && certificate::isValidLinkCertInChain(*issuer, *certificate, s_.messages, s_.logger,
                                                             environment);
    }
    const bool inChain = certificate::isValidInChain(*certificate, s_.messages, s_.logger, environment);
    const auto type = certificate->getType();
    if (!type || !search::isUnderBackend(*type)) return inChain;
    // Run even after a failed chain check: its records tell what else is wrong.
    KeyPairView view{s_.keyPairOf, s_.session};
    const bool keyMatches =
        certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(view, certificate, s_.logger);
    return inChain && keyMatches;
}

void ExtendedValidation::checkAndExecuteExtendedValidation(const entity::CertificatePtr& certificate) {
    if (!s_.filters.isExtendedValidation()) return;
    if (certificate && passes(certificate)) return;
    static constexpr const char* kKey = "noCertificateFoundWithGivenAKIAndSN";
    s_.logger.logWithTranslation(Level::WARNING, "000059X", kKey, {}, "CertificateNotFoundException");
    throw entity::CertificateNotFoundException(s_.messages.getMessage(kKey), std::string(kKey));
}

std::string ExtendedValidation::enableExtendedValidation(bool enable) {
    const auto user = s_.session.getCurrentUser();
    const auto setting = configuration::user_configuration::getConfigurationForUser(
        *user, common::control::KAVROProperty::VALIDATE_CERTS, s_.logger, s_.messages);
    setting->setConfigValue(std::string(enable ? "true" : "false"));
    const std::string state = enable ? "ON" : "OFF";
    s_.logger.log(Level::INFO, "000618", "Certificate validation set to " + state, kServiceClassName);
    s_.logger.log(
        Level::INFO, "000618",
        std::string("Extended Validation on Import and Export was ") + (enable ? "enabled" : "disabled"),
        kServiceClassName);
    return state;
}

}  // namespace mervane::certificates::control::tools

// Certificate and chain replacement packages: the selection setting, the request of each
// interface version, the target of version 3, ZK numbers turned into key identifiers, and one
// record before and one after each search.

#include "certificates/service/replacement_packages.hpp"

#include <string>

#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/validation_rules.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/replacement/replacement_packages.hpp"
#include "certificates/replacement/replacement_target_determination.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::service {

using common::control::Level;
namespace user_configuration = configuration::user_configuration;

namespace {

const char* mark(bool present) { return present ? "[x]" : "[ ]"; }

}  // namespace

replacement::ReplacementPackageFactory& ReplacementPackagesService::packageFactory() {
    if (!c_.packageFactory) throw std::logic_error("the replacement-package factory is not wired");
    return *c_.packageFactory;
}

std::string getReplacementLoggingString(const entity::CertificateReplacementPackageExtendedResult& result) {
    return std::string("backend ") + mark(result.backendCertificate != nullptr) + ", ecu " +
           mark(result.ecuCertificate != nullptr) + ", link " + mark(result.linkCertificate != nullptr) +
           ", root " + mark(result.rootCertificate != nullptr);
}

std::string getChainReplacementLoggingMessage(const entity::ChainReplacementPackageResult& result) {
    return std::string("root ") + mark(result.rootCertificate != nullptr) + ", backend " +
           mark(result.backendCertificate != nullptr) + ", link " + mark(result.linkCertificate != nullptr);
}

entity::CertificateReplacementPackageExtendedResult ReplacementPackagesService::replacementPackage(
    const entity::AbstractCertificateReplacementPackageInput& request, bool chainExchange) {
    const auto selection = user_configuration::getConfigurationForUser(
        *c_.frame.currentUser(), common::control::KAVROProperty::CERT_SELECTION, c_.logger, c_.messages);
    const auto target = request.getTarget();
    c_.logger.log(Level::INFO, "000443",
                  "GetReplacementPackage - Searching for target [" +
                      (target ? std::string(entity::name(*target)) : std::string("null")) +
                      "] and selectionType [" + selection->getConfigValue().value_or(std::string()) + "]",
                  kAbstractService);
    auto result = packageFactory().getReplacementPackage(request, *selection, chainExchange);
    c_.logger.log(Level::INFO, "000443",
                  "GetReplacementPackage - The following was found: " + getReplacementLoggingString(result),
                  kAbstractService);
    return result;
}

entity::CertificateReplacementPackageExtendedResult
ReplacementPackagesService::getCertificateReplacementPackage(
    const entity::AbstractCertificateReplacementPackageInput& request, bool chainExchange) {
    return c_.frame.inTransaction([&] { return replacementPackage(request, chainExchange); });
}

entity::CertificateReplacementPackageExtendedResult
ReplacementPackagesService::getCertificateReplacementPackageV1(
    const entity::CertificateReplacementPackageV1Input& request) {
    return c_.frame.inTransaction([&] {
        const auto selection = user_configuration::getConfigurationForUser(
            *c_.frame.currentUser(), common::control::KAVROProperty::CERT_SELECTION, c_.logger, c_.messages);
        // Version 1 serves only the certificates marked active for testing.
        if (user_configuration::isAutomaticSelection(*selection))
            throw common::control::KAVROCertificateException(c_.messages.getMessage("certificateNotFound"),
                                                             std::string("certificateNotFound"));
        entity::CertificateReplacementPackageV2Input v2;
        v2.certificate = request.certificate;
        v2.target = request.target;
        v2.targetBackendCertSubjKeyId = request.targetBackendCertSubjKeyId;
        return packageFactory().getReplacementPackage(v2, *selection, false);
    });
}

entity::CertificateReplacementPackageExtendedResult
ReplacementPackagesService::getCertificateReplacementPackageWithTargetDetermination(
    entity::CertificateReplacementPackageV3Input& request) {
    return c_.frame.inTransaction([&] {
        // A VIN of the wrong length is recorded and used as it is.
        if (request.targetVIN && !request.targetVIN->empty() &&
            control::validation::rules::isVINLengthNotCorrect(request.targetVIN))
            c_.logger.log(Level::WARNING, "000192X",
                          c_.messages.getEnglishMessage(
                              "invalidInputForTargetVIN",
                              {common::control::markup::escapeNamedEntities(*request.targetVIN)}),
                          kService);
        if (!c_.targetDetermination)
            throw std::logic_error("the replacement target determination is not wired");
        request.setDeterminedTarget(c_.targetDetermination->basedOn(request));
        return replacementPackage(request, c_.settings.certificateChainFeatureEnabled);
    });
}

entity::ChainReplacementPackageResult ReplacementPackagesService::getChainReplacementPackage(
    entity::ChainReplacementPackageInput& request) {
    return c_.frame.inTransaction([&] {
        // A ZK number becomes the Base64 key identifier of its backend, in the caller's request.
        for (auto* identifier : {&request.targetBackendCertSubjKeyId, &request.sourceBackendCertSubjKeyId})
            if (!control::validation::fields::isSubjectKeyIdentifier(*identifier, c_.zkNumbers))
                *identifier =
                    common::control::hex::hexToBase64(c_.backendIdentifiers.getHexBackendSKI(*identifier));
        const auto selection = user_configuration::getConfigurationForUser(
            *c_.frame.currentUser(), common::control::KAVROProperty::CERT_SELECTION, c_.logger, c_.messages);
        const std::string selectionType = selection->getConfigValue().value_or(std::string());
        c_.logger.log(
            Level::INFO, "000443",
            "GetChainReplacementPackage - Searching for chain replacement package and selectionType [" +
                selectionType + "]",
            kAbstractService);
        auto result = packageFactory().getChainReplacementPackage(request, *selection);
        c_.logger.log(Level::INFO, "000443",
                      "GetChainReplacementPackage - The following was found: " +
                          getChainReplacementLoggingMessage(result),
                      kAbstractService);
        return result;
    });
}

}  // namespace mervane::certificates::service

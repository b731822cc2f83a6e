// ECU certificates and the challenges they sign, the signature check and the certificate by key
// identifier and serial number.

#include "certificates/service/ecu_certificates.hpp"

#include <string>
#include <vector>

#include "certificates/control/chain/certificate_private_key_holder.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_factories.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/user_store.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::certificates::service {

namespace ascii = common::control::ascii;
namespace base64 = common::control::base64;
using common::control::Bytes;
using common::control::Level;
namespace user_configuration = configuration::user_configuration;
namespace input = control::validation::input;
using entity::CertificateNotFoundException;
using entity::CertificateParser;
using entity::CertificatePtr;
using entity::CertificateType;

namespace {

bool blank(const std::optional<std::string>& text) { return !text || ascii::trimWhitespace(*text).empty(); }

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

}  // namespace

// ---- ECU certificate lookup

std::vector<CertificatePtr> getMatchingCertificatesByUniqueEcuId(
    const std::optional<std::string>& requestedIds, const std::vector<CertificatePtr>& certificates) {
    std::vector<CertificatePtr> matching;
    if (!requestedIds) return matching;
    // Every piece in request order, each with the certificates in list order: the earlier
    // requested id wins a tie of validity later.
    for (const std::string& id : ascii::splitKeepingEmpty(*requestedIds, ",")) {
        const std::string_view piece = ascii::trimWhitespace(id);
        for (const auto& certificate : certificates) {
            const auto& own = certificate->extensions.uniqueECUID;
            if (own && ascii::equalsIgnoringCase(*own, piece)) matching.push_back(certificate);
        }
    }
    return matching;
}

std::optional<CertificatePtr> EcuCertificatesService::findCertificateInDatabase(
    const std::optional<std::string>& backendAki, const std::optional<std::string>& uniqueEcuId) {
    const auto ecus = c_.lookups.findEcuCertificates(c_.frame.currentUser(), backendAki);
    const auto valid = control::search::getCertificatesBasedOnValidityPeriod(
        getMatchingCertificatesByUniqueEcuId(uniqueEcuId, ecus));
    if (valid.empty()) return std::nullopt;
    return valid.front();
}

std::optional<CertificatePtr> EcuCertificatesService::getECUCertificateFromDB(
    const std::optional<std::string>& backendAki, const std::optional<std::string>& requestedIds) {
    auto found = findCertificateInDatabase(backendAki, requestedIds);
    if (!found) {
        c_.logger.logToFile(Level::INFO, kCertificatesService,
                            "Certificate with requested identifiers not found in database.");
        return std::nullopt;
    }
    c_.logger.logToFile(Level::INFO, kCertificatesService,
                        "Certificate with requested identifiers found in database.");
    const auto& certificate = *found;
    if (CertificateParser::isExpired(*certificate, c_.frame.clock().wallMillis()))
        c_.logger.logToFile(
            Level::INFO, kCertificatesService,
            "Certificate with authority key identifier: " + text(certificate->getAuthorityKeyIdentifier()) +
                " and serial number: " + text(certificate->x509.serialNo) + " has expired.");
    return found;
}

entity::ECUCertificateResponse EcuCertificatesService::getECUCertificate(
    const std::optional<std::string>& backendAki, const std::optional<std::string>& requestedIds) {
    return c_.frame.inTransaction([&] {
        const auto found = getECUCertificateFromDB(backendAki, requestedIds);
        if (!found) {
            // The Part's one English-only client text.
            throw CertificateNotFoundException(
                c_.messages.getEnglishMessage("noCertificateFoundMatchingCriteriaECU",
                                              {text(backendAki), text(requestedIds)}),
                std::string("noCertificateFoundMatchingCriteriaECU"));
        }
        const auto& certificate = *found;
        entity::ECUCertificateResponse response(
            base64::encode(c_.tools.factory.getCertificateBytes(*certificate)),
            CertificateParser::hexToBase64(certificate->x509.serialNo).value_or(std::string()),
            certificate->extensions.uniqueECUID);
        c_.logger.log(
            Level::INFO, "000047",
            c_.messages.getEnglishMessage("foundECUCertWithParams", {text(backendAki), text(requestedIds)}),
            kCertificatesService);
        return response;
    });
}

// ---- ECU challenge signing

entity::ExtendedEcuSignRequestResult EcuCertificatesService::getDataSignedByEcuPrivateKey(
    const entity::EcuSignRequestInput& input) {
    return c_.frame.inTransaction([&] {
        input::validateGetDataSignedByEcuPrivateKey(input, c_.logger, c_.messages);
        const CertificatePtr certificate = findEcuCertificateForSigning(input);
        const Bytes challenge = c_.errors.decodeBase64Input(input.challenge);
        auto result =
            control::tools::signingEngineOf(c_.tools).signCodingDataWithEcuCert(certificate, challenge);
        c_.logger.log(Level::INFO, "000457", c_.messages.getEnglishMessage("signEcu", {text(input.ecuId)}),
                      kAbstractService);
        return result;
    });
}

CertificatePtr EcuCertificatesService::findEcuCertificateForSigning(
    const entity::EcuSignRequestInput& input) {
    const auto user = c_.frame.currentUser();
    CertificatePtr certificate;
    if (user_configuration::isAutomaticSelection(*user, c_.logger, c_.messages)) {
        const std::string aki = c_.errors.convertFromBase64ToHex(text(input.backendSubjectKeyIdentifier));
        if (!input.ecuSerialNumber || input.ecuSerialNumber->empty())
            certificate = findEcuUnderBackendByECUId(aki, input.ecuId);
        else
            certificate = findEcuByAKIAndSN(aki, c_.errors.convertFromBase64ToHex(*input.ecuSerialNumber));
    } else {
        auto& search = c_.tools.searchEngine;
        certificate = entity::testing_use_case::extractCertificateSpecificUseCase(
            [this] { return entity::UserPtr(c_.frame.currentUser()); }, c_.messages,
            [&search](const entity::UserPtr& owner, CertificateType type) {
                return search.findCertificateActiveForTestingWithoutValidation<entity::MervaneCertificate>(
                    owner, type);
            },
            entity::TestingUseCaseType::VSM, CertificateType::ECU_CERTIFICATE, c_.logger);
    }
    if (c_.tools.validityFilters.isExtendedValidation() &&
        !control::validation::certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(
            c_.session, certificate, c_.logger)) {
        c_.logger.logWithTranslation(Level::WARNING, "000059X", "noCertificateFoundWithGivenAKIAndSN", {},
                                     "CertificateNotFoundException");
        throw CertificateNotFoundException(c_.messages.getMessage("noCertificateFoundWithGivenAKIAndSN"),
                                           std::string("noCertificateFoundWithGivenAKIAndSN"));
    }
    return certificate;
}

CertificatePtr EcuCertificatesService::findEcuByAKIAndSN(const std::optional<std::string>& aki,
                                                         const std::optional<std::string>& serial) {
    const auto found =
        c_.tools.validityFilters.findCertByAuthKeyIdentAndSerialNoValid(c_.frame.currentUser(), aki, serial);
    if (found.size() == 1) return found.front();
    CertificateNotFoundException error(
        c_.messages.getMessage("notFoundCertificate", {text(aki), text(serial)}),
        std::string("notFoundCertificate"));
    c_.logger.logWithExceptionByInfo("000486X", error);
    throw error;
}

CertificatePtr EcuCertificatesService::findEcuUnderBackendByECUId(const std::optional<std::string>& aki,
                                                                  const std::optional<std::string>& ecuId) {
    const auto found =
        c_.tools.validityFilters.findECUCertificatesByAKIAndECUIdValid(c_.frame.currentUser(), aki, ecuId);
    auto notFound = [&](const char* code) {
        CertificateNotFoundException error(
            c_.messages.getMessage("notFoundECUCertificate", {text(aki), text(ecuId)}),
            std::string("notFoundECUCertificate"));
        c_.logger.logWithExceptionByInfo(code, error);
        return error;
    };
    if (found.empty()) throw notFound("000487X");
    if (found.size() == 1) return found.front();
    CertificatePtr chosen =
        control::search::getCertificateByValidityAndSignatureAscending(found);
    if (!chosen) throw notFound("000488X");
    return chosen;
}

// ---- signature check

bool EcuCertificatesService::signatureCheck(const entity::SignatureCheckHolder& holder) {
    return c_.frame.inTransaction([&] {
        if (blank(holder.message) || blank(holder.ecuCertificate) || blank(holder.signature)) {
            c_.logger.logWithTranslation(Level::WARNING, "000119X", "wrongInputAllParamsMandatory", {},
                                         "SignatureCheckException");
            throw entity::SignatureCheckException(c_.messages.getMessage("wrongInputAllParamsMandatory"),
                                                  std::string("wrongInputAllParamsMandatory"));
        }
        const Bytes message = c_.errors.decodeBase64Input(holder.message);
        const Bytes signature = c_.errors.decodeBase64Input(holder.signature);
        c_.errors.decodeBase64Input(
            holder.ecuCertificate);  // refuses what is no Base64 before the factory reads it
        const auto certificate = c_.tools.factory.getCertificateFromBase64(*holder.ecuCertificate);
        control::chain::CertificatePrivateKeyHolder candidate(certificate, nullptr);
        const entity::ImportResult fit = c_.tools.importer.checkImportIntoChain(candidate);
        if (!fit.isSuccess) {
            c_.logger.logWithTranslation(Level::WARNING, "000102X", "couldNotVerifySignature",
                                         {text(fit.message)}, kCertificatesService);
            return false;
        }
        try {
            const auto* data = certificate->getRawData();
            const auto x509 = data ? data->getCert() : nullptr;
            if (!x509) throw crypto::InvalidKeyException("the certificate carries no public key");
            const auto key = x509->getPublicKey();
            return crypto::certificate_crypto::checkMessageSignature(key, message, signature);
        } catch (const crypto::GeneralSecurityException& e) {
            c_.logger.logExceptionOnFinest(e, kCertificatesService);
        } catch (const std::invalid_argument& e) {  // a key the provider cannot read
            c_.logger.logExceptionOnFinest(e, kCertificatesService);
        }
        c_.logger.logWithTranslation(Level::WARNING, "000067X", "couldNotVerifySignatureForMessage", {},
                                     "SignatureCheckException");
        throw entity::SignatureCheckException(c_.messages.getMessage("couldNotVerifySignatureForMessage"),
                                              std::string("couldNotVerifySignatureForMessage"));
    });
}

// ---- certificate by key identifier and serial number, or by identifier

entity::ExtendedCertificateResult EcuCertificatesService::getCertificate(
    const std::optional<std::string>& aki, const std::optional<std::string>& serial) {
    return c_.frame.inTransaction([&] {
        const CertificatePtr certificate = getCertByAuthKeyIdentAndSerialNo(aki, serial);
        c_.store.checkAndExecuteExtendedValidation(certificate);
        c_.logger.log(Level::INFO, "000464",
                      c_.messages.getEnglishMessage("getCertificate", {text(aki), text(serial)}),
                      kAbstractService);
        return entity::ExtendedCertificateResult(
            entity::CertificateResult(base64::encode(c_.tools.factory.getCertificateBytes(*certificate))),
            certificate->getBackendContext().zkNo);
    });
}

CertificatePtr EcuCertificatesService::getCertByAuthKeyIdentAndSerialNo(
    const std::optional<std::string>& aki, const std::optional<std::string>& serial) {
    input::validateGetCertByAuthKeyIdentAndSerialNo(aki, serial, c_.messages, c_.logger);
    const auto found =
        c_.tools.searchEngine.findCertByAuthKeyIdentAndSerialNo(c_.frame.currentUser(), aki, serial);
    if (found.empty()) {
        c_.logger.logWithTranslation(Level::WARNING, "000059X", "noCertificateFoundWithGivenAKIAndSN", {},
                                     "CertificateNotFoundException");
        throw CertificateNotFoundException(c_.messages.getMessage("noCertificateFoundWithGivenAKIAndSN"),
                                           std::string("noCertificateFoundWithGivenAKIAndSN"));
    }
    return found.front();
}

CertificatePtr EcuCertificatesService::getCertificateFromCSRId(const std::optional<std::string>& id) {
    return c_.frame.inTransaction([&] {
        control::validation::fields::isUUIDForExportPublicKey(id, c_.messages, c_.logger);
        const auto user = c_.frame.currentUser();
        const auto found = c_.certificates.findCertificate(*id);
        if (found && (*found)->getUserId() == user->getEntityId()) return *found;
        c_.logger.logWithTranslation(Level::WARNING, "000020X", "certificateDoesNotExistInUserStore", {*id},
                                     "MervaneCertificateNotFoundForExportPublicKeyFileException");
        throw entity::MervaneCertificateNotFoundForExportPublicKeyFileException(
            c_.messages.getMessage("certificateDoesNotExistInUserStore", {*id}),
            std::string("certificateDoesNotExistInUserStore"));
    });
}

}  // namespace mervane::certificates::service

// ECU certificates, ownership proofs, coding-data signatures, the signature check and the
// certificate by key identifier and serial number.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "certificates/control/chain/certificate_private_key_holder.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/sign_coding_data_engine.hpp"
#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/control/validation/certificates_validator.hpp"
#include "certificates/entity/certificate_factories.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::certificates::control::service {

using common::control::Base64;
using common::control::Bytes;
using common::control::Level;
using configuration::UserConfigurationUtil;
using entity::CertificateNotFoundException;
using entity::CertificateParser;
using entity::CertificateType;
using validation::CertificatesProcessValidation;

namespace {

std::string trimmed(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool blank(const std::optional<std::string>& text) { return !text || trimmed(*text).empty(); }

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

}  // namespace

MervaneSignCodingDataEngine& MervaneCertificatesService::signingEngine() {
    if (!c_.tools.signCodingDataEngine) throw std::logic_error("the signing engine is not wired");
    return *c_.tools.signCodingDataEngine;
}

Bytes MervaneCertificatesService::decodeBase64Input(const std::optional<std::string>& base64) {
    if (!base64) return {};
    if (auto bytes = Base64::tryDecode(*base64)) return std::move(*bytes);
    const std::string message = c_.messages.getMessage("invalidInputNotBase64EncodedNoPlaceholder");
    c_.logger.log(Level::WARNING, "000195X",
                  c_.messages.getEnglishMessage("invalidInputNotBase64EncodedNoPlaceholder"), kService);
    throw common::control::InvalidInputException(message,
                                                 std::string("invalidInputNotBase64EncodedNoPlaceholder"));
}

// ---- ECU certificate lookup

std::vector<CertificatePtr> MervaneCertificatesService::getMatchingCertificatesByUniqueEcuId(
    const std::optional<std::string>& requestedIds, const std::vector<CertificatePtr>& certificates) {
    std::vector<CertificatePtr> matching;
    if (!requestedIds) return matching;
    // Every piece in request order, each with the certificates in list order: the earlier
    // requested id wins a tie of validity later.
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = requestedIds->find(',', start);
        const std::string piece =
            trimmed(std::string_view(*requestedIds)
                        .substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        for (const auto& certificate : certificates) {
            const auto& own = certificate->getUniqueECUID();
            if (own && equalsIgnoreCase(*own, piece)) matching.push_back(certificate);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return matching;
}

std::optional<CertificatePtr> MervaneCertificatesService::getECUCertificateFromDB(
    const std::optional<std::string>& backendAki, const std::optional<std::string>& requestedIds) {
    return inTransaction([&]() -> std::optional<CertificatePtr> {
        auto found = findCertificateInDatabase(backendAki, requestedIds);
        if (!found) {
            c_.logger.logToFile(Level::INFO, kCertificatesService,
                                "Certificate with requested identifiers not found in database.");
            return std::nullopt;
        }
        c_.logger.logToFile(Level::INFO, kCertificatesService,
                            "Certificate with requested identifiers found in database.");
        const auto& certificate = *found;
        if (CertificateParser::isExpired(*certificate))
            c_.logger.logToFile(Level::INFO, kCertificatesService,
                                "Certificate with authority key identifier: " +
                                    text(certificate->getAuthorityKeyIdentifier()) + " and serial number: " +
                                    text(certificate->getSerialNo()) + " has expired.");
        return found;
    });
}

entity::ECUCertificateResponse MervaneCertificatesService::getECUCertificate(
    const std::optional<std::string>& backendAki, const std::optional<std::string>& requestedIds) {
    return inTransaction([&] {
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
            Base64::encode(c_.tools.factory.getCertificateBytes(*certificate)),
            CertificateParser::hexToBase64(certificate->getSerialNo()).value_or(std::string()),
            certificate->getUniqueECUID());
        c_.logger.log(
            Level::INFO, "000047",
            c_.messages.getEnglishMessage("foundECUCertWithParams", {text(backendAki), text(requestedIds)}),
            kCertificatesService);
        return response;
    });
}

// ---- ownership proof

entity::Ownership MervaneCertificatesService::checkOwnership(const entity::CheckOwnershipInput& input) {
    return inTransaction([&] {
        CertificatesProcessValidation::validateCheckOwnership(input, c_.messages, c_.logger);
        const std::string aki = convertFromBase64ToHex(text(input.backendCertSubjKeyId));
        const std::string serial = convertFromBase64ToHex(text(input.serialNumber));
        const CertificatePtr certificate =
            c_.tools.searchEngine.findValidDiagOrTimeCertificate(currentUser(), aki, serial);
        if (!certificate) {
            c_.logger.logWithTranslation(Level::WARNING, "000021X", "noCertificateWithGivenSNFound", {},
                                         "CertificateNotFoundException");
            throw CertificateNotFoundException(c_.messages.getMessage("noCertificateWithGivenSNFound"),
                                               std::string("noCertificateWithGivenSNFound"));
        }
        const Bytes challenge = decodeBase64Input(input.ecuChallenge);
        entity::Ownership ownership = signingEngine().signCodingDataWithDiagCert(certificate, challenge);
        c_.logger.log(Level::INFO, "000477",
                      c_.messages.getEnglishMessage("checkOwnershipSuccess", {ownership.toString()}),
                      kAbstractService);
        return ownership;
    });
}

// ---- ECU challenge signing

entity::ExtendedEcuSignRequestResult MervaneCertificatesService::getDataSignedByEcuPrivateKey(
    const entity::EcuSignRequestInput& input) {
    return inTransaction([&] {
        CertificatesProcessValidation::validateGetDataSignedByEcuPrivateKey(input, c_.logger, c_.messages);
        const CertificatePtr certificate = findEcuCertificateForSigning(input);
        const Bytes challenge = decodeBase64Input(input.challenge);
        auto result = signingEngine().signCodingDataWithEcuCert(certificate, challenge);
        c_.logger.log(Level::INFO, "000457", c_.messages.getEnglishMessage("signEcu", {text(input.ecuId)}),
                      kAbstractService);
        return result;
    });
}

CertificatePtr MervaneCertificatesService::findEcuCertificateForSigning(
    const entity::EcuSignRequestInput& input) {
    return inTransaction([&] {
        const auto user = currentUser();
        CertificatePtr certificate;
        if (UserConfigurationUtil::isAutomaticSelection(*user, c_.logger, c_.messages)) {
            const std::string aki = convertFromBase64ToHex(text(input.backendSubjectKeyIdentifier));
            if (!input.ecuSerialNumber || input.ecuSerialNumber->empty())
                certificate = findEcuUnderBackendByECUId(aki, input.ecuId);
            else
                certificate = findEcuByAKIAndSN(aki, convertFromBase64ToHex(*input.ecuSerialNumber));
        } else {
            auto& search = c_.tools.searchEngine;
            certificate = entity::TestingHandler::extractCertificateSpecificUseCase(
                [this] { return entity::UserPtr(currentUser()); }, c_.messages,
                [&search](const entity::UserPtr& owner, CertificateType type) {
                    return search
                        .findCertificateActiveForTestingWithoutValidation<entity::MervaneCertificate>(owner,
                                                                                                      type);
                },
                entity::TestingUseCaseType::VSM, CertificateType::ECU_CERTIFICATE, c_.logger);
        }
        if (c_.tools.searchEngine.isExtendedValidation() &&
            !validation::CertificatesValidator::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(
                c_.session, certificate, c_.logger)) {
            c_.logger.logWithTranslation(Level::WARNING, "000059X", "noCertificateFoundWithGivenAKIAndSN", {},
                                         "CertificateNotFoundException");
            throw CertificateNotFoundException(c_.messages.getMessage("noCertificateFoundWithGivenAKIAndSN"),
                                               std::string("noCertificateFoundWithGivenAKIAndSN"));
        }
        return certificate;
    });
}

CertificatePtr MervaneCertificatesService::findEcuByAKIAndSN(const std::optional<std::string>& aki,
                                                             const std::optional<std::string>& serial) {
    return inTransaction([&] {
        const auto found =
            c_.tools.searchEngine.findCertByAuthKeyIdentAndSerialNoValid(currentUser(), aki, serial);
        if (found.size() == 1) return found.front();
        CertificateNotFoundException error(
            c_.messages.getMessage("notFoundCertificate", {text(aki), text(serial)}),
            std::string("notFoundCertificate"));
        c_.logger.logWithExceptionByInfo("000486X", error);
        throw error;
    });
}

CertificatePtr MervaneCertificatesService::findEcuUnderBackendByECUId(
    const std::optional<std::string>& aki, const std::optional<std::string>& ecuId) {
    return inTransaction([&] {
        const auto found =
            c_.tools.searchEngine.findECUCertificatesByAKIAndECUIdValid(currentUser(), aki, ecuId);
        auto notFound = [&](const char* code) {
            CertificateNotFoundException error(
                c_.messages.getMessage("notFoundECUCertificate", {text(aki), text(ecuId)}),
                std::string("notFoundECUCertificate"));
            c_.logger.logWithExceptionByInfo(code, error);
            return error;
        };
        if (found.empty()) throw notFound("000487X");
        if (found.size() == 1) return found.front();
        CertificatePtr chosen = search::SearchEngine::getCertificateByValidityAndSignatureAscending(found);
        if (!chosen) throw notFound("000488X");
        return chosen;
    });
}

// ---- coding-data signatures

std::vector<entity::MervaneCreateSignatureResult> MervaneCertificatesService::computeSignatures(
    const entity::MervaneCreateSignatureInput& input) {
    return inTransaction([&] {
        entity::MervaneCertificatesProcessValidation::validateVarCodUsrSignaturesInput(input, c_.messages,
                                                                                       c_.logger);
        const auto user = currentUser();
        auto& search = c_.tools.searchEngine;
        std::vector<CertificatePtr> signers;
        if (UserConfigurationUtil::isAutomaticSelection(*user, c_.logger, c_.messages)) {
            for (const auto& backend : search.findAllBackends(user))
                if (auto found =
                        searchVarCodUsrCertificateUnderBackendForAutomaticSelection(backend, user, input))
                    signers.push_back(std::move(found));
        } else {
            signers.push_back(
                search.findCertificateActiveForTesting(user, CertificateType::VARIANT_CODE_USER_CERTIFICATE));
        }
        const Bytes codingData = decodeBase64Input(input.codingData);
        std::vector<entity::MervaneCreateSignatureResult> results;
        for (const auto& signer : signers)
            results.push_back(signingEngine().signCodingDataWithVarCodUsrCert(signer, codingData));
        if (results.empty()) handleCertificateNotFoundException();
        c_.logger.log(Level::INFO, "000460",
                      c_.messages.getEnglishMessage("computeSignatures", {std::to_string(results.size())}),
                      kAbstractService);
        return results;
    });
}

// ---- signature check

bool MervaneCertificatesService::signatureCheck(const entity::SignatureCheckHolder& holder) {
    return inTransaction([&] {
        if (blank(holder.message) || blank(holder.ecuCertificate) || blank(holder.signature)) {
            c_.logger.logWithTranslation(Level::WARNING, "000119X", "wrongInputAllParamsMandatory", {},
                                         "SignatureCheckException");
            throw entity::SignatureCheckException(c_.messages.getMessage("wrongInputAllParamsMandatory"),
                                                  std::string("wrongInputAllParamsMandatory"));
        }
        const Bytes message = decodeBase64Input(holder.message);
        const Bytes signature = decodeBase64Input(holder.signature);
        decodeBase64Input(holder.ecuCertificate);  // refuses what is no Base64 before the factory reads it
        const auto certificate = c_.tools.factory.getCertificateFromBase64(*holder.ecuCertificate);
        chain::CertificatePrivateKeyHolder candidate(certificate, nullptr);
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
            return crypto::CertificateCryptoEngine::checkMessageSignature(key, message, signature);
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

entity::ExtendedCertificateResult MervaneCertificatesService::getCertificate(
    const std::optional<std::string>& aki, const std::optional<std::string>& serial) {
    return inTransaction([&] {
        const CertificatePtr certificate = getCertByAuthKeyIdentAndSerialNo(aki, serial);
        checkAndExecuteExtendedValidation(certificate);
        c_.logger.log(Level::INFO, "000464",
                      c_.messages.getEnglishMessage("getCertificate", {text(aki), text(serial)}),
                      kAbstractService);
        return entity::ExtendedCertificateResult(
            entity::CertificateResult(Base64::encode(c_.tools.factory.getCertificateBytes(*certificate))),
            certificate->getBackendContext().zkNo);
    });
}

CertificatePtr MervaneCertificatesService::getCertByAuthKeyIdentAndSerialNo(
    const std::optional<std::string>& aki, const std::optional<std::string>& serial) {
    return inTransaction([&] {
        CertificatesProcessValidation::validateGetCertByAuthKeyIdentAndSerialNo(aki, serial, c_.messages,
                                                                                c_.logger);
        const auto found =
            c_.tools.searchEngine.findCertByAuthKeyIdentAndSerialNo(currentUser(), aki, serial);
        if (found.empty()) {
            c_.logger.logWithTranslation(Level::WARNING, "000059X", "noCertificateFoundWithGivenAKIAndSN", {},
                                         "CertificateNotFoundException");
            throw CertificateNotFoundException(c_.messages.getMessage("noCertificateFoundWithGivenAKIAndSN"),
                                               std::string("noCertificateFoundWithGivenAKIAndSN"));
        }
        return found.front();
    });
}

CertificatePtr MervaneCertificatesService::getCertificateFromCSRId(const std::optional<std::string>& id) {
    return inTransaction([&] {
        validation::CertificatesFieldsValidator::isUUIDForExportPublicKey(id, c_.messages, c_.logger);
        const auto user = currentUser();
        const auto found = c_.certificates.findCertificate(*id);
        if (found && (*found)->getUserId() == user->getEntityId()) return *found;
        c_.logger.logWithTranslation(Level::WARNING, "000020X", "certificateDoesNotExistInUserStore", {*id},
                                     "MervaneCertificateNotFoundForExportPublicKeyFileException");
        throw entity::MervaneCertificateNotFoundForExportPublicKeyFileException(
            c_.messages.getMessage("certificateDoesNotExistInUserStore", {*id}),
            std::string("certificateDoesNotExistInUserStore"));
    });
}

}  // namespace mervane::certificates::control::service

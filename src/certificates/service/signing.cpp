// Ownership proofs, coding-data signatures, secure variant coding and payload signing.

#include "certificates/service/signing.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/service/on_demand_certificates.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/ec_key.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using common::control::Bytes;
using common::control::Level;
namespace user_configuration = configuration::user_configuration;
namespace input = control::validation::input;
using entity::CertificateNotFoundException;
using entity::CertificatePtr;
using entity::CertificateType;

namespace {

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The PKI role of variant-coding user certificates as the permissions write it ("0x09").
std::string variantCodingPkiRole() {
    const auto role =
        entity::pki_role::getPKIRoleFromCertificateType(CertificateType::VARIANT_CODE_USER_CERTIFICATE);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(role.value_or(0)));
    return code;
}

}  // namespace

// ---- ownership proof

entity::Ownership SigningService::checkOwnership(const entity::CheckOwnershipInput& input) {
    return c_.frame.inTransaction([&] {
        input::validateCheckOwnership(input, c_.messages, c_.logger);
        const std::string aki = c_.errors.convertFromBase64ToHex(text(input.backendCertSubjKeyId));
        const std::string serial = c_.errors.convertFromBase64ToHex(text(input.serialNumber));
        const CertificatePtr certificate =
            c_.tools.selection.findValidDiagOrTimeCertificate(c_.frame.currentUser(), aki, serial);
        if (!certificate) {
            c_.logger.logWithTranslation(Level::WARNING, "000021X", "noCertificateWithGivenSNFound", {},
                                         "CertificateNotFoundException");
            throw CertificateNotFoundException(c_.messages.getMessage("noCertificateWithGivenSNFound"),
                                               std::string("noCertificateWithGivenSNFound"));
        }
        const Bytes challenge = c_.errors.decodeBase64Input(input.ecuChallenge);
        entity::Ownership ownership =
            control::tools::signingEngineOf(c_.tools).signCodingDataWithDiagCert(certificate, challenge);
        c_.logger.log(Level::INFO, "000477",
                      c_.messages.getEnglishMessage("checkOwnershipSuccess", {ownership.toString()}),
                      kAbstractService);
        return ownership;
    });
}

// ---- coding-data signatures

std::vector<entity::MervaneCreateSignatureResult> SigningService::computeSignatures(
    const entity::MervaneCreateSignatureInput& input) {
    return c_.frame.inTransaction([&] {
        entity::signature_input::validateVarCodUsrSignaturesInput(input, c_.messages, c_.logger);
        const auto user = c_.frame.currentUser();
        auto& search = c_.tools.searchEngine;
        std::vector<CertificatePtr> signers;
        if (user_configuration::isAutomaticSelection(*user, c_.logger, c_.messages)) {
            for (const auto& backend : search.findAllBackends(user))
                if (auto found =
                        searchVarCodUsrCertificateUnderBackendForAutomaticSelection(backend, user, input))
                    signers.push_back(std::move(found));
        } else {
            signers.push_back(c_.tools.selection.findCertificateActiveForTesting(
                user, CertificateType::VARIANT_CODE_USER_CERTIFICATE));
        }
        const Bytes codingData = c_.errors.decodeBase64Input(input.codingData);
        std::vector<entity::MervaneCreateSignatureResult> results;
        for (const auto& signer : signers)
            results.push_back(control::tools::signingEngineOf(c_.tools).signCodingDataWithVarCodUsrCert(
                signer, codingData));
        if (results.empty()) c_.errors.handleCertificateNotFoundException();
        c_.logger.log(Level::INFO, "000460",
                      c_.messages.getEnglishMessage("computeSignatures", {std::to_string(results.size())}),
                      kAbstractService);
        return results;
    });
}

// ---- secure variant coding

entity::ExtendedVariantCoding SigningService::secureVariantCoding(
    const entity::SecureVariantCodingInput& input) {
    return c_.frame.inTransaction([&] {
        const auto user = c_.frame.currentUser();
        control::validation::input::validateSecureVariantCoding(input, c_.messages, c_.logger);
        const CertificatePtr certificate =
            configuration::user_configuration::isAutomaticSelection(*user, c_.logger, c_.messages)
                ? getSecureVariantCodingAutomaticSelection(input, user)
                : c_.tools.selection.findCertificateActiveForTesting(
                      user, CertificateType::VARIANT_CODE_USER_CERTIFICATE);
        if (!certificate) {
            return entity::ExtendedVariantCoding(c_.messages.getMessage(
                "noCertificateFoundMatchingCriteriaVariantCoding",
                {text(input.backendSubjectKeyIdentifier), text(input.targetECU), text(input.targetVIN)}));
        }
        const Bytes data = c_.errors.decodeBase64Input(input.data);
        const entity::VariantCoding coding =
            control::tools::signingEngineOf(c_.tools).secureVariantCodingSigning(certificate, data);
        c_.logger.log(Level::INFO, "000502",
                      c_.messages.getEnglishMessage("secureVariantCodingSuccess",
                                                    {text(input.targetECU), text(input.targetVIN)}),
                      kAbstractService);
        return entity::ExtendedVariantCoding(coding, certificate->getBackendContext().zkNo);
    });
}

CertificatePtr SigningService::getSecureVariantCodingAutomaticSelection(
    const entity::SecureVariantCodingInput& input, const users::UserPtr& user) {
    const std::string aki = c_.errors.convertFromBase64ToHex(text(input.backendSubjectKeyIdentifier));
    auto candidates = c_.tools.selection.findSecureVariantCodingUserCertificates(user, aki, input.targetVIN,
                                                                                 input.targetECU);
    if (candidates.empty()) {
        // None stored: one from a dynamic variant-coding permission, requested now.
        const auto permissions = c_.permissions.findDynamicPermissionsByPkiRole(
            variantCodingPkiRole(), user->getUserName().value_or(std::string()));
        if (permissions.empty())
            throw entity::SecureVariantCodingException(
                std::string("Dynamic variant coding permission not found"));
        const auto permission =
            c_.onDemand.findDynamicPermissionByPriority(permissions, input.targetECU, input.targetVIN);
        if (!permission)
            throw entity::SecureVariantCodingException(std::string(
                "Dynamic variant coding permission not found for the given targetVIN and targetECU"));
        const auto request = c_.onDemand.checkForExistingCsrAndCreatePkiRequest(
            permission, user, aki, input.targetECU, input.targetVIN);
        c_.onDemand.downloadAndImportCertificate(request);
        const auto found =
            c_.certificates.findCertificateByEntityId(request->internalCSRId.value_or(std::string()), user);
        if (found.empty())
            throw entity::CertificateNotFoundException(
                std::string("Certificate was not downloaded from PKI."));
        return found.front();
    }
    // The first is renewed when its dynamic permission says so; a renewed one replaces them all.
    const auto first = candidates.front();
    if (auto renewed = c_.onDemand.validateRenewal(first, aki); renewed != first) return renewed;
    if (candidates.size() == 1) return first;
    return control::search::getCertificateByValidityAndSignatureAscending(candidates);
}

CertificatePtr SigningService::searchVarCodUsrCertificateUnderBackendForAutomaticSelection(
    const CertificatePtr& backend, const users::UserPtr& user,
    const entity::MervaneCreateSignatureInput& input) {
    const auto candidates = c_.tools.selection.findSecureVariantCodingUserCertificates(
        user, backend->getSubjectKeyIdentifier(), input.targetVIN, input.targetECU);
    if (candidates.empty()) return nullptr;
    if (candidates.size() == 1) return candidates.front();
    return control::search::getCertificateByValidityAndSignatureAscending(candidates);
}

void SigningService::signPayloadFailed(const std::exception& error) {
    // Answering nothing would look like success to the caller: the record, then the error.
    const std::string reason = error.what();
    c_.logger.log(Level::SEVERE, "000074X", reason, "KAVROException");
    throw entity::CertificateSigningException(
        c_.messages.getMessage("signChallengeWithPrivateKeyFailed", {reason}),
        std::string("signChallengeWithPrivateKeyFailed"), std::current_exception());
}

std::string SigningService::signPayload(const std::string& text) {
    return c_.frame.inTransaction([&]() -> std::string {
        try {
            // The coupling store's own errors pass unchanged; a key it holds that signs nothing
            // fails here as a signature does.
            const auto key = c_.couplingKeys.getSigningKey();
            const Bytes message(text.begin(), text.end());
            return base64::encode(crypto::ec::signSha256(*key, message));
        } catch (const crypto::CryptoException& e) {
            signPayloadFailed(e);
        } catch (const crypto::GeneralSecurityException& e) {
            signPayloadFailed(e);
        } catch (const std::invalid_argument& e) {  // a key the reader cannot take
            signPayloadFailed(e);
        }
    });
}

}  // namespace mervane::certificates::service

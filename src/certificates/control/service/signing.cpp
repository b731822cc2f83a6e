// Secure variant coding and payload signing.

#include <cstdio>
#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/sign_coding_data_engine.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/pki_role.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/user_crypto_engine.hpp"

namespace mervane::certificates::control::service {

using common::control::Base64;
using common::control::Bytes;
using common::control::Level;
using entity::CertificateType;

namespace {

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The PKI role of variant-coding user certificates as the permissions write it ("0x09").
std::string variantCodingPkiRole() {
    const auto role =
        entity::PKIRole::getPKIRoleFromCertificateType(CertificateType::VARIANT_CODE_USER_CERTIFICATE);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(role.value_or(0)));
    return code;
}

}  // namespace

entity::ExtendedVariantCoding MervaneCertificatesService::secureVariantCoding(
    const entity::SecureVariantCodingInput& input) {
    return inTransaction([&] {
        const auto user = currentUser();
        validation::CertificatesProcessValidation::validateSecureVariantCoding(input, c_.messages, c_.logger);
        const CertificatePtr certificate =
            configuration::UserConfigurationUtil::isAutomaticSelection(*user, c_.logger, c_.messages)
                ? getSecureVariantCodingAutomaticSelection(input, user)
                : c_.tools.searchEngine.findCertificateActiveForTesting(
                      user, CertificateType::VARIANT_CODE_USER_CERTIFICATE);
        if (!certificate) {
            return entity::ExtendedVariantCoding(c_.messages.getMessage(
                "noCertificateFoundMatchingCriteriaVariantCoding",
                {text(input.backendSubjectKeyIdentifier), text(input.targetECU), text(input.targetVIN)}));
        }
        const Bytes data = decodeBase64Input(input.data);
        const entity::VariantCoding coding = signingEngine().secureVariantCodingSigning(certificate, data);
        c_.logger.log(Level::INFO, "000502",
                      c_.messages.getEnglishMessage("secureVariantCodingSuccess",
                                                    {text(input.targetECU), text(input.targetVIN)}),
                      kAbstractService);
        return entity::ExtendedVariantCoding(coding, certificate->getBackendContext().zkNo);
    });
}

CertificatePtr MervaneCertificatesService::getSecureVariantCodingAutomaticSelection(
    const entity::SecureVariantCodingInput& input, const users::UserPtr& user) {
    return inTransaction([&]() -> CertificatePtr {
        const std::string aki = convertFromBase64ToHex(text(input.backendSubjectKeyIdentifier));
        auto candidates = c_.tools.searchEngine.findSecureVariantCodingUserCertificates(
            user, aki, input.targetVIN, input.targetECU);
        if (candidates.empty()) {
            // None stored: one from a dynamic variant-coding permission, requested now.
            const auto permissions = permissions_.findDynamicPermissionsByPkiRole(
                variantCodingPkiRole(), user->getUserName().value_or(std::string()));
            if (permissions.empty())
                throw entity::SecureVariantCodingException(
                    std::string("Dynamic variant coding permission not found"));
            const auto permission =
                findDynamicPermissionByPriority(permissions, input.targetECU, input.targetVIN);
            if (!permission)
                throw entity::SecureVariantCodingException(std::string(
                    "Dynamic variant coding permission not found for the given targetVIN and targetECU"));
            const auto request = checkForExistingCsrAndCreatePkiRequest(permission, user, aki,
                                                                        input.targetECU, input.targetVIN);
            downloadAndImportCertificate(request);
            const auto found = c_.certificates.findCertificateByEntityId(
                request->internalCSRId.value_or(std::string()), user);
            if (found.empty())
                throw entity::CertificateNotFoundException(
                    std::string("Certificate was not downloaded from PKI."));
            return found.front();
        }
        // The first is renewed when its dynamic permission says so; a renewed one replaces them all.
        const auto first = candidates.front();
        if (auto renewed = validateRenewal(first, aki); renewed != first) return renewed;
        if (candidates.size() == 1) return first;
        return search::SearchEngine::getCertificateByValidityAndSignatureAscending(candidates);
    });
}

CertificatePtr MervaneCertificatesService::searchVarCodUsrCertificateUnderBackendForAutomaticSelection(
    const CertificatePtr& backend, const users::UserPtr& user,
    const entity::MervaneCreateSignatureInput& input) {
    return inTransaction([&]() -> CertificatePtr {
        const auto candidates = c_.tools.searchEngine.findSecureVariantCodingUserCertificates(
            user, backend->getSubjectKeyIdentifier(), input.targetVIN, input.targetECU);
        if (candidates.empty()) return nullptr;
        if (candidates.size() == 1) return candidates.front();
        return search::SearchEngine::getCertificateByValidityAndSignatureAscending(candidates);
    });
}

void MervaneCertificatesService::signPayloadFailed(const std::exception& error) {
    // Answering nothing would look like success to the caller: the record, then the error.
    const std::string reason = error.what();
    c_.logger.log(Level::SEVERE, "000074X", reason, "KAVROException");
    throw entity::CertificateSigningException(
        c_.messages.getMessage("signChallengeWithPrivateKeyFailed", {reason}),
        std::string("signChallengeWithPrivateKeyFailed"), std::current_exception());
}

std::string MervaneCertificatesService::signPayload(const std::string& text) {
    return inTransaction([&]() -> std::string {
        // The coupling store's own errors pass unchanged.
        const common::control::Secret secret = c_.couplingKeys.getPrivateKey();
        try {
            Bytes pkcs8(secret.bytes().begin(), secret.bytes().end());
            const crypto::UserCryptoEngine userCrypto(&c_.logger);
            const auto key = userCrypto.getCommunicationPrivateKeyFromBytes(pkcs8);  // zeroes pkcs8
            const auto* ecKey = dynamic_cast<const crypto::ECPrivateKey*>(key.get());
            if (!ecKey) throw crypto::InvalidKeyException("the coupling key is no elliptic-curve key");
            const Bytes message(text.begin(), text.end());
            return Base64::encode(crypto::ec::signSha256(*ecKey, message));
        } catch (const crypto::CryptoException& e) {
            signPayloadFailed(e);
        } catch (const crypto::GeneralSecurityException& e) {
            signPayloadFailed(e);
        } catch (const std::invalid_argument& e) {  // a key the reader cannot take
            signPayloadFailed(e);
        }
    });
}

}  // namespace mervane::certificates::control::service

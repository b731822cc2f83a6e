// Secure variant coding and payload signing.

#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/sign_coding_data_engine.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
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
        const auto candidates = c_.tools.searchEngine.findSecureVariantCodingUserCertificates(
            user, aki, input.targetVIN, input.targetECU);
        // Requesting a certificate for a dynamic permission when none fits, and renewing the
        // first when it is due, come with the on-demand CSR and download; until then the stored
        // candidates decide alone.
        if (candidates.empty()) return nullptr;
        if (candidates.size() == 1) return candidates.front();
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

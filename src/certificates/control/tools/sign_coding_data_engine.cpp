#include "certificates/control/tools/sign_coding_data_engine.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/secret.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::tools {

namespace base64 = common::control::base64;
using common::control::Level;
using entity::CertificateParser;
using entity::CertificateType;

namespace signing {

Bytes signAndWipe(Bytes& pkcs8, std::span<const std::uint8_t> data, bool pureEd25519) {
    // The Ed25519ph helper wipes too; the guard covers the pure path and any early exit.
    common::control::WipeOnExit guard(pkcs8);
    if (pureEd25519) return crypto::certificate_crypto::signDataWithPrivateKeyByEd25519(pkcs8, data);
    return crypto::certificate_crypto::signDataWithPrivateKey(pkcs8, data);
}

std::optional<std::int64_t> validToMillis(const entity::Certificate& certificate) {
    const auto& validTo = certificate.x509.validTo;
    if (!validTo) return std::nullopt;
    return validTo->time_since_epoch().count();
}

}  // namespace signing

namespace {

std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

}  // namespace

Bytes MervaneSignCodingDataEngine::signDataWithCertificatePrivateKey(
    const entity::CertificatePtr& certificate, std::span<const std::uint8_t> data) {
    const bool etm = certificate && certificate->getType() == CertificateType::ETM_ECU_CERTIFICATE;
    const auto keyPair =
        s_.searchEngine.getUserKeyPairForCertificate(s_.session.getCurrentUser(), certificate);
    return signDataWithPrivateKey(*keyPair, data, etm);
}

Bytes MervaneSignCodingDataEngine::signDataWithPrivateKey(const users::UserKeyPair& keyPair,
                                                          std::span<const std::uint8_t> data, bool etm) {
    Bytes pkcs8;
    {
        const auto containerKey = s_.session.getContainerKey();
        try {
            pkcs8 = s_.userCrypto.decodePrivateKeyAndDecryptToByteArray(common::control::textOf(containerKey),
                                                                        text(keyPair.getPrivateKey()));
        } catch (const std::invalid_argument& e) {
            // A stored key that is not even Base64 does not decipher either.
            throw crypto::UserCryptoException(e.what());
        }
    }
    try {
        return signing::signAndWipe(pkcs8, data, etm);
    } catch (const crypto::GeneralSecurityException& e) {
        throw signingFailed(e);
    } catch (const crypto::CryptoException& e) {
        throw signingFailed(e);
    } catch (const std::invalid_argument& e) {  // the crypto layer's ArgumentError and AbsentValueError
        throw signingFailed(e);
    } catch (const crypto::IOFailure& e) {
        throw signingFailed(e);
    } catch (const crypto::RuntimeFailure& e) {
        throw signingFailed(e);
    }
}

entity::CertificateSigningException MervaneSignCodingDataEngine::signingFailed(const std::exception& error) {
    s_.logger.logExceptionOnFinest(error, kClass);
    const std::string reason = error.what();
    s_.logger.log(Level::WARNING, "000074X",
                  s_.messages.getEnglishMessage("signChallengeWithPrivateKeyFailed", {reason}),
                  "CertificateSigningException");
    return entity::CertificateSigningException(
        s_.messages.getMessage("signChallengeWithPrivateKeyFailed", {reason}),
        std::string("signChallengeWithPrivateKeyFailed"), std::current_exception());
}

entity::Ownership MervaneSignCodingDataEngine::signCodingDataWithDiagCert(
    const entity::CertificatePtr& certificate, std::span<const std::uint8_t> challenge) {
    const Bytes signature = signDataWithCertificatePrivateKey(certificate, challenge);
    entity::Ownership ownership;
    ownership.ecuProofOfOwnership = base64::encode(signature);
    return ownership;
}

entity::ExtendedEcuSignRequestResult MervaneSignCodingDataEngine::signCodingDataWithEcuCert(
    const entity::CertificatePtr& certificate, std::span<const std::uint8_t> challenge) {
    const Bytes signature = signDataWithCertificatePrivateKey(certificate, challenge);
    entity::EcuSignRequestResult result;
    result.signature = base64::encode(signature);
    result.ecuCertificate = crypto::certificate_crypto::checkPEMHeader(
        base64::encode(s_.factory.getCertificateBytes(*certificate)), &s_.logger);
    result.expirationDate = signing::validToMillis(*certificate);
    result.serialNumber = CertificateParser::hexToBase64(certificate->x509.serialNo);
    return entity::ExtendedEcuSignRequestResult(result, certificate->getBackendContext().zkNo);
}

entity::MervaneCreateSignatureResult MervaneSignCodingDataEngine::signCodingDataWithVarCodUsrCert(
    const entity::CertificatePtr& certificate, std::span<const std::uint8_t> codingData) {
    const Bytes signature = signDataWithCertificatePrivateKey(certificate, codingData);
    entity::MervaneCreateSignatureResult result;
    result.signature = base64::encode(signature);
    result.certificateData = base64::encode(s_.factory.getCertificateBytes(*certificate));
    result.validTo = signing::validToMillis(*certificate);
    result.serialNumber = CertificateParser::hexToBase64(certificate->x509.serialNo);
    result.backendSubjectKeyIdentifier =
        CertificateParser::hexToBase64(certificate->getAuthorityKeyIdentifier());
    return result;
}

entity::VariantCoding MervaneSignCodingDataEngine::secureVariantCodingSigning(
    const entity::CertificatePtr& certificate, std::span<const std::uint8_t> data) {
    const Bytes signature = signDataWithCertificatePrivateKey(certificate, data);
    entity::VariantCoding result;
    result.signature = base64::encode(signature);
    result.varCodingCertificate = base64::encode(s_.factory.getCertificateBytes(*certificate));
    result.expirationDate = signing::validToMillis(*certificate);
    result.serialNumber = CertificateParser::hexToBase64(certificate->x509.serialNo);
    return result;
}

}  // namespace mervane::certificates::control::tools

namespace mervane::certificates::control::tools {

MervaneSignCodingDataEngine& signingEngineOf(const CertificateToolsProvider& tools) {
    if (!tools.signCodingDataEngine) throw std::logic_error("the signing engine is not wired");
    return *tools.signCodingDataEngine;
}

}  // namespace mervane::certificates::control::tools

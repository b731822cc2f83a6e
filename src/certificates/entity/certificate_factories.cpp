/*
 * Wraps certificates for the import, picks the certificate to use for a testing use case and
 * checks the input of coding-data signatures. The factory overloads turn a parsed certificate into
 * a MervaneCertificate with its owner and log, and put it in a holder from which
 * ImportResultFactory later builds the result. The selection and the input checks report a failure
 * by logging it first and then throwing, with texts taken from the MetadataManager.
 */
#include "certificates/entity/certificate_factories.hpp"

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::entity {

using common::control::InvalidInputException;
using common::control::KAVROCertificateException;

CertificatePrivateKeyHolder::CertificatePrivateKeyHolder(std::string fileName,
                                                         MervaneCertificatePtr certificate,
                                                         PrivateKeyRef privateKey,
                                                         const std::optional<std::string>& zkNo)
    : fileName_(std::move(fileName)),
      certificate_(std::move(certificate)),
      privateKey_(std::move(privateKey)) {
    // For a backend CA certificate an absent zkNo is assigned too and clears a stored one. The
    // certificate is shared, so whoever else holds the pointer sees the change. For other types
    // the argument is dropped.
    if (certificate_ && certificate_->getType() == CertificateType::BACKEND_CA_CERTIFICATE)
        certificate_->extensions.storedZkNo = zkNo;
}

std::optional<CertificatePrivateKeyHolder> MervaneCertificateHolderFactory::createCertificateHolder(
    const std::string& fileName, const provider::pkcs12::CertificateObject& certificate,
    const UserPtr& owner) const {
    const auto* attribute = certificate.attributeCertificate();
    if (!attribute) return std::nullopt;
    // Goes through the DER encoding to get a shared holder of its own, because the caller passes
    // only a reference to a PKCS#12 object. The private key and ZK number stay empty for attribute
    // certificates.
    AttributeCertificatePtr holder = crypto::AttributeCertificateHolder::fromDer(attribute->getEncoded());
    return CertificatePrivateKeyHolder(fileName, std::make_shared<MervaneCertificate>(holder, owner, log_),
                                       nullptr, std::nullopt);
}

std::optional<CertificatePrivateKeyHolder> MervaneCertificateHolderFactory::createCertificateHolder(
    const std::string& fileName, const crypto::CertificateObject* certificate, const UserPtr& owner) const {
    // The cast also gives null for a null pointer, so the caller gets an empty result both for no
    // certificate and for one of another class.
    const auto* holder = dynamic_cast<const crypto::AttributeCertificateHolder*>(certificate);
    if (!holder) return std::nullopt;
    AttributeCertificatePtr shared = crypto::AttributeCertificateHolder::fromDer(holder->encoded());
    return CertificatePrivateKeyHolder(fileName, std::make_shared<MervaneCertificate>(shared, owner, log_),
                                       nullptr, std::nullopt);
}

CertificatePrivateKeyHolder MervaneCertificateHolderFactory::createCertificateHolder(
    const std::string& fileName, const X509Ptr& certificate, const std::optional<std::string>& zkNo,
    const UserPtr& owner) const {
    return CertificatePrivateKeyHolder(
        fileName, std::make_shared<MervaneCertificate>(certificate, owner, log_), nullptr, zkNo);
}

CertificatePrivateKeyHolder MervaneCertificateHolderFactory::createCertificateHolder(
    const std::string& fileName, const X509Ptr& certificate, const PrivateKeyRef& privateKey,
    const std::optional<std::string>& zkNo, const UserPtr& owner) const {
    // Checked before the certificate object is built. A certificate without a key belongs in the
    // overload that has no key parameter.
    if (!privateKey) throw std::invalid_argument("private key is required");
    return CertificatePrivateKeyHolder(
        fileName, std::make_shared<MervaneCertificate>(certificate, owner, log_), privateKey, zkNo);
}

ImportResult ImportResultFactory::getImportResult(const CertificatePrivateKeyHolder& holder,
                                                  const std::optional<std::string>& message,
                                                  bool isSuccess) const {
    // A holder may carry no certificate, for example for a failed import. The result then still
    // names the file, with both key identifiers absent, and a missing message becomes an empty
    // text.
    const auto& certificate = holder.getCertificate();
    return ImportResult(holder.getFileName(),
                        certificate ? certificate->getSubjectKeyIdentifier() : std::nullopt,
                        certificate ? certificate->getAuthorityKeyIdentifier() : std::nullopt,
                        message.value_or(std::string()), isSuccess);
}

namespace {
constexpr const char* kTestingClass = "TestingHandler";
constexpr const char* kTestingCode = "000444";
}  // namespace

// Searches once and then filters that one list twice. With one candidate marked for useCase and
// two for G, the specific one is returned and the two general ones do not matter. Two specific
// ones throw, even if a single general one exists. When useCase is G itself, both passes look for
// the same mark.
MervaneCertificatePtr testing_use_case::extractCertificateSpecificUseCase(
    const CurrentUser& session, const common::control::MetadataManager& messages,
    const FindActiveForTesting& search, TestingUseCaseType useCase, CertificateType type,
    common::control::Logger& logger) {
    const UserPtr user = session();
    const std::vector<MervaneCertificatePtr> candidates = search(user, type);

    auto markedFor = [&candidates](TestingUseCaseType wanted) {
        std::vector<MervaneCertificatePtr> out;
        for (const auto& candidate : candidates) {
            // Null entries in the search result are skipped here, so the code below can return a
            // match without checking it.
            if (candidate && candidate->workstation.testingType == wanted) out.push_back(candidate);
        }
        return out;
    };
    // Throws on every call; the declared return type is there so that callers can write it as a
    // return statement. The log gets the plain text, the exception the text with the certificate
    // type filled in.
    auto moreThanOne = [&]() -> MervaneCertificatePtr {
        logger.log(common::control::Level::INFO, kTestingCode,
                   messages.getMessage("foundMoreCertificatesActiveForTesting"), kTestingClass);
        throw KAVROCertificateException(
            messages.getMessage("foundMoreCertificatesActiveForTesting", {std::string(getText(type))}));
    };

    // A certificate marked for the use case itself wins over one marked for the general use case.
    const auto specific = markedFor(useCase);
    if (specific.size() > 1) return moreThanOne();
    if (specific.size() == 1) return specific.front();

    const auto general = markedFor(TestingUseCaseType::G);
    if (general.empty()) {
        const std::string text = messages.getMessage("certificateNotFoundManualSelection");
        logger.log(common::control::Level::INFO, kTestingCode, text, kTestingClass);
        throw CertificateNotFoundException(text, std::string("certificateNotFoundManualSelection"));
    }
    if (general.size() > 1) return moreThanOne();
    return general.front();
}

namespace {

constexpr const char* kValidationClass = "MervaneCertificatesProcessValidation";

// The exception carries the text from getMessage and the log the one from getEnglishMessage, both
// under the same key.
[[noreturn]] void lengthFailure(const char* key, const char* logCode, const std::string& value,
                                const common::control::MetadataManager& messages,
                                common::control::Logger& logger) {
    // The rejected value comes from the input and becomes part of both texts, so its reserved
    // markup characters are escaped first.
    const std::string escaped = common::control::markup::escapeReservedCharacters(value);
    InvalidInputException error(messages.getMessage(key, {escaped}), std::string(key));
    logger.log(common::control::Level::WARNING, logCode, messages.getEnglishMessage(key, {escaped}),
               "CertificatesFieldsValidator");
    throw error;
}

}  // namespace

// Stops at the first violation, because each branch throws: with both the coding data and the VIN
// wrong, only the coding data is reported.
void signature_input::validateVarCodUsrSignaturesInput(const MervaneCreateSignatureInput& input,
                                                       const common::control::MetadataManager& messages,
                                                       common::control::Logger& logger) {
    if (!input.codingData || input.codingData->empty()) {
        handleInvalidCodingDataException("invalidInputCodingData", messages, logger);
    }
    // A length of 30 passes and 31 fails. An absent or empty target ECU is accepted.
    if (input.targetECU && input.targetECU->size() > 30) {
        lengthFailure("invalidInputForTargetECU", "000180X", *input.targetECU, messages, logger);
    }
    // An empty VIN counts as not given. Otherwise 16 and 18 characters both fail.
    if (input.targetVIN && !input.targetVIN->empty() && input.targetVIN->size() != 17) {
        lengthFailure("invalidInputForTargetVIN", "000192X", *input.targetVIN, messages, logger);
    }
}

// Takes the message key from the caller, so the same logging and exception can serve other
// coding-data errors. It does not return.
void signature_input::handleInvalidCodingDataException(const std::string& messageKey,
                                                       const common::control::MetadataManager& messages,
                                                       common::control::Logger& logger) {
    InvalidInputException error(messages.getMessage(messageKey), messageKey);
    logger.logWithTranslation(common::control::Level::WARNING, "000309X", messageKey, {}, kValidationClass);
    throw error;
}

}  // namespace mervane::certificates::entity

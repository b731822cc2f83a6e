/*
 * Runs the field checks of each certificate request in a fixed sequence, turning Base64 input into
 * hex before its length is measured. The public functions hold no rules about lengths or patterns
 * themselves: they choose which fields are mandatory, optional or conditional, and hand the values
 * to the functions in fields. Errors raised here directly cover missing mandatory values and a
 * wrong Base64 form. No state is kept between calls, so the sequence inside a function alone
 * decides which of several bad fields is reported. Several steps dereference an optional that an
 * earlier step has proved present, so they cannot be reordered freely.
 */
#include "certificates/control/validation/input_checks.hpp"

#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/validation_failures.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::validation {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;
using common::control::InvalidInputException;
using common::control::Level;
namespace F = fields;
using OptText = input::OptText;

namespace {

// Handed to the printable-VIN checks, which put the caller's class name in their SEVERE record.
constexpr std::string_view kClassName = "CertificatesProcessValidation";

// Selects throwing as the reaction to a failed check, so the lines after such a check run only for
// a value that passed.
ValidationFailureOutput& throwing() { return ValidationFailureOutput::outputFailureWithThrow(); }

// Treats absent and empty text alike. Callers may dereference the value after a true result; where
// an empty text must still be measured, they test the optional itself instead.
bool given(const OptText& value) { return value && !value->empty(); }

// Covers the 64 data characters only. Padding is left out on purpose of position: isBase64 has to
// know where a "=" stands before accepting it.
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The Base64 form check, then the hex form of the decoded bytes.
std::string base64Field(const OptText& value, const MetadataManager& messages,
                        common::control::Logger& logger) {
    // Absent and empty values both fail here, since isBase64 refuses empty text, so a caller with
    // an optional field must test given first. The raiser never returns, which is what allows the
    // dereference below.
    if (!value || !input::isBase64(*value))
        input::throwExceptionInputNotBase64Encrypted(messages, logger, value);
    // The length checks take hex, so the byte count survives the change of form: "q80=" decodes to
    // the two bytes AB CD, becomes four hex characters and is measured as 2 bytes.
    return hex::bytesToHex(base64::decode(*value));
}

// An absent or empty VIN passes without a check. Operations that require one, such as
// validateGetTimeCert, have to raise their own error.
void targetVinSingle(const OptText& vin, const MetadataManager& m, common::control::Logger& logger) {
    if (given(vin)) F::isTargetVINLengthCorrectSingle(m, logger, throwing(), *vin);
}

// Skips an empty ECU as well as an absent one, unlike the operations that test only for presence
// and call the length check directly.
void targetEcuSingle(const OptText& ecu, const MetadataManager& m, common::control::Logger& logger) {
    if (given(ecu)) F::isTargetECULengthCorrentSingle(m, logger, throwing(), *ecu);
}

// Takes two argument lists because the text is used twice: messageArgs fills the localised message
// of the error, args goes with the key into the audit record. The two may differ, as in
// validateReplacementPackageSKI. Callers dereference optionals after this call, so it must never
// return.
[[noreturn]] void raiseTranslated(std::string_view key, const std::vector<std::string>& args,
                                  const common::control::MessageArgs& messageArgs, std::string_view code,
                                  const MetadataManager& m, common::control::Logger& logger) {
    // The error is built first but thrown last, so the record is written before control leaves.
    InvalidInputException error(failures::localised(m, key, messageArgs), std::string(key));
    logger.logWithTranslation(Level::WARNING, code, key, args, "InvalidInputException");
    throw error;
}

}  // namespace

// Accepts "TWFu", "TWE=" and "TQ==", but refuses "TQ=A", "T===" and empty text. Line breaks and
// the URL variant's "-" and "_" are refused too, as they are outside the alphabet.
bool input::isBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    // Cannot wrap below zero: the test above leaves only lengths of 4 or more.
    const std::size_t lastGroup = text.size() - 4;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isBase64Char(text[i])) continue;
        // The position test must come before the subtraction below, which would wrap for an index
        // in front of the last group.
        if (text[i] != '=' || i < lastGroup) return false;
        // "xxx=" or "xx==": padding only at the end of the last group.
        const std::size_t inGroup = i - lastGroup;
        if (inGroup == 3) continue;
        // Place 2 is the last but one character of the text, so reading the next one stays in
        // bounds. In "TQ==" the first "=" passes here and the second at place 3; in "TQ=A" the "A"
        // after it makes the text fail.
        if (inGroup == 2 && text[i + 1] == '=') continue;
        return false;
    }
    return true;
}

// The value is escaped before it is quoted in the message, and an absent one appears as "null", so
// callers can pass the optional untested.
void input::throwExceptionInputNotBase64Encrypted(const MetadataManager& messages,
                                                  common::control::Logger& logger, const OptText& value) {
    failures::raise<InvalidInputException>("invalidInputNotBase64Encoded", {F::escapedOrNull(value)},
                                           "000195X", messages, logger);
}

void input::handleGetDataSignedByEcuPrivateKeyInvalidInput(std::string_view messageKey,
                                                           common::control::Logger& logger,
                                                           const MetadataManager& messages) {
    raiseTranslated(messageKey, {}, {}, "000275X", messages, logger);
}

// Key identifier and serial number go to their checks even when absent, while an absent VIN or ECU
// is passed over.
void input::validateCheckActiveDiagCert(const OptText& ski, const OptText& serial, const OptText& targetECU,
                                        const OptText& targetVIN, const MetadataManager& m,
                                        common::control::Logger& logger) {
    F::isSubjectKeyIdentifierLengthCorrect(ski, m, logger);
    F::isSerialNoLengthCorrect(serial, m, logger);
    targetVinSingle(targetVIN, m, logger);
    // Present is enough here: the empty text passes the length check.
    if (targetECU) F::isTargetECULengthCorrentSingle(m, logger, throwing(), *targetECU);
}

void input::validateGetCertByAuthKeyIdentAndSerialNo(const OptText& aki, const OptText& serial,
                                                     const MetadataManager& m,
                                                     common::control::Logger& logger) {
    F::isAuthorityKeyIdentifierLengthCorrect(aki, m, logger, throwing());
    F::isSerialNoLengthCorrect(serial, m, logger);
}

void input::validateGetDiagCert(const OptText& ski, const OptText& targetVIN, const OptText& targetECU,
                                const MetadataManager& m, common::control::Logger& logger) {
    F::isSubjectKeyIdentifierLengthCorrect(ski, m, logger);
    targetVinSingle(targetVIN, m, logger);
    targetEcuSingle(targetECU, m, logger);
}

// The shorter overload runs first, so a wrong key identifier, VIN or ECU is reported ahead of a
// productionInactive that is not an integer.
void input::validateGetDiagCert(const OptText& ski, const OptText& productionInactive,
                                const OptText& targetVIN, const OptText& targetECU, const MetadataManager& m,
                                common::control::Logger& logger) {
    validateGetDiagCert(ski, targetVIN, targetECU, m, logger);
    if (given(productionInactive))
        F::isIntValue(*productionInactive, "invalidInputForProductionInactive", m, logger, throwing());
}

void input::validateGetEnhDiagCert(const OptText& ski, const OptText& serial, const OptText& targetVIN,
                                   const OptText& targetECU, const MetadataManager& m,
                                   common::control::Logger& logger) {
    F::isSubjectKeyIdentifierLengthCorrect(ski, m, logger);
    F::isSerialNoLengthCorrect(serial, m, logger);
    targetVinSingle(targetVIN, m, logger);
    targetEcuSingle(targetECU, m, logger);
}

void input::validateGetTimeCert(const OptText& aki, const OptText& nonce, const OptText& targetVIN,
                                const OptText& targetECU, const MetadataManager& m,
                                common::control::Logger& logger) {
    // The identifier arrives as hex and is measured directly; only the nonce is Base64 in this
    // operation.
    F::isAuthorityKeyIdentifierLengthCorrect(aki, m, logger, throwing());
    // Tests presence and form before the length check, which takes a plain string and would
    // otherwise meet the decoder's std::invalid_argument with no audit record.
    if (!nonce || !isBase64(*nonce)) throwExceptionInputNotBase64Encrypted(m, logger, nonce);
    F::isNonceLengthCorrect(*nonce, m, logger, throwing());
    // The VIN is mandatory here. Length is tested before printability, so a VIN wrong in both ways
    // gives the length error.
    if (given(targetVIN)) {
        F::isTargetVINLengthCorrectSingle(m, logger, throwing(), *targetVIN);
        F::checkPrintableChsForTimeCertVin(logger, *targetVIN, kClassName);
    } else {
        failures::raise<InvalidInputException>("nullOrEmptyTargetVIN", {}, "000192X", m, logger);
    }
    targetEcuSingle(targetECU, m, logger);
}

void input::validateGetCertificate(const OptText& id, const MetadataManager& m,
                                   common::control::Logger& logger) {
    F::isUUID(id, m, logger, throwing());
}

void input::validateGetCertificateFromCSRId(const OptText& id, const MetadataManager& m,
                                            common::control::Logger& logger) {
    // Uses the export variant of the UUID check, so a bad id raises
    // InvalidInputForExportPublicKeyFileException and not the error of validateGetCertificate.
    F::isUUIDForExportPublicKey(id, m, logger);
}

void input::validateDeleteCertificates(const std::vector<std::string>& ids, const MetadataManager& m,
                                       common::control::Logger& logger) {
    F::areUUID(ids, m, logger);
}

void input::validateDeleteCertificate(const entity::DeleteCertificates& request, const MetadataManager& m,
                                      common::control::Logger& logger) {
    // A request for everything ends here, and any pairs sent along with it are not looked at.
    if (request.all) return;
    // Must stay in front of the loop: it throws for an absent or empty list, and the loop
    // dereferences the optional.
    F::isEmptyInput(request.pairs, m, logger);
    for (const auto& pair : *request.pairs) validateDeleteCertificateModel(m, logger, pair);
}

void input::validateDeleteCertificateModel(const MetadataManager& m, common::control::Logger& logger,
                                           const entity::DeleteCertificateModel& pair) {
    // A pair may leave out the key identifier, but once given it has to pass both the form and the
    // length check.
    if (given(pair.authorityKeyIdentifier))
        F::isAuthorityKeyIdentifierLengthCorrect(base64Field(pair.authorityKeyIdentifier, m, logger), m,
                                                 logger, throwing());
    // The serial number is decoded without the form check (padding may be missing).
    OptText serialHex;
    // An absent serial number stays absent and still goes to the length check below, where a
    // missing value counts as length 0.
    if (pair.serialNo) serialHex = hex::bytesToHex(base64::decode(*pair.serialNo));
    F::isSerialNoLengthCorrect(serialHex, m, logger);
}

void input::validateCreateCertificateSignRequest(const entity::CertificateSignRequest& request,
                                                 const MetadataManager& m, common::control::Logger& logger) {
    validateCreateCertificateSignRequest(request, m, logger, throwing());
}

// The output decides how far this runs. If it throws, the first failure ends the call; if it takes
// the error and returns, the next check follows, so a bad userId and an overlong subject are both
// handed over in one call.
void input::validateCreateCertificateSignRequest(const entity::CertificateSignRequest& request,
                                                 const MetadataManager& m, common::control::Logger& logger,
                                                 ValidationFailureOutput& output) {
    // For user id, subject and parent id, being present is enough to be checked, so an empty text
    // is checked too. The key identifier, ECU and VIN lists are skipped when empty.
    if (request.userId) F::isUUID(request.userId, m, logger, output);
    if (request.subject) F::isSubjectLengthCorrect(*request.subject, m, logger, output);
    if (given(request.authorityKeyIdentifier))
        F::isAuthorityKeyIdentifierLengthCorrect(
            hex::bytesToHex(base64::decode(*request.authorityKeyIdentifier)), m, logger, output);
    // Uses the throwing output whatever the caller passed, so a bad parent id ends the call even
    // when other failures are being collected.
    if (request.parentId) F::isUUID(request.parentId, m, logger, throwing());
    // An absent type becomes empty text and matches neither kind below; the comparison is exact,
    // including case and the space.
    const std::string type = request.certificateType.value_or("");
    if (type == "Time Certificate") {
        // A wrong form throws regardless of output, because the length check after it needs a
        // nonce that can be decoded. Only a wrong length goes to the caller's output.
        if (!request.nonce || !isBase64(*request.nonce))
            throwExceptionInputNotBase64Encrypted(m, logger, request.nonce);
        F::isNonceLengthCorrect(*request.nonce, m, logger, output);
    }
    // For this kind an absent unique ECU id is not skipped: it goes to the check as empty text.
    if (type == "ECU Certificate")
        F::isUniqueECUIDLengthCorrectMultiple(request.uniqueECUID.value_or(""), m, logger, output);
    // Only a given special ECU is measured: the kinds other than ECU certificates carry none.
    if (request.specialECU) F::isSpecialECULengthCorrect(*request.specialECU, m, logger, output);
    if (given(request.targetECU)) F::isTargetECULengthCorrectMultiple(*request.targetECU, m, logger, output);
    if (given(request.targetVIN)) F::isTargetVINLengthCorrectMultiple(*request.targetVIN, m, logger, output);
}

void input::validateCheckOwnership(const entity::CheckOwnershipInput& input, const MetadataManager& m,
                                   common::control::Logger& logger) {
    // One missing field is enough, and the same error stands for all three. The challenge is
    // tested for presence only, whereas the other two go on to the form and length checks.
    if (!given(input.backendCertSubjKeyId) || !given(input.serialNumber) || !given(input.ecuChallenge))
        raiseTranslated("invalidInputForCheckOwnership", {}, {}, "000142X", m, logger);
    F::isSubjectKeyIdentifierLengthCorrect(base64Field(input.backendCertSubjKeyId, m, logger), m, logger);
    F::isSerialNoLengthCorrect(base64Field(input.serialNumber, m, logger), m, logger);
}

void input::validateGetSecOCISCert(const entity::ISecOCIsInput& input, const MetadataManager& m,
                                   common::control::Logger& logger) {
    // Key identifier and serial number are mandatory in effect: an absent or empty one already
    // fails the Base64 form check.
    F::isAuthorityKeyIdentifierLengthCorrect(base64Field(input.getBackendCertSubjKeyId(), m, logger), m,
                                             logger, throwing());
    F::isSerialNoLengthCorrect(base64Field(input.getDiagCertSerialNumber(), m, logger), m, logger);
    targetEcuSingle(input.getTargetECU(), m, logger);
    // Held in a local so that the test and both checks work on the same value.
    const OptText vin = input.getTargetVIN();
    if (given(vin)) {
        F::isTargetVINLengthCorrectSingle(m, logger, throwing(), *vin);
        F::checkPrintableChsForSecOCISCertVin(logger, *vin, kClassName);
    }
}

void input::validateGetETMSecOCISCert(const entity::VSM& input, const MetadataManager& m,
                                      common::control::Logger& logger) {
    // The serial number is the one required field; a VIN is checked only when given.
    F::isSerialNoLengthCorrect(base64Field(input.diagCertSerialNumber, m, logger), m, logger);
    if (given(input.targetVIN)) {
        F::isTargetVINLengthCorrectSingle(m, logger, throwing(), *input.targetVIN);
        F::checkPrintableChsForSecOCISCertVin(logger, *input.targetVIN, kClassName);
    }
}

void input::validateSecureVariantCoding(const entity::SecureVariantCodingInput& input,
                                        const MetadataManager& m, common::control::Logger& logger) {
    F::isAuthorityKeyIdentifierLengthCorrect(base64Field(input.backendSubjectKeyIdentifier, m, logger), m,
                                             logger, throwing());
    // An empty ECU is still measured here, while an empty VIN on the next line is skipped.
    if (input.targetECU) F::isTargetECULengthCorrentSingle(m, logger, throwing(), *input.targetECU);
    targetVinSingle(input.targetVIN, m, logger);
}

void input::validateGetDataSignedByEcuPrivateKey(const entity::EcuSignRequestInput& input,
                                                 common::control::Logger& logger, const MetadataManager& m) {
    // Presence of all three mandatory fields is settled before the form of any: a malformed key
    // identifier together with a missing ecuId gives invalidUniqueEcuId, not the Base64 error. The
    // last line relies on this when it dereferences ecuId.
    if (!given(input.backendSubjectKeyIdentifier))
        handleGetDataSignedByEcuPrivateKeyInvalidInput("backendSubjectKeyIdentifierMandatory", logger, m);
    if (!given(input.challenge))
        handleGetDataSignedByEcuPrivateKeyInvalidInput("challangeByteArrayMandatory", logger, m);
    if (!given(input.ecuId)) handleGetDataSignedByEcuPrivateKeyInvalidInput("invalidUniqueEcuId", logger, m);
    F::isAuthorityKeyIdentifierLengthCorrect(base64Field(input.backendSubjectKeyIdentifier, m, logger), m,
                                             logger, throwing());
    if (given(input.ecuSerialNumber))
        F::isSerialNoLengthCorrect(base64Field(input.ecuSerialNumber, m, logger), m, logger);
    // Called for its form check alone; the hex result is dropped, and no length is imposed on the
    // challenge.
    base64Field(input.challenge, m, logger);
    F::isUniqueECUIDLengthCorrectSingle(m, logger, throwing(), *input.ecuId);
}

void input::validateAutomaticReplacementPackageInput(
    const entity::AbstractCertificateReplacementPackageInput& input, common::control::Logger& logger,
    const MetadataManager& m) {
    validateReplacementPackageCertificate(input.certificate, logger, m);
    validateReplacementPackageSKI(input.targetBackendCertSubjKeyId, logger, m);
    validateAutomaticReplacementPackageUniqueEcuId(input.uniqueEcuId, logger, m);
}

// Target comes before source. Both use the same key and code when missing, so the error does not
// tell which of the two was left out.
void input::validateAutomaticChainReplacementPackageInput(const entity::ChainReplacementPackageInput& input,
                                                          common::control::Logger& logger,
                                                          const MetadataManager& m) {
    validateReplacementPackageSKI(input.targetBackendCertSubjKeyId, logger, m);
    validateReplacementPackageSKI(input.sourceBackendCertSubjKeyId, logger, m);
}

void input::validateReplacementPackageCertificate(const OptText& certificate, common::control::Logger& logger,
                                                  const MetadataManager& m) {
    // The certificate kind fills the placeholder in both the error message and the audit record,
    // hence the repeated argument.
    if (!given(certificate))
        raiseTranslated("invalidCertificateType", {"ECU_CERTIFICATE"}, {"ECU_CERTIFICATE"}, "000301X", m,
                        logger);
    // Only the Base64 form is tested; the decoded bytes are not parsed as a certificate here.
    base64Field(certificate, m, logger);
}

void input::validateReplacementPackageSKI(const OptText& keyIdentifier, common::control::Logger& logger,
                                          const MetadataManager& m) {
    // Missing and malformed are told apart: a missing value gives "000300X", while a given one
    // with a wrong form gives "000195X" from base64Field.
    if (!given(keyIdentifier))
        raiseTranslated("invalidInputForSubjectKeyIdentifier", {}, {keyIdentifier}, "000300X", m, logger);
    F::isAuthorityKeyIdentifierLengthCorrect(base64Field(keyIdentifier, m, logger), m, logger, throwing());
}

void input::validateAutomaticReplacementPackageUniqueEcuId(const OptText& uniqueEcuId,
                                                           common::control::Logger& logger,
                                                           const MetadataManager& m) {
    if (given(uniqueEcuId)) F::isUniqueECUIDLengthCorrectSingle(m, logger, throwing(), *uniqueEcuId);
}

}  // namespace mervane::certificates::control::validation

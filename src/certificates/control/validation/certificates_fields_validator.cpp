#include "certificates/control/validation/certificates_fields_validator.hpp"

#include <cstdint>
#include <limits>

#include "certificates/control/validation/validation_failures.hpp"
#include "certificates/control/validation/validation_text.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/input_forms.hpp"
#include "common/control/base64.hpp"
#include "common/control/decimal.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/markup_escape.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::control::validation {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;
using common::control::InvalidInputException;
using common::control::Level;

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void deliverInvalid(std::string_view key, const OptText& value, std::string_view code,
                    const MetadataManager& m, common::control::Logger& logger,
                    ValidationFailureOutput& output) {
    failures::deliver<InvalidInputException>(key, {fields::escapedOrNull(value)}, code, m, logger, output);
}

[[noreturn]] void raiseInvalid(std::string_view key, const OptText& value, std::string_view code,
                               const MetadataManager& m, common::control::Logger& logger) {
    failures::raise<InvalidInputException>(key, {fields::escapedOrNull(value)}, code, m, logger);
}

using SingleCheck = void (*)(const MetadataManager&, common::control::Logger&, ValidationFailureOutput&,
                             const std::string&);

void eachPart(const std::string& text, SingleCheck check, const MetadataManager& m,
              common::control::Logger& logger, ValidationFailureOutput& output) {
    for (const auto& part : text::splitList(text)) check(m, logger, output, part);
}

void printableCheck(common::control::Logger& logger, const std::string& vin, std::string_view className,
                    const char* request, std::string_view code, bool secOcIs) {
    if (fields::isPrintable(vin)) return;
    const std::string message =
        "Target VIN: " + vin + " should contain only printable characters in " + request + " request";
    logger.log(Level::SEVERE, code, message, className);
    if (secOcIs) throw certificates::entity::SecOCISException(message);
    throw certificates::entity::TimeException(message);
}

}  // namespace

namespace fields {

std::string escapedOrNull(const OptText& text) {
    return text ? common::control::markup::escapeNamedEntities(*text) : "null";
}

bool matchesUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

bool isPrintable(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E) return false;
    }
    return true;
}

bool isPreSupplyVin(std::string_view text) { return entity::forms::isVin(text); }

bool isZkNo(const OptText& text, const provider::pkcs12::ZkNoValidator& zkNumbers) {
    return text && zkNumbers.isZkNo(*text);
}

std::optional<std::size_t> hexByteLength(const OptText& hex) {
    if (!hex) return 0;
    const std::size_t characters = text::removeAll(*hex, "-").size();
    if (characters % 2 != 0) return std::nullopt;
    return characters / 2;
}

void isUUID(const OptText& id, const MetadataManager& messages, common::control::Logger& logger,
            ValidationFailureOutput& output) {
    if (id && matchesUuid(*id)) return;
    deliverInvalid("invalidInputForUUID", id, "000188X", messages, logger, output);
}

void areUUID(const std::vector<std::string>& ids, const MetadataManager& messages,
             common::control::Logger& logger) {
    std::vector<std::string> bad;
    for (const auto& id : ids)
        if (!matchesUuid(id)) bad.push_back(id);
    for (const auto& id : bad)
        isUUID(id, messages, logger, ValidationFailureOutput::outputFailureWithThrow());
}

void isUUIDForExportPublicKey(const OptText& id, const MetadataManager& messages,
                              common::control::Logger& logger) {
    if (id && matchesUuid(*id)) return;
    failures::raise<certificates::entity::InvalidInputForExportPublicKeyFileException>(
        "invalidInputForUUID", {escapedOrNull(id)}, "000194X", messages, logger);
}

void isAuthorityKeyIdentifierLengthCorrect(const OptText& aki, const MetadataManager& messages,
                                           common::control::Logger& logger, ValidationFailureOutput& output) {
    if (aki && hexByteLength(aki) == std::optional<std::size_t>(entity::forms::KEY_IDENTIFIER_BYTES)) return;
    deliverInvalid("invalidInputForAuthorityKeyIdentifier", aki, "000191X", messages, logger, output);
}

void isSubjectKeyIdentifierLengthCorrect(const OptText& ski, const MetadataManager& messages,
                                         common::control::Logger& logger) {
    if (ski && hexByteLength(ski) == std::optional<std::size_t>(entity::forms::KEY_IDENTIFIER_BYTES)) return;
    raiseInvalid("invalidInputForSubjectKeyIdentifier", ski, "000193X", messages, logger);
}

void isSerialNoLengthCorrect(const OptText& serialNumber, const MetadataManager& messages,
                             common::control::Logger& logger) {
    if (serialNumber) {
        const auto length = hexByteLength(serialNumber);
        const auto bounds = entity::forms::SERIAL_NUMBER_BYTES;
        if (length && *length >= bounds.least && *length <= *bounds.most) return;
    }
    raiseInvalid("invalidInputForSerialNumber", serialNumber, "000190X", messages, logger);
}

void isIdentifierValid(const OptText& identifier, const provider::pkcs12::ZkNoValidator& zkNumbers,
                       const MetadataManager& messages, common::control::Logger& logger) {
    if (!text::isBlank(identifier)) {
        if (isZkNo(identifier, zkNumbers)) return;
        const auto bytes = hex::hexStringToByteArray(hex::bytesToHex(base64::decode(*identifier)));
        if (bytes.size() == entity::forms::KEY_IDENTIFIER_BYTES) return;
    }
    raiseInvalid("invalidInputForIdentifier", identifier, "000546X", messages, logger);
}

void isNonceLengthCorrect(const std::string& nonce, const MetadataManager& messages,
                          common::control::Logger& logger, ValidationFailureOutput& output) {
    const auto bytes = base64::decode(nonce);
    if (bytes.size() == entity::forms::NONCE_BYTES) return;
    deliverInvalid("invalidInputForNonce", hex::bytesToHex(bytes), "000182X", messages, logger, output);
}

void isSpecialECULengthCorrect(const std::string& specialEcu, const MetadataManager& messages,
                               common::control::Logger& logger, ValidationFailureOutput& output) {
    if (text::characterLength(specialEcu) == 1) return;
    deliverInvalid("invalidInputForSpecialECU", specialEcu, "000186X", messages, logger, output);
}

void isSubjectLengthCorrect(const std::string& subject, const MetadataManager& messages,
                            common::control::Logger& logger, ValidationFailureOutput& output) {
    if (text::byteLength(subject) <= 30) return;
    deliverInvalid("invalidInputForSubject", subject, "000183X", messages, logger, output);
}

void isTargetECULengthCorrentSingle(const MetadataManager& messages, common::control::Logger& logger,
                                    ValidationFailureOutput& output, const std::string& targetEcu) {
    if (text::characterLength(targetEcu) <= entity::forms::ECU_NAME_MAX_CHARACTERS) return;
    deliverInvalid("invalidInputForTargetECU", targetEcu, "000180X", messages, logger, output);
}

void isTargetVINLengthCorrectSingle(const MetadataManager& messages, common::control::Logger& logger,
                                    ValidationFailureOutput& output, const std::string& targetVin) {
    if (text::characterLength(targetVin) == entity::forms::VIN_CHARACTERS) return;
    deliverInvalid("invalidInputForTargetVIN", targetVin, "000192X", messages, logger, output);
}

void isUniqueECUIDLengthCorrectSingle(const MetadataManager& messages, common::control::Logger& logger,
                                      ValidationFailureOutput& output, const std::string& uniqueEcuId) {
    if (text::characterLength(uniqueEcuId) <= entity::forms::ECU_NAME_MAX_CHARACTERS) return;
    deliverInvalid("invalidInputForUniqueECUID", uniqueEcuId, "000185X", messages, logger, output);
}

void isTargetECULengthCorrectMultiple(const std::string& text, const MetadataManager& messages,
                                      common::control::Logger& logger, ValidationFailureOutput& output) {
    eachPart(text, &isTargetECULengthCorrentSingle, messages, logger, output);
}

void isTargetVINLengthCorrectMultiple(const std::string& text, const MetadataManager& messages,
                                      common::control::Logger& logger, ValidationFailureOutput& output) {
    // The empty text has no parts but must still fail as a VIN of the wrong length.
    if (text.empty()) {
        isTargetVINLengthCorrectSingle(messages, logger, output, text);
        return;
    }
    eachPart(text, &isTargetVINLengthCorrectSingle, messages, logger, output);
}

void isUniqueECUIDLengthCorrectMultiple(const std::string& text, const MetadataManager& messages,
                                        common::control::Logger& logger, ValidationFailureOutput& output) {
    eachPart(text, &isUniqueECUIDLengthCorrectSingle, messages, logger, output);
}

void isIntValue(const std::string& value, std::string_view messageKey, const MetadataManager& messages,
                common::control::Logger& logger, ValidationFailureOutput& output) {
    if (common::control::decimal::parse<std::int32_t>(value)) return;
    deliverInvalid(messageKey, value, "000707X", messages, logger, output);
}

void failEmptyInput(const MetadataManager& messages, common::control::Logger& logger) {
    failures::raise<InvalidInputException>("invalidInputEmptyList", {}, "000181X", messages, logger);
}

void checkPrintableChsForSecOCISCertVin(common::control::Logger& logger, const std::string& targetVin,
                                        std::string_view className) {
    printableCheck(logger, targetVin, className, "SecOCIS Certificate", "000648X", true);
}

void checkPrintableChsForTimeCertVin(common::control::Logger& logger, const std::string& targetVin,
                                     std::string_view className) {
    printableCheck(logger, targetVin, className, "Time Certificate", "000647X", false);
}

bool isSubjectKeyIdentifier(const OptText& identifier, const provider::pkcs12::ZkNoValidator& zkNumbers) {
    if (!identifier) return true;
    if (hexByteLength(identifier) == std::optional<std::size_t>(entity::forms::KEY_IDENTIFIER_BYTES))
        return true;
    return !isZkNo(identifier, zkNumbers);
}

std::vector<std::string> validateTargetVINs(const std::vector<std::string>& vins,
                                            common::control::Logger& logger,
                                            const std::function<void(const std::string&)>& rejected) {
    std::vector<std::string> accepted;
    for (const auto& vin : vins) {
        if (isPreSupplyVin(vin)) {
            accepted.push_back(vin);
            continue;
        }
        if (rejected) rejected(vin);
        logger.logToFile(Level::INFO, "CertificatesFieldsValidator",
                         "Failed to add pre-supply VIN " + vin + " as it is invalid");
    }
    return accepted;
}

}  // namespace fields

}  // namespace mervane::certificates::control::validation

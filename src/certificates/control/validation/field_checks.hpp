#pragma once

// Single-field input checks of the certificate store. A bad value gives an error with the
// message in the request's language, a WARNING audit record with the English text and the
// check's six-digit code (written before the error leaves), then the error is thrown or handed
// to the caller's ValidationFailureOutput. Values quoted in messages are HTML-escaped.
//
//   fields::isUUID(id, messages, logger, ValidationFailureOutput::outputFailureWithThrow());
//
// Lengths of target ECU, target VIN, unique ECU id and special ECU count characters (UTF-16
// units); the subject counts UTF-8 bytes. Hex values are measured after removing every "-";
// an odd count of remaining characters fails every hex length check.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/validation/validation_failure_output.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::control::validation {

using common::control::MetadataManager;
using OptText = std::optional<std::string>;

namespace fields {

void isUUID(const OptText& id, const MetadataManager& messages, common::control::Logger& logger,
            ValidationFailureOutput& output);
// Every id of the list; the error names the first bad one.
void areUUID(const std::vector<std::string>& ids, const MetadataManager& messages,
             common::control::Logger& logger);
// InvalidInputForExportPublicKeyFileException "000194X".
void isUUIDForExportPublicKey(const OptText& id, const MetadataManager& messages,
                              common::control::Logger& logger);
void isAuthorityKeyIdentifierLengthCorrect(const OptText& aki, const MetadataManager& messages,
                                           common::control::Logger& logger, ValidationFailureOutput& output);
void isSubjectKeyIdentifierLengthCorrect(const OptText& ski, const MetadataManager& messages,
                                         common::control::Logger& logger);
void isSerialNoLengthCorrect(const OptText& serialNumber, const MetadataManager& messages,
                             common::control::Logger& logger);
// A ZK number (as `zkNumbers` tells), or Base64 of exactly 20 bytes. Text that is not Base64
// raises the decoder's std::invalid_argument without a record.
void isIdentifierValid(const OptText& identifier, const provider::pkcs12::ZkNoValidator& zkNumbers,
                       const MetadataManager& messages, common::control::Logger& logger);
// Base64 of exactly 32 bytes; not Base64 raises the decoder's std::invalid_argument.
void isNonceLengthCorrect(const std::string& nonce, const MetadataManager& messages,
                          common::control::Logger& logger, ValidationFailureOutput& output);
void isSpecialECULengthCorrect(const std::string& specialEcu, const MetadataManager& messages,
                               common::control::Logger& logger, ValidationFailureOutput& output);
void isSubjectLengthCorrect(const std::string& subject, const MetadataManager& messages,
                            common::control::Logger& logger, ValidationFailureOutput& output);
void isTargetECULengthCorrentSingle(const MetadataManager& messages, common::control::Logger& logger,
                                    ValidationFailureOutput& output, const std::string& targetEcu);
void isTargetVINLengthCorrectSingle(const MetadataManager& messages, common::control::Logger& logger,
                                    ValidationFailureOutput& output, const std::string& targetVin);
void isUniqueECUIDLengthCorrectSingle(const MetadataManager& messages, common::control::Logger& logger,
                                      ValidationFailureOutput& output, const std::string& uniqueEcuId);
// Each ", "-separated part through the single check (empty parts at the end dropped).
void isTargetECULengthCorrectMultiple(const std::string& text, const MetadataManager& messages,
                                      common::control::Logger& logger, ValidationFailureOutput& output);
void isTargetVINLengthCorrectMultiple(const std::string& text, const MetadataManager& messages,
                                      common::control::Logger& logger, ValidationFailureOutput& output);
void isUniqueECUIDLengthCorrectMultiple(const std::string& text, const MetadataManager& messages,
                                        common::control::Logger& logger, ValidationFailureOutput& output);
// A decimal 32-bit integer with optional sign; the caller's key, "000707X".
void isIntValue(const std::string& value, std::string_view messageKey, const MetadataManager& messages,
                common::control::Logger& logger, ValidationFailureOutput& output);
// "Empty input list." for an absent or empty list; failEmptyInput raises it.
void failEmptyInput(const MetadataManager& messages, common::control::Logger& logger);
template <class T>
void isEmptyInput(const std::optional<std::vector<T>>& list, const MetadataManager& messages,
                  common::control::Logger& logger) {
    if (!list || list->empty()) failEmptyInput(messages, logger);
}
template <class T>
void isEmptyInput(const std::vector<T>& list, const MetadataManager& messages,
                  common::control::Logger& logger) {
    if (list.empty()) failEmptyInput(messages, logger);
}

// Printable VIN (0x21..0x7E, at least one character); English message, SEVERE record with
// the caller's class name; SecOCISException "000648X" / TimeException "000647X".
void checkPrintableChsForSecOCISCertVin(common::control::Logger& logger, const std::string& targetVin,
                                        std::string_view className);
void checkPrintableChsForTimeCertVin(common::control::Logger& logger, const std::string& targetVin,
                                     std::string_view className);

// Whether a backend identifier is a subject key identifier (hex) rather than a ZK number.
bool isSubjectKeyIdentifier(const OptText& identifier, const provider::pkcs12::ZkNoValidator& zkNumbers);
// The pre-supply VINs of the form ^[a-zA-Z0-9_?]{17}$, in input order; every other VIN is
// handed to `rejected` (the caller adds its FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID row)
// after an INFO file-only record.
std::vector<std::string> validateTargetVINs(const std::vector<std::string>& vins,
                                            common::control::Logger& logger,
                                            const std::function<void(const std::string&)>& rejected);

// The value as input-check messages quote it (markup::escapeNamedEntities); "null" when absent.
std::string escapedOrNull(const OptText& text);

// Whole-value matches of the fixed patterns, as plain loops.
bool matchesUuid(std::string_view text);
bool isPrintable(std::string_view text);
bool isPreSupplyVin(std::string_view text);
// The composition's ZK-number pattern; an absent value is no ZK number.
bool isZkNo(const OptText& text, const provider::pkcs12::ZkNoValidator& zkNumbers);
// Byte length of a hex value after removing every "-"; absent for an odd character count.
// A missing value has length 0.
std::optional<std::size_t> hexByteLength(const OptText& hex);

}  // namespace fields

// Whether a certificate belongs to a user's store: its owner's record identifier equals
// `userId` (two absent identifiers count as equal). CertificateT offers getUser() (a pointer to
// the owner, with getEntityId()).
template <class CertificateT>
bool isInStore(const CertificateT& certificate, const OptText& userId) {
    const auto& user = certificate.getUser();
    OptText ownerId;
    if (user) {
        const auto& id = user->getEntityId();
        if constexpr (requires { id.has_value(); }) {
            if (id) ownerId = std::string(*id);
        } else {
            ownerId = std::string(id);
        }
    }
    return ownerId == userId;
}

}  // namespace mervane::certificates::control::validation

/*
 * Declares one check function per certificate operation, each of which returns normally when the
 * request may go on and otherwise leaves by an exception. Messages and logger are passed into each
 * check that can fail, since nothing is stored between calls. Parameters ending in Hex go straight
 * to the length checks, while those ending in Base64 and most encoded fields of the request
 * records pass the form check first. The overload taking a ValidationFailureOutput is the
 * exception to stopping at the first error, because its caller chooses what a failure does.
 */
#pragma once

// Input checks of the certificate use cases, run before the store is touched. Each operation
// checks its request's fields in a fixed order and throws at the first wrong one (mostly
// InvalidInputException, HTTP 400; SecOCISException / TimeException for non-printable VINs).
//
//   input::validateGetCertificate(id, messages, logger);
//
// Base64 fields pass the Base64 form check first (groups of four characters of the standard
// alphabet, final "=" or "=="), are decoded, and their hex form goes to the length check.
// "Given" means present and not empty; a check of a given value is skipped otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/request_records.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::validation {

using common::control::MetadataManager;

namespace input {

using OptText = std::optional<std::string>;

// Takes the ECU before the VIN, while the other lookups take the VIN first. All four are the same
// type, so swapped arguments compile and are merely measured by the wrong rule. An empty ECU is
// measured, an empty VIN skipped.
void validateCheckActiveDiagCert(const OptText& subjectKeyIdentifierHex, const OptText& serialNumberHex,
                                 const OptText& targetECU, const OptText& targetVIN,
                                 const MetadataManager& messages, common::control::Logger& logger);
void validateGetCertByAuthKeyIdentAndSerialNo(const OptText& authorityKeyIdentifierHex,
                                              const OptText& serialNumberHex, const MetadataManager& messages,
                                              common::control::Logger& logger);
// The key identifier is always checked; VIN and ECU only when given.
void validateGetDiagCert(const OptText& subjectKeyIdentifierHex, const OptText& targetVIN,
                         const OptText& targetECU, const MetadataManager& messages,
                         common::control::Logger& logger);
// Told apart from the overload above only by the number of texts: the second one is
// productionInactive here but the VIN there. When given, it must be a decimal 32-bit integer.
void validateGetDiagCert(const OptText& subjectKeyIdentifierHex, const OptText& productionInactive,
                         const OptText& targetVIN, const OptText& targetECU, const MetadataManager& messages,
                         common::control::Logger& logger);
void validateGetEnhDiagCert(const OptText& subjectKeyIdentifierHex, const OptText& serialNumberHex,
                            const OptText& targetVIN, const OptText& targetECU,
                            const MetadataManager& messages, common::control::Logger& logger);
// Needs a nonce of 32 decoded bytes, which is 44 Base64 characters including one "=", and a given
// VIN that is also printable. Only the ECU may be left out.
void validateGetTimeCert(const OptText& authorityKeyIdentifierHex, const OptText& nonceBase64,
                         const OptText& targetVIN, const OptText& targetECU, const MetadataManager& messages,
                         common::control::Logger& logger);
void validateGetCertificate(const OptText& certificateId, const MetadataManager& messages,
                            common::control::Logger& logger);
void validateGetCertificateFromCSRId(const OptText& csrId, const MetadataManager& messages,
                                     common::control::Logger& logger);
// One bad id refuses the whole list.
void validateDeleteCertificates(const std::vector<std::string>& certificateIds,
                                const MetadataManager& messages, common::control::Logger& logger);
// Either the request's all flag is set, or it must carry at least one pair; the pairs are then
// checked in order up to the first bad one.
void validateDeleteCertificate(const entity::DeleteCertificates& request, const MetadataManager& messages,
                               common::control::Logger& logger);
// The key identifier may be missing. The serial number goes to the decoder without the form check,
// so text that fails to decode does not produce the "000195X" error.
void validateDeleteCertificateModel(const MetadataManager& messages, common::control::Logger& logger,
                                    const entity::DeleteCertificateModel& pair);
// Same checks as the overload below, with throwing as the reaction to every failure.
void validateCreateCertificateSignRequest(const entity::CertificateSignRequest& request,
                                          const MetadataManager& messages, common::control::Logger& logger);
// Returning normally does not prove the request valid here: with an output that does not throw,
// the caller must look at what it received. A bad parent id, or a time certificate's nonce of the
// wrong form, is thrown in any case.
void validateCreateCertificateSignRequest(const entity::CertificateSignRequest& request,
                                          const MetadataManager& messages, common::control::Logger& logger,
                                          ValidationFailureOutput& output);
// Requires subject key identifier, serial number and challenge to be given.
void validateCheckOwnership(const entity::CheckOwnershipInput& input, const MetadataManager& messages,
                            common::control::Logger& logger);
// Both identifiers must be given in Base64; ECU and VIN are optional, but a given VIN must be
// printable as well as of the right length.
void validateGetSecOCISCert(const entity::ISecOCIsInput& input, const MetadataManager& messages,
                            common::control::Logger& logger);
void validateGetETMSecOCISCert(const entity::VSM& input, const MetadataManager& messages,
                               common::control::Logger& logger);
void validateSecureVariantCoding(const entity::SecureVariantCodingInput& input,
                                 const MetadataManager& messages, common::control::Logger& logger);
// From here on most functions take the logger before the messages, the reverse of those above.
void validateGetDataSignedByEcuPrivateKey(const entity::EcuSignRequestInput& input,
                                          common::control::Logger& logger, const MetadataManager& messages);
// Requires the certificate and the target's key identifier; the unique ECU id may be left out.
void validateAutomaticReplacementPackageInput(const entity::AbstractCertificateReplacementPackageInput& input,
                                              common::control::Logger& logger,
                                              const MetadataManager& messages);
void validateAutomaticChainReplacementPackageInput(const entity::ChainReplacementPackageInput& input,
                                                   common::control::Logger& logger,
                                                   const MetadataManager& messages);
// Rejects a missing certificate with "000301X" and a malformed one with "000195X".
void validateReplacementPackageCertificate(const OptText& certificateBase64, common::control::Logger& logger,
                                           const MetadataManager& messages);
// Serves target and source identifiers alike, and measures the decoded bytes by the authority key
// identifier's length rule.
void validateReplacementPackageSKI(const OptText& keyIdentifierBase64, common::control::Logger& logger,
                                   const MetadataManager& messages);
// Absent or empty is accepted, so callers must not take a normal return as proof that an id
// exists.
void validateAutomaticReplacementPackageUniqueEcuId(const OptText& uniqueEcuId,
                                                    common::control::Logger& logger,
                                                    const MetadataManager& messages);

// "000195X" invalidInputNotBase64Encoded with the escaped value; always throws.
[[noreturn]] void throwExceptionInputNotBase64Encrypted(const MetadataManager& messages,
                                                        common::control::Logger& logger,
                                                        const OptText& value);
// "000275X" with the given key and no arguments; always throws.
[[noreturn]] void handleGetDataSignedByEcuPrivateKeyInvalidInput(std::string_view messageKey,
                                                                 common::control::Logger& logger,
                                                                 const MetadataManager& messages);

// The Base64 form: a whole-text loop, never a regular expression (long input stays linear).
bool isBase64(std::string_view text);

}  // namespace input

}  // namespace mervane::certificates::control::validation

/*
 * Checks a signing request against the rules of its certificate kind and reports all broken rules
 * together. Each failure is added to an English buffer for the log and a localised one for the
 * error, then the combined error goes to the output the caller chose. That output decides whether
 * control returns, so the log record is written first. The second output class here marks the
 * request and its permission invalid and carries on.
 */
#include "certificates/control/validation/sign_request_checks.hpp"

#include <optional>
#include <string_view>

#include "certificates/control/validation/validation_failures.hpp"
#include "certificates/control/validation/validation_text.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::validation {

using common::control::Level;
using entity::CertificateType;

namespace {

bool empty(const std::optional<std::string>& text) { return text::isEmpty(text); }

// A nonce of a time certificate must be Base64 of 32 bytes. Its hex form has groups of two
// characters, so matching the pattern and converting back to 32 bytes say the same thing.
bool nonceBroken(const std::optional<std::string>& nonce) {
    // An absent nonce is broken, and so is one that decodes to no bytes. A padded Base64 nonce of
    // 32 bytes is 44 characters long.
    if (!nonce) return true;
    const std::string hex = common::control::hex::bytesToHex(common::control::base64::decode(*nonce));
    if (hex.empty()) return true;
    return common::control::hex::hexToBytesUnchecked(hex).size() != 32;
}

}  // namespace

void sign_request::validate(const entity::CertificateSignRequest& request, common::control::Logger& logger,
                            const common::control::MetadataManager& messages,
                            ValidationFailureOutput& output) {
    const CertificateType kind = entity::valueFromString(request.certificateType.value_or(""));
    std::string englishBuffer;
    std::string localisedBuffer;
    // Each failure adds at least a space to both buffers, so an empty buffer below proves that no
    // rule failed, even if a message text were empty.
    auto broken = [&](std::string_view key, const common::control::MessageArgs& args = {}) {
        englishBuffer += " " + failures::english(messages, key, args);
        localisedBuffer += " " + failures::localised(messages, key, args);
    };

    const bool diag = kind == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
    const bool ecu = kind == CertificateType::ECU_CERTIFICATE;
    const bool time = kind == CertificateType::TIME_CERTIFICATE;

    if (diag && empty(request.userRole)) broken("userRoleCannotBeEmpty");
    // The emptiness test must come first, because the length test dereferences the optional.
    // Exactly 30 characters still pass.
    if (ecu && (empty(request.uniqueECUID) || text::characterLength(*request.uniqueECUID) > 30))
        broken("uniqueEcuIDMaxSize");
    if (ecu && !empty(request.targetECU)) broken("targetECUNotApplyToECU");
    if (ecu && !empty(request.targetVIN)) broken("targetVINNotApplyToECU");
    if (time && nonceBroken(request.nonce))
        broken("nonceCannotBeEmptyMatchPattern", {std::string(kNoncePattern)});
    if (!time && !empty(request.nonce)) broken("nonceSetOnlyForTimeCert");
    // A user role is required for diagnostic certificates, tolerated for time certificates and
    // refused for the other kinds.
    if (!diag && !time && !empty(request.userRole)) broken("userRoleSetDiagCertificate");
    if (!ecu && !empty(request.uniqueECUID)) broken("uniqueECUIDOnlyForECUCert");
    if (!ecu && !empty(request.specialECU)) broken("specialECUCanBeOnlyECUCert");
    if (!request.validTo) broken("validToNotEmpty");

    if (englishBuffer.empty()) return;
    constexpr std::string_view key = "certificateSignReqFailed";
    common::control::KAVROCertificateException error(messages.getMessage(key, {localisedBuffer}),
                                                     std::string(key));
    // Must precede the output call: the throwing output does not return, and the record would be
    // lost.
    logger.logWithTranslation(Level::WARNING, "000105X", key, {englishBuffer}, "KAVROCertificateException");
    output.outputFailure(std::make_exception_ptr(error));
}

void CSRValidationFailureOutput::outputFailure(const std::exception_ptr& error) {
    // Both flags are cleared before the record is built, so they hold even if the logging throws.
    setPermissionValid_(false);
    state_.setValid(false);
    logger_.log(
        Level::WARNING, "000317X",
        "Skipping CSR generation from permission: " + permissionText_() + " Reason: " + messageOf(error),
        "CSRValidationFailureOutput");
}

}  // namespace mervane::certificates::control::validation

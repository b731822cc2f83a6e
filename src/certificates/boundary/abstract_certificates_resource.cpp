/*
 * Shared request checks and response builders for the certificate endpoints. The checks return
 * nothing when the input passes and throw when it does not, the exception type depending on which
 * input was refused. The request's locale is set on the same metadata manager that the user role
 * check takes its message from, so resetTimerAndAddRequestMetaData belongs before the validation.
 * JSON answers, whole or sent in pieces, leave through withNoCache.
 */
#include "certificates/boundary/abstract_certificates_resource.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/entity/user_role.hpp"
#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "users/user_idle_timer.hpp"

namespace mervane::certificates::boundary {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::control::Level;

namespace {

constexpr std::string_view kUserRoleKey = "invalidFormatForUserRole";
// The code list, the form's pattern and validateUserRole all depend on this limit. The pattern
// puts it inside a character class, so it works only for a single digit, and the form's
// description spells out "0 to 8" separately.
constexpr int kMaxUserRole = 8;

bool absentOrEmpty(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace

// Only an absent value counts as missing; an empty string passes. Each absent value replaces the
// text kept before, so with two of them missing the caller sees the text of the one added last.
MandatoryValues& MandatoryValues::add(const std::optional<std::string>& value, std::string textWhenAbsent) {
    if (!value) missing_ = std::move(textWhenAbsent);
    return *this;
}

// Built once, on first use, as "{1=..., 2=..., ...}" up to the highest code. Code 0 is not listed
// because it stands for any role.
const std::string& AbstractCertificatesResource::userRoleCodes() {
    static const std::string printed = [] {
        std::string text = "{";
        for (int code = 1; code <= kMaxUserRole; ++code) {
            if (code > 1) text += ", ";
            text += std::to_string(code) + "=" + std::string(entity::user_roles::textFromCode(code));
        }
        return text + "}";
    }();
    return printed;
}

// With the limit at 8 the pattern accepts "", "0", "5" and "007", and rejects "9", "10" and "5x".
common::control::JsonShape AbstractCertificatesResource::userRoleForm() {
    // Decimal digits only (leading zeros too) of a value up to the highest code; empty is none.
    return common::control::JsonShape::text(
               "The user role's code, 0 to 8 in decimal digits (0, empty or "
               "none: any role): " +
               userRoleCodes())
        .withPattern("^(?:0*[0-" + std::to_string(kMaxUserRole) + "])?$")
        .withExample("5");
}

// No names give an empty text, one gives "a is mandatory." and three give "a, b and c are
// mandatory." The loop stops before the last name, which is joined with "and".
std::string AbstractCertificatesResource::generateErrorMessage(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return names.front() + " is mandatory.";
    std::string text;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (i) text += ", ";
        text += names[i];
    }
    return text + " and " + names.back() + " are mandatory.";
}

void AbstractCertificatesResource::validateRequiredParam(const MandatoryValues& values) {
    if (values.missingText()) throw common::control::NullParamException(*values.missingText());
}

// Differs from validateRequiredParam only in the exception type thrown.
void AbstractCertificatesResource::validateRequiredParamEnhCert(const MandatoryValues& values) {
    if (values.missingText()) throw common::control::KAVROCertificateException(*values.missingText());
}

HttpResponse AbstractCertificatesResource::withNoCache(HttpResponse response) {
    response.setHeader("Cache-Control", NO_CACHE);
    return response;
}

// A backend status outside 100 to 599 cannot be passed on as an HTTP status, so 0 or 700 is
// answered as 502 (bad gateway).
int AbstractCertificatesResource::answerablePkiStatus(long long status) {
    return status >= 100 && status <= 599 ? static_cast<int>(status) : 502;
}

HttpResponse AbstractCertificatesResource::jsonAnswer(const nlohmann::json& body, int status) {
    // With the replace handler, invalid UTF-8 in a string comes out as the replacement character;
    // the default handler would throw from dump instead.
    return withNoCache(
        HttpResponse::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Each call of the lambda yields one piece of the array. A batch that adds no rows marks the end,
// so nextBatch must add at least one row for as long as data remains. Two batches of rows give "["
// with the first, then the second, then "]"; no rows at all give "[]" in one piece. nextBatch is
// kept inside the response, so whatever it captures by reference must outlive the sending.
HttpResponse AbstractCertificatesResource::jsonRowsAnswer(std::function<void(JsonRows&)> nextBatch) {
    return withNoCache(HttpResponse::pieced(200, "application/json",
                                            [next = std::move(nextBatch), opened = false, started = false,
                                             ended = false]() mutable -> std::optional<std::string> {
                                                if (ended) return std::nullopt;
                                                std::string piece;
                                                if (!opened) piece = "[";
                                                opened = true;
                                                // The started flag lives in the lambda, not in the
                                                // piece, so it carries over from one batch's rows to
                                                // the next.
                                                JsonRows rows(piece, started);
                                                next(rows);
                                                if (rows.rows() == 0) {
                                                    piece += ']';
                                                    ended = true;
                                                }
                                                return piece;
                                            }));
}

AbstractCertificatesResource::AbstractCertificatesResource(common::control::Logger& logger,
                                                           common::control::MetadataManager& metadata,
                                                           users::UserInteraction& userInteraction)
    : logger_(logger), metadata_(metadata), userInteraction_(userInteraction) {}

void AbstractCertificatesResource::resetTimerAndAddRequestMetaData(const HttpRequest& request) {
    userInteraction_.resetTimerOnUserInteraction();
    const auto locale = request.header(common::boundary::LOCALE_HEADER);
    // Set on every call, with "en" when the header is absent, so a locale set earlier does not
    // carry over to this request.
    metadata_.setLocale(locale ? std::optional<std::string_view>(*locale)
                               : std::optional<std::string_view>("en"));
}

void AbstractCertificatesResource::validateUserRole(const std::optional<std::string>& userRole) {
    if (absentOrEmpty(userRole)) return;
    const bool digits =
        std::all_of(userRole->begin(), userRole->end(), [](char c) { return c >= '0' && c <= '9'; });
    // The digit test comes first so that text such as "5x" gets the translated message rather than
    // userRoleByte's own exception. "9" is refused below, but a number too large for a signed
    // byte, such as "200", already leaves here as std::invalid_argument.
    if (digits && userRoleByte(userRole) <= kMaxUserRole) return;
    const std::string message = metadata_.getMessage(kUserRoleKey, {userRoleCodes()});
    logger_.logWithTranslation(Level::WARNING, "000141X", kUserRoleKey, {userRoleCodes()}, CLASS_NAME);
    throw configuration::BadFormatException(message, std::string(kUserRoleKey));
}

// Absent or empty gives 0. The range is checked before trailing characters: "300x" is reported as
// out of range, "12x" and "-5" as malformed input.
std::int8_t AbstractCertificatesResource::userRoleByte(const std::optional<std::string>& userRole) {
    if (absentOrEmpty(userRole)) return 0;
    // The role travels as a signed byte: a larger number is malformed, not merely unknown. The
    // digits before anything else decide, as a reader going digit by digit would.
    const std::string_view digits = common::control::decimal::leadingDigits(*userRole);
    const auto value = common::control::decimal::parseDigits<std::int8_t>(digits);
    if (!digits.empty() && !value)
        throw std::invalid_argument("Value out of range. Value:\"" + *userRole + "\" Radix:10");
    if (digits.size() != userRole->size())
        throw std::invalid_argument(common::control::decimal::forInputString(*userRole));
    // The dereference holds because the text is not empty, consists of digits throughout and has
    // passed the range check.
    return *value;
}

void AbstractCertificatesResource::checkMandatoryParametersForSecOCIs(const entity::VSM& vsm) {
    if (!vsm.isInvalid()) return;
    logger_.log(Level::INFO, "000501X", SECOC_MANDATORY_FIELDS, CLASS_NAME);
    throw entity::SecOCISException(std::string(SECOC_MANDATORY_FIELDS));
}

void AbstractCertificatesResource::validateSecOcETMInput(const entity::SecOcKAVROETMInput& input) {
    // Throws in every case, so the code after a refuse() call may rely on the tested value being
    // there.
    const auto refuse = [this] {
        logger_.log(Level::INFO, "000501X", SECOC_MANDATORY_FIELDS, CLASS_NAME);
        throw entity::SecOCISException(std::string(SECOC_MANDATORY_FIELDS));
    };
    if (!input.vsm) refuse();
    // Needs the vsm test above, since it dereferences the value.
    checkMandatoryParametersForSecOCIs(*input.vsm);
    control::validation::input::validateGetETMSecOCISCert(*input.vsm, metadata_, logger_);
    if (!input.generation)
        throw common::control::InvalidInputException(std::string("generation is mandatory."));
    // The ecu is required only for generation ETM. The generation is dereferenced here, so its own
    // test has to stay ahead of this line.
    if (*input.generation == entity::Generation::ETM && !input.ecu) refuse();
}

void AbstractCertificatesResource::validateSecureVariantCodingInput(
    const entity::SecureVariantCodingInput& input) {
    // Gathers every absent or empty field before refusing, so one answer names them all: without
    // data and targetVIN the message is "data and targetVIN are mandatory."
    std::vector<std::string> missing;
    if (absentOrEmpty(input.backendSubjectKeyIdentifier)) missing.emplace_back("backendSubjectKeyIdentifier");
    if (absentOrEmpty(input.data)) missing.emplace_back("data");
    if (absentOrEmpty(input.targetECU)) missing.emplace_back("targetECU");
    if (absentOrEmpty(input.targetVIN)) missing.emplace_back("targetVIN");
    if (missing.empty()) return;
    const std::string message = generateErrorMessage(missing);
    logger_.log(Level::WARNING, "000124X", message, CLASS_NAME);
    throw entity::SecureVariantCodingException(message);
}

}  // namespace mervane::certificates::boundary

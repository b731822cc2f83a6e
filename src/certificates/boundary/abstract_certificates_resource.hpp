#pragma once

// The common base of the certificate resources (the browser's /certificates, /v1 to /v4 and the
// unversioned forwarders): the first step of every request (idle timer, request language), the
// check of mandatory values, the user-role parameter, the checks of the SecOC and secure
// variant-coding bodies, and the form of the answers.
//
// Calling order a resource follows unless its endpoint says otherwise:
//   validateRequiredParam(MandatoryValues().add(aki, "...").add(serial, "..."));  // timer untouched
//   resetTimerAndAddRequestMetaData(request);
//   validateUserRole(request.queryParameter("UserRole"));
//   ... body checks, then the store service ...
//   return jsonAnswer(result.toJson());   // 200, Cache-Control: no-cache, no-store
//
// Failures are never answered here: each check raises the system's error type and the error
// mapping of the frame picks status and body.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::users {
class UserInteraction;
}
namespace mervane::certificates::entity {
struct VSM;
struct SecOcKAVROETMInput;
struct SecureVariantCodingInput;
}  // namespace mervane::certificates::entity

namespace mervane::certificates::boundary {

// The values an endpoint requires, each with the complete text to report when it is absent.
// Only absence counts: an empty text passes. The table is keyed by the value itself, so every
// absent value shares one key and the text stored last for it is the one reported, once.
class MandatoryValues {
public:
    MandatoryValues& add(const std::optional<std::string>& value, std::string textWhenAbsent);
    // The text reported for the absent values, or none when every value is present.
    const std::optional<std::string>& missingText() const { return missing_; }

private:
    std::optional<std::string> missing_;
};

class AbstractCertificatesResource {
public:
    static constexpr std::string_view NO_CACHE = "no-cache, no-store";
    static constexpr std::string_view CLASS_NAME = "AbstractCertificatesResource";
    static constexpr std::string_view SECOC_MANDATORY_FIELDS =
        "Wrong input! Please check the mandatory fields. They cannot be empty!";

    // The user-role codes in their printed form: {1=Supplier, 2=Development ENHANCED, ...}.
    static const std::string& userRoleCodes();
    // The user role as validateUserRole takes it, for the interface document.
    static common::control::JsonShape userRoleForm();

    // One name: "a is mandatory."; two: "a and b are mandatory."; more: "a, b and c are mandatory.".
    static std::string generateErrorMessage(const std::vector<std::string>& names);

    // NullParamException with the table's text (400); nothing is logged.
    static void validateRequiredParam(const MandatoryValues& values);
    // The same walk, refused with KAVROCertificateException (400 with a KAVROResult body).
    static void validateRequiredParamEnhCert(const MandatoryValues& values);

    // The answers the certificate resources build themselves: 200 (or the status given) with
    // the JSON body and "Cache-Control: no-cache, no-store".
    static common::boundary::HttpResponse jsonAnswer(const nlohmann::json& body, int status = 200);
    // Where a batch of an array's rows is written: each row's JSON text is appended to the
    // string `row()` gives.
    class JsonRows {
    public:
        explicit JsonRows(std::string& text, bool& started) : text_(text), started_(started) {}
        std::string& row() {
            if (started_) text_ += ',';
            started_ = true;
            ++rows_;
            return text_;
        }
        // Rows written elsewhere: `count` rows' texts joined by ",".
        void rows(std::string_view joined, std::size_t count) {
            if (count == 0) return;
            row().append(joined);
            rows_ += count - 1;
        }
        std::size_t rows() const { return rows_; }

    private:
        std::string& text_;
        bool& started_;
        std::size_t rows_ = 0;
    };
    // 200 with a JSON array written row by row, the same text jsonAnswer gives the whole array:
    // `nextBatch` writes the next rows (none once all are written), so the answer over a whole
    // store holds one batch in memory at a time.
    static common::boundary::HttpResponse jsonRowsAnswer(std::function<void(JsonRows&)> nextBatch);
    static common::boundary::HttpResponse withNoCache(common::boundary::HttpResponse response);
    // The status of a refusal the PKI sent, as an answer can carry it: unchanged from 100 to 599,
    // otherwise 502 (no status at all, the blacklist's codes of 900 and above, a code no HTTP
    // status line holds).
    static int answerablePkiStatus(long long status);

    AbstractCertificatesResource(common::control::Logger& logger, common::control::MetadataManager& metadata,
                                 users::UserInteraction& userInteraction);
    virtual ~AbstractCertificatesResource() = default;
    AbstractCertificatesResource(const AbstractCertificatesResource&) = delete;
    AbstractCertificatesResource& operator=(const AbstractCertificatesResource&) = delete;

    // The idle-logout countdown restarts, then the "Locale" header (default "en") becomes the
    // request's language; an invalid one is refused with InvalidInputException "Invalid locale".
    void resetTimerAndAddRequestMetaData(const common::boundary::HttpRequest& request);

    // Absent or empty passes; otherwise decimal digits only with a value of at most 8. Refused:
    // WARNING 000141X and BadFormatException "invalidFormatForUserRole" with the code table.
    // Digits whose value does not fit a signed byte are a malformed number (std::invalid_argument).
    void validateUserRole(const std::optional<std::string>& userRole);
    // The role as the services take it: 0 when absent or empty (after validateUserRole).
    static std::int8_t userRoleByte(const std::optional<std::string>& userRole);

    // An empty ECU certificate, diagnostic serial, VSM certificate or target VIN: INFO 000501X and
    // SecOCISException with SECOC_MANDATORY_FIELDS.
    void checkMandatoryParametersForSecOCIs(const entity::VSM& vsm);
    // The VSM part present and complete, its formats checked, the ECU part present for ETM.
    void validateSecOcETMInput(const entity::SecOcKAVROETMInput& input);
    // Every absent or empty field named in order: WARNING 000124X and SecureVariantCodingException.
    void validateSecureVariantCodingInput(const entity::SecureVariantCodingInput& input);

protected:
    common::control::Logger& logger_;
    common::control::MetadataManager& metadata_;
    users::UserInteraction& userInteraction_;
};

}  // namespace mervane::certificates::boundary

#pragma once

// The system's own error family. An error carries its finished message text (already looked up
// in the caller's language), optionally the message key the text came from, and optionally the
// error that caused it. The REST layer answers each type by its place in this hierarchy
// (common/boundary/exception_mapper.hpp), so pick the type for the answer it must give.
//
//   throw CertificateNotFoundException(metadata.getMessage("certificateNotFound"), "certificateNotFound");
//   throw KAVROException("Could not decrypt secret " + key + ": " + e.what(), std::nullopt,
//                        std::current_exception());

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace mervane::common::control {

// The cause link shared by every type of the family (and usable by any other error type):
// KAVROException::hasCause walks it, as it walks std::nested_exception.
class ErrorCause {
public:
    explicit ErrorCause(std::exception_ptr cause = nullptr) : cause_(std::move(cause)) {}
    virtual ~ErrorCause() = default;

    const std::exception_ptr& getCause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// Base of the system's own unchecked errors.
class KAVROException : public std::runtime_error, public ErrorCause {
public:
    // An absent message is allowed (what() then gives the empty text).
    explicit KAVROException(std::optional<std::string> message = std::nullopt,
                            std::optional<std::string> messageKey = std::nullopt,
                            std::exception_ptr cause = nullptr)
        : std::runtime_error(message.value_or(std::string())),
          ErrorCause(std::move(cause)),
          message_(std::move(message)),
          messageKey_(std::move(messageKey)) {}

    // The message text exactly as given; absent when created without one.
    virtual const std::optional<std::string>& message() const noexcept { return message_; }
    // message() or the empty text.
    std::string getMessage() const { return message().value_or(std::string()); }
    bool hasMessage() const noexcept { return message().has_value(); }

    // The bundle key the message was looked up under, when there was one.
    const std::optional<std::string>& getMessageKey() const noexcept { return messageKey_; }

    // True when `error`, or any error in its chain of causes, is a T (or derives from T).
    // The chain follows ErrorCause::getCause() and std::nested_exception; an absent error is false.
    template <class T>
    static bool hasCause(const std::exception_ptr& error) {
        std::exception_ptr current = error;
        for (int depth = 0; current && depth < 64; ++depth) {
            try {
                std::rethrow_exception(current);
            } catch (const T&) {
                return true;
            } catch (...) {
                current = causeOf(std::current_exception());
            }
        }
        return false;
    }

    template <class T>
    static bool hasCause(const std::exception& error) {
        if (dynamic_cast<const T*>(&error)) return true;
        return hasCause<T>(directCause(error));
    }

    // The direct cause of an error (ErrorCause or std::nested_exception), or null.
    static std::exception_ptr causeOf(const std::exception_ptr& error) {
        if (!error) return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const ErrorCause& e) {
            return e.getCause();
        } catch (const std::nested_exception& e) {
            return e.nested_ptr();
        } catch (...) {
            return nullptr;
        }
    }

    static std::exception_ptr directCause(const std::exception& error) {
        if (auto* withCause = dynamic_cast<const ErrorCause*>(&error)) return withCause->getCause();
        if (auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return nested->nested_ptr();
        return nullptr;
    }

private:
    std::optional<std::string> message_;
    std::optional<std::string> messageKey_;
};

// Types that carry nothing beyond message, key and cause.
#define MERVANE_KAVRO_ERROR(Name, Base) \
    class Name : public Base {          \
    public:                             \
        using Base::Base;               \
    };

MERVANE_KAVRO_ERROR(BadFormatException, KAVROException)
MERVANE_KAVRO_ERROR(KAVROCertificateException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateMoreResultsFoundException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateNotFoundException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqEnhRightsException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqInvalidTypeException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqParentNotExistsException, KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqParentTypeInvalidException, KAVROException)
MERVANE_KAVRO_ERROR(CertificatesImportException, KAVROException)
MERVANE_KAVRO_ERROR(CertificatesUpdateException, KAVROException)
MERVANE_KAVRO_ERROR(InvalidETMEcuDetailException, KAVROException)
MERVANE_KAVRO_ERROR(InvalidETMRRPDetailException, KAVROException)
MERVANE_KAVRO_ERROR(InvalidInputException, KAVROException)
MERVANE_KAVRO_ERROR(InvalidInputForExportPublicKeyFileException, KAVROException)
MERVANE_KAVRO_ERROR(InvalidTokenException, KAVROException)
MERVANE_KAVRO_ERROR(MervaneCertificateNotFoundForExportPublicKeyFileException, KAVROException)
MERVANE_KAVRO_ERROR(SecOCISException, KAVROException)
MERVANE_KAVRO_ERROR(SecureVariantCodingException, KAVROException)
MERVANE_KAVRO_ERROR(SignatureCheckException, KAVROException)
MERVANE_KAVRO_ERROR(StoreModificationNotAllowed, KAVROException)
MERVANE_KAVRO_ERROR(SystemIntegrityEmptyReportException, KAVROException)
MERVANE_KAVRO_ERROR(TimeException, KAVROException)
MERVANE_KAVRO_ERROR(UpdateNotRunningException, KAVROException)
MERVANE_KAVRO_ERROR(MervaneConfigurationException, KAVROException)
MERVANE_KAVRO_ERROR(MervaneConfigurationNotFoundException, KAVROException)
MERVANE_KAVRO_ERROR(LogStorageException, KAVROException)
MERVANE_KAVRO_ERROR(ConfigurationCheckException, KAVROException)
MERVANE_KAVRO_ERROR(SysCouplingKeyNotFound, KAVROException)
MERVANE_KAVRO_ERROR(SysCouplingMetadataNotFoundException, KAVROException)
MERVANE_KAVRO_ERROR(SystemCouplingException, KAVROException)
MERVANE_KAVRO_ERROR(UnauthorizedOperationException, KAVROException)
MERVANE_KAVRO_ERROR(UserException, KAVROException)
MERVANE_KAVRO_ERROR(UserLoginException, KAVROException)
// Raised while start-up has not finished (Session::getCurrentUser); answered 503.
MERVANE_KAVRO_ERROR(ApplicationNotStartedException, KAVROException)

// The backend's error text and HTTP status code (decimal text) carried by the PKI errors.
class PkiErrorDetails {
public:
    PkiErrorDetails(std::string pkiErrorMessage, std::string pkiStatusCode)
        : pkiErrorMessage_(std::move(pkiErrorMessage)), pkiStatusCode_(std::move(pkiStatusCode)) {}

    const std::string& getPkiErrorMessage() const noexcept { return pkiErrorMessage_; }
    const std::string& getPkiStatusCode() const noexcept { return pkiStatusCode_; }

private:
    std::string pkiErrorMessage_;
    std::string pkiStatusCode_;
};

// A download the PKI refused.
class CertificateNotFoundOnDownloadException : public CertificateNotFoundException, public PkiErrorDetails {
public:
    CertificateNotFoundOnDownloadException(std::optional<std::string> message, std::string pkiErrorMessage,
                                           std::string pkiStatusCode, std::exception_ptr cause = nullptr)
        : CertificateNotFoundException(std::move(message), std::nullopt, std::move(cause)),
          PkiErrorDetails(std::move(pkiErrorMessage), std::move(pkiStatusCode)) {}
};

// A time or SecOC-IS download outside an update session failed with an HTTP error.
class CertificatesUpdateNoSessionException : public CertificatesUpdateException, public PkiErrorDetails {
public:
    static constexpr const char* DEFAULT_MESSAGE =
        "Download from PKI failed.The CSR is still available in user's specific store.";

    CertificatesUpdateNoSessionException(std::optional<std::string> message, std::string pkiErrorMessage,
                                         std::string pkiStatusCode, std::exception_ptr cause = nullptr)
        : CertificatesUpdateException(std::move(message), std::nullopt, std::move(cause)),
          PkiErrorDetails(std::move(pkiErrorMessage), std::move(pkiStatusCode)) {}
};

// A failed ETM ECU certificate request; answered with the carried status.
class ETMCertificateNotFound : public KAVROException {
public:
    static constexpr const char* DEFAULT_MESSAGE = "Could not get certificate from PKI.";

    ETMCertificateNotFound(std::int32_t statusCode, std::string message, std::string pkiMessage,
                           std::string correlationId)
        : KAVROException(message),
          statusCode_(statusCode),
          etmMessage_(std::move(message)),
          pkiMessage_(std::move(pkiMessage)),
          correlationId_(std::move(correlationId)) {}

    const std::optional<std::string>& message() const noexcept override { return etmMessage_; }
    std::int32_t getStatusCode() const noexcept { return statusCode_; }
    const std::string& getPkiMessage() const noexcept { return pkiMessage_; }
    const std::string& getCorrelationId() const noexcept { return correlationId_; }

private:
    std::int32_t statusCode_;
    std::optional<std::string> etmMessage_;
    std::string pkiMessage_;
    std::string correlationId_;
};

// The backend refused the rights for a download: its error text and HTTP status.
class DownloadRightsException : public KAVROException {
public:
    DownloadRightsException(std::optional<std::string> message, std::int32_t status,
                            std::exception_ptr cause = nullptr)
        : KAVROException(std::move(message), std::nullopt, std::move(cause)), status_(status) {}

    std::int32_t getStatus() const noexcept { return status_; }

private:
    std::int32_t status_;
};

// The backend returned no permissions. Raised with its own type name as the message, which
// the runtime-error answer recognises (404).
class EmptyPermissionsException : public KAVROException {
public:
    static constexpr const char* MESSAGE = "EmptyPermissionsException";
    static constexpr const char* DETAIL = "No permissions retrieved from PKI, apply for rights in BRUX.";

    explicit EmptyPermissionsException(std::exception_ptr cause = nullptr)
        : KAVROException(std::string(MESSAGE), std::nullopt, std::move(cause)) {}

    // The form used when the error is written into a log line as a whole.
    std::string toString() const { return std::string(MESSAGE) + ": " + DETAIL; }
};

// A refused registration; `detail` is the rejected record exactly as the 406 answer shows it
// (the raiser blanks the password).
class UserValidationException : public KAVROException {
public:
    UserValidationException(std::optional<std::string> message, std::optional<std::string> messageKey,
                            nlohmann::json detail)
        : KAVROException(std::move(message), std::move(messageKey)), detail_(std::move(detail)) {}

    const nlohmann::json& getDetail() const noexcept { return detail_; }

private:
    nlohmann::json detail_;
};

// Unchecked errors beside the family (not KAVROExceptions): answered by their own rows.
class NullParamException : public std::runtime_error, public ErrorCause {
public:
    explicit NullParamException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)) {}
};

// Stands for the security layer's forbidden error.
class ForbiddenException : public std::runtime_error, public ErrorCause {
public:
    explicit ForbiddenException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)) {}
};

class KAVROForbiddenException : public ForbiddenException {
public:
    using ForbiddenException::ForbiddenException;
};

#undef MERVANE_KAVRO_ERROR

}  // namespace mervane::common::control

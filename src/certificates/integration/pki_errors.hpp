#pragma once

// Errors of the PKI backend's answers, raised by the PKI client and by the downloads and update
// steps over it. Their REST answers are registered by addErrorAnswers (pki_error_answers.hpp).

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::integration {

// An update step failed (500 with the message; the update-failure event follows).
MERVANE_KAVRO_ERROR(CertificatesUpdateException, common::control::KAVROException)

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
class CertificateNotFoundOnDownloadException : public entity::CertificateNotFoundException,
                                               public PkiErrorDetails {
public:
    CertificateNotFoundOnDownloadException(std::optional<std::string> message, std::string pkiErrorMessage,
                                           std::string pkiStatusCode, std::exception_ptr cause = nullptr)
        : entity::CertificateNotFoundException(std::move(message), std::nullopt, std::move(cause)),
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
class ETMCertificateNotFound : public common::control::KAVROException {
public:
    static constexpr const char* DEFAULT_MESSAGE = "Could not get certificate from PKI.";

    ETMCertificateNotFound(std::int32_t statusCode, std::string message, std::string pkiMessage,
                           std::string correlationId)
        : common::control::KAVROException(message),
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
class DownloadRightsException : public common::control::KAVROException {
public:
    DownloadRightsException(std::optional<std::string> message, std::int32_t status,
                            std::exception_ptr cause = nullptr)
        : common::control::KAVROException(std::move(message), std::nullopt, std::move(cause)),
          status_(status) {}

    std::int32_t getStatus() const noexcept { return status_; }

private:
    std::int32_t status_;
};

}  // namespace mervane::certificates::integration

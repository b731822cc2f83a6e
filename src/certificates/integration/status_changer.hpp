#pragma once

// The one writer of the status of a stored signing request after the PKI backend refused,
// could not answer or could not issue a certificate for it. Every change commits in a
// transaction of its own (the caller's is suspended meanwhile), so it stays when the calling
// update step rolls back. An unknown id changes nothing and is no error.
//
//   statusChanger.moveCSRToPKIErrorCase(statusError, request.internalCSRId.value());
//
// Statuses: "2" time-out, "3" no permissions, or the PKI's error text, cut to the column's 256
// characters ("Unable to parse PKI error payload" when the answer holds no readable error).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::common::control {
class HttpStatusCodeException;
}
namespace mervane::db {
class TransactionManager;
}
namespace mervane::certificates::repository {
class CertificateRepository;
}

namespace mervane::certificates::integration {

// The backend's error answer: {"message", "code", "statusCode", "correlationId"}, further
// members ignored.
struct PKIErrorPayload {
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<int> statusCode;
    std::optional<std::string> correlationId;
};

class StatusChanger {
public:
    static constexpr std::string_view UNPARSABLE_PAYLOAD = "Unable to parse PKI error payload";
    static constexpr std::size_t STATUS_CHARACTERS = 256;

    StatusChanger(db::TransactionManager& transactions, repository::CertificateRepository& repository);

    void moveCSRToPKIErrorCase(const common::control::HttpStatusCodeException& error,
                               const std::string& csrId);
    void moveCSRToNoPermissionsCase(const std::string& csrId);
    void moveCSRToPKITimeoutState(const std::string& csrId);
    // One bulk update; ids without a row are skipped.
    void moveAllCSRToPKITimeoutState(const std::vector<std::string>& csrIds);

    // The error record of an answer body (an object, or the first object of an array) with a
    // text message; nothing otherwise.
    static std::optional<PKIErrorPayload> getErrorPayload(const std::string& body);
    // The record's message, or the body itself.
    static std::string getPKIErrorMessage(const std::string& body);

private:
    template <class Change>
    void change(const std::string& csrId, Change&& change);

    db::TransactionManager& transactions_;
    repository::CertificateRepository& repository_;
};

}  // namespace mervane::certificates::integration

#pragma once

// The one place where an error that leaves a REST operation becomes its HTTP answer. The
// answer is chosen by the error's type: its own row, else the row of its nearest base type;
// system errors without a row of their own get the runtime-error answer (400, or 404 for
// EmptyPermissionsException), other checked errors the general answer.
//
//   auto mapper = std::make_shared<MervaneExceptionMapper>(logger, messages,
//                                                          "https://localhost:61000/");
//   installErrorHandling(dispatcher, mapper);   // request scope + exception hook

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::common::boundary {

class RequestDispatcher;

// The bad-request body: {"status", "error", "message", "path", "timeStamp"} in this order.
struct BadRequestResult {
    std::int32_t status = 0;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::string> path;
    std::int64_t timeStamp = 0;  // milliseconds since the epoch, when the body was built

    nlohmann::ordered_json toJson() const;
};

// The bad-request body of a missing mandatory parameter; keeps one more copy of the message
// that is not written to JSON.
struct NullParamResult : BadRequestResult {
    std::optional<std::string> nullParamMessage;
};

// {"errorMessage", "pkiErrorMessage", "pkiStatusCode"}
nlohmann::ordered_json kavroPkiResult(const std::optional<std::string>& message,
                                      const std::string& pkiErrorMessage, const std::string& pkiStatusCode);

class MervaneExceptionMapper {
public:
    static constexpr std::string_view ERROR_PAGE_404 = "/#/mervane/ui/error/404";
    static constexpr std::string_view ERROR_PAGE_500 = "/#/mervane/ui/error/500";
    static constexpr std::string_view ERROR_PAGE_401 = "/#/mervane/ui/error/401";

    // baseAddress: the REST interface's base address ending in "/" (e.g. "https://localhost:61000/");
    // the error-page locations are resolved against it.
    MervaneExceptionMapper(common::control::Logger& logger, control::MetadataManager& metadata,
                           std::string baseAddress);

    // Called after a CertificatesUpdateException has been answered (the update-failure event).
    void setOnCertificatesUpdateFailure(std::function<void(const std::string& message)> listener) {
        onUpdateFailure_ = std::move(listener);
    }

    // The answer for the error. `request` is the request being answered (null outside one).
    HttpResponse toResponse(const std::exception_ptr& error, const control::RequestInfo* request) const;

    // The frame's exception hook.
    HttpResponse operator()(const std::exception_ptr& error, const HttpRequest& request) const;

    // What the message API and the mapping read of a request: its path and its "Locale" header.
    static control::RequestInfo requestInfo(const HttpRequest& request);

private:
    HttpResponse viaRequest(const std::exception_ptr& error, const control::RequestInfo* request, int status,
                            std::string_view error_text, std::string_view key) const;
    HttpResponse runtimeAnswer(const std::exception_ptr& error, const control::RequestInfo* request,
                               const std::optional<std::string>& message) const;
    HttpResponse generalAnswer(const std::exception_ptr& error, const control::RequestInfo* request) const;
    HttpResponse illegalArgumentAnswer(const std::exception_ptr& error, const control::RequestInfo* request,
                                       const std::string& message) const;
    HttpResponse notFoundRedirect(const std::exception_ptr& error, const control::RequestInfo* request,
                                  std::string_view mapperName) const;
    HttpResponse redirect(int status, std::string_view location) const;

    common::control::Logger& logger_;
    control::MetadataManager& metadata_;
    std::string baseAddress_;
    std::function<void(const std::string&)> onUpdateFailure_;
};

// The router's failure handler for the single-sign-on login: an OidcException gives 302 to the
// 401 error page (a relative location); any other failure is handed on (nothing).
class AuthenticationFailedExceptionHandler {
public:
    static std::optional<HttpResponse> handle(const std::exception_ptr& failure);
};

// Opens the request's metadata scope for every request and answers every escaped error
// through the mapper (also the router's 404 and 405).
void installErrorHandling(RequestDispatcher& dispatcher,
                          std::shared_ptr<const MervaneExceptionMapper> mapper);

}  // namespace mervane::common::boundary

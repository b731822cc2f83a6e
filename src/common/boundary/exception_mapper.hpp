#pragma once

// The one place where an error that leaves a REST operation becomes its HTTP answer. An error
// that carries its own answer goes out unchanged; any other gets the answer of the most derived
// type it is among those registered (common/control/error_answers.hpp). The mapper starts with
// the frame's own answers (common's errors, the REST layer's, the router's and the standard
// ones); each feature adds its own when the composition root wires it. Anything thrown that is
// no std::exception gets the general answer.
//
//   auto mapper = std::make_shared<MervaneExceptionMapper>(logger, messages, clock,
//   "https://localhost:61000/"); users::addErrorAnswers(mapper->answers()); installErrorHandling(dispatcher,
//   mapper);   // request scope + exception hook

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"
#include "common/control/error_answers.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::common::boundary {

class RequestDispatcher;

class MervaneExceptionMapper {
public:
    static constexpr std::string_view ERROR_PAGE_404 = control::ErrorAnswerContext::ERROR_PAGE_404;
    static constexpr std::string_view ERROR_PAGE_500 = control::ErrorAnswerContext::ERROR_PAGE_500;

    // baseAddress: the REST interface's base address ending in "/" (e.g. "https://localhost:61000/");
    // the error-page locations are resolved against it. The bodies' time stamps come from `clock`.
    MervaneExceptionMapper(control::Logger& logger, control::MetadataManager& metadata,
                           const control::Clock& clock, std::string baseAddress);

    // The answers by error type; features add theirs here.
    control::ErrorAnswers& answers() { return answers_; }

    // The answer for the error. `request` is the request being answered (null outside one).
    HttpResponse toResponse(const std::exception_ptr& error, const control::RequestInfo* request) const;

    // The frame's exception hook.
    HttpResponse operator()(const std::exception_ptr& error, const HttpRequest& request) const;

    // What the message API and the mapping read of a request: its path and its "Locale" header.
    static control::RequestInfo requestInfo(const HttpRequest& request);

private:
    control::Logger& logger_;
    control::MetadataManager& metadata_;
    const control::Clock& clock_;
    std::string baseAddress_;
    control::ErrorAnswers answers_;
};

// Opens the request's metadata scope for every request and answers every escaped error
// through the mapper (also the router's 404 and 405).
void installErrorHandling(RequestDispatcher& dispatcher,
                          std::shared_ptr<const MervaneExceptionMapper> mapper);

}  // namespace mervane::common::boundary

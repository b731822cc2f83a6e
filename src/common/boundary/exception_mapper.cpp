/*
 * Turns an exception that escapes a request into an HttpResponse. It tries a fixed order of
 * sources: the answer a web exception carries, the full-disk answer, the answers registered by
 * type, and last the generic runtime answer. These are WebResponse values, which toHttp() converts
 * at the end. installErrorHandling() hooks the mapper into the dispatcher together with the
 * request's metadata scope. No lock guards the registered answers here, so features have to add
 * theirs before requests are served.
 */
#include "common/boundary/exception_mapper.hpp"

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/lack_of_space.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::boundary {

using namespace mervane::common::control;

namespace {

HttpResponse toHttp(const WebResponse& answer) {
    HttpResponse response;
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.addHeader(name, value);
    if (!answer.mediaType.empty()) response.setHeader("Content-Type", answer.mediaType);
    response.body = answer.body;
    return response;
}

// The reverse of toHttp(), for the frame's default response. "Content-Type" moves into mediaType,
// from which toHttp() sets it again; of several headers with one name the last value stays.
WebResponse toWeb(const HttpResponse& answer) {
    WebResponse response;
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        if (name == "Content-Type") {
            response.mediaType = value;
        } else {
            response.headers[name] = value;
        }
    }
    response.body = answer.body;
    return response;
}

// The router's own failures.
void addFrameAnswers(ErrorAnswers& answers) {
    answers.add<HttpStatusError>([](const HttpStatusError& e, const ErrorAnswerContext& c) {
        switch (e.status()) {
            case 404:
                return c.notFoundRedirect("NotFoundExceptionMapper");
            case 405:
                return c.lookedUp(405, "Method Not Allowed", "No resource method found");
            // A body of an unsupported media type is deliberately answered with 406, the status
            // jsonBodyRefusals() documents for it.
            case 415:
                return c.lookedUp(406, "NOT_ACCEPTABLE",
                                  "Could not find message body reader for request type");
            // What the frame refuses before a route sees the request: a malformed request, a
            // head or a body over its limit.
            case 400:
            case 413:
            case 431:
                // Without a message key there is no text to look up, so the error gets the default
                // response below the switch.
                if (e.messageKey().empty()) break;
                return c.refusal(e.status(), httpStatusName(e.status()).value_or("BAD_REQUEST"),
                                 e.messageKey());
            default:
                break;
        }
        return toWeb(defaultExceptionResponse(c.error(), HttpRequest()));
    });
}

}  // namespace

MervaneExceptionMapper::MervaneExceptionMapper(Logger& logger, MetadataManager& metadata,
                                               const control::Clock& clock, std::string baseAddress)
    : logger_(logger), metadata_(metadata), clock_(clock), baseAddress_(std::move(baseAddress)) {
    if (baseAddress_.empty() || baseAddress_.back() != '/') baseAddress_ += '/';
    control::addErrorAnswers(answers_);
    addFrameAnswers(answers_);
}

RequestInfo MervaneExceptionMapper::requestInfo(const HttpRequest& request) {
    return RequestInfo{request.rawPath.empty() ? request.path : request.rawPath,
                       request.header(LOCALE_HEADER)};
}

HttpResponse MervaneExceptionMapper::operator()(const std::exception_ptr& error,
                                                const HttpRequest& request) const {
    const RequestInfo info = requestInfo(request);
    return toResponse(error, &info);
}

HttpResponse MervaneExceptionMapper::toResponse(const std::exception_ptr& error,
                                                const RequestInfo* request) const {
    const ErrorAnswerContext context(error, request, logger_, metadata_, clock_, baseAddress_, answers_);
    // Has to come before the rethrow, since std::rethrow_exception must not be given a null
    // pointer.
    if (!error) return toHttp(context.runtimeAnswer(std::nullopt));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Only an exception whose response has a body is answered at once; one without a body goes
        // on to the lookup by type.
        if (const auto* web = dynamic_cast<const WebApplicationException*>(&e);
            web && web->hasResponseWithBody()) {
            return toHttp(*web->getResponse());
        }
        // Whatever wraps it, a full disk is told as such: the user can do something about it.
        if (isLackOfSpace(e)) return toHttp(context.lackOfSpace());
        if (auto answer = answers_.answer(e, context)) return toHttp(*answer);
        return toHttp(context.runtimeAnswer(std::string(e.what())));
    } catch (...) {
        return toHttp(context.generalAnswer());
    }
}

// Both hooks must be set for localized answers: the scope makes the path and "Locale" header of
// the request available while it is served. The second lambda shares ownership of the mapper, but
// the mapper itself holds references, so its logger, metadata manager and clock must outlive the
// dispatcher's use of it.
void installErrorHandling(RequestDispatcher& dispatcher,
                          std::shared_ptr<const MervaneExceptionMapper> mapper) {
    dispatcher.setRequestScope([](const HttpRequest& request) -> std::shared_ptr<void> {
        return std::make_shared<MetadataManager::RequestScope>(MervaneExceptionMapper::requestInfo(request));
    });
    dispatcher.setExceptionMapper([mapper](const std::exception_ptr& error, const HttpRequest& request) {
        return (*mapper)(error, request);
    });
}

}  // namespace mervane::common::boundary

/*
 * Turns one HTTP request into one response. dispatch hands handleRest as the terminal to
 * runHttpFilters, which opens the request scope and walks the HTTP filters through a Chain made
 * for that call. handleRest runs the request filters, the router and the handler, then the
 * response filters, also after a failure. Exceptions from either stage go to mapException. The
 * setup methods change plain members without a lock, so they must be finished before requests run.
 */
#include "common/boundary/request_dispatcher.hpp"

#include <string>

namespace mervane::common::boundary {

namespace {

class Chain : public FilterChain {
public:
    Chain(const std::vector<std::shared_ptr<HttpFilter>>& filters,
          const RequestDispatcher::Terminal& terminal)
        : filters_(filters), terminal_(terminal) {}

    // The index moves on before the filter is called, so the filter's own call of doFilter reaches
    // its successor. With two filters the third call runs the terminal; a filter that does not
    // call the chain ends the walk there, with the response it has filled.
    void doFilter(HttpRequest& request, HttpResponse& response) override {
        if (next_ < filters_.size()) {
            filters_[next_++]->doFilter(request, response, *this);
        } else {
            terminal_(request, response);
        }
    }

private:
    const std::vector<std::shared_ptr<HttpFilter>>& filters_;
    const RequestDispatcher::Terminal& terminal_;
    std::size_t next_ = 0;
};

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) text += ", ";
        text += value;
    }
    return text;
}

}  // namespace

void RequestDispatcher::addHttpFilter(std::shared_ptr<HttpFilter> filter) {
    httpFilters_.push_back(std::move(filter));
}

void RequestDispatcher::addRequestFilter(std::shared_ptr<RequestFilter> filter) {
    requestFilters_.push_back(std::move(filter));
}

void RequestDispatcher::addResponseFilter(std::shared_ptr<ResponseFilter> filter) {
    responseFilters_.push_back(std::move(filter));
}

void RequestDispatcher::setExceptionMapper(ExceptionMapper mapper) { exceptionMapper_ = std::move(mapper); }

void RequestDispatcher::setRequestScope(RequestScopeFactory factory) { requestScope_ = std::move(factory); }

HttpResponse RequestDispatcher::dispatch(HttpRequest& request) const {
    return runHttpFilters(request,
                          [this](HttpRequest& r, HttpResponse& response) { handleRest(r, response); });
}

HttpResponse RequestDispatcher::runHttpFilters(HttpRequest& request, const Terminal& terminal) const {
    HttpResponse response;
    // Declared outside the try block, so that the scope is still open while mapException builds
    // the answer.
    std::shared_ptr<void> scope;
    try {
        if (requestScope_) scope = requestScope_(request);
        Chain chain(httpFilters_, terminal);
        chain.doFilter(request, response);
    } catch (...) {
        response = mapException(std::current_exception(), request);
    }
    return response;
}

void RequestDispatcher::handleRest(HttpRequest& request, HttpResponse& response) const {
    std::vector<std::string> allowed;
    try {
        for (const auto& filter : requestFilters_) filter->filter(request);
        Router::Match match = router_.match(request.method, request.segments);
        switch (match.outcome) {
            case Router::Outcome::NOT_FOUND:
                throw HttpStatusError(404, "Not Found");
            case Router::Outcome::METHOD_NOT_ALLOWED:
                // Copied out of match, which is gone once the catch block runs; the Allow header
                // needs the list after that.
                allowed = match.allowedMethods;
                throw HttpStatusError(405, "Method Not Allowed");
            case Router::Outcome::FOUND:
                break;
        }
        // The frame refuses such a body before reading it; a dispatcher used without the frame
        // keeps the same limit.
        if (request.body.size() > match.options->maxBodyBytes) {
            throw HttpStatusError(413, "Request body too large", "requestBodyTooLarge");
        }
        request.pathParameters = std::move(match.parameters);
        request.pathTemplate = std::move(match.pathTemplate);
        response = (*match.handler)(request);
    } catch (...) {
        response = mapException(std::current_exception(), request);
    }
    // Set after the mapping, and only if the mapper kept the status 405. For GET and POST the
    // value is "GET, POST".
    if (!allowed.empty() && response.status == 405) response.setHeader("Allow", joined(allowed));
    for (const auto& filter : responseFilters_) {
        try {
            filter->filter(request, response);
        } catch (...) {
            // An answer filter must not lose the answer; the remaining filters still run.
        }
    }
}

HttpResponse RequestDispatcher::mapException(const std::exception_ptr& error,
                                             const HttpRequest& request) const {
    if (exceptionMapper_) {
        try {
            return exceptionMapper_(error, request);
        } catch (...) {
        }
    }
    // Reached with no mapper set, or when the mapper itself has thrown.
    return defaultExceptionResponse(error, request);
}

}  // namespace mervane::common::boundary

#pragma once

// One request's way through the frame, without sockets: the HTTP filters in the order added,
// then the REST step (request filters, routing, handler, exception mapping, answer filters).

#include <functional>
#include <memory>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

class RequestDispatcher {
public:
    // The last step of the HTTP filter chain; the default runs the REST step.
    using Terminal = std::function<void(HttpRequest&, HttpResponse&)>;

    Router& router() { return router_; }
    const Router& router() const { return router_; }

    // Set up before the server starts; not changed while requests run.
    void addHttpFilter(std::shared_ptr<HttpFilter> filter);
    void addRequestFilter(std::shared_ptr<RequestFilter> filter);
    void addResponseFilter(std::shared_ptr<ResponseFilter> filter);
    void setExceptionMapper(ExceptionMapper mapper);
    // Opens a per-request scope (e.g. the request's message metadata) that lives while the
    // request is served on the worker thread.
    using RequestScopeFactory = std::function<std::shared_ptr<void>(const HttpRequest&)>;
    void setRequestScope(RequestScopeFactory factory);

    // Never throws: every failure becomes an answer.
    HttpResponse dispatch(HttpRequest& request) const;
    // The HTTP filters around another last step (used for protocol upgrades).
    HttpResponse runHttpFilters(HttpRequest& request, const Terminal& terminal) const;

    // The REST step alone.
    void handleRest(HttpRequest& request, HttpResponse& response) const;
    HttpResponse mapException(const std::exception_ptr& error, const HttpRequest& request) const;

private:
    Router router_;
    std::vector<std::shared_ptr<HttpFilter>> httpFilters_;
    std::vector<std::shared_ptr<RequestFilter>> requestFilters_;
    std::vector<std::shared_ptr<ResponseFilter>> responseFilters_;
    ExceptionMapper exceptionMapper_;
    RequestScopeFactory requestScope_;
};

}  // namespace mervane::common::boundary

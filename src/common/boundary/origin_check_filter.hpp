#pragma once

// Refuses browser requests from other sites. A state-changing request (any method but GET,
// HEAD, OPTIONS and TRACE, a GET whose route says it changes state, or a protocol upgrade) gets
// 403 when its "Origin" header, or without one its "Referer", names another origin than this
// server's own (a cross-site form sends an Origin, a cross-site image load a Referer).
// Diagnostic tools send neither and pass.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

class OriginCheckFilter : public HttpFilter {
public:
    // The server's own origins, e.g. "https://localhost:61000"; asked on every request so that a
    // port chosen at bind time is seen. `routes` tells which GET routes change state (none
    // without it); it outlives the filter.
    explicit OriginCheckFilter(std::function<std::vector<std::string>()> ownOrigins,
                               const Router* routes = nullptr);

    // "https://localhost:<port>" and "https://127.0.0.1:<port>".
    static std::vector<std::string> loopbackOrigins(unsigned port);
    // The origin (scheme "://" host [":" port]) of an absolute address; empty when it has none.
    static std::string originOf(std::string_view address);

    bool allows(const HttpRequest& request) const;
    void doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) override;

private:
    bool changesState(const HttpRequest& request) const;
    bool isOwn(const std::string& origin, const std::vector<std::string>& own) const;

    std::function<std::vector<std::string>()> ownOrigins_;
    const Router* routes_;
};

}  // namespace mervane::common::boundary

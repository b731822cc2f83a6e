#pragma once

// Refuses browser requests from other sites: a state-changing request (any method but GET,
// HEAD, OPTIONS and TRACE) or a protocol upgrade whose "Origin" header is present and names
// another origin than this server's own gets 403. Diagnostic tools send no Origin and pass.

#include <functional>
#include <string>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

class OriginCheckFilter : public HttpFilter {
public:
    // The server's own origins, e.g. "https://localhost:61000"; asked on every request so that a
    // port chosen at bind time is seen.
    explicit OriginCheckFilter(std::function<std::vector<std::string>()> ownOrigins);

    // "https://localhost:<port>" and "https://127.0.0.1:<port>".
    static std::vector<std::string> loopbackOrigins(unsigned port);

    bool allows(const HttpRequest& request) const;
    void doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) override;

private:
    std::function<std::vector<std::string>()> ownOrigins_;
};

}  // namespace mervane::common::boundary

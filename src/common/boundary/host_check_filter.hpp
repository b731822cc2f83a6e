#pragma once

// Refuses a request whose "Host" header names another server than this one, before any route
// runs (WebSocket and SockJS included). The listener is on 127.0.0.1 only, but a web page can
// have its own name resolve to 127.0.0.1 (DNS rebinding): the browser then counts the server as
// that page's origin and would let the page read what it answers. Such a request still carries
// the page's name in "Host", so it gets 421 with the JSON error body here. A request without a
// "Host" header (HTTP/1.0 clients) comes from no browser and passes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

class HostCheckFilter : public HttpFilter {
public:
    static constexpr std::string_view REFUSAL = "Misdirected request: the host is not this server";

    // The "Host" values that name this server, e.g. "localhost:61000"; asked on every request so
    // that a port chosen at bind time is seen. They compare without case.
    explicit HostCheckFilter(std::function<std::vector<std::string>()> ownHosts);

    // "localhost", "127.0.0.1" and "[::1]", each without a port and with ":<port>".
    static std::vector<std::string> loopbackHosts(unsigned port);

    bool allows(const HttpRequest& request) const;
    void doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) override;

private:
    std::function<std::vector<std::string>()> ownHosts_;
};

}  // namespace mervane::common::boundary

#pragma once

// Refuses browser requests that come from other sites; 403 with the JSON error body.
//
// A browser marks where a request comes from: "Sec-Fetch-Site" is "same-origin" for a page of
// this server, "none" for an address the user typed or a bookmark, and "same-site" or
// "cross-site" for a page of any other origin (another port of localhost is "same-site"). Such
// a foreign request is refused
// - on every state-changing route, whatever it is (a foreign page can make the browser load any
//   address, with every referrer left out);
// - on every other route unless it is a top-level navigation: a foreign page may send the user
//   to this server (a link, the identity provider's redirect back), but not load its answers
//   into itself (images, scripts, frames of objects, fetches).
// A state-changing request is one of any method but GET, HEAD, OPTIONS and TRACE, a GET whose
// route says it changes state, or a protocol upgrade. It is also refused when its "Origin"
// header, or without one its "Referer", names another origin than this server's own (older
// browsers send no "Sec-Fetch-Site"; a WebSocket handshake carries only the Origin).
// Diagnostic tools send none of these headers and pass.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

class OriginCheckFilter : public HttpFilter {
public:
    static constexpr std::string_view REFUSAL = "Cross-origin request refused";

    // The server's own origins, e.g. "https://localhost:61000"; asked on every request so that a
    // port chosen at bind time is seen. `routes` tells which GET routes change state (none
    // without it); it outlives the filter.
    explicit OriginCheckFilter(std::function<std::vector<std::string>()> ownOrigins,
                               const Router* routes = nullptr);

    // "https://localhost:<port>", "https://127.0.0.1:<port>" and "https://[::1]:<port>" (the
    // default port 443 is left out, as browsers send it).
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

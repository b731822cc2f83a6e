/*
 * Compares the single Host value of a request with a list of own names fetched for that request,
 * and turns a mismatch into an exception before the rest of the chain runs.
 */
#include "common/boundary/host_check_filter.hpp"

#include <algorithm>

#include "common/control/ascii.hpp"

namespace mervane::common::boundary {

HostCheckFilter::HostCheckFilter(std::function<std::vector<std::string>()> ownHosts)
    : ownHosts_(std::move(ownHosts)) {}

std::vector<std::string> HostCheckFilter::loopbackHosts(unsigned port) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> hosts;
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
        hosts.emplace_back(name);
        hosts.push_back(name + suffix);
    }
    return hosts;
}

bool HostCheckFilter::allows(const HttpRequest& request) const {
    const auto values = request.headerValues("Host");
    if (values.empty()) return true;
    // Two Host headers are a malformed request; which of them a proxy or the browser meant is
    // unknown, so neither is taken.
    if (values.size() > 1) return false;
    const auto own = ownHosts_();
    // The whole value is compared, port included: with the list from loopbackHosts(61000),
    // "LOCALHOST:61000" passes and "localhost:9" does not.
    return std::any_of(own.begin(), own.end(), [&](const std::string& mine) {
        return control::ascii::equalsIgnoringCase(mine, values.front());
    });
}

void HostCheckFilter::doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) {
    // Thrown rather than written to the response, so the chain is not entered and the caller has
    // to produce the 421 answer.
    if (!allows(request)) throw HttpStatusError(421, std::string(REFUSAL));
    chain.doFilter(request, response);
}

}  // namespace mervane::common::boundary

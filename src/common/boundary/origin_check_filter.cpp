#include "common/boundary/origin_check_filter.hpp"

#include <algorithm>

#include "common/control/ascii.hpp"

namespace mervane::common::boundary {

namespace {

bool isSafeMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

bool isUpgrade(const HttpRequest& request) { return request.header("Upgrade").has_value(); }

// Whether a browser marked the request as coming from a page of another origin. Clients that are
// no browser send no mark; a value this filter does not know is taken as foreign.
bool fromForeignPage(const HttpRequest& request) {
    const auto sites = request.headerValues("Sec-Fetch-Site");
    return std::any_of(sites.begin(), sites.end(), [](const std::string& site) {
        const std::string value = control::ascii::lowerCase(site);
        return value != "same-origin" && value != "none";
    });
}

// The user is sent to the address in the browser's window (a link, a redirect), so the page that
// sent it cannot read the answer; loads into a page, frames included, are no such navigation.
bool isTopLevelNavigation(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") return false;
    const auto mode = request.headerValues("Sec-Fetch-Mode");
    const auto destination = request.headerValues("Sec-Fetch-Dest");
    return mode.size() == 1 && control::ascii::lowerCase(mode.front()) == "navigate" &&
           destination.size() == 1 && control::ascii::lowerCase(destination.front()) == "document";
}

}  // namespace

OriginCheckFilter::OriginCheckFilter(std::function<std::vector<std::string>()> ownOrigins,
                                     const Router* routes)
    : ownOrigins_(std::move(ownOrigins)), routes_(routes) {}

std::vector<std::string> OriginCheckFilter::loopbackOrigins(unsigned port) {
    const std::string suffix = port == 443 ? std::string() : ":" + std::to_string(port);
    return {"https://localhost" + suffix, "https://127.0.0.1" + suffix, "https://[::1]" + suffix};
}

std::string OriginCheckFilter::originOf(std::string_view address) {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return {};
    const auto end = address.find_first_of("/?#", scheme + 3);
    std::string_view origin = address.substr(0, end);
    // Credentials before the host are no part of the origin.
    if (const auto at = origin.rfind('@'); at != std::string_view::npos && at > scheme) {
        return std::string(origin.substr(0, scheme + 3)) + std::string(origin.substr(at + 1));
    }
    return std::string(origin);
}

bool OriginCheckFilter::changesState(const HttpRequest& request) const {
    if (!isSafeMethod(request.method) || isUpgrade(request)) return true;
    return routes_ != nullptr && routes_->optionsFor(request.method, request.segments).changesState;
}

bool OriginCheckFilter::isOwn(const std::string& origin, const std::vector<std::string>& own) const {
    // Scheme and host compare without case.
    const std::string value = control::ascii::lowerCase(origin);
    return std::any_of(own.begin(), own.end(),
                       [&](const std::string& mine) { return control::ascii::lowerCase(mine) == value; });
}

bool OriginCheckFilter::allows(const HttpRequest& request) const {
    const bool changing = changesState(request);
    if (fromForeignPage(request) && (changing || !isTopLevelNavigation(request))) return false;
    if (!changing) return true;
    const auto origins = request.headerValues("Origin");
    const auto referers = request.headerValues("Referer");
    if (origins.empty() && referers.empty()) return true;
    const auto own = ownOrigins_();
    // Every value sent must be ours; the Origin says it when there is one.
    if (!origins.empty()) {
        return std::all_of(origins.begin(), origins.end(),
                           [&](const std::string& origin) { return isOwn(origin, own); });
    }
    return std::all_of(referers.begin(), referers.end(),
                       [&](const std::string& referer) { return isOwn(originOf(referer), own); });
}

void OriginCheckFilter::doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) {
    if (!allows(request)) throw HttpStatusError(403, std::string(REFUSAL));
    chain.doFilter(request, response);
}

}  // namespace mervane::common::boundary

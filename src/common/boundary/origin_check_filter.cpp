#include "common/boundary/origin_check_filter.hpp"

#include <algorithm>
#include <cctype>

namespace mervane::common::boundary {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isSafeMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

bool isUpgrade(const HttpRequest& request) { return request.header("Upgrade").has_value(); }

}  // namespace

OriginCheckFilter::OriginCheckFilter(std::function<std::vector<std::string>()> ownOrigins)
    : ownOrigins_(std::move(ownOrigins)) {}

std::vector<std::string> OriginCheckFilter::loopbackOrigins(unsigned port) {
    const std::string suffix = ":" + std::to_string(port);
    return {"https://localhost" + suffix, "https://127.0.0.1" + suffix};
}

bool OriginCheckFilter::allows(const HttpRequest& request) const {
    if (isSafeMethod(request.method) && !isUpgrade(request)) return true;
    const auto origins = request.headerValues("Origin");
    if (origins.empty()) return true;
    const auto own = ownOrigins_();
    // Every Origin value sent must be ours; scheme and host compare without case.
    return std::all_of(origins.begin(), origins.end(), [&](const std::string& origin) {
        const std::string value = lowerCase(origin);
        return std::any_of(own.begin(), own.end(),
                           [&](const std::string& mine) { return lowerCase(mine) == value; });
    });
}

void OriginCheckFilter::doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) {
    if (!allows(request)) {
        response = HttpResponse::text(403, "Cross-origin request refused");
        return;
    }
    chain.doFilter(request, response);
}

}  // namespace mervane::common::boundary

#include "configuration/url_mapping_filter.hpp"

namespace mervane::configuration {

const std::map<std::string, std::string, std::less<>>& URLMappingFilter::entryRoutes() {
    static const std::map<std::string, std::string, std::less<>> routes{
        {"/mervane", "/#/mervane/ui/certificates"},
        {"/mervane/", "/#/mervane/ui/certificates"},
        {"/mervane/ui", "/#/mervane/ui/certificates"},
        {"/mervane/ui/", "/#/mervane/ui/certificates"},
        {"/mervane/ui/index", "/#/mervane/ui/certificates"},
        {"/mervane/ui/index.html", "/#/mervane/ui/certificates"},
        {"/mervane/ui/certificates", "/#/mervane/ui/certificates"},
        {"/mervane/ui/logging", "/#/mervane/ui/logging"},
        {"/mervane/ui/configurations", "/#/mervane/ui/configurations"},
        {"/mervane/ui/environment", "/#/mervane/ui/environment"},
        {"/error/401", "/#/mervane/ui/error/401"},
        {"/error/500", "/#/mervane/ui/error/500"},
    };
    return routes;
}

void URLMappingFilter::doFilter(common::boundary::HttpRequest& request,
                                common::boundary::HttpResponse& response,
                                common::boundary::FilterChain& chain) {
    const auto& routes = entryRoutes();
    if (auto it = routes.find(request.rawPath); it != routes.end()) {
        response = common::boundary::HttpResponse::redirect(it->second);
        return;
    }
    chain.doFilter(request, response);
}

}  // namespace mervane::configuration

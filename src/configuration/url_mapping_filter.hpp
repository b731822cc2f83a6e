#pragma once

// Sends the browser from the server's user-interface routes to the matching routes of the
// single-page interface. Paths compare exactly and case-sensitively.

#include <map>
#include <string>

#include "common/boundary/http.hpp"

namespace mervane::configuration {

class URLMappingFilter : public common::boundary::HttpFilter {
public:
    void doFilter(common::boundary::HttpRequest& request, common::boundary::HttpResponse& response,
                  common::boundary::FilterChain& chain) override;

    static const std::map<std::string, std::string, std::less<>>& entryRoutes();
};

}  // namespace mervane::configuration

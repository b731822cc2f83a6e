#pragma once

// The query parameters of a REST request as a plain map from name to its first value.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mervane::common::control {

namespace request_params {

// The decoded query parameters as the HTTP frame parses them (boundary::QueryParameters).
using QueryParameters = std::map<std::string, std::vector<std::string>, std::less<>>;

// Each name with its first value; later values of a repeated name are dropped. An absent
// collection is the caller's programming error (std::invalid_argument).
std::map<std::string, std::string> getAllRequestParamsMap(const QueryParameters* queryParameters);
inline std::map<std::string, std::string> getAllRequestParamsMap(const QueryParameters& queryParameters) {
    return getAllRequestParamsMap(&queryParameters);
}

}  // namespace request_params

}  // namespace mervane::common::control

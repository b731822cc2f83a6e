/*
 * Flattens multi-valued query parameters into a map that holds one value per name.
 */
#include "common/control/request_params_util.hpp"

#include <stdexcept>

namespace mervane::common::control {

std::map<std::string, std::string> request_params::getAllRequestParamsMap(
    const QueryParameters* queryParameters) {
    if (!queryParameters) throw std::invalid_argument("The request's address information is required");
    std::map<std::string, std::string> parameters;
    for (const auto& [name, values] : *queryParameters) {
        // A name without values is left out of the result; front() on an empty vector would be
        // undefined.
        if (!values.empty()) parameters.emplace(name, values.front());
    }
    return parameters;
}

}  // namespace mervane::common::control

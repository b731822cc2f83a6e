#include "certificates/integration/dravik/dravik_request.hpp"

#include <nlohmann/json.hpp>

namespace mervane::certificates::integration::dravik {

namespace {

// Invalid UTF-8 is replaced rather than refused: the text only names a backend resource.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

DravikRequest::DravikRequest(std::string sendDestination_, std::string method_, std::string endpoint_,
                             std::string resource_, std::string body_)
    : sendDestination(std::move(sendDestination_)),
      method(std::move(method_)),
      endpoint(std::move(endpoint_)),
      resource(std::move(resource_)),
      body(body_.empty() ? std::string("\"\"") : std::move(body_)) {}

std::string DravikRequest::toRawData() const {
    std::string line = "SEND:" + sendDestination + ":{";
    line += "\"METHOD\":" + quoted(method) + ",";
    line += "\"ENDPOINT\":" + quoted(endpoint) + ",";
    line += "\"RESOURCE\":" + quoted(resource) + ",";
    line += "\"BODY\":" + body + "}";
    return line;
}

}  // namespace mervane::certificates::integration::dravik

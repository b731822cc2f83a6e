#pragma once

// One request to the diagnostic product Dravik, written as one text line:
//
//   DravikRequest request("RAS", "GET", "https://pki.example", "/api/gateway/v2/ops/permissions", "");
//   request.toRawData();  // SEND:RAS:{"METHOD":"GET","ENDPOINT":"https://pki.example",
//                         //           "RESOURCE":"/api/gateway/v2/ops/permissions","BODY":""}
//
// METHOD, ENDPOINT and RESOURCE are written as JSON strings (a double quote or a control
// character in them is escaped, so they cannot add members); BODY is JSON text of our own and
// goes in unquoted, an empty body as the JSON text of the empty string. The sender adds CR LF.

#include <string>

namespace mervane::certificates::integration::dravik {

struct DravikRequest {
    // An empty body becomes "\"\"".
    DravikRequest(std::string sendDestination, std::string method, std::string endpoint, std::string resource,
                  std::string body);

    std::string sendDestination;
    std::string method;
    std::string endpoint;
    std::string resource;
    std::string body;

    // The line without its line end.
    std::string toRawData() const;
};

}  // namespace mervane::certificates::integration::dravik

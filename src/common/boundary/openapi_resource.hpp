#pragma once

// The interface document and its viewer: GET /swagger answers an OpenAPI 3 document made from
// the router's own route table at the moment of the request (so routes registered after this
// one appear too), GET /swagger-ui the viewer page, GET /swagger-ui/{file} the viewer's files.
//
//   openapi::registerRoutes(router, {.title = "Mervane", .version = "1.0",
//                                            .viewerDirectory = "/usr/share/mervane/swagger-ui-dist"});
//
// Each route is one operation: method, path parameters from the template ("*" becomes the
// parameter "path"), the query parameters and headers, request and answer media types and the tag
// its RouteDocumentation names. The viewer's files come from the npm package swagger-ui-dist;
// only plain file names directly inside that folder are served.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

struct OpenApiSettings {
    std::string title = "Mervane";
    std::string version = "1.0";
    // The files of swagger-ui-dist; empty or missing: /swagger-ui answers 404.
    std::filesystem::path viewerDirectory;
};

namespace openapi {

inline constexpr std::string_view DOCUMENT_PATH = "/swagger";
inline constexpr std::string_view VIEWER_PATH = "/swagger-ui";

// The document of every route the router holds now.
nlohmann::json document(const Router& router, const OpenApiSettings& settings);
// The viewer page, pointed at DOCUMENT_PATH.
std::string viewerPage(std::string_view title);
// The media type of a viewer file by its ending.
std::string_view mediaTypeOf(std::string_view fileName);
// A name of a file directly in the viewer folder: letters, digits, ".", "-", "_", not leading ".".
bool isPlainFileName(std::string_view name);

// Registers the three routes; the router must outlive them.
void registerRoutes(Router& router, OpenApiSettings settings);

}  // namespace openapi

}  // namespace mervane::common::boundary

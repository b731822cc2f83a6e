#pragma once

// The reader of "multipart/form-data" request bodies (file uploads). Like the JSON reader it is
// the one place that parses such a body, so every upload refuses a bad one the same way:
//
// clang-format off
//   | the body                                              | answer                                   |
//   |-------------------------------------------------------|------------------------------------------|
//   | larger than the route's limit (RouteOptions)          | 413, refused by the frame unread         |
//   | a Content-Type other than multipart/form-data         | 406 "NOT_ACCEPTABLE" (NotSupportedException) |
//   | no boundary, or one longer than 70 characters         | 400 "Malformed multipart body: ..."      |
//   | no opening or closing delimiter, a part cut short,    | 400 "Malformed multipart body: ..."      |
//   | a header line without ":", more than 64 header lines  |                                          |
// clang-format on
//
//   for (const auto& part : readMultipartBody(request))
//       if (part.name == "files") upload(part.body, part.header("Content-Disposition"));
//
// Part bodies are kept byte for byte (no transfer decoding: browsers send binary parts as they
// are); the preamble and epilogue are ignored.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {

// Header lines one part may have.
inline constexpr std::size_t MAX_PART_HEADERS = 64;

struct FormPart {
    Headers headers;
    // The "name" parameter of the part's Content-Disposition ("" when it names none).
    std::string name;
    std::string body;

    std::optional<std::string> header(std::string_view headerName) const;
};

// A body that does not follow the multipart syntax.
class MalformedMultipartException : public std::runtime_error {
public:
    explicit MalformedMultipartException(const std::string& reason)
        : std::runtime_error("Malformed multipart body: " + reason) {}
};

// The boundary parameter of a "multipart/form-data" Content-Type (any case, quoted or not);
// none when the type is another one. MalformedMultipartException for a missing or too long one.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The parts of a body with that boundary; MalformedMultipartException when it is no such body.
std::vector<FormPart> parseMultipart(std::string_view body, std::string_view boundary);

// The parts of the request's body, with the answers of the table above (the malformed body as a
// web error with a JSON body {"message": ...}).
std::vector<FormPart> readMultipartBody(const HttpRequest& request);

}  // namespace mervane::common::boundary

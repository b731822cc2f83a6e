/*
 * Cuts a multipart/form-data body into parts by searching for the boundary text, copying each
 * part's headers and body out of the request. readMultipartBody gets the boundary from the
 * Content-Type through multipartBoundary, passes it to parseMultipart and turns a syntax failure
 * into a 400. parseMultipart goes from delimiter to delimiter with one position that only moves
 * forward; afterDelimiter tells whether another part follows and readPart splits each one. The
 * first syntax error throws, so a caller gets the whole list of parts or none.
 */
#include "common/boundary/multipart_body.hpp"

#include <nlohmann/json.hpp>

#include "common/control/ascii.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::boundary {

namespace {

constexpr std::size_t MAX_BOUNDARY = 70;
constexpr std::string_view CRLF = "\r\n";

// The parameters of a header value after its first ";": name (lower case) to value (unquoted).
std::vector<std::pair<std::string, std::string>> parameters(std::string_view value) {
    // Each piece lies between one ";" and the next, so form-data; Name="files" gives the pair
    // name, files. A piece without "=" is left out.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = value.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = value.find(';', start + 1);
        const std::string_view piece = control::ascii::trimBlanksAndTabs(value.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos) {
            std::string_view parameter = control::ascii::trimBlanksAndTabs(piece.substr(equals + 1));
            if (parameter.size() >= 2 && parameter.front() == '"' && parameter.back() == '"')
                parameter = parameter.substr(1, parameter.size() - 2);
            out.emplace_back(
                control::ascii::lowerCase(control::ascii::trimBlanksAndTabs(piece.substr(0, equals))),
                std::string(parameter));
        }
        start = end;
    }
    return out;
}

// After a delimiter: optional blanks, then CRLF (another part follows) or "--" (the last one).
// Returns the position after it and whether it closed the body.
std::pair<std::size_t, bool> afterDelimiter(std::string_view body, std::size_t at) {
    // The position equals the body's size when the body ends right after the delimiter: substr
    // then gives an empty view, and the CRLF check below refuses the body.
    if (body.substr(at, 2) == "--") return {at + 2, true};
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.substr(at, 2) != CRLF)
        throw MalformedMultipartException("a delimiter is not followed by a line end");
    return {at + 2, false};
}

// Reads header lines up to the empty line and keeps the rest as the body. The empty line is needed
// even without headers, so a part of no bytes at all is refused.
FormPart readPart(std::string_view part) {
    FormPart result;
    std::size_t at = 0;
    std::size_t count = 0;
    while (true) {
        const std::size_t end = part.find(CRLF, at);
        if (end == std::string_view::npos) throw MalformedMultipartException("a part's headers do not end");
        if (end == at) {
            at += 2;
            break;
        }
        if (++count > MAX_PART_HEADERS) throw MalformedMultipartException("a part has too many headers");
        const std::string_view line = part.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            throw MalformedMultipartException("a part's header line has no name");
        result.headers.emplace(std::string(control::ascii::trimBlanksAndTabs(line.substr(0, colon))),
                               std::string(control::ascii::trimBlanksAndTabs(line.substr(colon + 1))));
        at = end + 2;
    }
    result.body = std::string(part.substr(at));
    if (auto disposition = result.header("Content-Disposition")) {
        // parameters() has lower-cased the names, and whole names are compared, so filename= is
        // not taken for name=. The first match counts.
        for (const auto& [name, value] : parameters(*disposition)) {
            if (name == "name") {
                result.name = value;
                break;
            }
        }
    }
    return result;
}

}  // namespace

std::optional<std::string> FormPart::header(std::string_view headerName) const {
    auto it = headers.find(headerName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    if (control::ascii::lowerCase(control::ascii::trimBlanksAndTabs(contentType.substr(0, semicolon))) !=
        "multipart/form-data")
        return std::nullopt;
    for (const auto& [name, value] : parameters(contentType)) {
        if (name != "boundary") continue;
        if (value.empty() || value.size() > MAX_BOUNDARY)
            throw MalformedMultipartException("the boundary must have 1 to 70 characters");
        return value;
    }
    // Reached when the type is multipart/form-data but has no boundary parameter. This throws
    // because nullopt already stands for another type.
    throw MalformedMultipartException("the type names no boundary");
}

std::vector<FormPart> parseMultipart(std::string_view body, std::string_view boundary) {
    if (boundary.empty() || boundary.size() > MAX_BOUNDARY)
        throw MalformedMultipartException("the boundary must have 1 to 70 characters");
    const std::string opening = "--" + std::string(boundary);
    // The line end before a delimiter belongs to the delimiter, not to the part: with boundary B,
    // a body abc followed by CRLF and --B keeps three bytes.
    const std::string delimiter = "\r\n" + opening;
    // The first delimiter starts the body or a line after the preamble.
    std::size_t at = body.substr(0, opening.size()) == opening ? 0 : body.find(delimiter);
    if (at == std::string_view::npos) throw MalformedMultipartException("no opening delimiter");
    // Both searches can give position 0. With boundary B, a body starting with --B skips 3
    // characters; one starting with CRLF and --B is found at 0 too but must skip 5, hence the
    // second look at the text.
    at += at == 0 && body.substr(0, opening.size()) == opening ? opening.size() : delimiter.size();
    std::vector<FormPart> parts;
    while (true) {
        const auto [next, closed] = afterDelimiter(body, at);
        if (closed) return parts;
        const std::size_t end = body.find(delimiter, next);
        if (end == std::string_view::npos) throw MalformedMultipartException("a part is cut short");
        parts.push_back(readPart(body.substr(next, end - next)));
        at = end + delimiter.size();
    }
}

std::vector<FormPart> readMultipartBody(const HttpRequest& request) {
    const auto type = request.header("Content-Type");
    try {
        const auto boundary = type ? multipartBoundary(*type) : std::nullopt;
        if (!boundary) {
            throw control::NotSupportedException("No multipart reader for the request type " +
                                                 type.value_or("(none)"));
        }
        return parseMultipart(request.body, *boundary);
    } catch (const MalformedMultipartException& malformed) {
        // The reasons are fixed texts from this file. If one quoted bytes of the body, invalid
        // UTF-8 among them would make dump() throw.
        throw control::WebApplicationException(
            control::WebResponse{
                400, "application/json", {}, nlohmann::json{{"message", malformed.what()}}.dump()},
            malformed.what());
    }
}

}  // namespace mervane::common::boundary

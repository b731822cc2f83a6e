#pragma once

// The answers a route gives besides its success, as the interface document lists them: each with
// its status, why it comes and the body it carries, in the body forms of the error mapping.
//
//   RouteDocumentation doc{.summary = "...", .answers = api::answers({
//       api::jsonBodyRefusals(), {api::result(404, "No certificate matches")}})};
//
// Several answers of one status are one entry of the document: their reasons joined, their
// bodies any of the forms.

#include <initializer_list>
#include <string>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary::api {

// {"errorMessage": text}
ApiAnswer result(int status, std::string why);
// The bad-request body {"status", "error", "message", "path", "timeStamp"}.
ApiAnswer badRequest(int status, std::string why);
// A text/plain body.
ApiAnswer text(int status, std::string why);
// No body.
ApiAnswer empty(int status, std::string why);
// A JSON body of its own form.
ApiAnswer json(int status, std::string why, common::control::JsonShape shape);

// The refusals of the one body reader: a body that is not JSON by its media type (406), broken
// or nested too deeply (400), of the wrong form for the record (404), too large (413).
std::vector<ApiAnswer> jsonBodyRefusals();
// A mandatory query value that is missing (400, the bad-request body with the parameter's text).
std::vector<ApiAnswer> mandatoryParameters();
// A "Locale" or "X-Correlation-ID" header the request metadata refuses (400).
std::vector<ApiAnswer> invalidHeaders();
// A route that changes state, sent by a browser from another site (403).
std::vector<ApiAnswer> foreignOrigin();
// Any failure that has no answer of its own (400 with the bad-request body, as the error
// mapping answers an unchecked error), and the answer while the server shuts down (503).
std::vector<ApiAnswer> unexpectedFailures();

// The lists joined in order.
std::vector<ApiAnswer> answers(std::initializer_list<std::vector<ApiAnswer>> lists);

}  // namespace mervane::common::boundary::api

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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary::api {

// {"errorMessage": text}
ApiAnswer result(int status, std::string why);
// The bad-request body {"status", "error", "message", "path", "timeStamp"}.
ApiAnswer badRequest(int status, std::string why);
// A text/plain body.
ApiAnswer text(int status, std::string why);
// What the document says of an answer without a body: an answer of a status that also has a
// body in another case names that case with it, since a response of OpenAPI 3.0 lists only the
// bodies it may carry.
inline constexpr std::string_view NO_BODY = "no body";
// No body (the description ends in "(no body)").
ApiAnswer empty(int status, std::string why);
// The frame's not-found answer (a path no route serves, or a value the route's path pattern
// does not take): 404 without body, "Location" naming the interface's error page.
ApiAnswer notFoundPage(std::string why);
// The "Location" header of a redirection.
ApiHeader location(std::string where);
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

// The common form of a request header the routes read: "Locale", "X-Correlation-ID",
// "X-Client-ID", "Accept-Language"; absent for another name.
std::optional<common::control::JsonShape> headerForm(std::string_view name);

// The "Locale" header of a route that declares it but does not apply it: any text is taken, and
// the route's texts are English.
ApiParameter unappliedLocale();

// The lists joined in order.
std::vector<ApiAnswer> answers(std::initializer_list<std::vector<ApiAnswer>> lists);

}  // namespace mervane::common::boundary::api

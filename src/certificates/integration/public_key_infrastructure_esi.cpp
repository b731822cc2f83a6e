/*
 * Sends requests to the PKI backend and hands the decoded JSON answer to the caller's reader. Each
 * request form ends in request(), which has exchange() send and then picks one of two
 * deserializers. exchange() sends through sendOnce(), which asks for the access token on each
 * attempt, so a repeat after refreshToken() picks up the new one. A reader is touched after a
 * successful exchange at the earliest, so a failed send leaves it as the caller built it. The
 * back-off wait stands apart: the request path does not call it, and a caller that wants retries
 * has to loop itself.
 */
#include "certificates/integration/public_key_infrastructure_esi.hpp"

#include <nlohmann/json.hpp>

#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/pki_json.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "users/session.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration {

using certificates::integration::CertificatesUpdateException;
using common::control::Custom9xxHttpException;
using common::control::HttpEntity;
using common::control::HttpStatusCodeException;
using common::control::PkiPayloadParsingException;
using common::control::ResourceAccessException;
using nlohmann::json;
using users::InvalidTokenException;

namespace {

constexpr std::string_view TEXT_PLAIN = "text/plain";
constexpr std::string_view APPLICATION_JSON = "application/json";
constexpr std::string_view CORRELATION_HEADER = "x-velmora-correlation-id";

// Removes the breaks without putting a blank in their place, so "a\r\nb" becomes "ab". This keeps
// a multi-line payload on one line of the log.
std::string withoutLineBreaks(std::string text) {
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    return text;
}

}  // namespace

// PAUSED counts as not running here, so the checking forms send nothing and waitForNextRetry()
// does not wait while an update is paused.
bool PublicKeyInfrastructureEsi::updateRunning() const {
    return c_.updateSession.status() == UpdateStatus::RUNNING;
}

// ---- the request operations

void PublicKeyInfrastructureEsi::makeRequest(const std::string& url, HttpMethod method,
                                             AnswerReader& answer) {
    // The return is silent and leaves the reader untouched. To the caller this looks the same as
    // an answer with an empty body.
    if (!updateRunning()) return;
    request(method, url, std::nullopt, TEXT_PLAIN, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                                             const std::string& body) {
    // No update test here: a request with a body goes out in any session state, unlike the two
    // bodiless forms of the same name.
    request(method, url, body, APPLICATION_JSON, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                                             const QueryParams& queryParams) {
    if (!updateRunning()) return;
    // The query is joined to the URL once, before sending, so a repeat after a token refresh uses
    // the identical URI.
    request(method, withQuery(url, queryParams), std::nullopt, TEXT_PLAIN, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                                             const std::string& body, std::string_view mediaType) {
    request(method, url, body, mediaType, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequestETMWithoutSessionRunning(const std::string& url,
                                                                     HttpMethod method, AnswerReader& answer,
                                                                     const std::string& body,
                                                                     std::string_view mediaType,
                                                                     std::string_view rootName) {
    // Reading::Record is the mode that uses rootName; the list forms pass an empty one, which
    // request() ignores.
    request(method, url, body, mediaType, answer, Reading::Record, rootName);
}

void PublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                                  AnswerReader& answer) {
    request(method, url, std::nullopt, TEXT_PLAIN, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                                  AnswerReader& answer,
                                                                  const std::string& body) {
    request(method, url, body, APPLICATION_JSON, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                                  AnswerReader& answer,
                                                                  const QueryParams& queryParams) {
    request(method, withQuery(url, queryParams), std::nullopt, TEXT_PLAIN, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                                  AnswerReader& answer,
                                                                  const std::string& body,
                                                                  std::string_view mediaType) {
    request(method, url, body, mediaType, answer, Reading::List, {});
}

void PublicKeyInfrastructureEsi::makeRequestETMECUWithoutSessionRunning(
    const std::string& url, HttpMethod method, AnswerReader& answer, const std::string& body,
    std::string_view mediaType, std::string_view rootName) {
    // Calls request() directly instead of the virtual makeRequestETMWithoutSessionRunning(), which
    // does the same here. Going through the virtual one would let a subclass that overrides it
    // reroute this request too.
    request(method, url, body, mediaType, answer, Reading::Record, rootName);
}

void PublicKeyInfrastructureEsi::request(HttpMethod method, const std::string& uri,
                                         const std::optional<std::string>& body, std::string_view mediaType,
                                         AnswerReader& answer, Reading reading, std::string_view rootName) {
    HttpAnswer reply;
    try {
        // The try spans the whole exchange, so an oversized answer to the repeated request is
        // converted as well. The exception text stands where the other parsing failures carry the
        // body.
        reply = exchange(method, uri, body, mediaType);
    } catch (const AnswerTooLargeException& e) {
        throw PkiPayloadParsingException(e.status(), e.what());
    }
    if (reading == Reading::List)
        deserializePKIResponse(reply, answer);
    else
        deserializePKIETMResponse(reply, answer, rootName);
}

HttpAnswer PublicKeyInfrastructureEsi::sendOnce(HttpMethod method, const std::string& uri,
                                                const std::optional<std::string>& body,
                                                std::string_view mediaType) {
    // Without a body the media type is not passed on, so the value given by the bodiless forms has
    // no effect here. The entity is built anew on each call because its headers and body are moved
    // into the HTTP call below.
    HttpEntity entity = body ? c_.entities.buildDefaultPKIRequestEntity(getToken(), mediaType, *body)
                             : c_.entities.buildDefaultPKIRequestEntity(getToken());
    return c_.http.exchange(HttpCall{method, uri, std::move(entity.headers), std::move(entity.body)});
}

HttpAnswer PublicKeyInfrastructureEsi::exchange(HttpMethod method, const std::string& uri,
                                                const std::optional<std::string>& body,
                                                std::string_view mediaType) {
    try {
        return sendOnce(method, uri, body, mediaType);
    } catch (const HttpStatusCodeException& error) {
        // Logged before the decision, so an expired token leaves a record even when the repeat
        // succeeds. An error of the repeat is not logged here.
        logErrorCallingPki(error);
        // A bare throw passes on the same exception object, so callers can still catch its
        // concrete type.
        if (!isUnauthorized(error)) throw;
    }
    // Outside the handler: whatever the repeat raises reaches the caller as it is.
    refreshToken();
    // Reached after a successful refresh; if refreshToken() throws, nothing more is sent. A second
    // 401 does not start another refresh, so one request goes out at most twice.
    return sendOnce(method, uri, body, mediaType);
}

// ---- reading the answer

void PublicKeyInfrastructureEsi::deserializePKIResponse(const HttpAnswer& reply, AnswerReader& answer) {
    // The status is tested before the empty body: status 950 with no body still raises, while 204
    // with no body returns and leaves the reader untouched.
    if (reply.status >= 900) throw Custom9xxHttpException(reply.status, reply.body);
    if (reply.body.empty()) return;
    try {
        // Both parsing and reading sit inside the try, since a reader may raise a JSON type error
        // on well-formed text. Either kind of failure reaches the caller as one exception type
        // with the raw body.
        answer.read(json::parse(reply.body));
    } catch (const json::exception&) {
        throw PkiPayloadParsingException(reply.status, reply.body);
    } catch (const RecordReadException&) {
        throw PkiPayloadParsingException(reply.status, reply.body);
    }
}

void PublicKeyInfrastructureEsi::deserializePKIETMResponse(const HttpAnswer& reply, AnswerReader& answer,
                                                           std::string_view rootName) {
    if (reply.status >= 900) throw Custom9xxHttpException(reply.status, reply.body);
    if (reply.body.empty()) return;
    try {
        // The tree is a named variable because the iterator found below points into it and must
        // stay valid until the reader is done.
        const json tree = json::parse(reply.body);
        // With no root name the whole answer is the record.
        if (rootName.empty()) {
            answer.read(tree);
            return;
        }
        // An answer without the named member counts as no record, not as an error: for root name
        // "r", the bodies [1], {"x":1} and {"r":null} all return without calling the reader.
        if (!tree.is_object()) return;
        const auto member = tree.find(std::string(rootName));
        if (member == tree.end() || member->is_null()) return;
        answer.read(*member);
    } catch (const json::exception&) {
        throw PkiPayloadParsingException(reply.status, reply.body);
    } catch (const RecordReadException&) {
        throw PkiPayloadParsingException(reply.status, reply.body);
    }
}

// ---- support operations

bool PublicKeyInfrastructureEsi::isUnauthorized(const HttpStatusCodeException& error) {
    if (error.getRawStatusCode() == 401) return true;
    // The search is case-sensitive and ignores the status, so a 500 whose body contains "Invalid
    // token" also triggers a refresh and a repeat.
    const std::string& body = error.getResponseBodyAsString();
    return body.find("Invalid token") != std::string::npos ||
           body.find("Invalid Authorization token ") != std::string::npos;
}

void PublicKeyInfrastructureEsi::logErrorCallingPki(const HttpStatusCodeException& error) {
    const auto& headers = error.getResponseHeaders();
    if (!headers) return;
    std::string ids = "null";
    // A header that is present but has no values gives "[]", which stays distinct from "null" for
    // a missing header.
    if (const auto* values = headers->get(CORRELATION_HEADER)) {
        ids = "[";
        for (std::size_t i = 0; i < values->size(); ++i) ids += (i ? ", " : "") + (*values)[i];
        ids += "]";
    }
    c_.logger.logWithTranslation(common::control::Level::INFO, "000718", "errorCallingPki", {ids},
                                 simpleClassName());
}

std::string PublicKeyInfrastructureEsi::getExceptionMessage(const HttpStatusCodeException& error) {
    if (!error.getResponseBodyAsString().empty()) return error.getResponseBodyAsString();
    return error.getStatusText();
}

std::optional<std::string> PublicKeyInfrastructureEsi::getErrorMessageFromHttpExceptionBody(
    const std::optional<std::string>& text) {
    // Absent and empty texts leave before the parser, which would reject an empty text anyway, and
    // keep their difference for the caller.
    if (!text || text->empty()) return text;
    json tree;
    try {
        // A plain text such as Bad gateway is no JSON and goes back as it came, line breaks
        // included.
        tree = json::parse(*text);
    } catch (const json::exception&) {  // also a number out of range, which is no parse_error
        return text;
    }
    if (tree.is_object()) {
        const auto member = tree.find("message");
        if (member != tree.end()) {
            // A message that is null, a number or an object gives no text at all, so {"message":5}
            // yields an absent value and not "5".
            if (member->is_string()) return member->get<std::string>();
            return std::nullopt;
        }
    }
    // Reached by valid JSON that is no object or lacks the member: the body [1,2] gives "Invalid
    // error payload received: [1,2]".
    return "Invalid error payload received: " + withoutLineBreaks(*text);
}

std::string PublicKeyInfrastructureEsi::getTrunkOfMaximumChs(const std::optional<std::string>& text) {
    // Emptiness is tested before the breaks are removed, so a text of line breaks alone comes out
    // empty. Despite the name no length is cut.
    if (!text || text->empty()) return "Empty payload";
    return withoutLineBreaks(*text);
}

// Writes out each header it is given, so a header that must not reach the log has to be absent
// from the entity passed in. With body x and an Accept header of a and b, the part inside the
// angle brackets reads x,[Accept:"a", "b"].
std::string PublicKeyInfrastructureEsi::entityText(const HttpEntity& entity) {
    std::string text = "<";
    if (entity.body) text += *entity.body + ",";
    text += "[";
    bool first = true;
    for (const auto& [name, values] : entity.headers.entries()) {
        if (!first) text += ", ";
        first = false;
        text += name + ":";
        for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + ("\"" + values[i] + "\"");
    }
    return text + "]>";
}

void PublicKeyInfrastructureEsi::handleHttpErrorCodeLogger(const std::string& url,
                                                           const HttpEntity* loggedEntity, int status,
                                                           const std::string& responseBody) {
    std::string request = "Error in PKI request on url: " + url;
    // The entity text holds at least its brackets, so "Empty payload" can appear for the response
    // below but not for the request.
    if (loggedEntity) request += " : with payload: " + getTrunkOfMaximumChs(entityText(*loggedEntity));
    c_.logger.log(common::control::Level::INFO, "000628X", request, simpleClassName());
    c_.logger.log(common::control::Level::INFO, "000646X",
                  "Error PKI response message: " + getTrunkOfMaximumChs(responseBody) +
                      " with HttpStatus: " + std::to_string(status),
                  simpleClassName());
}

void PublicKeyInfrastructureEsi::logCannotAccess(const ResourceAccessException& error,
                                                 const std::string& url) {
    std::string text = "Exception while accessing PKI URI " + url;
    if (const auto& cause = error.getCause()) {
        // Rethrowing is how the stored cause gives up its text. A cause that is no std::exception
        // adds nothing, and the empty handler keeps it from escaping and preventing the log
        // records.
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            text += " " + std::string(e.what());
        } catch (...) {
        }
    }
    // The exception is built for the record and not thrown: this method returns normally, and the
    // caller still has to deal with the access error.
    c_.logger.logWithException("000312X", text, CertificatesUpdateException(std::string(error.what())));
    c_.logger.logToFileOnly(simpleClassName(), error.what(), error);
}

void PublicKeyInfrastructureEsi::refreshToken() {
    try {
        // Other exceptions than InvalidTokenException pass through without the offline event.
        c_.session.refreshTokens();
    } catch (const InvalidTokenException&) {
        // The event goes out before the throw, which ends the request without a repeat.
        navigateToOfflineMode();
        throw InvalidTokenException(std::string("Navigate to offline"));
    }
}

void PublicKeyInfrastructureEsi::navigateToOfflineMode() {
    try {
        // A failing listener call is logged and swallowed, so refreshToken() still gets to throw
        // its own exception.
        c_.eventBus.publish(std::string(INVALID_STATE_ADDRESS), std::string(INVALID_TOKEN_MESSAGE));
    } catch (const std::exception& e) {
        c_.logger.logToFileOnly(simpleClassName(),
                                "Error while sending applicationInvalidState to listeners.", e);
    }
}

void PublicKeyInfrastructureEsi::waitForNextRetry(const std::string& endpoint) {
    if (!updateRunning()) return;
    // Counting must come first, because the delay is computed for the retry just counted. If this
    // returns 3 and the delay is 60, the record says "Retry no. 3 will be performed in 60
    // seconds". The count is not compared with maxRetries() here; that is left to the caller.
    const int retry = c_.updateSession.retry(endpoint);
    const std::chrono::seconds delay = c_.updateSession.setNextRetryTimeInterval();
    c_.logger.log(common::control::Level::INFO, "000234",
                  "Retry no. " + std::to_string(retry) + " will be performed in " +
                      std::to_string(delay.count()) + " seconds for endpoint: " + endpoint,
                  FULL_CLASS_NAME);
    try {
        c_.pause.sleep(delay);
    } catch (const RetryInterrupted& interrupted) {
        // The logger hands back the exception it recorded, and that one is thrown, so callers see
        // CertificatesUpdateException and not RetryInterrupted.
        throw c_.logger.logWithException("000313X", "Task interrupted " + std::string(interrupted.what()),
                                         CertificatesUpdateException(std::string(interrupted.what())));
    }
}

}  // namespace mervane::certificates::integration

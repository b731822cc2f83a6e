/*
 * Turns a caught exception into the web response for it. ErrorAnswers keeps one list of answers by
 * exception type, derived types before their bases, and another by message text, both under one
 * shared mutex. ErrorAnswerContext carries the error, the request if there is one, and the
 * services an answer needs, and it builds the JSON, plain text or redirect. answer calls the first
 * entry that matches the error; several of these go on to runtimeAnswer, which tries the message
 * list before a general 400. addErrorAnswers registers the defaults for the types.
 */
#include "common/control/error_answers.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/kavro_result.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::common::control {

namespace {

// Error texts and paths may hold any bytes; the answer must still be valid JSON.
template <class Json>
std::string dumpJson(const Json& body) {
    // The library's default handler throws on bytes that are not UTF-8, which would lose the
    // answer while an error is being reported; replace puts U+FFFD in their place. The -1 keeps
    // the output on one line, and false leaves non-ASCII characters unescaped.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The ordered type keeps the fields in the order they are set here. An absent error, message or
// path is written as null, so the key is present either way.
nlohmann::ordered_json BadRequestResult::toJson() const {
    nlohmann::ordered_json body;
    body["status"] = status;
    body["error"] = ErrorAnswerContext::text(error);
    body["message"] = ErrorAnswerContext::text(message);
    body["path"] = ErrorAnswerContext::text(path);
    body["timeStamp"] = timeStamp;
    return body;
}

// The shape is taken from real toJson output, one filled example and one default object, rather
// than from a separate list of fields to keep in step.
JsonShape resultBodyShape() {
    const KAVROResult example(std::string("The reason"));
    const nlohmann::json bare = KAVROResult().toJson();
    return JsonShape::of(example.toJson(), &bare).describe("The failure's message");
}

// Works like resultBodyShape. The example sets all the fields toJson writes, so a field added
// there needs a sample value here too.
JsonShape badRequestBodyShape() {
    BadRequestResult example;
    example.status = 400;
    example.error = "Bad Request";
    example.message = "The reason";
    example.path = "/the/path";
    example.timeStamp = 1700000000000;
    const auto bare = BadRequestResult().toJson();
    return JsonShape::of(example.toJson(), &bare)
        .describe(
            "The status, the error, the failure's message, the request's path and the time in milliseconds");
}

// request may be null, for an error outside any request: path() then gives "n/a", while refusal
// uses an empty path and English.
ErrorAnswerContext::ErrorAnswerContext(std::exception_ptr error, const RequestInfo* request, Logger& logger,
                                       MetadataManager& messages, const Clock& clock,
                                       std::string_view baseAddress, const ErrorAnswers& answers)
    : error_(std::move(error)),
      request_(request),
      logger_(logger),
      messages_(messages),
      clock_(clock),
      baseAddress_(baseAddress),
      answers_(answers) {}

std::string ErrorAnswerContext::path() const { return request_ ? request_->path : std::string("n/a"); }

// Gives JSON null for an absent text and keeps an empty text as "", so a client can tell the two
// apart.
nlohmann::json ErrorAnswerContext::text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

WebResponse ErrorAnswerContext::json(int status, const nlohmann::ordered_json& body) const {
    return WebResponse{status, "application/json", {}, dumpJson(body)};
}

WebResponse ErrorAnswerContext::plainText(int status, std::string body) const {
    return WebResponse{status, "text/plain; charset=UTF-8", {}, std::move(body)};
}

WebResponse ErrorAnswerContext::result(int status, const std::optional<std::string>& message) const {
    return json(status, KAVROResult(message).toJson());
}

// Sends the same text as error and as message, without a lookup in the message catalogue. The path
// is an empty string, not null.
WebResponse ErrorAnswerContext::badRequest(int status, const std::optional<std::string>& message) const {
    BadRequestResult body;
    body.status = status;
    body.error = message;
    body.message = message;
    body.path = std::string();
    body.timeStamp = clock_.epochMillis();
    return json(status, body.toJson());
}

// Takes path and language from mapperResponse, which is given the request and the error, and fills
// the path into the message found under key. errorText goes out untranslated.
WebResponse ErrorAnswerContext::lookedUp(int status, std::string_view errorText, std::string_view key) const {
    const auto [path, language] = messages_.mapperResponse(request_, logger_, error_);
    BadRequestResult body;
    body.status = status;
    body.error = std::string(errorText);
    body.message = messages_.getMessage(key, {path}, language);
    body.path = path;
    body.timeStamp = clock_.epochMillis();
    return json(status, body.toJson());
}

// Differs from lookedUp in leaving mapperResponse out: the language comes straight from the
// request's locale header, with "en" as the fallback, and the message gets no arguments.
WebResponse ErrorAnswerContext::refusal(int status, std::string_view errorText, std::string_view key) const {
    const std::string language =
        request_ && request_->localeHeader ? *request_->localeHeader : std::string("en");
    BadRequestResult body;
    body.status = status;
    body.error = std::string(errorText);
    body.message = messages_.getMessage(key, {}, language);
    body.path = request_ ? request_->path : std::string();
    body.timeStamp = clock_.epochMillis();
    return json(status, body.toJson());
}

// The log entry is in English, while the answer's language is the one lookedUp finds for the
// request.
WebResponse ErrorAnswerContext::lackOfSpace() const {
    logger_.logToFile(Level::SEVERE, "MervaneExceptionMapper", messages_.getEnglishMessage("storageFull"));
    return lookedUp(507, "INSUFFICIENT_STORAGE", "storageFull");
}

// errorPage must not be empty, since substr(1) throws on an empty view. As its first character is
// dropped, the base address has to end in "/": the page "/a.html" adds just "a.html".
WebResponse ErrorAnswerContext::redirect(int status, std::string_view errorPage) const {
    WebResponse response;
    response.status = status;
    // Relative to the base address: the page's leading "/" is dropped.
    response.headers["Location"] = baseAddress_ + std::string(errorPage.substr(1));
    return response;
}

// mapperName only labels the log entries. The answer keeps status 404 and also carries the
// Location of the error page.
WebResponse ErrorAnswerContext::notFoundRedirect(std::string_view mapperName) const {
    const std::string english = messages_.getEnglishMessage("genericExceptionOccurred", {path()});
    logger_.log(Level::INFO, "000626X", english, mapperName);
    logger_.logToFileOnly(mapperName, english, error_);
    return redirect(404, ERROR_PAGE_404);
}

// An answer registered for this message wins; otherwise the body holds the text of a fixed key and
// not the message itself. An answer registered by message must not call this again with the same
// message, as that would recurse without end.
WebResponse ErrorAnswerContext::runtimeAnswer(const std::optional<std::string>& message) const {
    if (message) {
        if (auto known = answers_.answerForMessage(*message, *this)) return std::move(*known);
    }
    return lookedUp(400, "BAD_REQUEST", "Unable to find a MessageBodyReader for request body media type");
}

// Unlike the fallback of runtimeAnswer, this sends the error's own message to the client.
WebResponse ErrorAnswerContext::illegalArgument(const std::optional<std::string>& message) const {
    logger_.log(Level::INFO, "000465X", messages_.getMessage("genericExceptionOccurred", {path()}),
                "IllegalArgumentExceptionMapper");
    logger_.logToFileOnly("IllegalArgumentExceptionMapper", "Illegal Argument.", error_);
    return result(400, message);
}

// Answers in plain text, not JSON. The body and the file entry share the English text, while the
// first log entry uses getMessage without a language.
WebResponse ErrorAnswerContext::generalAnswer() const {
    logger_.log(Level::INFO, "000463X", messages_.getMessage("genericExceptionOccurred", {path()}),
                "GeneralExceptionMapper");
    const std::string english = messages_.getEnglishMessage("genericExceptionOccurred", {path()});
    logger_.logToFileOnly("GeneralExceptionMapper", english, error_);
    return plainText(400, english);
}

// Keeps derived types before their bases, whatever the order of registration, because answer stops
// at the first match. With std::exception present, adding std::invalid_argument puts it in front;
// a type derived from that one then goes before both.
void ErrorAnswers::insert(Entry entry) {
    std::unique_lock lock(mutex_);
    for (auto& existing : entries_) {
        // The same type again replaces the answer in place, so the list holds no duplicates and
        // its order stays valid.
        if (existing.type == entry.type) {
            existing.answer = std::move(entry.answer);
            return;
        }
    }
    // Before the first base: every type derived from the new one is already before that base.
    const auto firstBase = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& existing) {
        return existing.isBaseOf(entry.throwPointer);
    });
    // If no base is registered yet, firstBase is the end and the entry is appended.
    entries_.insert(firstBase, std::move(entry));
}

// Texts are compared without regard to case, so "Not Ready" and "not ready" share one entry.
// Registering again swaps the answer and keeps the first spelling.
void ErrorAnswers::addForMessage(std::string message, MessageAnswer answer) {
    std::unique_lock lock(mutex_);
    for (auto& [known, existing] : messageAnswers_) {
        if (ascii::equalsIgnoringCase(known, message)) {
            existing = std::move(answer);
            return;
        }
    }
    messageAnswers_.emplace_back(std::move(message), std::move(answer));
}

// Gives nothing when no registered type matches, which leaves the response to the caller.
std::optional<WebResponse> ErrorAnswers::answer(const std::exception& error,
                                                const ErrorAnswerContext& context) const {
    std::function<WebResponse(const std::exception&, const ErrorAnswerContext&)> found;
    {
        std::shared_lock lock(mutex_);
        const auto match = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& entry) { return entry.matches(error); });
        if (match == entries_.end()) return std::nullopt;
        // The function is copied so that it can run after the lock is released. An answer may
        // reach answerForMessage through runtimeAnswer, and that locks the same mutex, which a
        // thread must not do while it already holds it. The copy also stays valid if insert
        // replaces the entry meanwhile.
        found = match->answer;
    }
    return found(error, context);
}

std::optional<WebResponse> ErrorAnswers::answerForMessage(std::string_view message,
                                                          const ErrorAnswerContext& context) const {
    // Copied under the lock and called after it, as in answer. It stays empty when no text
    // matches, and the test below turns that into no answer.
    MessageAnswer found;
    {
        std::shared_lock lock(mutex_);
        for (const auto& [known, answer] : messageAnswers_) {
            if (ascii::equalsIgnoringCase(known, message)) {
                found = answer;
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    return found(context);
}

// The order of these calls does not decide which answer wins for related types, since insert sorts
// them. Calling this after a custom registration for one of these types overwrites the custom
// answer.
void addErrorAnswers(ErrorAnswers& answers) {
    using Context = ErrorAnswerContext;
    // Web errors of the REST layer (one that carries its own answer is sent before any lookup).
    answers.add<WebApplicationException>([](const WebApplicationException& e, const Context& c) {
        return c.runtimeAnswer(std::string(e.what()));
    });
    answers.add<NotFoundException>([](const NotFoundException&, const Context& c) {
        return c.notFoundRedirect("NotFoundExceptionMapper");
    });
    answers.add<NotAllowedException>([](const NotAllowedException&, const Context& c) {
        return c.lookedUp(405, "Method Not Allowed", "No resource method found");
    });
    answers.add<NotSupportedException>([](const NotSupportedException&, const Context& c) {
        return c.lookedUp(406, "NOT_ACCEPTABLE", "Could not find message body reader for request type");
    });
    answers.add<InternalServerErrorException>([](const InternalServerErrorException&, const Context& c) {
        return c.redirect(500, Context::ERROR_PAGE_500);
    });
    answers.add<JsonMappingException>([](const JsonMappingException&, const Context& c) {
        return c.lookedUp(404, "NOT_FOUND", "Error mapping Json");
    });
    answers.add<HttpMessageNotReadableException>(
        [](const HttpMessageNotReadableException&, const Context& c) {
            return c.lookedUp(400, "BAD_REQUEST", "jsonInputParseError");
        });
    // Logged as SEVERE here because result only builds the response and writes no log.
    answers.add<NoMessageBodyWriterFoundFailure>(
        [](const NoMessageBodyWriterFoundFailure& e, const Context& c) {
            c.logger().log(Level::SEVERE, "", e.what(),
                           "mervane::common::boundary::NoMessageBodyWriterFoundFailureExceptionMapper");
            return c.result(406, std::string(e.what()));
        });

    // The errors common declares.
    answers.add<KAVROException>(
        [](const KAVROException& e, const Context& c) { return c.runtimeAnswer(e.message()); });
    answers.add<KAVROCertificateException>(
        [](const KAVROCertificateException& e, const Context& c) { return c.badRequest(400, e.message()); });
    answers.addResult<InvalidInputException>(400);
    answers.addResult<StoreModificationNotAllowed>(406);
    answers.addResult<MervaneConfigurationException>(400);
    answers.add<UnauthorizedOperationException>(
        [](const UnauthorizedOperationException& e, const Context& c) {
            return c.badRequest(401, e.message());
        });
    // A missing mandatory parameter: the error's text is the message key.
    answers.add<NullParamException>([](const NullParamException& e, const Context& c) {
        return c.lookedUp(400, "Bad Request", e.what());
    });

    // The standard errors: checked ones (input/output), the illegal argument, any other.
    answers.add<std::system_error>(
        [](const std::system_error&, const Context& c) { return c.generalAnswer(); });
    // Also covers types derived from std::invalid_argument that have no closer entry. A
    // CronFormatException, for example, gives a 400 with the text that names the faulty
    // expression.
    answers.add<std::invalid_argument>([](const std::invalid_argument& e, const Context& c) {
        return c.illegalArgument(std::string(e.what()));
    });
    // The last resort for standard exceptions: as the base of the others it is sorted behind them.
    // The client gets the 400 of runtimeAnswer unless an answer is registered for the error's
    // text.
    answers.add<std::exception>(
        [](const std::exception& e, const Context& c) { return c.runtimeAnswer(std::string(e.what())); });
}

}  // namespace mervane::common::control

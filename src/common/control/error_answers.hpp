#pragma once

// How an error that leaves a REST operation is answered. Each feature declares its own errors
// and, when the composition root wires it, adds their answers here (the REST frame's mapper,
// common/boundary/exception_mapper.hpp, holds the registry and starts with the frame's own).
// An error gets the answer of the most derived registered type it is, so a feature's subtype
// of a common error can answer differently without the common error knowing of it.
//
//   void addErrorAnswers(common::control::ErrorAnswers& answers) {   // in the feature
//       answers.add<UserLoginException>([](const UserLoginException& e, const ErrorAnswerContext& c) {
//           return c.json(412, {{"message", c.text(e.message())}});
//       });
//   }
//
// An answer is a WebResponse: status, media type, headers and body. The context builds the
// body forms the interface uses and writes the records some answers leave in the audit log.

#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "common/control/clock.hpp"
#include "common/control/json_shape.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::control {

class Logger;
class MetadataManager;
class ErrorAnswers;
struct RequestInfo;

// The bad-request body: {"status", "error", "message", "path", "timeStamp"} in this order.
struct BadRequestResult {
    std::int32_t status = 0;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::string> path;
    std::int64_t timeStamp = 0;  // milliseconds since the epoch, when the body was built

    nlohmann::ordered_json toJson() const;
};

// The two bodies of the error answers as the interface document shows them, made from their
// writers: {"errorMessage"} and the bad-request body.
JsonShape resultBodyShape();
JsonShape badRequestBodyShape();

// What an answer may use besides the error: the request it answers (absent outside one), the
// logger, the message bundles, the clock of the bodies' time stamps, and the body forms.
class ErrorAnswerContext {
public:
    ErrorAnswerContext(std::exception_ptr error, const RequestInfo* request, Logger& logger,
                       MetadataManager& messages, const Clock& clock, std::string_view baseAddress,
                       const ErrorAnswers& answers);

    const std::exception_ptr& error() const { return error_; }
    const RequestInfo* request() const { return request_; }
    Logger& logger() const { return logger_; }
    MetadataManager& messages() const { return messages_; }
    const Clock& clock() const { return clock_; }
    // The request's path, or "n/a" outside a request.
    std::string path() const;

    // The JSON value of a text: the text, or null when absent.
    static nlohmann::json text(const std::optional<std::string>& text);

    // `body` as application/json; bytes that are not UTF-8 are replaced, so the body stays JSON.
    WebResponse json(int status, const nlohmann::ordered_json& body) const;
    // text/plain; charset=UTF-8
    WebResponse plainText(int status, std::string body) const;
    // {"errorMessage": message}
    WebResponse result(int status, const std::optional<std::string>& message) const;
    // The bad-request body with the message as both error and message, and the empty path.
    WebResponse badRequest(int status, const std::optional<std::string>& message) const;
    // The bad-request body of a looked-up text: the bundle text of `key` with the request's path,
    // in the request's language; writes the request's generic record ("000626X").
    WebResponse lookedUp(int status, std::string_view errorText, std::string_view key) const;
    // The same body without the record: for the frame's refusals, which a client can repeat at
    // will. The path is empty when not even the request's first line could be read.
    WebResponse refusal(int status, std::string_view errorText, std::string_view key) const;
    // A change the disk had no room for: 507 with the bad-request body of "storageFull" in the
    // request's language, the generic record ("000626X") and, in the file log, the text in
    // English with the error.
    WebResponse lackOfSpace() const;
    // No body; Location is the error page resolved against the base address.
    WebResponse redirect(int status, std::string_view errorPage) const;
    // The generic record "000626X" under the mapper's name, and 404 to the error page.
    WebResponse notFoundRedirect(std::string_view mapperName) const;
    // The answer of an unchecked error without an answer of its own: one registered for its
    // message text (see ErrorAnswers::addForMessage), else 400 "BAD_REQUEST" looked up.
    WebResponse runtimeAnswer(const std::optional<std::string>& message) const;
    // The answer of an illegal argument (a malformed number, an attribute the store does not map):
    // the generic record "000465X", "Illegal Argument." with the error in the file log, and 400
    // {"errorMessage": message}.
    WebResponse illegalArgument(const std::optional<std::string>& message) const;
    // The answer of a checked error (input/output, security) and of anything thrown that is no
    // std::exception: the generic record "000463X" and its English text as a 400 plain text.
    WebResponse generalAnswer() const;

    static constexpr std::string_view ERROR_PAGE_404 = "/#/mervane/ui/error/404";
    static constexpr std::string_view ERROR_PAGE_500 = "/#/mervane/ui/error/500";

private:
    std::exception_ptr error_;
    const RequestInfo* request_;
    Logger& logger_;
    MetadataManager& messages_;
    const Clock& clock_;
    std::string baseAddress_;
    const ErrorAnswers& answers_;
};

// The answers by error type. Adding is safe while errors are answered; answers are looked up
// with a shared lock and run outside it.
class ErrorAnswers {
public:
    template <class E>
    using Answer = std::function<WebResponse(const E&, const ErrorAnswerContext&)>;
    using MessageAnswer = std::function<WebResponse(const ErrorAnswerContext&)>;

    // The answer of errors of type E and of the types derived from E that have none of their
    // own. A second answer for the same type replaces the first.
    template <class E>
    void add(Answer<E> answer) {
        static_assert(std::is_base_of_v<std::exception, E>, "answers are for std::exception types");
        Entry entry;
        entry.type = typeid(E);
        entry.matches = [](const std::exception& error) {
            if constexpr (std::is_same_v<E, std::exception>) {
                return true;  // the cast would be the reference's own address, never null
            } else {
                return dynamic_cast<const E*>(&error) != nullptr;
            }
        };
        entry.throwPointer = [] { throw static_cast<const E*>(nullptr); };
        entry.isBaseOf = [](void (*throwPointer)()) {
            try {
                throwPointer();
            } catch (const E*) {
                return true;
            } catch (...) {
            }
            return false;
        };
        entry.answer = [answer = std::move(answer)](const std::exception& error,
                                                    const ErrorAnswerContext& context) {
            return answer(dynamic_cast<const E&>(error), context);
        };
        insert(std::move(entry));
    }

    // The most common answer: {"errorMessage": the error's message} with the status.
    template <class E>
    void addResult(int status) {
        add<E>([status](const E& error, const ErrorAnswerContext& context) {
            return context.result(status, error.message());
        });
    }

    // The runtime answer of an unchecked error whose message is `message` (compared ignoring
    // case): for errors known by their text, wherever they were wrapped on the way.
    void addForMessage(std::string message, MessageAnswer answer);

    // The answer of the most derived registered type the error is; nothing when none is.
    std::optional<WebResponse> answer(const std::exception& error, const ErrorAnswerContext& context) const;
    // The answer registered for the message; nothing when none is.
    std::optional<WebResponse> answerForMessage(std::string_view message,
                                                const ErrorAnswerContext& context) const;

private:
    struct Entry {
        std::type_index type = typeid(void);
        bool (*matches)(const std::exception&) = nullptr;
        // Throws a null pointer of the entry's type; isBaseOf of another entry catches it
        // exactly when that entry's type is a public base of this one.
        void (*throwPointer)() = nullptr;
        bool (*isBaseOf)(void (*throwPointer)()) = nullptr;
        std::function<WebResponse(const std::exception&, const ErrorAnswerContext&)> answer;
    };

    // Keeps every type before its bases, so that the first match is the most derived.
    void insert(Entry entry);

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::pair<std::string, MessageAnswer>> messageAnswers_;
};

// The answers of the errors common declares, of the REST layer's errors and of the standard
// ones: the frame's mapper starts with these.
void addErrorAnswers(ErrorAnswers& answers);

}  // namespace mervane::common::control

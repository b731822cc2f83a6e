#pragma once

// The message API of the whole system, and the keeper of the caller's language ("Locale"
// header) and correlation id ("X-Correlation-ID" header) of the request being served.
//
//   MetadataManager messages;                        // one per composition, passed by reference
//   throw InvalidInputException(messages.getMessage("invalidInputForNonce", {nonce}),
//   "invalidInputForNonce"); logger.log(Level::WARNING, "000123X",
//   messages.getEnglishMessage("invalidInputForNonce", {nonce}), "X");
//
// The language and correlation id belong to the request: the HTTP frame opens a RequestScope on
// the worker thread for the time it serves one request, and setLocale / setCorrelationId write
// into that scope only, so concurrent requests never see each other's values. Work a request
// hands to another thread takes the request along (snapshot(), and a RequestScope made of it on
// that thread), so texts built there are in the request's language. Outside a request (jobs,
// start-up) the correlation id reads as "" and the language is the application-wide one, which
// is the language most recently set by any request this manager served ("en" at start). Each
// manager keeps its own application-wide language.

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/control/json_shape.hpp"
#include "common/control/kavro_result.hpp"
#include "common/control/message_args.hpp"

namespace mervane::common::control {

class Logger;

class KAVROI18N;

// What the error mapping and the message API need of the request being served.
struct RequestInfo {
    std::string path;                         // URI path without the query part
    std::optional<std::string> localeHeader;  // the raw "Locale" header, when sent
};

class MetadataManager {
public:
    // The request a thread serves, as a copy to carry to another thread.
    struct RequestSnapshot {
        RequestSnapshot(RequestInfo request_, std::string locale_, std::string correlationId_)
            : request(std::move(request_)),
              locale(std::move(locale_)),
              correlationId(std::move(correlationId_)) {}
        RequestInfo request;
        std::string locale;
        std::string correlationId;
    };
    // The calling thread's request; nothing outside a request.
    static std::optional<RequestSnapshot> snapshot();

    // Marks the calling thread as serving one HTTP request until destroyed. Language starts as
    // "en" and the correlation id as "" for every request. Scopes nest (the inner one wins and
    // the outer one is back after it ends); not copyable, not movable.
    class RequestScope {
    public:
        explicit RequestScope(RequestInfo request = {});
        // The same request on another thread: its language and correlation id as they were.
        explicit RequestScope(const RequestSnapshot& snapshot);
        ~RequestScope();
        RequestScope(const RequestScope&) = delete;
        RequestScope& operator=(const RequestScope&) = delete;

    private:
        struct State;
        std::unique_ptr<State> previous_;
    };

    // The request served by the calling thread, or null outside a request.
    static const RequestInfo* currentRequest();
    static bool insideRequest() { return currentRequest() != nullptr; }

    // A message object of its own over the embedded bundles.
    MetadataManager();
    explicit MetadataManager(std::shared_ptr<KAVROI18N> i18n);

    // Text of the key in the current language (the request's, else the application's). A key
    // no bundle holds comes back as the key itself, never formatted. Without arguments the
    // stored text is returned as it stands (placeholders and apostrophes kept).
    std::string getMessage(std::string_view code) const;
    std::string getMessage(std::string_view code, const MessageArgs& arguments) const;
    // The same in a given language ("de", "DE", "en", ...; unknown languages give English).
    std::string getMessage(std::string_view code, const MessageArgs& arguments,
                           std::string_view language) const;

    // English text, for log records.
    std::string getEnglishMessage(std::string_view code) const;
    std::string getEnglishMessage(std::string_view code, const MessageArgs& arguments) const;

    std::string getLocale() const;
    // Throws InvalidInputException "Invalid locale" (absent, not two characters, or unsafe).
    // A valid language becomes the request's and the application-wide language.
    void setLocale(std::optional<std::string_view> language);

    // "" outside a request.
    std::string getCorrelationId() const;
    // Absent is taken as "". Throws InvalidInputException
    // "Invalid correlation id. It cannot contain spaces or html chars".
    void setCorrelationId(std::optional<std::string_view> id);

    static void validateLocale(std::optional<std::string_view> language);
    static void validateCorrelationId(std::string_view id);
    // The two checks above as the interface document shows the headers.
    static JsonShape localeForm();
    static JsonShape correlationIdForm();

    // For the error mapping: logs the generic failure record ("000626X", INFO, English text of
    // "genericExceptionOccurred" with the path, plus a file-only record with the error) and
    // returns {path, language}: the request's path ("n/a" without a request) and its raw
    // "Locale" header ("en" when absent or without a request).
    std::array<std::string, 2> mapperResponse(const RequestInfo* request, Logger& logger,
                                              const std::exception_ptr& error) const;

    const std::shared_ptr<KAVROI18N>& i18n() const noexcept { return i18n_; }

private:
    std::shared_ptr<KAVROI18N> i18n_;
};

}  // namespace mervane::common::control

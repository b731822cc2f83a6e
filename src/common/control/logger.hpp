#pragma once

// The audit and file log facade that every subsystem writes through.
//
//   logger.log(Level::INFO, "000218", "Host name taken from internet address.", "HostUtil");
//   throw logger.logWithException("000541X", text, KAVROException(text));
//
// A record goes to the file log when the back end's logger named after the class accepts the
// level, and to the audit-log store when the configured LOGGING_LEVEL lets it through. The
// interface lives here, header-only, so that every library can take a Logger& without linking
// the logs feature; the one real implementation is logs::MervaneLogger (logs/mervane_logger.hpp),
// and tests use the recording double in tests/testing/logs_fixtures.hpp.

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/control/error_text.hpp"
#include "common/control/log_level.hpp"

namespace mervane::common::control {

// One record as the facade hands it to the implementation.
struct LogCall {
    Level level = Level::INFO;
    std::string_view logId;          // six-digit message code, may be blank
    std::string_view message;        // written unchanged, no placeholder processing
    std::string_view className;      // names the back end's logger
    std::string_view method;         // function that wrote the record, for the file line
    std::vector<std::string> error;  // attached error's lines, errorLines() (file log only); empty: none
};

namespace detail {
template <class E>
std::string messageKeyOf(const E& error) {
    auto text = [](const auto& value) -> std::string {
        if constexpr (requires {
                          value.has_value();
                          *value;
                      }) {
            return value ? std::string(*value) : std::string();
        } else {
            return std::string(value);
        }
    };
    if constexpr (requires { error.getMessageKey(); }) {
        return text(error.getMessageKey());
    } else if constexpr (requires { error.messageKey(); }) {
        return text(error.messageKey());
    } else {
        static_assert(sizeof(E) == 0, "logWithTranslationSupplier needs an error with a message key");
    }
}
}  // namespace detail

class Logger {
public:
    virtual ~Logger() = default;

    // The main operation: file log when the class's logger accepts the level, then the store.
    void log(Level level, std::string_view logId, std::string_view message, std::string_view className,
             std::source_location where = std::source_location::current()) {
        write(LogCall{level, logId, message, className, methodNameOf(where.function_name()), {}});
    }

    // log() with the English text of the key; with arguments its numbered placeholders are filled.
    void logWithTranslation(Level level, std::string_view logId, std::string_view messageKey,
                            const std::vector<std::string>& arguments, std::string_view className,
                            std::source_location where = std::source_location::current()) {
        const std::string message = englishMessage(messageKey, arguments);
        write(LogCall{level, logId, message, className, methodNameOf(where.function_name()), {}});
    }

    // A deferred action for "value or raise": when run it writes the record of the error's
    // message key (class name: the error's simple class name) and yields the error.
    //   auto row = find(key); if (!row) throw logger.logWithTranslationSupplier(Level::SEVERE, "000045X",
    //   err)();
    template <class E>
    std::function<E()> logWithTranslationSupplier(Level level, std::string logId, E error,
                                                  std::vector<std::string> arguments = {}) {
        return [this, level, logId = std::move(logId), error = std::move(error),
                arguments = std::move(arguments)]() -> E {
            // The type, not the captured copy: clang names a capture's type with its const.
            logWithTranslation(level, logId, detail::messageKeyOf(error), arguments,
                               simpleClassName(typeid(E)));
            return error;
        };
    }

    // SEVERE record named after the error's class; gives the error back for the caller to throw.
    template <class E>
    E logWithException(std::string_view logId, std::string_view message, E error,
                       std::source_location where = std::source_location::current()) {
        const std::string className = simpleClassName(typeid(error));
        write(LogCall{Level::SEVERE, logId, message, className, methodNameOf(where.function_name()), {}});
        return error;
    }

    void logWithExceptionByInfo(std::string_view logId, const std::exception& error,
                                std::source_location where = std::source_location::current()) {
        const std::string className = simpleClassName(error);
        write(LogCall{Level::INFO, logId, error.what(), className, methodNameOf(where.function_name()), {}});
    }

    void logWithExceptionByWarning(std::string_view logId, const std::exception& error,
                                   std::source_location where = std::source_location::current()) {
        const std::string className = simpleClassName(error);
        write(
            LogCall{Level::WARNING, logId, error.what(), className, methodNameOf(where.function_name()), {}});
    }

    // One INFO line with the error attached, to the file log only; never stored.
    void logToFileOnly(std::string_view className, std::string_view message, const std::exception& error,
                       std::source_location where = std::source_location::current()) {
        writeFileOnly(LogCall{
            Level::INFO, {}, message, className, methodNameOf(where.function_name()), errorLines(error)});
    }

    void logToFileOnly(std::string_view className, std::string_view message, const std::exception_ptr& error,
                       std::source_location where = std::source_location::current()) {
        writeFileOnly(LogCall{
            Level::INFO, {}, message, className, methodNameOf(where.function_name()), errorLines(error)});
    }

    // One FINEST line with the error's message and the error attached, file log only.
    void logExceptionOnFinest(const std::exception& error, std::string_view className,
                              std::source_location where = std::source_location::current()) {
        writeFileOnly(LogCall{Level::FINEST,
                              {},
                              error.what(),
                              className,
                              methodNameOf(where.function_name()),
                              errorLines(error)});
    }

    // A line written straight to the back end under a category (the class's logger), at any
    // level, optionally with an error; it never reaches the store.
    void logToFile(Level level, std::string_view category, std::string_view message,
                   const std::exception* error = nullptr,
                   std::source_location where = std::source_location::current()) {
        std::vector<std::string> lines;
        if (error) lines = errorLines(*error);
        writeFileOnly(
            LogCall{level, {}, message, category, methodNameOf(where.function_name()), std::move(lines)});
    }

    // Trace lines of a REST operation ("ENTRY" / "RETURN"); FINER, so file log only.
    virtual void logEnteringToFile(std::string_view className, std::string_view methodName) = 0;
    virtual void logExitingToFile(std::string_view className, std::string_view methodName) = 0;

    // Whether the back end's logger of that class would write a record of the level.
    virtual bool isLoggable(std::string_view className, Level level) const = 0;

    // The level name that decides what the store receives (LOGGING_LEVEL); replaced as a whole.
    virtual std::string getConfigLoggingLevel() const = 0;
    virtual void setConfigLoggingLevel(std::string levelName) = 0;

protected:
    // File log (when accepted) and store (when the threshold allows).
    virtual void write(const LogCall& call) = 0;
    // File log only (when accepted).
    virtual void writeFileOnly(const LogCall& call) = 0;
    // English text of a message key, placeholders filled from the arguments when there are any.
    virtual std::string englishMessage(std::string_view messageKey,
                                       const std::vector<std::string>& arguments) = 0;
};

}  // namespace mervane::common::control

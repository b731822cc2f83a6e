#pragma once

// The system's own error family. An error carries its finished message text (already looked up
// in the caller's language), optionally the message key the text came from, and optionally the
// error that caused it. Each feature declares its own errors (certificates/entity/
// certificate_exceptions.hpp, users/user_exceptions.hpp, ...) and registers their REST answers
// (common/control/error_answers.hpp); this header keeps the base and the few errors that several
// features at different layers raise. A type without an answer of its own gets its nearest
// base's, so pick the type for the answer it must give.
//
//   throw InvalidInputException(messages.getMessage("invalidLocale"), "invalidLocale");
//   throw KAVROException("Could not decrypt secret " + key + ": " + e.what(), std::nullopt,
//                        std::current_exception());

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace mervane::common::control {

// The cause link shared by every type of the family (and usable by any other error type):
// KAVROException::hasCause walks it, as it walks std::nested_exception.
class ErrorCause {
public:
    explicit ErrorCause(std::exception_ptr cause = nullptr) : cause_(std::move(cause)) {}
    virtual ~ErrorCause() = default;

    const std::exception_ptr& getCause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// Base of the system's own unchecked errors.
class KAVROException : public std::runtime_error, public ErrorCause {
public:
    // An absent message is allowed (what() then gives the empty text).
    explicit KAVROException(std::optional<std::string> message = std::nullopt,
                            std::optional<std::string> messageKey = std::nullopt,
                            std::exception_ptr cause = nullptr)
        : std::runtime_error(message.value_or(std::string())),
          ErrorCause(std::move(cause)),
          message_(std::move(message)),
          messageKey_(std::move(messageKey)) {}

    // The message text exactly as given; absent when created without one.
    virtual const std::optional<std::string>& message() const noexcept { return message_; }
    // message() or the empty text.
    std::string getMessage() const { return message().value_or(std::string()); }
    bool hasMessage() const noexcept { return message().has_value(); }

    // The bundle key the message was looked up under, when there was one.
    const std::optional<std::string>& getMessageKey() const noexcept { return messageKey_; }

    // True when `error`, or any error in its chain of causes, is a T (or derives from T).
    // The chain follows ErrorCause::getCause() and std::nested_exception; an absent error is false.
    template <class T>
    static bool hasCause(const std::exception_ptr& error) {
        std::exception_ptr current = error;
        for (int depth = 0; current && depth < 64; ++depth) {
            try {
                std::rethrow_exception(current);
            } catch (const T&) {
                return true;
            } catch (...) {
                current = causeOf(std::current_exception());
            }
        }
        return false;
    }

    template <class T>
    static bool hasCause(const std::exception& error) {
        if (dynamic_cast<const T*>(&error)) return true;
        return hasCause<T>(directCause(error));
    }

    // The direct cause of an error (ErrorCause or std::nested_exception), or null.
    static std::exception_ptr causeOf(const std::exception_ptr& error) {
        if (!error) return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const ErrorCause& e) {
            return e.getCause();
        } catch (const std::nested_exception& e) {
            return e.nested_ptr();
        } catch (...) {
            return nullptr;
        }
    }

    static std::exception_ptr directCause(const std::exception& error) {
        if (auto* withCause = dynamic_cast<const ErrorCause*>(&error)) return withCause->getCause();
        if (auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return nested->nested_ptr();
        return nullptr;
    }

private:
    std::optional<std::string> message_;
    std::optional<std::string> messageKey_;
};

// A plain error of the family: nothing beyond message, key and cause. Features declare theirs
// with it: MERVANE_KAVRO_ERROR(UserLoginException, common::control::KAVROException)
#define MERVANE_KAVRO_ERROR(Name, Base) \
    class Name : public Base {          \
        using BaseError = Base;         \
                                        \
    public:                             \
        using BaseError::BaseError;     \
    };

// Data that cannot be read or built: a certificate, a filter of the log table (400, the message
// as both error and message).
MERVANE_KAVRO_ERROR(KAVROCertificateException, KAVROException)
// Input that a check refused (400 with the message).
MERVANE_KAVRO_ERROR(InvalidInputException, KAVROException)
// The store is being changed by another operation, or the wait for it was cut short (406).
MERVANE_KAVRO_ERROR(StoreModificationNotAllowed, KAVROException)
// A setting that is missing or has a value that cannot be used (400).
MERVANE_KAVRO_ERROR(MervaneConfigurationException, KAVROException)
// An operation the current user may not run (401).
MERVANE_KAVRO_ERROR(UnauthorizedOperationException, KAVROException)

// A missing mandatory parameter, beside the family; its text is the message key (400).
class NullParamException : public std::runtime_error, public ErrorCause {
public:
    explicit NullParamException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)) {}
};

}  // namespace mervane::common::control

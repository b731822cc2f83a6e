#pragma once

// One failed check of a certificate: the unit in which the validators, the chain of trust and
// the store integrity check report what is wrong with a certificate.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mervane::certificates::control::validation {

struct ValidationError {
    ValidationError(std::optional<std::string> subjectKeyIdentifier, std::string errorMessage,
                    std::string messageId, std::optional<std::vector<std::string>> messageArgs = std::nullopt)
        : subjectKeyIdentifier(std::move(subjectKeyIdentifier)),
          errorMessage(std::move(errorMessage)),
          messageId(std::move(messageId)),
          messageArgs(std::move(messageArgs)) {}

    std::optional<std::string> subjectKeyIdentifier;
    std::string errorMessage;                             // in the request's language
    std::string messageId;                                // message key of the failure
    std::optional<std::vector<std::string>> messageArgs;  // absent for rule-checker errors

    const std::optional<std::string>& getSubjectKeyIdentifier() const { return subjectKeyIdentifier; }
    const std::string& getErrorMessage() const { return errorMessage; }
    const std::string& getMessageId() const { return messageId; }
    const std::optional<std::vector<std::string>>& getMessageArgs() const { return messageArgs; }

    friend bool operator==(const ValidationError&, const ValidationError&) = default;
    std::size_t hash() const;
};

// One entry per check performed: empty when the check passed.
using ValidationResult = std::vector<std::optional<ValidationError>>;

// True when any entry holds an error.
bool hasErrors(const ValidationResult& result);
// The errors in list order.
std::vector<ValidationError> errorsOf(const ValidationResult& result);

}  // namespace mervane::certificates::control::validation

template <>
struct std::hash<mervane::certificates::control::validation::ValidationError> {
    std::size_t operator()(
        const mervane::certificates::control::validation::ValidationError& e) const noexcept {
        return e.hash();
    }
};

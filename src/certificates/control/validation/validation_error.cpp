/*
 * Hashes validation errors for use in hashed containers and reduces a list of check results to its
 * failures. The hash covers the same fields as the defaulted equality, so equal errors hash alike;
 * a field added to the struct should be added here too.
 */
#include "certificates/control/validation/validation_error.hpp"

#include <functional>

namespace mervane::certificates::control::validation {

namespace {
void combine(std::size_t& seed, std::size_t value) { seed = seed * 31 + value; }
std::size_t textHash(const std::optional<std::string>& text) {
    return text ? std::hash<std::string>{}(*text) : 0;
}
}  // namespace

std::size_t ValidationError::hash() const {
    std::size_t seed = 1;
    combine(seed, textHash(subjectKeyIdentifier));
    combine(seed, std::hash<std::string>{}(errorMessage));
    combine(seed, std::hash<std::string>{}(messageId));
    // The argument list is hashed in order from 1, so an empty list adds 1 and an absent one adds
    // 0, matching their inequality.
    if (messageArgs) {
        std::size_t args = 1;
        for (const auto& a : *messageArgs) combine(args, std::hash<std::string>{}(a));
        combine(seed, args);
    } else {
        combine(seed, 0);
    }
    return seed;
}

bool hasErrors(const ValidationResult& result) {
    for (const auto& entry : result)
        if (entry) return true;
    return false;
}

std::vector<ValidationError> errorsOf(const ValidationResult& result) {
    std::vector<ValidationError> errors;
    for (const auto& entry : result)
        if (entry) errors.push_back(*entry);
    return errors;
}

}  // namespace mervane::certificates::control::validation

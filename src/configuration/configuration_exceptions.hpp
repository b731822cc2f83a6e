#pragma once

// Errors of the settings rows and their resources, and the request filters' refusal. A setting
// that is missing or unusable is common's MervaneConfigurationException, as features below this
// one raise it too. Their REST answers are registered by addErrorAnswers
// (configuration_error_answers.hpp).

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/control/kavro_exception.hpp"

namespace mervane::configuration {

// A request body that is not the expected form (400).
MERVANE_KAVRO_ERROR(BadFormatException, common::control::KAVROException)
// No settings row for the key (404).
MERVANE_KAVRO_ERROR(MervaneConfigurationNotFoundException, common::control::KAVROException)

// The security layer's refusal, beside the family.
class ForbiddenException : public std::runtime_error, public common::control::ErrorCause {
public:
    explicit ForbiddenException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), common::control::ErrorCause(std::move(cause)) {}
};

// An operation this installation does not allow (403).
class KAVROForbiddenException : public ForbiddenException {
public:
    using ForbiddenException::ForbiddenException;
};

}  // namespace mervane::configuration

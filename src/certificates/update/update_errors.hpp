#pragma once

// Errors of the certificate update. Their REST answers are registered by addErrorAnswers
// (update_error_answers.hpp).

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::update {

// An operation that needs a running update (406).
MERVANE_KAVRO_ERROR(UpdateNotRunningException, common::control::KAVROException)

// The backend returned no permissions. Raised with its own type name as the message: any
// unchecked error with that text (wherever it was wrapped on the way) answers 404 with DETAIL.
class EmptyPermissionsException : public common::control::KAVROException {
public:
    static constexpr const char* MESSAGE = "EmptyPermissionsException";
    static constexpr const char* DETAIL = "No permissions retrieved from PKI, apply for rights in BRUX.";

    explicit EmptyPermissionsException(std::exception_ptr cause = nullptr)
        : common::control::KAVROException(std::string(MESSAGE), std::nullopt, std::move(cause)) {}

    // The form used when the error is written into a log line as a whole.
    std::string toString() const { return std::string(MESSAGE) + ": " + DETAIL; }
};

}  // namespace mervane::certificates::update

#pragma once

// What a failed input check does with its error: throw it (every request check) or record it
// and return (the CSR validation of downloaded permissions, CSRValidationFailureOutput).

#include <exception>
#include <string>

namespace mervane::certificates::control::validation {

class ValidationFailureOutput {
public:
    virtual ~ValidationFailureOutput() = default;
    // `error` holds an error of the KAVROException family. Called once per failed check.
    virtual void outputFailure(const std::exception_ptr& error) = 0;

    // The output that throws the error unchanged (its own type kept).
    static ValidationFailureOutput& outputFailureWithThrow();

    // The message text of a KAVROException held by `error` (what() of any other error).
    static std::string messageOf(const std::exception_ptr& error);
};

}  // namespace mervane::certificates::control::validation

/*
 * Supplies the output that rethrows a failed check's error and the helper that reads an error's
 * text.
 */
#include "certificates/control/validation/validation_failure_output.hpp"

#include "common/control/error_text.hpp"

namespace mervane::certificates::control::validation {

namespace {
class ThrowingOutput final : public ValidationFailureOutput {
public:
    void outputFailure(const std::exception_ptr& error) override {
        // The null test matters because rethrowing a null pointer is undefined; a null error
        // simply returns.
        if (error) std::rethrow_exception(error);
    }
};
}  // namespace

ValidationFailureOutput& ValidationFailureOutput::outputFailureWithThrow() {
    static ThrowingOutput output;
    return output;
}

std::string ValidationFailureOutput::messageOf(const std::exception_ptr& error) {
    return common::control::failureMessage(error);
}

}  // namespace mervane::certificates::control::validation

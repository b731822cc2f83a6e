#include "certificates/control/validation/validation_failure_output.hpp"

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::validation {

namespace {
class ThrowingOutput final : public ValidationFailureOutput {
public:
    void outputFailure(const std::exception_ptr& error) override {
        if (error) std::rethrow_exception(error);
    }
};
}  // namespace

ValidationFailureOutput& ValidationFailureOutput::outputFailureWithThrow() {
    static ThrowingOutput output;
    return output;
}

std::string ValidationFailureOutput::messageOf(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const common::control::KAVROException& e) {
        return e.getMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

}  // namespace mervane::certificates::control::validation

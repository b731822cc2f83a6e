#include "certificates/update/update_error_answers.hpp"

#include "certificates/update/update_errors.hpp"
#include "common/control/error_answers.hpp"

namespace mervane::certificates::update {

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    using Context = common::control::ErrorAnswerContext;
    answers.addResult<UpdateNotRunningException>(406);
    // Known by its text, as it often arrives wrapped in another unchecked error.
    answers.addForMessage(EmptyPermissionsException::MESSAGE, [](const Context& c) {
        return c.lookedUp(404, "NOT_FOUND", EmptyPermissionsException::DETAIL);
    });
}

}  // namespace mervane::certificates::update

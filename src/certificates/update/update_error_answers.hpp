#pragma once

// The REST answers of the update errors (update_errors.hpp), registered when the composition
// root assembles the error answers.

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::certificates::update {

void addErrorAnswers(common::control::ErrorAnswers& answers);

}  // namespace mervane::certificates::update

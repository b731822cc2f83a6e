#pragma once

// The REST answers of the certificate store's errors (certificate_exceptions.hpp), registered
// when the composition root assembles the error answers.

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::certificates::entity {

void addErrorAnswers(common::control::ErrorAnswers& answers);

}  // namespace mervane::certificates::entity

#pragma once

// The REST answers of the users feature's errors, registered when the composition root wires
// the feature.

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::users {

void addErrorAnswers(common::control::ErrorAnswers& answers);

}  // namespace mervane::users

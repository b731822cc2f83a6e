#pragma once

// The REST answers of the settings feature's errors, registered when the composition root wires
// the feature.

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::configuration {

void addErrorAnswers(common::control::ErrorAnswers& answers);

}  // namespace mervane::configuration

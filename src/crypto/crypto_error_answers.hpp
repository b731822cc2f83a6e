#pragma once

// The REST answers of the cryptographic layer's errors: bytes that cannot be read and the
// security failures are checked errors, answered with the general answer.

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::crypto {

void addErrorAnswers(common::control::ErrorAnswers& answers);

}  // namespace mervane::crypto

#pragma once

// The REST answers of every feature's errors, registered by the composition root with the
// frame's mapper (which holds the frame's own, common/control/error_answers.hpp, from the start).
// A new feature adds its addErrorAnswers here.

#include <functional>
#include <string>

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::system {

struct ErrorAnswerHooks {
    // Hears the message of every answered certificate-update failure; may be empty.
    std::function<void(const std::string& message)> onCertificatesUpdateFailure;
};

// The system feature's own answers.
void addSystemErrorAnswers(common::control::ErrorAnswers& answers);

// Every feature's answers, this one's included.
void addErrorAnswers(common::control::ErrorAnswers& answers, ErrorAnswerHooks hooks = {});

}  // namespace mervane::system

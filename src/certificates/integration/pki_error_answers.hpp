#pragma once

// The REST answers of the PKI errors (pki_errors.hpp), registered when the composition root
// assembles the error answers.

#include <functional>
#include <string>

#include "common/control/json_shape.hpp"

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::certificates::integration {

// onUpdateFailure hears the message of every CertificatesUpdateException answered (the
// update-failure event); it may be empty.
void addErrorAnswers(common::control::ErrorAnswers& answers,
                     std::function<void(const std::string& message)> onUpdateFailure = {});

// The bodies these answers write of their own, as the interface document shows them: the
// message with the PKI's error text and status, and the ETM ECU request's failure.
common::control::JsonShape pkiResultBodyShape();
common::control::JsonShape etmCertificateFailureBodyShape();

}  // namespace mervane::certificates::integration

#pragma once

// The REST answers of the certificate store's errors (certificate_exceptions.hpp) and of the PKI
// and update errors (pki_exceptions.hpp), registered when the composition root wires the store.

#include <functional>
#include <string>

#include "common/control/json_shape.hpp"

namespace mervane::common::control {
class ErrorAnswers;
}

namespace mervane::certificates::entity {

// onUpdateFailure hears the message of every CertificatesUpdateException answered (the
// update-failure event); it may be empty.
void addErrorAnswers(common::control::ErrorAnswers& answers,
                     std::function<void(const std::string& message)> onUpdateFailure = {});

// The bodies these answers write of their own, as the interface document shows them: the
// message with the PKI's error text and status, and the ETM ECU request's failure.
common::control::JsonShape pkiResultBodyShape();
common::control::JsonShape etmCertificateFailureBodyShape();

}  // namespace mervane::certificates::entity

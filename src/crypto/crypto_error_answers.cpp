#include "crypto/crypto_error_answers.hpp"

#include "common/control/error_answers.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::crypto {

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    using Context = common::control::ErrorAnswerContext;
    answers.add<IOFailure>([](const IOFailure&, const Context& c) { return c.generalAnswer(); });
    answers.add<GeneralSecurityException>(
        [](const GeneralSecurityException&, const Context& c) { return c.generalAnswer(); });
}

}  // namespace mervane::crypto

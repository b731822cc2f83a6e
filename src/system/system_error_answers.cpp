#include "system/system_error_answers.hpp"

#include "certificates/boundary/request_input.hpp"
#include "certificates/entity/certificate_error_answers.hpp"
#include "certificates/integration/pki_error_answers.hpp"
#include "certificates/update/update_error_answers.hpp"
#include "common/control/error_answers.hpp"
#include "configuration/configuration_error_answers.hpp"
#include "crypto/crypto_error_answers.hpp"
#include "db/persistence_error_answers.hpp"
#include "system/system_exceptions.hpp"
#include "users/user_error_answers.hpp"

namespace mervane::system {

void addSystemErrorAnswers(common::control::ErrorAnswers& answers) {
    answers.addResult<SystemCouplingException>(500);
}

void addErrorAnswers(common::control::ErrorAnswers& answers, ErrorAnswerHooks hooks) {
    crypto::addErrorAnswers(answers);
    db::addErrorAnswers(answers);
    configuration::addErrorAnswers(answers);
    users::addErrorAnswers(answers);
    certificates::entity::addErrorAnswers(answers);
    certificates::integration::addErrorAnswers(answers, std::move(hooks.onCertificatesUpdateFailure));
    certificates::update::addErrorAnswers(answers);
    certificates::boundary::addErrorAnswers(answers);
    addSystemErrorAnswers(answers);
}

}  // namespace mervane::system

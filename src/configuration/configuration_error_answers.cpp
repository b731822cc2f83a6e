/*
 * Ties the settings feature's exception types to REST answers: two get a fixed status, and the
 * third goes through a handler that sends the exception's own text with a 403.
 */
#include "configuration/configuration_error_answers.hpp"

#include "common/control/error_answers.hpp"
#include "configuration/configuration_exceptions.hpp"

namespace mervane::configuration {

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    using Context = common::control::ErrorAnswerContext;
    answers.addResult<BadFormatException>(400);
    answers.addResult<MervaneConfigurationNotFoundException>(404);
    answers.add<KAVROForbiddenException>([](const KAVROForbiddenException& e, const Context& c) {
        return c.badRequest(403, std::string(e.what()));
    });
}

}  // namespace mervane::configuration

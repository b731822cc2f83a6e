/*
 * Maps the errors of accounts, login and start-up to HTTP answers by adding one handler per
 * exception type to the shared registry. Most handlers pass the exception's own message on as
 * JSON; a refused registration answers with its validation detail instead.
 */
#include "users/user_error_answers.hpp"

#include <nlohmann/json.hpp>

#include "common/control/error_answers.hpp"
#include "common/control/logger.hpp"
#include "users/user_exceptions.hpp"
#include "users/user_validation_exception.hpp"

namespace mervane::users {

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    using Context = common::control::ErrorAnswerContext;
    answers.add<UserValidationException>([](const UserValidationException& e, const Context& c) {
        return c.json(406, e.getValidationDetail());
    });
    answers.add<UserLoginException>([](const UserLoginException& e, const Context& c) {
        return c.json(412, nlohmann::ordered_json{{"message", Context::text(e.message())}});
    });
    answers.add<UserNotOnlineException>([](const UserNotOnlineException& e, const Context& c) {
        return c.json(401, nlohmann::ordered_json{{"message", Context::text(e.message())}});
    });
    answers.add<UserException>([](const UserException& e, const Context& c) {
        return c.json(500, nlohmann::ordered_json{{"message", Context::text(e.message())}});
    });
    // The exception's message is not used: client and log both get this fixed text. The answer
    // goes through result() with the bare text, so a client cannot expect the {"message"} object
    // that the login and account errors carry.
    answers.add<ApplicationNotStartedException>([](const ApplicationNotStartedException&, const Context& c) {
        const std::string text = "Application is starting up and is not accessible yet";
        c.logger().log(common::control::Level::WARNING, "000673X", text,
                       "ApplicationNotStartedExceptionMapper");
        return c.result(503, text);
    });
}

}  // namespace mervane::users

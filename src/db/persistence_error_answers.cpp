#include "db/persistence_error_answers.hpp"

#include <typeinfo>

#include "common/control/error_answers.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/entity_manager.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::db {

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    using Context = common::control::ErrorAnswerContext;
    // A value too long for its column is the client's fault: 400 with the field's name and limit;
    // the internal column goes to the log only.
    answers.add<ValueTooLongException>([](const ValueTooLongException& e, const Context& c) {
        c.logger().log(common::control::Level::WARNING, "000422X", e.what(), "PersistenceExceptionMapper");
        return c.result(
            400, c.messages().getMessage("validationFailed",
                                         {e.attribute() + " (max. " + std::to_string(e.maxLength()) + ")"}));
    });
    // A query of an attribute the entity does not map (a table column no store has), or of a value
    // its column cannot take, is the caller's invalid argument, not a failure of the store.
    answers.add<IllegalArgumentException>([](const IllegalArgumentException& e, const Context& c) {
        return c.illegalArgument(std::string(e.what()));
    });
    answers.add<PessimisticLockException>(
        [](const PessimisticLockException& e, const Context& c) { return c.plainText(406, e.what()); });
    // A row changed by someone else since it was read (the direct cause) is a conflict, 412.
    answers.add<PersistenceException>([](const PersistenceException& e, const Context& c) {
        c.logger().log(common::control::Level::WARNING, "000422X", e.what(), "PersistenceExceptionMapper");
        bool stale = false;
        if (e.cause()) {
            try {
                std::rethrow_exception(e.cause());
            } catch (const std::exception& cause) {
                stale = typeid(cause) == typeid(StaleObjectStateException);
            } catch (...) {
            }
        }
        return c.result(stale ? 412 : 500, std::string(e.what()));
    });
}

}  // namespace mervane::db

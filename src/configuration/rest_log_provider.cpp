#include "configuration/rest_log_provider.hpp"

#include "common/control/logging_context.hpp"
#include "db/abstract_entity.hpp"

namespace mervane::configuration {

using common::control::LoggingContext;

RestLogProviderBefore::RestLogProviderBefore(std::function<void(std::string_view)> setCorrelationId,
                                             std::function<std::optional<std::string>()> currentUserName)
    : setCorrelationId_(std::move(setCorrelationId)), currentUserName_(std::move(currentUserName)) {}

// Every request without an id of its own takes this path: OpenSSL's generator, not Poco's,
// which opens the random device and takes a process-wide lock on each call.
std::string RestLogProviderBefore::newCorrelationId() { return db::AbstractEntity::randomUuid(); }

void RestLogProviderBefore::filter(common::boundary::HttpRequest& request) {
    std::string id = request.header(common::boundary::CORRELATION_ID_HEADER).value_or(std::string());
    if (id.empty()) id = newCorrelationId();
    LoggingContext::put(LoggingContext::CORRELATION_ID, id);
    if (setCorrelationId_) setCorrelationId_(id);
    if (currentUserName_) {
        if (auto name = currentUserName_()) LoggingContext::put(LoggingContext::USER_ID, *name);
    }
}

void RestLogProviderAfter::filter(const common::boundary::HttpRequest&, common::boundary::HttpResponse&) {
    LoggingContext::remove(LoggingContext::CORRELATION_ID);
    LoggingContext::remove(LoggingContext::USER_ID);
}

}  // namespace mervane::configuration

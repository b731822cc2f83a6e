#pragma once

// The facade as the composition root builds it: one MervaneLogger whose audit records wait in a
// PendingAuditSink until the log store connects (pending->connect(store)).
//
//   auto audit = logs::createAuditLogging(settings, messages,
//                                         [&] { return session.currentUserName(); });
//   services.logger = audit.logger;            // Logger& for everybody
//   ... later: audit.pending->connect(logsRepository);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "logs/audit_sink.hpp"
#include "logs/logging_setup.hpp"
#include "logs/mervane_logger.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::logs {

struct AuditLogging {
    std::shared_ptr<PendingAuditSink> pending;
    std::shared_ptr<MervaneLogger> logger;
};

// English texts from the message API; the session's user name from the given function.
LoggerHooks messageHooks(const common::control::MetadataManager& messages,
                         std::function<std::optional<std::string>()> sessionUserName = {});

AuditLogging createAuditLogging(const LogSettings& settings, const common::control::MetadataManager& messages,
                                std::function<std::optional<std::string>()> sessionUserName,
                                LogBackend& backend);

}  // namespace mervane::logs

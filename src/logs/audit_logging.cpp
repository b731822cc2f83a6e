/*
 * Builds the logger together with the buffer its audit records go to. createAuditLogging puts the
 * same PendingAuditSink into the result and into the logger, so connecting the returned sink later
 * redirects a logger already in use.
 */
#include "logs/audit_logging.hpp"

#include "common/control/message_args.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::logs {

LoggerHooks messageHooks(const common::control::MetadataManager& messages,
                         std::function<std::optional<std::string>()> sessionUserName) {
    LoggerHooks hooks;
    // The hook keeps a reference to messages, so the manager must outlive the hooks and the logger
    // that receives them. An empty argument list takes the overload without MessageArgs.
    hooks.englishMessage = [&messages](std::string_view key, const std::vector<std::string>& arguments) {
        if (arguments.empty()) return messages.getEnglishMessage(key);
        return messages.getEnglishMessage(key, common::control::MessageArgs(arguments));
    };
    hooks.sessionUserName = std::move(sessionUserName);
    return hooks;
}

AuditLogging createAuditLogging(const LogSettings& settings, const common::control::MetadataManager& messages,
                                std::function<std::optional<std::string>()> sessionUserName,
                                LogBackend& backend) {
    AuditLogging audit;
    audit.pending = std::make_shared<PendingAuditSink>();
    audit.logger = std::make_shared<MervaneLogger>(settings.loggingLevel, settings.prefix,
                                                   messageHooks(messages, std::move(sessionUserName)),
                                                   audit.pending, backend);
    return audit;
}

}  // namespace mervane::logs

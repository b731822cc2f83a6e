#include "certificates/entity/entity_environment.hpp"

#include "common/control/logger.hpp"

namespace mervane::certificates::entity {

void EntityEnvironment::diagnostic(common::control::Level level, std::string_view category,
                                   std::string_view message, const std::exception* error) const {
    log().diagnostic(level, category, message, error);
}

std::optional<std::string> EntityEnvironment::loadProperty(const std::string& resource,
                                                           const std::string& key) const {
    if (!properties) return std::nullopt;
    return properties(resource, key);
}

std::optional<std::string> EntityEnvironment::activeProfile() const {
    if (!profile) return std::nullopt;
    return profile();
}

void EntityEnvironment::raiseAlert(const std::string& alertId) const {
    if (alerts) alerts(alertId);
}

void ModelLog::diagnostic(common::control::Level level, std::string_view category, std::string_view message,
                          const std::exception* error) const {
    if (logger_) logger_->logToFile(level, category, message, error);
}

}  // namespace mervane::certificates::entity

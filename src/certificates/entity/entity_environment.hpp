#pragma once

// What the certificate model needs from the running system but must not link: the clock, the
// built-in properties resources of the active profile, the alert queue and the diagnostic log.
// One per composition, made over its clock and filled by the composition root, and passed to the
// operations that need it (the validity check); one that is only made has no properties and no
// profile, and drops alerts and records.
//
//   entity::EntityEnvironment environment(clock);
//   certificate.checkValidity(environment);   // at environment.now()

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/control/clock.hpp"
#include "common/control/log_level.hpp"
#include "db/database.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::entity {

using DateTime = db::Timestamp;

// Where the model's file-only records go (never the audit log): the logger of the composition
// that made or loaded the record, or of the caller that reads one. Copied freely; a default-made
// one drops the records. The composition binds its own on its transaction manager, so that the
// rows it loads carry it.
class ModelLog {
public:
    ModelLog() = default;
    explicit ModelLog(common::control::Logger& logger) : logger_(&logger) {}

    // A file-only record under the category (the class's name).
    void diagnostic(common::control::Level level, std::string_view category, std::string_view message,
                    const std::exception* error = nullptr) const;

private:
    common::control::Logger* logger_ = nullptr;
};

struct EntityEnvironment {
    // Value of a key in a built-in properties resource, e.g. ("application-dev.properties",
    // "VALIDITY_CHECK_TIME_TOLERANCE"); absent when the resource or key does not exist.
    using PropertyLoader =
        std::function<std::optional<std::string>(const std::string& resource, const std::string& key)>;

    explicit EntityEnvironment(const common::control::Clock& clock) : clock_(&clock) {}

    common::control::Logger* logger = nullptr;
    PropertyLoader properties;
    // Name of the active configuration profile (absent or empty: the base resource).
    std::function<std::optional<std::string>()> profile;
    // Queues an alert id for the browser interface.
    std::function<void(const std::string&)> alerts;

    const common::control::Clock& clock() const { return *clock_; }
    // The clock's wall time in whole milliseconds.
    DateTime now() const { return clock_->wallMillis(); }
    // The logger as the model's records take it.
    ModelLog log() const { return logger ? ModelLog(*logger) : ModelLog(); }
    // A file-only record under the category (the class's name).
    void diagnostic(common::control::Level level, std::string_view category, std::string_view message,
                    const std::exception* error = nullptr) const;
    std::optional<std::string> loadProperty(const std::string& resource, const std::string& key) const;
    std::optional<std::string> activeProfile() const;
    void raiseAlert(const std::string& alertId) const;

private:
    const common::control::Clock* clock_;
};

}  // namespace mervane::certificates::entity

#pragma once

// What the certificate model needs from the running system but must not link: the clock, the
// built-in properties resources of the active profile, the alert queue and the diagnostic log.
// One per composition, filled by the composition root and passed to the operations that need it
// (the validity check); a default-made one has the system clock, no properties and no profile,
// and drops alerts and records.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/control/log_level.hpp"
#include "db/database.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::entity {

using DateTime = db::Timestamp;

// The system clock at millisecond precision.
DateTime systemNow();

struct EntityEnvironment {
    // Value of a key in a built-in properties resource, e.g. ("application-dev.properties",
    // "VALIDITY_CHECK_TIME_TOLERANCE"); absent when the resource or key does not exist.
    using PropertyLoader =
        std::function<std::optional<std::string>(const std::string& resource, const std::string& key)>;

    std::function<DateTime()> clock;  // none: the system clock
    common::control::Logger* logger = nullptr;
    PropertyLoader properties;
    // Name of the active configuration profile (absent or empty: the base resource).
    std::function<std::optional<std::string>()> profile;
    // Queues an alert id for the browser interface.
    std::function<void(const std::string&)> alerts;

    DateTime now() const;
    // A file-only record under the category (the class's name).
    void diagnostic(common::control::Level level, std::string_view category, std::string_view message,
                    const std::exception* error = nullptr) const;
    std::optional<std::string> loadProperty(const std::string& resource, const std::string& key) const;
    std::optional<std::string> activeProfile() const;
    void raiseAlert(const std::string& alertId) const;
};

// The diagnostic records of the model's operations that run without an environment (the
// constructors, the parser, the validation classes' file records). The composition root points
// it at its logger; without one the records are dropped.
class ModelLog {
public:
    ModelLog() = delete;
    static void setLogger(common::control::Logger* logger);
    // Drops the logger if it is still `logger` (a later composition may have set its own).
    static void releaseLogger(common::control::Logger* logger);
    static void diagnostic(common::control::Level level, std::string_view category, std::string_view message,
                           const std::exception* error = nullptr);
};

}  // namespace mervane::certificates::entity

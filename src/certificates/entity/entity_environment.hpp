#pragma once

// What the certificate model needs from the running system but must not link: the clock, the
// diagnostic log, the built-in properties resources and the alert queue. The composition root
// sets these once at start-up; tests replace them. Each has a harmless default.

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

class EntityEnvironment {
public:
    EntityEnvironment() = delete;

    // Current time at millisecond precision (default: the system clock).
    static DateTime now();
    static void setClock(std::function<DateTime()> clock);

    // Diagnostic (file-only) records go to this logger, category named after the class.
    // Without one they are dropped.
    static void setLogger(common::control::Logger* logger);
    static void diagnostic(common::control::Level level, std::string_view category, std::string_view message,
                           const std::exception* error = nullptr);

    // Value of a key in a built-in properties resource, e.g. ("application-dev.properties",
    // "VALIDITY_CHECK_TIME_TOLERANCE"); absent when the resource or key does not exist.
    using PropertyLoader =
        std::function<std::optional<std::string>(const std::string& resource, const std::string& key)>;
    static void setPropertyLoader(PropertyLoader loader);
    static std::optional<std::string> loadProperty(const std::string& resource, const std::string& key);

    // Name of the active configuration profile (absent or empty: the base resource).
    static void setActiveProfile(std::function<std::optional<std::string>()> profile);
    static std::optional<std::string> activeProfile();

    // Queues an alert id for the browser interface.
    static void setAlertSink(std::function<void(const std::string&)> sink);
    static void raiseAlert(const std::string& alertId);

    // Back to the defaults (tests).
    static void reset();
};

}  // namespace mervane::certificates::entity

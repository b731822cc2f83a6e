#pragma once

// The two texts the entry point logs just before the server frame starts: the one-line start-up
// message and the multi-line environment summary. Every part whose value cannot be had is left
// out (label included); building the texts never fails.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/control/clock.hpp"

namespace mervane::common::control {

class StartupInfoBuilder {
public:
    // Where each value comes from; a source may return nothing or throw.
    struct Sources {
        std::function<std::optional<std::string>()> buildVersion;
        std::function<std::optional<std::string>()> hostName;
        std::function<std::optional<std::string>()> osName;
        std::function<std::optional<std::string>()> pid;  // the system property "PID"
        std::function<std::optional<std::string>()> userName;
        std::function<std::optional<std::string>()> workingDirectory;
        std::function<std::optional<std::string>()> runtimeVersion;
        std::function<std::optional<std::string>()> runtimeVendor;
        std::function<std::optional<std::string>()> runtimeName;
        std::function<std::vector<std::string>()> startupArguments;  // "-Dkey=value" options, in order
        // The time of the summary; none: no time in it.
        const Clock* clock = nullptr;

        // The process's own values at the time of `clock`; no build version, no "PID", no
        // start-up options.
        static Sources platform(const Clock& clock);
    };

    // shortName: the entry point's short class name ("Mervane"); absent gives "application".
    StartupInfoBuilder(std::optional<std::string> shortName, Sources sources);

    std::string getStartupMessage() const;
    std::string getConfigurationsInfo() const;

    std::string getContext() const;
    std::string getSystemTime() const;
    std::string getUTCTime() const;

    // prefix + value, or the fallback when the source fails or gives nothing or "".
    static std::string getValue(const std::string& prefix,
                                const std::function<std::optional<std::string>()>& source,
                                const std::string& fallback);

    // A start-up option with the value of a secret setting masked (secret_settings.hpp).
    static std::string maskOption(const std::string& option);

private:
    std::string name() const;

    std::optional<std::string> shortName_;
    Sources sources_;
};

}  // namespace mervane::common::control

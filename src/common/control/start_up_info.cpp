/*
 * Collects facts about the process and joins them into log texts. The facts come from replaceable
 * functions in Sources, and getValue turns the result of one into a labelled piece or a fallback,
 * so the text builders can concatenate without checks of their own. The time getters wrap the
 * clock in such a function as well, which puts them under the same failure handling. Nothing is
 * cached: the sources run again for each text.
 */
#include "common/control/start_up_info.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "common/control/secret_settings.hpp"

namespace mervane::common::control {

namespace {

// strftime returns 0 when the result does not fit and leaves the buffer unspecified, so that case
// becomes an empty text, which getValue then treats as a missing value.
std::string formatTime(std::chrono::system_clock::time_point when, bool utc, const char* pattern) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    if (utc) {
        gmtime_r(&seconds, &parts);
    } else {
        localtime_r(&seconds, &parts);
    }
    char buffer[64];
    return std::strftime(buffer, sizeof buffer, pattern, &parts) ? std::string(buffer) : std::string();
}

}  // namespace

// Only the address of the clock is kept, so it must outlive these sources and every builder that
// holds a copy of them. The functions read the system when called, not when they are set up here.
StartupInfoBuilder::Sources StartupInfoBuilder::Sources::platform(const Clock& clock) {
    Sources s;
    s.buildVersion = [] { return std::optional<std::string>(); };
    s.hostName = []() -> std::optional<std::string> {
        char buffer[HOST_NAME_MAX + 1] = {};
        // The last byte of the zeroed buffer is withheld from the call, so even a truncated name
        // stays terminated.
        if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
        return std::string(buffer);
    };
    s.osName = []() -> std::optional<std::string> {
        utsname info{};
        if (uname(&info) != 0) return std::nullopt;
        return std::string(info.sysname);
    };
    s.pid = [] { return std::optional<std::string>(); };
    s.userName = []() -> std::optional<std::string> {
        // The account of the effective user comes first; USER is consulted only when that lookup
        // gives no name. The entry lies in storage that later lookups may overwrite, hence the
        // immediate copy.
        if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
            return std::string(entry->pw_name);
        if (const char* user = std::getenv("USER")) return std::string(user);
        return std::nullopt;
    };
    s.workingDirectory = []() -> std::optional<std::string> {
        char buffer[PATH_MAX] = {};
        if (!getcwd(buffer, sizeof buffer)) return std::nullopt;
        return std::string(buffer);
    };
    s.runtimeVersion = [] { return std::optional<std::string>(__VERSION__); };
    s.runtimeVendor = [] { return std::optional<std::string>("GNU"); };
    s.runtimeName = [] { return std::optional<std::string>("libstdc++"); };
    s.startupArguments = [] { return std::vector<std::string>(); };
    s.clock = &clock;
    return s;
}

StartupInfoBuilder::StartupInfoBuilder(std::optional<std::string> shortName, Sources sources)
    : shortName_(std::move(shortName)), sources_(std::move(sources)) {}

std::string StartupInfoBuilder::name() const {
    return shortName_ && !shortName_->empty() ? *shortName_ : std::string("application");
}

std::string StartupInfoBuilder::getValue(const std::string& prefix,
                                         const std::function<std::optional<std::string>()>& source,
                                         const std::string& fallback) {
    try {
        // An unset function is caught here, a throwing one by the handler below. With the prefix "
        // on " the value "host1" gives " on host1", while an empty value gives the fallback alone,
        // without the prefix.
        if (!source) return fallback;
        const auto value = source();
        if (!value || value->empty()) return fallback;
        return prefix + *value;
    } catch (...) {
        return fallback;
    }
}

std::string StartupInfoBuilder::getContext() const {
    std::string startedBy = getValue("started by ", sources_.userName, "");
    std::string in = getValue("in ", sources_.workingDirectory, "");
    if (!startedBy.empty()) startedBy = " " + startedBy;
    // The separating space is needed only after a user name; a directory alone gives " (in /srv)".
    if (!in.empty() && !startedBy.empty()) in = " " + in;
    return " (" + startedBy + in + ")";
}

std::string StartupInfoBuilder::getStartupMessage() const {
    return "Started " + name() + getValue(" v", sources_.buildVersion, "") +
           getValue(" on ", sources_.hostName, "") + getValue(" using OS: ", sources_.osName, "") +
           getValue(" with PID ", sources_.pid, "") + getContext();
}

std::string StartupInfoBuilder::getSystemTime() const {
    return getValue(
        " System Time: ",
        [this]() -> std::optional<std::string> {
            if (!sources_.clock) return std::nullopt;
            return formatTime(sources_.clock->wallNow(), false, "%H:%M:%S");
        },
        "");
}

std::string StartupInfoBuilder::getUTCTime() const {
    return getValue(
        " UTC Time: ",
        [this]() -> std::optional<std::string> {
            if (!sources_.clock) return std::nullopt;
            return formatTime(sources_.clock->wallNow(), true, "%Y-%m-%d %H:%M:%S");
        },
        "");
}

std::string StartupInfoBuilder::maskOption(const std::string& option) { return maskSecretOption(option); }

std::string StartupInfoBuilder::getConfigurationsInfo() const {
    std::string text = "\r\n";
    text += name() + " will start with following user configurations:\n";
    // The line break is added outside getValue, so a missing value leaves an empty line rather
    // than removing it.
    text += getValue(" Runtime Version: ", sources_.runtimeVersion, "") + "\n";
    text += getValue(" Runtime Vendor: ", sources_.runtimeVendor, "") + "\n";
    text += getValue(" Runtime Name: ", sources_.runtimeName, "") + "\n";
    text += getValue(" OS Version: ", sources_.osName, "") + "\n";
    text += getSystemTime() + "\n";
    text += getUTCTime() + "\n";
    text += " Startup arguments:\n";
    std::vector<std::string> arguments;
    // This source returns a list and cannot go through getValue, so it needs its own guard; after
    // a failure the heading stands with no options below it.
    try {
        if (sources_.startupArguments) arguments = sources_.startupArguments();
    } catch (...) {
    }
    for (const auto& argument : arguments) text += "    " + maskOption(argument) + "\n";
    return text;
}

}  // namespace mervane::common::control

#pragma once

// Name of the machine the server runs on, which binds stored data to the machine. Tried in a
// fixed order: the local-host lookup, then an environment variable ("COMPUTERNAME" on Windows,
// "HOSTNAME" on Linux and Unix), then the "hostname" command; an audit record tells which
// source gave the name, or that none did.

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::common::control {

class Logger;

// The operating-system services the lookup uses; tests replace them.
class HostPlatform {
public:
    virtual ~HostPlatform() = default;
    // The machine's own name, which must resolve to an address; throws std::runtime_error
    // when the lookup fails.
    virtual std::string localHostName() const;
    // "Linux", "Windows 10", ...
    virtual std::string operatingSystemName() const;
    virtual std::optional<std::string> environment(std::string_view name) const;
    // Starts "hostname" without arguments and gives its standard output. Throws
    // std::system_error when the command cannot be started.
    virtual std::unique_ptr<std::istream> startHostnameCommand() const;

    static const HostPlatform& system();
};

namespace host {

inline constexpr std::string_view CLASS_NAME = "HostUtil";
// The command's output is read up to this many bytes.
inline constexpr std::size_t MAX_COMMAND_OUTPUT = 2000;

// Host name, or the empty text when no source gave one.
std::string getHostName(Logger& logger, const HostPlatform& platform = HostPlatform::system());
std::string getHostNameFromSystemVariables(Logger& logger,
                                           const HostPlatform& platform = HostPlatform::system());
std::string getHostFromNativeCommand(Logger& logger, const HostPlatform& platform = HostPlatform::system());
// Lines joined by one blank and trimmed; the empty text after a read failure.
std::string tryRetrieveHostName(Logger& logger, std::istream& output);

}  // namespace host

}  // namespace mervane::common::control

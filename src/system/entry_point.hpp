#pragma once

// The start of the process, on the main thread and before the server frame exists: command
// line to system properties, "~" in the data and log paths, runtime secret, recovery check of
// the data files, profile, banner; then the server frame runs until it ends.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/properties_file.hpp"

namespace mervane::common::control {
class Clock;
class Logger;
}  // namespace mervane::common::control
namespace mervane::logs {
class LogBackend;
}

namespace mervane::system {

class SecretHolder;

namespace startup {

// Replaces every "~" in program.data.path and log.path.prefix by the home folder, but only
// when the data path contains one; both results become system properties.
void initializeDataPathAndLogPathSecret();
// Reads or creates the runtime secret file of the process's settings and fills the holder;
// the file when this call made a new secret.
std::optional<std::filesystem::path> initializeDynamicSecret(SecretHolder& secrets,
                                                             common::control::Logger& logger);
// The built-in properties file of that name; std::invalid_argument "Could not find property
// file: <name>" when there is none.
configuration::Properties getProperties(std::string_view resourceName);

}  // namespace startup

namespace program {

// The whole start; returns the process's exit status (1 for a failed start before the frame).
int main(const std::vector<std::string>& arguments);

// Every argument with each "-D" removed is key=value and becomes a system property; throws
// std::invalid_argument for an argument without "=", without a value or without a key.
void applyArguments(const std::vector<std::string>& arguments);

// Steps 3 to 7 of the start (runtime secret to the banner, after the path preparation),
// logging on the back end and filling the secret holder; throws on failure. Names of files put
// aside and the banner's time come from `clock`.
void prepareStart(SecretHolder& secrets, logs::LogBackend& backend, common::control::Clock& clock);

}  // namespace program

}  // namespace mervane::system

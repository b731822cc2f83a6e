#include "system/entry_point.hpp"

#include <Poco/Environment.h>
#include <Poco/Path.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "common/control/ascii.hpp"
#include "common/control/lack_of_space.hpp"
#include "common/control/start_up_info.hpp"
#include "configuration/builtin_settings.hpp"
#include "configuration/configuration_util.hpp"
#include "configuration/frame_log.hpp"
#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "logs/logging_setup.hpp"
#include "system/allocator_settings.hpp"
#include "system/application.hpp"
#include "system/installation_files.hpp"
#include "system/mervane_components.hpp"
#include "system/recovery_check.hpp"
#include "system/recovery_database.hpp"
#include "system/recovery_start_log.hpp"
#include "system/runtime_secret.hpp"
#include "system/undeployed_secrets.hpp"

namespace mervane::system {

namespace early_settings = configuration::early_settings;
using configuration::SystemProperties;

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    return Poco::Path::home();
}

std::string replaceAll(std::string text, char from, const std::string& to) {
    std::string out;
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The command line as given, for the banner (secrets in it are masked there).
std::vector<std::string>& startupArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

void logBanner(const configuration::FrameLog& log, const common::control::Clock& clock) {
    auto sources = common::control::StartupInfoBuilder::Sources::platform(clock);
    sources.buildVersion = [&log] {
        return configuration::AbstractConfigurator::loadProperty("application.properties",
                                                                 "info.build.version", log);
    };
    // Only a "PID" given on the command line is shown; nothing sets it otherwise.
    sources.pid = [] { return SystemProperties::get("PID"); };
    sources.startupArguments = [] { return startupArguments(); };
    const common::control::StartupInfoBuilder info("Mervane", std::move(sources));
    log.write(common::control::Level::INFO, "Mervane", info.getStartupMessage());
    log.write(common::control::Level::INFO, "Mervane", info.getConfigurationsInfo());
    log.write(common::control::Level::INFO, "Mervane",
              "Profile: " + configuration::activeProfile() +
                  ", data: " + early_settings::readProperty("program.data.path").value_or("") +
                  ", logs: " + early_settings::readProperty("log.path.prefix").value_or(""));
}

}  // namespace

void startup::initializeDataPathAndLogPathSecret() {
    const auto dataPath = early_settings::readProperty("program.data.path");
    const auto logPath = early_settings::readProperty("log.path.prefix");
    if (!dataPath || dataPath->find('~') == std::string::npos) return;
    const std::string home = homeFolder();
    SystemProperties::set("program.data.path", replaceAll(*dataPath, '~', home));
    SystemProperties::set("log.path.prefix", replaceAll(logPath.value_or(std::string()), '~', home));
}

configuration::Properties startup::getProperties(std::string_view resourceName) {
    const auto& files = configuration::builtinSettings();
    auto it = files.find(resourceName);
    if (it == files.end())
        throw std::invalid_argument("Could not find property file: " + std::string(resourceName));
    return configuration::parseProperties(it->second);
}

std::optional<std::filesystem::path> startup::initializeDynamicSecret(SecretHolder& secrets,
                                                                      common::control::Logger& logger) {
    const auto profile = SystemProperties::get(configuration::PROFILE_PROPERTY);
    const std::string file = profile && !profile->empty() ? configuration::profileFileName(*profile)
                                                          : configuration::profileFileName("rd");
    const configuration::Properties profileProperties = getProperties(file);
    const std::string dataPath = early_settings::readProperty("program.data.path").value_or(std::string());
    return loadRuntimeSecret(profileProperties, dataPath,
                             SecretReader::readFileKey(*configuration::MervaneConfigurator::fromProcess()),
                             secrets, logger);
}

void program::applyArguments(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        std::string text;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            if (argument.compare(i, 2, "-D") == 0) {
                ++i;
                continue;
            }
            text.push_back(argument[i]);
        }
        const auto pieces = common::control::ascii::splitDroppingTrailingEmpty(text, "=");
        if (pieces.size() < 2 || pieces[0].empty()) {
            throw std::invalid_argument("Invalid argument '" + argument +
                                        "': arguments have the form -Dkey=value");
        }
        SystemProperties::set(pieces[0], pieces[1]);
    }
}

void program::prepareStart(SecretHolder& secrets, logs::LogBackend& backend, common::control::Clock& clock) {
    StartupFileLogger startupLog(backend);
    // Before anything reads or writes a data file: a read-only data directory would otherwise
    // show up later as a lost key or a corrupted database, and a disk without room for what the
    // start writes would stop it after it had changed files.
    const auto settings = configuration::MervaneConfigurator::fromProcess();
    const auto dataPath = early_settings::readProperty("program.data.path");
    if (dataPath && !dataPath->empty()) {
        // The data files as the recovery check names them.
        const DataFiles files = DataFiles::fromSettings(
            [&settings](std::string_view key) { return settings->readProperty(key, false); });
        prepareWritableDirectory(*dataPath, "The data directory", roomToStart(files));
    }
    const auto environment = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    for (auto& [key, value] : provideUndeployedSecrets(
             [&settings](std::string_view key) { return settings->readProperty(key, false); },
             userConfigurationFolder(environment, homeFolder()), startupLog)) {
        SystemProperties::set(key, value);
    }
    // Without a deployment password the runtime secret keys the database (databaseFileKey).
    const auto newSecretFile = startup::initializeDynamicSecret(secrets, startupLog);
    recovery_startup::doRecovery(
        startupLog, clock, secrets.source(),
        [&backend](int status) {
            backend.flush();
            std::exit(status);
        },
        newSecretFile);
    if (!SystemProperties::get(configuration::PROFILE_PROPERTY)) {
        SystemProperties::set(configuration::PROFILE_PROPERTY, configuration::DEFAULT_PROFILE);
    }
    logBanner(configuration::FrameLog::toBackend(backend), clock);
}

namespace {

// Console and rotating file log for the life of the process, from the early settings. A log
// directory that cannot be written stops the start: a server without its text log leaves no
// trace of what it did.
std::unique_ptr<logs::LoggingSystem> startLogging(logs::LogBackend& backend) {
    auto settings =
        logs::LogSettings::fromLookup([](std::string_view key) { return early_settings::readProperty(key); });
    if (settings.fileEnabled) prepareWritableDirectory(settings.logDirectory(), "The log directory");
    return std::make_unique<logs::LoggingSystem>(settings, backend);
}

}  // namespace

int program::main(const std::vector<std::string>& arguments) {
    // The composition of the process: its clock, its log back end and runtime secret, then the
    // frame and the features over them. Each lives until main returns.
    common::control::SystemClock clock;
    logs::LogBackend backend(clock);
    const configuration::FrameLog frameLog = configuration::FrameLog::toBackend(backend);
    SecretHolder secrets;
    std::unique_ptr<logs::LoggingSystem> logging;
    startupArguments() = arguments;
    // Every file the process writes holds keys, data or copies of them.
    restrictNewFilesToOwner();
    fixAllocatorThresholds();
    try {
        applyArguments(arguments);
        startup::initializeDataPathAndLogPathSecret();
        logging = startLogging(backend);
        prepareStart(secrets, backend, clock);
    } catch (const std::exception& error) {
        // In the log too once it is there: the reason of a start that stopped is never lost.
        if (logging)
            frameLog.write(common::control::Level::SEVERE, "Mervane",
                           std::string("Start stopped: ") + error.what());
        std::cerr << error.what() << std::endl;
        return 1;
    }
    bool delayedExit = false;
    try {
        auto configurator = configuration::MervaneConfigurator::fromProcess(frameLog);
        configurator->setSecretSource(secrets.source());
        Application application(std::move(configurator), backend, clock, ApplicationOptions{true});
        ComponentsOptions options;
        options.launched = true;
        MervaneComponents components(application, secrets, options);
        application.setStartupHook([&components, &delayedExit] {
            try {
                components.start();
            } catch (...) {
                delayedExit = components.startupEngine().exitScheduled();
                throw;
            }
        });
        return application.run();
    } catch (const std::exception& error) {
        // A disk without room is named as such, whatever step it stopped; the data files were
        // checked and may have been written by now.
        const std::string reason =
            common::control::isLackOfSpace(error)
                ? lackOfSpacePartWay("The data directory",
                                     early_settings::readProperty("program.data.path").value_or("")) +
                      " (" + error.what() + ")"
                : std::string(error.what());
        frameLog.write(common::control::Level::SEVERE, "Mervane", "Server start failed: " + reason);
        std::cerr << "Server start failed: " << reason << std::endl;
        // The start-up engine's delayed exit ends the process.
        if (delayedExit) MervaneStartupEngine::awaitDelayedExit();
        return 1;
    }
}

}  // namespace mervane::system

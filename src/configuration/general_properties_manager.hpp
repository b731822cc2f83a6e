#pragma once

// The optional override file "mervane-general.properties" of a workstation, read once when the
// manager is created. Which of its keys are allowed is decided by the start-up configuration
// check, not here.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/properties_file.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::configuration {

class AbstractConfigurator;

class KavroGeneralPropertiesManager {
public:
    static constexpr std::string_view FILE_NAME = "mervane-general.properties";

    // <working directory>/configuration/control/mervane-general.properties
    static std::filesystem::path defaultFile();

    // Absent file: no override properties. An unreadable file: WARNING 000216X, and whatever
    // was read stays.
    KavroGeneralPropertiesManager(common::control::Logger& logger,
                                  std::filesystem::path file = defaultFile());
    virtual ~KavroGeneralPropertiesManager() = default;

    // Absent when the file was not read or does not hold the key.
    std::optional<std::string> getProperty(std::string_view key) const;
    // Every entry, or absent when the file was not read.
    std::optional<std::map<std::string, std::string>> getGeneralPropertiesEntries() const;

protected:
    // Creates the property set when there is none.
    void putProperty(const std::string& key, const std::string& value);

private:
    common::control::Logger& logger_;
    mutable std::mutex mutex_;
    std::optional<Properties> properties_;
};

class MervaneGeneralPropertiesManager : public KavroGeneralPropertiesManager {
public:
    // Reads PKI_HTTP_CONNECTION_TIMEOUT and PKI_HTTP_READ_TIMEOUT; throws
    // MervaneConfigurationException when either has no value.
    MervaneGeneralPropertiesManager(common::control::Logger& logger, const AbstractConfigurator& configurator,
                                    std::filesystem::path file = defaultFile());

    const std::string& getPkiHttpConnectionTimeout() const { return pkiHttpConnectionTimeout_; }
    const std::string& getPkiHttpReadTimeout() const { return pkiHttpReadTimeout_; }

    // Records the two time-outs under "pki.http.connection.timeout" and "pki.http.read.timeout"
    // in the override properties (creating the set when there is none).
    void restTemplateConnectionTimeoutsFromEnv();

private:
    std::string pkiHttpConnectionTimeout_;
    std::string pkiHttpReadTimeout_;
};

}  // namespace mervane::configuration

#pragma once

// The start-up configuration check: first the settings that the override file
// "mervane-general.properties" may not set, then the values of the checked settings. The
// first failure writes its record and raises ConfigurationCheckException, so one start
// reports at most one configuration error.
//
//   checker.checkOverridingOfGeneralProperties();
//   checker.checkConfiguration();

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::configuration {
class AbstractConfigurator;
class KavroGeneralPropertiesManager;
}  // namespace mervane::configuration
namespace mervane::common::control {
class Clock;
class Logger;
}  // namespace mervane::common::control

namespace mervane::system {

// The column identifiers of the browser's certificate table.
namespace certificate_columns {

const std::vector<std::string_view>& texts();
// True when the text occurs inside one of the column texts (case counts).
bool valueFromString(std::string_view text);

}  // namespace certificate_columns

// The server address rule: the configured address, and that only the local host is allowed.
class MervaneSystemConfiguration {
public:
    explicit MervaneSystemConfiguration(const configuration::AbstractConfigurator& configurator);
    std::string getServerAddress() const;
    bool onlyLocalhostAddress() const { return true; }

private:
    const configuration::AbstractConfigurator& configurator_;
};

struct ProtectedSetting {
    std::string_view key;
    std::string_view code;
};

// The protection of the PKI backend and single-sign-on settings.
class MervanePkiConfigurationChecker {
public:
    static constexpr std::string_view CLASS_NAME = "MervanePkiConfigurationChecker";

    MervanePkiConfigurationChecker(const configuration::KavroGeneralPropertiesManager& generalProperties,
                                   common::control::Logger& logger,
                                   const common::control::MetadataManager& metadata);

    static const std::vector<ProtectedSetting>& testList();
    static const std::vector<ProtectedSetting>& productionList();
    static const std::vector<ProtectedSetting>& pkiList();

    void checkOverridingOfPropertiesForPKIAndOAuth() const;

private:
    const configuration::KavroGeneralPropertiesManager& generalProperties_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& metadata_;
};

class FullMervaneConfigurationChecker {
public:
    static constexpr std::string_view BASE_CLASS_NAME = "AbstractConfigurationChecker";
    static constexpr std::string_view MERVANE_CLASS_NAME = "AbstractMervaneConfigurationChecker";
    static constexpr std::string_view CLASS_NAME = "FullMervaneConfigurationChecker";
    static constexpr std::string_view BACKUP_TIME_MESSAGE =
        "Wrong configuration for backup time. It must be in hours and non zero";

    struct Peers {
        // ProxyManager::validateProxyHostAndPort: writes its own record and throws on refusal.
        std::function<void(std::string_view host, std::string_view port)> validateProxyHostAndPort;
        // Whether the cryptography layer permits AES keys of unlimited length; throws when it
        // offers no AES at all. Empty: the toolkit is asked.
        std::function<bool()> unlimitedCryptography;
    };

    // The schedule rule of the clean-up job counts its firings from the time of `clock`.
    FullMervaneConfigurationChecker(const configuration::AbstractConfigurator& configurator,
                                    common::control::Logger& logger,
                                    const common::control::MetadataManager& metadata,
                                    const configuration::KavroGeneralPropertiesManager& generalProperties,
                                    const common::control::Clock& clock, Peers peers = {});

    static const std::vector<ProtectedSetting>& fullList();
    static const std::vector<ProtectedSetting>& commonList();
    static const std::vector<ProtectedSetting>& generalList();

    void checkOverridingOfGeneralProperties() const;
    void checkConfiguration() const;

    // The schedule rule: parsable, two future firing times, the first gap at least 10 minutes.
    bool isDeletCertsScheduleCronExpressionValid(std::string_view expression) const;

private:
    std::string read(std::string_view key) const;
    [[noreturn]] void logAndSetErrorFlag(std::string_view code, std::string_view messageKey) const;
    void checkBooleanConfiguration(const std::string& value, std::string_view code,
                                   std::string_view key) const;
    void checkNumericConfiguration(const std::string& value, std::string_view code,
                                   std::string_view key) const;
    int getIntConfiguration(const std::string& value, std::string_view code, std::string_view key) const;
    void checkOverridingProperties(const std::vector<ProtectedSetting>& list,
                                   std::string_view className) const;
    void checkTableColumns(std::string_view key, std::string_view code) const;

    void checkBaseConfiguration() const;
    void checkMervaneConfiguration() const;
    void checkFullConfiguration() const;

    const configuration::AbstractConfigurator& configurator_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& metadata_;
    const configuration::KavroGeneralPropertiesManager& generalProperties_;
    const common::control::Clock& clock_;
    Peers peers_;
    MervaneSystemConfiguration systemConfiguration_;
    MervanePkiConfigurationChecker pkiChecker_;
};

}  // namespace mervane::system

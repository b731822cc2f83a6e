#include "configuration/mervane_configurator.hpp"

#include <algorithm>
#include <array>

#include "configuration/builtin_settings.hpp"
#include "configuration/frame_log.hpp"
#include "configuration/properties_file.hpp"

namespace mervane::configuration {

namespace {
// Empty in the built-in file on purpose; their absence is normal.
constexpr std::array<std::string_view, 3> QUIET_KEYS{"HTTPS_PROXY_HOST", "HTTPS_PROXY_PORT",
                                                     "HTTPS_PROXY_TYPE"};
}  // namespace

AbstractConfigurator::AbstractConfigurator(std::shared_ptr<const LayeredSettings> settings)
    : settings_(std::move(settings)) {}

std::string AbstractConfigurator::readProperty(std::string_view key) const { return readProperty(key, true); }

std::string AbstractConfigurator::readProperty(std::string_view key, bool logIfMissing) const {
    if (auto value = settings_->get(key); value && !value->empty()) return *value;
    if (logIfMissing && std::find(QUIET_KEYS.begin(), QUIET_KEYS.end(), key) == QUIET_KEYS.end()) {
        settings_->frameLog().write(common::control::Level::SEVERE, "MervaneConfigurator",
                                    "Configuration not found for key: " + std::string(key) +
                                        ". Check whether this is an optional property or a missing one!");
    }
    return {};
}

std::map<std::string, std::string> AbstractConfigurator::readProperties(
    const std::vector<std::string>& keys) const {
    std::map<std::string, std::string> values;
    for (const auto& key : keys) values[key] = readProperty(key);
    return values;
}

std::string AbstractConfigurator::getLoggingLevel() const { return readProperty("LOGGING_LEVEL"); }

std::string AbstractConfigurator::getPKCS12PackagePassword() const {
    return readProperty("PKCS12_PACKAGE_PASSWORD");
}

std::optional<common::control::Secret> AbstractConfigurator::getSecret() const {
    if (!secretSource_) return std::nullopt;
    return secretSource_();
}

void AbstractConfigurator::setSecretSource(common::control::SecretSource source) {
    secretSource_ = std::move(source);
}

std::optional<std::string> AbstractConfigurator::loadProperty(std::string_view resourceName,
                                                              std::string_view key, const FrameLog& log) {
    const auto& files = builtinSettings();
    auto file = files.find(resourceName);
    if (file == files.end()) {
        log.write(
            common::control::Level::WARNING, "AbstractConfigurator",
            "Failed to load properties from file " + std::string(resourceName) + ": resource not found");
        return std::nullopt;
    }
    const Properties properties = parseProperties(file->second);
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<MervaneConfigurator> MervaneConfigurator::fromProcess(FrameLog frameLog) {
    return std::make_shared<MervaneConfigurator>(
        std::make_shared<LayeredSettings>(SettingsSources::fromProcess(std::move(frameLog))));
}

}  // namespace mervane::configuration

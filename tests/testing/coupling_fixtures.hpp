#pragma once

// Settings for tests of the start-up files: a configurator over a fixed table of values, and
// the same table as the setting reader that the recovery code takes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::testing {

class FixedSettings {
public:
    explicit FixedSettings(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

    void set(const std::string& key, const std::string& value) { values_[key] = value; }

    std::string read(std::string_view key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

    // A configurator whose only layer is this table; its secret comes from `secret`.
    std::shared_ptr<configuration::AbstractConfigurator> configurator(
        std::shared_ptr<std::optional<std::string>> secret) const {
        configuration::SettingsSources sources;
        auto values = std::make_shared<std::map<std::string, std::string, std::less<>>>(values_);
        sources.systemProperty = [values](std::string_view key) -> std::optional<std::string> {
            auto it = values->find(key);
            if (it == values->end()) return std::nullopt;
            return it->second;
        };
        sources.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        sources.builtinFile = [](std::string_view) -> std::optional<std::string_view> { return std::string_view(); };
        sources.profile = "rd";
        auto configurator = std::make_shared<configuration::AbstractConfigurator>(
            std::make_shared<configuration::LayeredSettings>(std::move(sources)));
        configurator->setSecretSource([secret] { return *secret; });
        return configurator;
    }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace mervane::testing

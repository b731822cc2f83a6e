#pragma once

// One settings row (table r_configuration): key, value and description. A user's rows hang on
// the user through r_user_configurations (written by the users feature); rows without a user
// are global.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/entity_meta.hpp"

namespace mervane::configuration {

class Configuration : public db::AbstractEntity {
public:
    Configuration() = default;
    Configuration(std::string key, std::optional<std::string> value,
                  std::optional<std::string> description = {})
        : configKey_(std::move(key)), configValue_(std::move(value)), description_(std::move(description)) {}

    const std::string& getConfigKey() const { return configKey_; }
    void setConfigKey(std::string v) { configKey_ = std::move(v); }
    const std::optional<std::string>& getConfigValue() const { return configValue_; }
    void setConfigValue(std::optional<std::string> v) { configValue_ = std::move(v); }
    const std::optional<std::string>& getDescription() const { return description_; }
    void setDescription(std::optional<std::string> v) { description_ = std::move(v); }

private:
    std::string configKey_;
    std::optional<std::string> configValue_;
    std::optional<std::string> description_;
};

using ConfigurationPtr = std::shared_ptr<Configuration>;

// Whoever owns a list of settings rows (a user). The list is modifiable: rows appended to it are
// stored with the owner.
class ConfigurationHolder {
public:
    virtual ~ConfigurationHolder() = default;
    virtual std::vector<ConfigurationPtr>& getConfigurations() = 0;
};

}  // namespace mervane::configuration

namespace mervane::db {
template <>
const EntityMeta& entityMeta<configuration::Configuration>();
}  // namespace mervane::db

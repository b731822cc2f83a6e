/*
 * Tells the database layer how a settings row maps to its table: three text columns, each with a
 * getter and a setter, built once on first use and shared afterwards.
 */
#include "configuration/configuration.hpp"

namespace mervane::configuration {
namespace {

db::EntityMeta buildConfigurationMeta() {
    using S = std::optional<std::string>;
    db::EntityMetaBuilder<Configuration> b("Configuration", "R_CONFIGURATION");
    // The key is a plain string in the object, so a missing column value becomes an empty text;
    // value and description stay apart as missing.
    b.text(
         "configKey", "F_CONFIG_KEY", 50, [](const Configuration& c) { return c.getConfigKey(); },
         [](Configuration& c, S v) { c.setConfigKey(v.value_or(std::string())); }, false)
        .text(
            "configValue", "F_CONFIG_VALUE", 600, [](const Configuration& c) { return c.getConfigValue(); },
            [](Configuration& c, S v) { c.setConfigValue(std::move(v)); })
        .text(
            "description", "F_DESCRIPTION", 256, [](const Configuration& c) { return c.getDescription(); },
            [](Configuration& c, S v) { c.setDescription(std::move(v)); });
    return b.build();
}

}  // namespace
}  // namespace mervane::configuration

namespace mervane::db {

template <>
const EntityMeta& entityMeta<configuration::Configuration>() {
    static const EntityMeta meta = configuration::buildConfigurationMeta();
    return meta;
}

}  // namespace mervane::db

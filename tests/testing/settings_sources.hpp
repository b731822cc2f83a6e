#pragma once

// Settings sources of a test in place of the process's: system properties from a table the test
// owns, no environment variable, ".env" and "config/" from a directory of the test (none with an
// empty path), the program's built-in files and the "rd" profile.
//
//   testing::SettingsTable properties{{"CERT_SELECTION", "manual"}};
//   MervaneConfigurator configurator(std::make_shared<LayeredSettings>(
//       testing::settingsSources(testing::lookupIn(properties), directory.path())));
//
// A field the test needs otherwise it sets on the result: sources.environment = lookupIn(...).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "configuration/builtin_settings.hpp"
#include "configuration/layered_settings.hpp"

namespace mervane::testing {

// Keys to values, or file names to file texts.
using SettingsTable = std::map<std::string, std::string, std::less<>>;

// Looks the key up in `table` at each call, so that the test may change the table until then; the
// table outlives the lookup.
inline std::function<std::optional<std::string>(std::string_view)> lookupIn(const SettingsTable& table) {
    return [&table](std::string_view key) -> std::optional<std::string> {
        auto it = table.find(key);
        if (it == table.end()) return std::nullopt;
        return it->second;
    };
}

// Looks the key up in its own copy of `table`.
inline std::function<std::optional<std::string>(std::string_view)> lookupInCopy(SettingsTable table) {
    return [table = std::make_shared<const SettingsTable>(std::move(table))](
               std::string_view key) -> std::optional<std::string> {
        auto it = table->find(key);
        if (it == table->end()) return std::nullopt;
        return it->second;
    };
}

// The files of `files` and no others; the table outlives the lookup.
inline std::function<std::optional<std::string_view>(std::string_view)> filesIn(const SettingsTable& files) {
    return [&files](std::string_view name) -> std::optional<std::string_view> {
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return std::string_view(it->second);
    };
}

// The program's built-in settings files, those named in `replaced` with the test's text instead.
inline std::function<std::optional<std::string_view>(std::string_view)> builtinFiles(
    const SettingsTable* replaced = nullptr) {
    return [replaced](std::string_view name) -> std::optional<std::string_view> {
        if (replaced) {
            auto own = replaced->find(name);
            if (own != replaced->end()) return std::string_view(own->second);
        }
        const auto& files = configuration::builtinSettings();
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

inline configuration::SettingsSources settingsSources(
    std::function<std::optional<std::string>(std::string_view)> systemProperty,
    std::filesystem::path directory = {}) {
    configuration::SettingsSources sources;
    sources.systemProperty = std::move(systemProperty);
    sources.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    sources.workingDirectory = std::move(directory);
    sources.builtinFile = builtinFiles();
    sources.profile = "rd";
    return sources;
}

}  // namespace mervane::testing

#pragma once

// The single reader of global settings for the rest of the system.
//
//   std::string level = configurator.readProperty("LOGGING_LEVEL");
//
// Lookup, highest first: system property; environment variable (exact key, then every
// character other than a letter or digit as "_", then that upper-cased); ".env" in the working
// directory; config/application-<profile>.properties and config/application.properties below
// the working directory; the built-in profile file; the built-in application.properties.
// "${name}" references are expanded, and a key K is first looked up as "secret." + K, whose
// value is deciphered (see LayeredSettings).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/secret.hpp"
#include "configuration/layered_settings.hpp"

namespace mervane::configuration {

class AbstractConfigurator {
public:
    explicit AbstractConfigurator(std::shared_ptr<const LayeredSettings> settings);
    virtual ~AbstractConfigurator() = default;

    // The value of the key, or the empty text; a missing key writes one SEVERE file-log record
    // (not for the three proxy keys, which are empty by default).
    std::string readProperty(std::string_view key) const;
    std::string readProperty(std::string_view key, bool logIfMissing) const;
    std::map<std::string, std::string> readProperties(const std::vector<std::string>& keys) const;

    std::string getLoggingLevel() const;
    std::string getPKCS12PackagePassword() const;

    // The runtime secret from the start-up secret holder; absent until start-up has filled it.
    std::optional<common::control::Secret> getSecret() const;
    // Wired once by the composition root to the start-up secret holder.
    void setSecretSource(common::control::SecretSource source);

    // The raw value of the key in the named built-in properties file, read anew on each call;
    // absent (and one WARNING record on the frame log) when the file is missing.
    static std::optional<std::string> loadProperty(std::string_view resourceName, std::string_view key,
                                                   const FrameLog& log = {});

    const LayeredSettings& settings() const { return *settings_; }

private:
    std::shared_ptr<const LayeredSettings> settings_;
    common::control::SecretSource secretSource_;
};

class MervaneConfigurator : public AbstractConfigurator {
public:
    using AbstractConfigurator::AbstractConfigurator;

    // Layers of the running process: system properties, the process environment, the working
    // directory's .env and config/ files, and the built-in files of the active profile.
    static std::shared_ptr<MervaneConfigurator> fromProcess(FrameLog frameLog = {});
};

}  // namespace mervane::configuration

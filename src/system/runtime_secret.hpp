#pragma once

// The runtime secret of the installation: 32 random printable characters, created on the
// first start and kept enciphered in the runtime secret file of the data directory (data path
// + database name + ".new.cache"). Older installations hid it in the pixels of a bitmap
// (".cache"); that file is migrated once and then deleted.
//
//   SecretHolder secrets;                            // one per composition
//   loadRuntimeSecret(profileProperties, dataPath, SecretReader::readFileKey(settings), secrets, logger);
//   secrets.getSecret();

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"
#include "common/control/secret.hpp"
#include "configuration/properties_file.hpp"

namespace mervane::common::control {
class Logger;
}
namespace mervane::configuration {
class AbstractConfigurator;
}

namespace mervane::system {

// The holder of the runtime secret of one composition; empty until the start-up has read it.
class SecretHolder {
public:
    SecretHolder() = default;
    SecretHolder(const SecretHolder&) = delete;
    SecretHolder& operator=(const SecretHolder&) = delete;

    // A copy that wipes itself; absent until the secret is set.
    std::optional<common::control::Secret> getSecret() const;
    void setSecret(common::control::Secret secret);
    // getSecret as a source for the services that need the secret now and then.
    common::control::SecretSource source() const {
        return [this] { return getSecret(); };
    }

private:
    // Every payload signature reads the secret: readers do not wait for each other.
    mutable std::shared_mutex mutex_;
    std::optional<common::control::Secret> secret_;
};

enum class KavroStartupProperty { SECRET };

// The property's key in the secret map: the member's name.
std::string_view propertyName(KavroStartupProperty property);

class SecretMap {
public:
    // Deciphers the file's text with the file key: one entry, SECRET.
    static SecretMap fromString(std::string_view fileText, std::string_view fileKey);

    std::optional<std::string> get(KavroStartupProperty property) const;
    void put(KavroStartupProperty property, std::string value);

private:
    std::map<std::string, std::string, std::less<>> values_;
};

namespace secret_text {

inline constexpr std::size_t SECRET_LENGTH = 32;

// 32 characters drawn uniformly from "!" to "~" until one meets isValidPassword.
std::string createNewRandomSecretString();
// An upper-case and a lower-case letter, a digit and a character that is neither.
bool isValidPassword(std::string_view text);

}  // namespace secret_text

class SecretReader {
public:
    // Setting that holds the file key: 32 letters, digits or "_", used as the AES-256 key.
    static constexpr std::string_view FILE_KEY_SETTING = "runtime.secret.file.key";
    static constexpr std::size_t LEGACY_TEXT_LENGTH = 1500;

    // The file key from the layered settings (plain or under "secret.");
    // ConfigurationCheckException when absent or malformed.
    static std::string readFileKey(const configuration::AbstractConfigurator& settings);
    static bool isValidFileKey(std::string_view key);

    SecretReader(common::control::Logger& logger, std::string fileKey);

    // Reads the runtime secret file, first migrating the legacy file or creating a new secret
    // when there is none. The secret always comes from the file as read back.
    SecretMap getSecret(const configuration::Properties& profileProperties, const std::string& dataPath);

    // data path / (database name + ".new.cache"); the name comes from the profile's table only.
    std::filesystem::path getSecretFileLocation(const configuration::Properties& profileProperties,
                                                const std::string& dataPath) const;
    // The legacy file beside it: database name + ".cache".
    std::filesystem::path getLegacyFileLocation(const configuration::Properties& profileProperties,
                                                const std::string& dataPath) const;

    static bool fileExists(const std::filesystem::path& path);
    // Writes the bytes as the whole file through a temporary file and an atomic rename, so a
    // crash leaves either the old file or the complete new one.
    void createFile(const std::filesystem::path& path, std::string_view content) const;
    std::string createFileDataFromDynamicSecret(std::string_view secret) const;
    std::string getSecretKeyFromOldCacheFile(const std::filesystem::path& legacyPath) const;
    void removeFile(const std::filesystem::path& path) const;

private:
    SecretMap readSecretFile(const std::filesystem::path& path) const;

    common::control::Logger& logger_;
    std::string fileKey_;
};

// Reads or creates the runtime secret file (database name from the profile's properties table)
// and puts the secret into the holder. Raises ConfigurationCheckException (or the cipher's
// error) when the start cannot go on. The file's path when this call made a new secret (not
// when it read or migrated one).
std::optional<std::filesystem::path> loadRuntimeSecret(const configuration::Properties& profileProperties,
                                                       const std::string& dataPath, std::string fileKey,
                                                       SecretHolder& holder, common::control::Logger& logger);

}  // namespace mervane::system

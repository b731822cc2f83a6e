#include "system/runtime_secret.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "configuration/mervane_configurator.hpp"
#include "crypto/crypto_exception.hpp"
#include "system/backup_archive.hpp"
#include "system/coupling_cipher.hpp"
#include "system/runtime_secret_image.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace fs = std::filesystem;
using common::control::Level;

namespace {

constexpr std::string_view kCategory = "SecretReader";
constexpr std::string_view kMissingSettings =
    "The configuration is not valid. At least one of the following required properties is not set: "
    "program.data.path / datasource.name";
constexpr std::string_view kInvalidImage =
    "Invalid DB cache file. Please delete, try to reinstall and retry. ";
constexpr char kFirstPrintable = '!';
constexpr char kLastPrintable = '~';

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open the file", path, std::make_error_code(std::errc::io_error));
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw fs::filesystem_error("cannot read the file", path, std::make_error_code(std::errc::io_error));
    return content;
}

bool isAsciiLetterOrDigit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string trimControls(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// ---------------------------------------------------------------- SecretHolder

std::optional<common::control::Secret> SecretHolder::getSecret() const {
    std::shared_lock lock(mutex_);
    if (!secret_) return std::nullopt;
    return secret_->copy();
}

void SecretHolder::setSecret(common::control::Secret secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
}

std::string_view propertyName(KavroStartupProperty property) {
    switch (property) {
        case KavroStartupProperty::SECRET:
            return "SECRET";
    }
    return "SECRET";
}

// ---------------------------------------------------------------- SecretMap

SecretMap SecretMap::fromString(std::string_view fileText, std::string_view fileKey) {
    SecretMap map;
    map.put(KavroStartupProperty::SECRET, coupling_cipher::decryptText(fileKey, fileText));
    return map;
}

std::optional<std::string> SecretMap::get(KavroStartupProperty property) const {
    auto it = values_.find(propertyName(property));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void SecretMap::put(KavroStartupProperty property, std::string value) {
    values_[std::string(propertyName(property))] = std::move(value);
}

// ---------------------------------------------------------------- secret_text

std::string secret_text::createNewRandomSecretString() {
    constexpr unsigned alphabet = kLastPrintable - kFirstPrintable + 1;  // 94
    // Bytes at or above the largest multiple of 94 are dropped so every character is equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet;
    for (;;) {
        std::string secret;
        while (secret.size() < SECRET_LENGTH) {
            unsigned char buffer[64];
            if (RAND_bytes(buffer, sizeof buffer) != 1)
                throw crypto::CryptoException("No secure random source");
            for (unsigned char b : buffer) {
                if (b >= limit || secret.size() == SECRET_LENGTH) continue;
                secret.push_back(static_cast<char>(kFirstPrintable + b % alphabet));
            }
        }
        if (isValidPassword(secret)) return secret;
    }
}

bool secret_text::isValidPassword(std::string_view text) {
    const auto has = [&](auto predicate) {
        return std::any_of(text.begin(), text.end(),
                           [&](char c) { return predicate(static_cast<unsigned char>(c)); });
    };
    return has([](unsigned char c) { return c >= 'A' && c <= 'Z'; }) &&
           has([](unsigned char c) { return c >= 'a' && c <= 'z'; }) &&
           has([](unsigned char c) { return !isAsciiLetterOrDigit(c); }) &&
           has([](unsigned char c) { return c >= '0' && c <= '9'; });
}

// ---------------------------------------------------------------- SecretReader

bool SecretReader::isValidFileKey(std::string_view key) {
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return isAsciiLetterOrDigit(static_cast<unsigned char>(c)) || c == '_';
           });
}

std::string SecretReader::readFileKey(const configuration::AbstractConfigurator& settings) {
    // The layered settings, so that the key may also be given enciphered under "secret.".
    std::string key = settings.readProperty(FILE_KEY_SETTING, false);
    if (!isValidFileKey(key)) {
        throw ConfigurationCheckException("The configuration is not valid. The property " +
                                          std::string(FILE_KEY_SETTING) +
                                          " must be set to 32 letters, digits or \"_\".");
    }
    return key;
}

SecretReader::SecretReader(common::control::Logger& logger, std::string fileKey)
    : logger_(logger), fileKey_(std::move(fileKey)) {}

fs::path SecretReader::getSecretFileLocation(const configuration::Properties& profileProperties,
                                             const std::string& dataPath) const {
    auto name = profileProperties.find("datasource.name");
    if (dataPath.empty() || name == profileProperties.end() || name->second.empty()) {
        throw ConfigurationCheckException(std::string(kMissingSettings));
    }
    return fs::path(dataPath) / (name->second + ".new.cache");
}

fs::path SecretReader::getLegacyFileLocation(const configuration::Properties& profileProperties,
                                             const std::string& dataPath) const {
    const fs::path file = getSecretFileLocation(profileProperties, dataPath);
    return file.parent_path() / (profileProperties.find("datasource.name")->second + ".cache");
}

bool SecretReader::fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

void SecretReader::createFile(const fs::path& path, std::string_view content) const {
    try {
        writeFileAtomically(path, content);
    } catch (const std::exception& e) {
        logger_.logToFile(Level::SEVERE, kCategory, e.what(), &e);
        throw ConfigurationCheckException("Could not create the file: " + path.string() +
                                          " - reason: " + e.what());
    }
}

std::string SecretReader::createFileDataFromDynamicSecret(std::string_view secret) const {
    return coupling_cipher::encryptText(fileKey_, secret);
}

void SecretReader::removeFile(const fs::path& path) const { fs::remove(path); }

SecretMap SecretReader::readSecretFile(const fs::path& path) const {
    std::string text;
    try {
        text = readAll(path);
    } catch (const std::exception& e) {
        logger_.logToFile(Level::SEVERE, kCategory, e.what(), &e);
        throw ConfigurationCheckException("Invalid DB cache file. Please delete: " + path.string() +
                                          " and retry. " + e.what());
    }
    return SecretMap::fromString(text, fileKey_);
}

std::string SecretReader::getSecretKeyFromOldCacheFile(const fs::path& legacyPath) const {
    std::string bytes;
    try {
        bytes = readAll(legacyPath);
    } catch (const std::exception& e) {
        logger_.logToFile(Level::SEVERE, kCategory, e.what(), &e);
        throw ConfigurationCheckException("Invalid DB cache file. Please delete: " + legacyPath.string() +
                                          " and retry. " + e.what());
    }
    if (bytes.size() < 2) throw ConfigurationCheckException(std::string(kInvalidImage));
    bytes[0] = 0x42;
    bytes[1] = 0x4D;

    Image image;
    try {
        image = decodeBmp({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } catch (const BmpUnsupportedError&) {
        throw ConfigurationCheckException(std::string(kInvalidImage));
    } catch (const BmpFormatError& e) {
        logger_.logToFile(Level::SEVERE, kCategory, e.what(), &e);
        throw ConfigurationCheckException(
            std::string("It was not possible to write data to the property store: ") + e.what());
    }
    if (image.width == 0 || image.height == 0) throw ConfigurationCheckException(std::string(kInvalidImage));

    std::string hidden;
    try {
        hidden = image_conversion::read(image, LEGACY_TEXT_LENGTH);
    } catch (const BmpFormatError& e) {
        throw ConfigurationCheckException(std::string(kInvalidImage) + e.what());
    }
    auto decoded = common::control::base64::tryDecode(trimControls(hidden));
    if (!decoded)
        throw ConfigurationCheckException(std::string(kInvalidImage) + "The hidden text is not Base64.");

    nlohmann::json json;
    try {
        json = nlohmann::json::parse(textOf(*decoded));
    } catch (const nlohmann::json::exception& e) {
        logger_.logToFile(Level::SEVERE, kCategory, e.what(), &e);
        throw ConfigurationCheckException("Invalid DB cache file. Please delete: " + legacyPath.string() +
                                          " and retry. " + e.what());
    }
    if (!json.is_object() || !json.contains("SECRET") || !json["SECRET"].is_string()) {
        throw ConfigurationCheckException(std::string(kInvalidImage) + "The hidden text holds no secret.");
    }
    return json["SECRET"].get<std::string>();
}

SecretMap SecretReader::getSecret(const configuration::Properties& profileProperties,
                                  const std::string& dataPath) {
    const fs::path file = getSecretFileLocation(profileProperties, dataPath);
    if (fileExists(file)) return readSecretFile(file);

    logger_.logToFile(Level::INFO, kCategory, "No secret file is found, a new secret file will be created.");
    const fs::path legacy = getLegacyFileLocation(profileProperties, dataPath);
    if (fileExists(legacy)) {
        logger_.logToFile(Level::INFO, kCategory, "Old cache file exists - migration will start now.");
        const std::string secret = getSecretKeyFromOldCacheFile(legacy);
        const std::string content = createFileDataFromDynamicSecret(secret);
        logger_.logToFile(Level::INFO, kCategory, "Creating new secret file: " + file.string());
        createFile(file, content);
        logger_.logToFile(
            Level::INFO, kCategory,
            "Old secret was read and migrated - deleting the existing file: " + legacy.string());
        try {
            removeFile(legacy);
        } catch (const std::exception& e) {
            logger_.logToFile(
                Level::INFO, kCategory,
                "Could not delete the old cache file. Start will continue. This does not affect "
                "further processing." +
                    legacy.string(),
                &e);
        }
    } else {
        createFile(file, createFileDataFromDynamicSecret(secret_text::createNewRandomSecretString()));
    }
    return readSecretFile(file);
}

// ---------------------------------------------------------------- start-up

std::optional<fs::path> loadRuntimeSecret(const configuration::Properties& profileProperties,
                                          const std::string& dataPath, std::string fileKey,
                                          SecretHolder& holder, common::control::Logger& logger) {
    SecretReader reader(logger, std::move(fileKey));
    const fs::path file = reader.getSecretFileLocation(profileProperties, dataPath);
    const bool makesNewSecret =
        !SecretReader::fileExists(file) &&
        !SecretReader::fileExists(reader.getLegacyFileLocation(profileProperties, dataPath));
    auto secret = reader.getSecret(profileProperties, dataPath).get(KavroStartupProperty::SECRET);
    if (!secret) throw ConfigurationCheckException(std::string("The runtime secret file holds no secret."));
    holder.setSecret(common::control::Secret(std::move(*secret)));
    if (makesNewSecret) return file;
    return std::nullopt;
}

}  // namespace mervane::system

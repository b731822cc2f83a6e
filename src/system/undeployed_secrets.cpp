#include "system/undeployed_secrets.hpp"

#include <fstream>
#include <sstream>

#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/random.hpp"
#include "system/backup_archive.hpp"
#include "system/installation_files.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace fs = std::filesystem;
using common::control::Level;

namespace {

constexpr std::string_view kCategory = "PrepareStartupEngine";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLength = 32;

// Letters and digits only: a valid runtime-secret file key and a password any shell passes on.
std::string newRandomValue() {
    std::string value;
    while (value.size() < kLength) {
        for (const auto byte : common::control::secure_random::randomBytes(kLength)) {
            // 248 = 4 * 62: the bytes above it would favour the first characters.
            if (byte < 248 && value.size() < kLength) value.push_back(kAlphabet[byte % kAlphabet.size()]);
        }
    }
    return value;
}

std::optional<std::string> readKept(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) {
        throw system::ConfigurationCheckException("Cannot read the file " + file.string());
    }
    const std::string read = text.str();
    std::string value(common::control::ascii::trimBlanksTabsAndLineEnds(read));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

fs::path userConfigurationFolder(
    const std::function<std::optional<std::string>(std::string_view name)>& environment,
    const fs::path& home) {
    if (auto configHome = environment("XDG_CONFIG_HOME"); configHome && !configHome->empty()) {
        return fs::path(*configHome) / "mervane";
    }
    return home / ".config" / "mervane";
}

std::vector<std::pair<std::string, std::string>> provideUndeployedSecrets(const SettingReader& read,
                                                                          const fs::path& folder,
                                                                          common::control::Logger& logger) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& secret : UNDEPLOYED_SECRETS) {
        if (!read(secret.key).empty()) continue;
        const fs::path file = folder / secret.fileName;
        if (auto kept = readKept(file)) {
            logger.logToFile(Level::INFO, kCategory,
                             std::string(secret.key) +
                                 " is not deployed; the value of this installation kept in " + file.string() +
                                 " is used.");
            values.emplace_back(secret.key, std::move(*kept));
            continue;
        }
        std::string value = newRandomValue();
        try {
            prepareWritableDirectory(folder, "The configuration folder");
            writeFileAtomically(file, value);
        } catch (const std::filesystem::filesystem_error& e) {
            throw system::ConfigurationCheckException("Could not create the file: " + file.string() +
                                                      " - reason: " + e.what());
        }
        logger.logToFile(Level::INFO, kCategory,
                         std::string(secret.key) +
                             " is not deployed; a value of this installation was made and is "
                             "kept owner-only in " +
                             file.string() + ".");
        values.emplace_back(secret.key, std::move(value));
    }
    return values;
}

}  // namespace mervane::system

/*
 * Brings the log store up at start-up by choosing a key, opening the repository with it and
 * checking the recorded version. start() calls validateLogDB(), which calls open(); open() returns
 * the validation object that suits how the key was obtained, and that object then runs against the
 * opened repository. The configuration rows carry state from one start to the next: the wrapped
 * key, the last version and a marker for an older store. A store that cannot be accessed is
 * archived and the same path is run once more.
 */
#include "logs/log_store_starter.hpp"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "db/transaction.hpp"
#include "logs/log_crypto_engine.hpp"
#include "logs/log_storage_exception.hpp"
#include "logs/log_text.hpp"

namespace mervane::logs {

using common::control::Level;

using common::control::Bytes;

namespace {

constexpr std::string_view kClass = "LogsRepoStarter";

Bytes utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool CreatedLogsStoreValidation::validate(LogsRepository& repository, LogConfigurationRows& rows) {
    rows.putConfiguration(LogsRepoStarter::LOGS_VERSION, std::to_string(repository.currentVersion()));
    return true;
}

bool ExistingLogsStoreValidation::validate(LogsRepository& repository, LogConfigurationRows& rows) {
    // The recorded version has to be read before putConfiguration below overwrites the row, or the
    // store would be compared with itself. A missing row beside a saved key counts as altered
    // configuration.
    const auto recordedText = rows.findConfigurationByConfigKey(LogsRepoStarter::LOGS_VERSION);
    if (!recordedText) {
        repository.failDueAlteredConfiguration();
        return false;
    }
    // Text that is no whole number throws std::invalid_argument here, before the row is touched.
    const std::int64_t recorded = parseDecimal(*recordedText);
    rows.putConfiguration(LogsRepoStarter::LOGS_VERSION, std::to_string(repository.currentVersion()));
    // A saved key was used, yet the repository reports a new store, so the records written under
    // that key are not in it. The marker row is saved before the failure is reported.
    if (repository.isNew()) {
        LogsRepoStarter::saveInformationAboutUsingOldLogsStorage(rows);
        return repository.failDueToNewStore();
    }
    if (repository.checkVersion(recorded)) {
        // The marker outlives the start that set it, and nothing here removes it. A later start
        // therefore still reports the older store even though its own version check passes.
        if (rows.findConfigurationByConfigKey(LogsRepoStarter::LOGS_OLDER_VERSION_USED)) {
            return repository.failDueToUsedOlderVersion();
        }
        return true;
    }
    LogsRepoStarter::saveInformationAboutUsingOldLogsStorage(rows);
    return false;
}

LogsRepoStarter::LogsRepoStarter(LogsRepository& repository, LogConfigurationRows& rows,
                                 LogStarterSettings settings, const common::control::Clock& clock,
                                 db::TransactionManager* transactions)
    : repository_(repository),
      rows_(rows),
      settings_(std::move(settings)),
      clock_(clock),
      transactions_(transactions) {}

void LogsRepoStarter::fileLog(Level level, std::string_view message) const {
    if (!settings_.backend) return;
    auto& backend = *settings_.backend;
    if (backend.isLoggable(kClass, level)) backend.write(level, kClass, kClass, "", message);
}

std::filesystem::path LogsRepoStarter::logsPath() const {
    const auto read = [this](std::string_view key) {
        return settings_.readProperty ? settings_.readProperty(key) : "";
    };
    // Joined without separator, as the settings are written ("~/.mervane/data/" + "mervaneE").
    return std::filesystem::path(read("program.data.path") + read("datasource.name") + "Logs.db");
}

void LogsRepoStarter::start() {
    auto run = [this] {
        try {
            validateLogDB();
        } catch (const LogStorageException& e) {
            // Only the "cannot be accessed" failure leads to a replacement; any other, such as an
            // invalid check period, goes on to the caller with the file left in place.
            if (!common::control::ascii::equalsIgnoringCase(e.what(), LogsRepository::CANNOT_BE_ACCESSED))
                throw;
            fileLog(Level::WARNING,
                    std::string("Log DB is corrupted, log DB file will be replaced with generated one: ") +
                        e.what());
            moveCorruptedLogDBFile();
            // The file is gone now while its key row remains, so open(true) takes the missing-file
            // branch and makes a new key. A failure of this second attempt is not caught here and
            // ends the start.
            validateLogDB();
        }
    };
    if (transactions_) {
        transactions_->run(db::Propagation::RequiresNew, run);
    } else {
        run();
    }
}

void LogsRepoStarter::validateLogDB() {
    auto validation = open(true);
    validation->validate(repository_, rows_);
}

void LogsRepoStarter::checkLogsIntegrityCheckPeriod() const {
    const std::string period = settings_.readProperty ? settings_.readProperty("logs.integrity.check") : "";
    // Digits only: "0" and "30" pass, while an empty value, "-5" and " 5" are refused.
    if (period.empty() ||
        !std::all_of(period.begin(), period.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        throw LogStorageException(std::string("Invalid integrity check period property"));
    }
}

std::unique_ptr<LogsStoreValidation> LogsRepoStarter::open(bool checkFile) {
    // Comes first so that a bad setting fails before a key row is written or the store file
    // opened.
    checkLogsIntegrityCheckPeriod();
    const auto path = logsPath();
    const auto row = rows_.findConfigurationByConfigKey(LOGS_KEY);
    const std::optional<common::control::Secret> secret =
        settings_.secret ? settings_.secret() : std::nullopt;
    // A view into `secret`, which must stay alive until the key has been made or unwrapped.
    const std::string_view secretText = secret ? secret->text() : std::string_view();
    std::string key;
    std::unique_ptr<LogsStoreValidation> validation;
    if (!row) {
        key = getKeyForNewLogDB(true, secretText);
        validation = std::make_unique<CreatedLogsStoreValidation>();
    } else if (checkFile && !std::filesystem::exists(path)) {
        fileLog(Level::INFO, "Log DB is missing, a new log DB will be generated.");
        key = getKeyForNewLogDB(false, secretText);
        validation = std::make_unique<CreatedLogsStoreValidation>();
    } else {
        key = getSavedEncryptionKey(*row, secretText);
        validation = std::make_unique<ExistingLogsStoreValidation>();
    }
    repository_.open(path, key);
    // Overwrites the plain key once the repository has been opened with it; `key` must not be used
    // after this.
    std::fill(key.begin(), key.end(), '\0');
    return validation;
}

std::string LogsRepoStarter::getKeyForNewLogDB(bool add, std::string_view secret) {
    std::string key = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    Bytes plain = utf8(key);
    const std::string wrapped = log_crypto::encryptAES(bytesOf(secret), plain);
    // `add` is true when no key row exists yet. Otherwise the old wrapped key is replaced, and a
    // row is inserted only if the update reports false.
    if (add) {
        rows_.addConfiguration(LOGS_KEY, wrapped);
    } else if (!rows_.updateConfiguration(LOGS_KEY, wrapped)) {
        rows_.addConfiguration(LOGS_KEY, wrapped);
    }
    return key;
}

std::string LogsRepoStarter::getSavedEncryptionKey(const std::string& wrapped,
                                                   std::string_view secret) const {
    Bytes sealed;
    try {
        sealed = common::control::base64::decode(wrapped);
    } catch (const std::exception& e) {
        // Text that is not valid base64 surfaces as a KAVROException with the decoder's error
        // attached as its cause.
        throw common::control::KAVROException(std::string(e.what()), std::nullopt, std::current_exception());
    }
    return log_crypto::decryptAES(bytesOf(secret), sealed, settings_.backend);
}

void LogsRepoStarter::saveInformationAboutUsingOldLogsStorage(LogConfigurationRows& rows) {
    rows.putConfiguration(LOGS_OLDER_VERSION_USED, OLDER_VERSION_TEXT);
}

void LogsRepoStarter::moveCorruptedLogDBFile() {
    const auto file = logsPath();
    try {
        const auto folder = file.parent_path() / "archive";
        std::filesystem::create_directories(folder);
        const std::time_t t = std::chrono::system_clock::to_time_t(clock_.wallNow());
        std::tm local{};
        localtime_r(&t, &local);
        std::ostringstream name;
        // The time pattern already ends in a dot, so the extension's own dot is cut off: ".db"
        // adds "db". Without an extension nothing is cut, as substr(1) on an empty text would
        // throw.
        name << file.stem().string() << std::put_time(&local, "_%Y-%m-%d_%H-%M-%S.")
             << file.extension().string().substr(file.has_extension() ? 1 : 0);
        const auto target = folder / name.str();
        std::error_code ignored;
        // Names differ only by the second, so an archive made within the same second is replaced.
        // An error of this removal is ignored; one of the rename below is reported as
        // LogStorageException.
        std::filesystem::remove(target, ignored);
        std::filesystem::rename(file, target);
    } catch (const std::filesystem::filesystem_error& e) {
        throw LogStorageException(std::string(e.what()), std::nullopt, std::current_exception());
    }
}

}  // namespace mervane::logs

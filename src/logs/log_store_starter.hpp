#pragma once

// Opens the audit-log store at start-up: finds or creates the store key (kept wrapped under the
// runtime secret in the row "LOGS_KEY"), opens the file "<program.data.path><datasource.name>Logs.db",
// moves a file that cannot be read into the folder "archive" beside it and starts a fresh one,
// and checks through the version counter that the file is the one this installation last used.
//
//   LogsRepoStarter starter(repository, rows, settings, &transactions);
//   starter.start();   // LogStorageException ends the start

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/control/secret.hpp"
#include "logs/log_configuration_rows.hpp"
#include "logs/log_store.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::logs {

// How the starter reads settings and the runtime secret (the configurator).
struct LogStarterSettings {
    // A setting's value, the empty text when missing.
    std::function<std::string(std::string_view key)> readProperty;
    // The runtime secret; its UTF-8 bytes are the AES key of the store key.
    common::control::SecretSource secret;
    // File log of the starter's lines. Null: none.
    LogBackend* backend = nullptr;
};

class LogsStoreValidation {
public:
    virtual ~LogsStoreValidation() = default;
    virtual bool validate(LogsRepository& repository, LogConfigurationRows& rows) = 0;
};

// A store created by this opening: records its version.
class CreatedLogsStoreValidation : public LogsStoreValidation {
public:
    bool validate(LogsRepository& repository, LogConfigurationRows& rows) override;
};

// A store opened with its saved key: its version must have grown since the last start.
class ExistingLogsStoreValidation : public LogsStoreValidation {
public:
    bool validate(LogsRepository& repository, LogConfigurationRows& rows) override;
};

class LogsRepoStarter {
public:
    static constexpr std::string_view LOGS_KEY = "LOGS_KEY";
    static constexpr std::string_view LOGS_VERSION = "LOGS_VERSION";
    static constexpr std::string_view LOGS_OLDER_VERSION_USED = "LOGS_OLDER_VERSION_USED";
    static constexpr std::string_view OLDER_VERSION_TEXT =
        "Mervane used an older version of logs storage, integrity check failed";

    // transactions: start() runs in a transaction of its own there; null runs without one.
    // A damaged store file is put aside under a name with the local time of `clock`.
    LogsRepoStarter(LogsRepository& repository, LogConfigurationRows& rows, LogStarterSettings settings,
                    const common::control::Clock& clock, db::TransactionManager* transactions = nullptr);

    void start();
    // checkFile: a missing file with a saved key makes a new key and store.
    std::unique_ptr<LogsStoreValidation> open(bool checkFile);
    void validateLogDB();

    std::filesystem::path logsPath() const;
    // Moves the store file to "archive/<name>_yyyy-MM-dd_HH-mm-ss.<ext>" beside it.
    void moveCorruptedLogDBFile();

    static void saveInformationAboutUsingOldLogsStorage(LogConfigurationRows& rows);

private:
    void checkLogsIntegrityCheckPeriod() const;
    std::string getKeyForNewLogDB(bool add, std::string_view secret);
    std::string getSavedEncryptionKey(const std::string& wrapped, std::string_view secret) const;
    void fileLog(common::control::Level level, std::string_view message) const;

    LogsRepository& repository_;
    LogConfigurationRows& rows_;
    LogStarterSettings settings_;
    const common::control::Clock& clock_;
    db::TransactionManager* transactions_;
};

}  // namespace mervane::logs

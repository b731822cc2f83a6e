#include "system/backup_recovery.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>

#include "common/control/logger.hpp"
#include "db/database.hpp"
#include "db/key_value_store.hpp"
#include "system/backup_archive.hpp"
#include "system/coupling_store.hpp"

namespace mervane::system {

namespace fs = std::filesystem;
using common::control::Level;

namespace {

constexpr std::string_view kClassName = "AbstractSystemRecovery";

// Local time of day, hours:minutes:seconds with the fraction of the second.
std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(millis));
    return std::string(text) + fraction;
}

// The online copy: the open database exported into a new file encrypted with the same key.
void exportDatabase(db::Connection& connection, const fs::path& target, std::string_view key) {
    // An empty file is an empty database; connections that may not create files can attach it.
    {
        std::ofstream create(target, std::ios::binary | std::ios::trunc);
        if (!create)
            throw fs::filesystem_error("cannot create", target, std::make_error_code(std::errc::io_error));
    }
    auto attach = connection.prepare("ATTACH DATABASE ? AS mervane_backup KEY ?");
    attach.bind(1, target.string()).bind(2, key);
    attach.execute();
    try {
        auto copy = connection.prepare("SELECT sqlcipher_export('mervane_backup')");
        copy.step();
        // The export leaves the header's user version behind; it travels with the copy.
        std::int64_t userVersion = 0;
        {
            auto version = connection.prepare("PRAGMA main.user_version");
            if (version.step()) userVersion = version.getInt64(0);
        }
        connection.execute("PRAGMA mervane_backup.user_version = " + std::to_string(userVersion));
    } catch (...) {
        try {
            connection.execute("DETACH DATABASE mervane_backup");
        } catch (...) {
            // The export's failure is the one to report.
        }
        throw;
    }
    connection.execute("DETACH DATABASE mervane_backup");
}

}  // namespace

AbstractSystemRecovery::AbstractSystemRecovery(SettingReader settings, common::control::Logger& logger,
                                               std::function<std::shared_ptr<db::Database>()> database,
                                               common::control::SecretSource runtimeSecret)
    : settings_(std::move(settings)),
      logger_(logger),
      database_(std::move(database)),
      runtimeSecret_(std::move(runtimeSecret)) {}

bool AbstractSystemRecovery::backupExists() const {
    std::error_code ec;
    return fs::exists(DataFiles::fromSettings(settings_).databaseArchive(), ec);
}

void AbstractSystemRecovery::doBackup() {
    const DataFiles data = DataFiles::fromSettings(settings_);
    const std::string text =
        backupExists() ? "Recovery file created and has been overwritten" : "Recovery file created";
    std::error_code ec;
    if (!fs::is_directory(data.directory(), ec)) {
        logger_.log(Level::SEVERE, "000432X", "Backup failed: The path is invalid", kClassName);
        return;
    }
    std::lock_guard lock(backupLock_);
    const fs::path database = data.database();
    const fs::path copy = database.parent_path() /
                          ("." + database.filename().string() + ".backup-" + std::to_string(::getpid()));
    try {
        logger_.log(Level::INFO, "000431", "Backup started: " + timeOfDay(), kClassName);
        fs::remove(copy);
        const common::control::Secret key = databaseFileKey(settings_, runtimeSecret_);
        std::shared_ptr<db::Database> pool = database_ ? database_() : nullptr;
        if (pool && !pool->isClosed()) {
            db::ConnectionLease lease = pool->acquire();
            exportDatabase(lease.get(), copy, key.text());
        } else {
            db::ConnectionOptions options;
            options.create = false;
            db::Connection connection = db::Connection::open(database, key.text(), options);
            exportDatabase(connection, copy, key.text());
            connection.close();
        }
        writeSingleEntryArchive(data.databaseArchive(), data.databaseEntry(), copy);
        fs::remove(copy);
        logger_.log(Level::INFO, "000431", text, kClassName);
        logger_.log(Level::INFO, "000431", "Backup ended: " + timeOfDay(), kClassName);
    } catch (const std::exception& e) {
        fs::remove(copy, ec);
        const std::string message = "Backup failed: " + std::string(e.what());
        logger_.log(Level::SEVERE, "000433X", message, kClassName);
        logger_.logToFile(Level::SEVERE, kClassName, message, &e);
    }
}

void AbstractSystemRecovery::scheduleBackup() {
    if (backupMarked_.load()) return;
    backupMarked_.store(true);
    logger_.log(Level::INFO, "000439", "Backup was marked for execution", kClassName);
}

MervaneSystemRecovery::MervaneSystemRecovery(SettingReader settings, common::control::Logger& logger,
                                             SystemCouplingRepository& coupling,
                                             std::function<std::shared_ptr<db::Database>()> database,
                                             common::control::SecretSource runtimeSecret)
    : AbstractSystemRecovery(std::move(settings), logger, std::move(database), std::move(runtimeSecret)),
      coupling_(coupling) {}

void MervaneSystemRecovery::scheduleCouplingBackup() {
    if (couplingMarked_.load()) return;
    couplingMarked_.store(true);
    logger_.log(Level::INFO, "000690", "Coupling Backup was marked for execution.", kClassName);
}

void MervaneSystemRecovery::doScheduledBackup() {
    if (backupMarked_.exchange(false)) doBackup();
    if (couplingMarked_.exchange(false)) {
        const DataFiles data = DataFiles::fromSettings(settings_);
        try {
            coupling_.backupCoupling(data.couplingArchive().string());
            logger_.log(Level::INFO, "000696", "A backup of the coupling DB was successfully created.",
                        kClassName);
        } catch (const std::exception& e) {
            const bool fileError = dynamic_cast<const fs::filesystem_error*>(&e) != nullptr ||
                                   dynamic_cast<const ArchiveException*>(&e) != nullptr ||
                                   dynamic_cast<const db::KeyValueStoreException*>(&e) != nullptr;
            if (!fileError) {
                couplingMarked_.store(true);
                throw;
            }
            // Marked again, so the next run tries once more instead of waiting for the next
            // key regeneration.
            couplingMarked_.store(true);
            const std::string message =
                "A backup of the coupling could not be created - the file could not be created.";
            logger_.log(Level::INFO, "000697", message, kClassName);
            logger_.logToFile(Level::INFO, kClassName, message, &e);
        }
    }
}

}  // namespace mervane::system

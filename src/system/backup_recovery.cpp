/*
 * Backs up the database and the coupling data into archives. beginBackup takes the backup slot,
 * attaches an empty copy file to a connection and fixes a snapshot; the function it returns does
 * the long part, the export, the archive and the records, and may run later. Both halves share a
 * PendingBackup, which owns what was acquired and gives it back when the last reference goes. The
 * schedule methods only set marks, which doScheduledBackup clears and acts on.
 */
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

// MervaneSystemRecovery logs under this name too.
constexpr std::string_view kClassName = "AbstractSystemRecovery";

// Local time of day, hours:minutes:seconds with the fraction of the second.
std::string timeOfDay(std::chrono::system_clock::time_point now) {
    // time_t holds whole seconds, so the fraction is taken from the time point itself: 42
    // milliseconds past 13:05:09 gives "13:05:09.042". localtime_r fills the caller's own
    // structure, not one shared between threads.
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

}  // namespace

AbstractSystemRecovery::AbstractSystemRecovery(SettingReader settings, common::control::Logger& logger,
                                               const common::control::Clock& clock,
                                               std::function<std::shared_ptr<db::Database>()> database,
                                               common::control::SecretSource runtimeSecret)
    : settings_(std::move(settings)),
      logger_(logger),
      clock_(clock),
      database_(std::move(database)),
      runtimeSecret_(std::move(runtimeSecret)) {}

// With the error code a failed lookup does not throw but counts as no backup.
bool AbstractSystemRecovery::backupExists() const {
    std::error_code ec;
    return fs::exists(DataFiles::fromSettings(settings_).databaseArchive(), ec);
}

// A backup between its snapshot and its archive: the connection that holds the snapshot (lent
// by the pool or its own), the attached copy and the backup slot, all given up by the destructor.
struct AbstractSystemRecovery::PendingBackup {
    AbstractSystemRecovery& recovery;
    DataFiles data;
    std::string text;
    fs::path copy;
    common::control::Secret key;
    // One of the two serves the backup: a connection lent by the open pool, or one opened just for
    // it when there is no such pool.
    db::ConnectionLease lease;
    std::optional<db::Connection> own;
    // Each flag is set after its statement succeeded and cleared after the opposite one did, so
    // the destructor undoes only what is still open.
    bool attached = false;
    bool inTransaction = false;

    PendingBackup(AbstractSystemRecovery& r, DataFiles files, std::string doneText, fs::path copyFile)
        : recovery(r), data(std::move(files)), text(std::move(doneText)), copy(std::move(copyFile)) {}
    PendingBackup(const PendingBackup&) = delete;
    PendingBackup& operator=(const PendingBackup&) = delete;
    // The order matters. SQLite refuses to detach inside a transaction, so the rollback comes
    // first, and a lent connection must go back without the copy attached. The slot is released
    // last, because the next backup in this process uses the same copy name and would otherwise
    // meet this one's file. Each statement has its own handler, so that one failure does not stop
    // the remaining steps.
    ~PendingBackup() {
        try {
            if (inTransaction) connection().execute("ROLLBACK");
        } catch (...) {
            // The backup's own failure, if any, was reported.
        }
        try {
            if (attached) connection().execute("DETACH DATABASE mervane_backup");
        } catch (...) {
        }
        if (own) own->close();
        // Assigning an empty lease gives the connection back now; left to the member's own
        // destruction, that would happen only after the slot is free.
        lease = db::ConnectionLease();
        std::error_code ec;
        fs::remove(copy, ec);
        recovery.backupSlot_.release();
    }

    db::Connection& connection() { return own ? *own : lease.get(); }

    // Only reports. Rolling back, detaching and removing the copy are left to the destructor.
    void fail(const std::exception& e) {
        const std::string message = "Backup failed: " + std::string(e.what());
        recovery.logger_.log(Level::SEVERE, "000433X", message, kClassName);
        recovery.logger_.logToFile(Level::SEVERE, kClassName, message, &e);
    }

    // The copy of the snapshot, its archive and the records.
    void finish() {
        try {
            auto& c = connection();
            // SQLCipher's export copies schema and content of the main database into the attached
            // one. It runs inside the transaction opened by beginBackup and therefore reads that
            // snapshot.
            auto exported = c.prepare("SELECT sqlcipher_export('mervane_backup')");
            exported.step();
            // The export leaves the header's user version behind; it travels with the copy.
            std::int64_t userVersion = 0;
            {
                auto version = c.prepare("PRAGMA main.user_version");
                if (version.step()) userVersion = version.getInt64(0);
            }
            c.execute("PRAGMA mervane_backup.user_version = " + std::to_string(userVersion));
            // The commit completes the copy and the detach closes it. Both must precede the
            // archiving, which reads the copy as a plain file.
            c.execute("COMMIT");
            inTransaction = false;
            c.execute("DETACH DATABASE mervane_backup");
            attached = false;
            writeSingleEntryArchive(data.databaseArchive(), data.databaseEntry(), recovery.clock_.wallNow(),
                                    copy);
            // Reached only when the archive is in place, since a failure above jumps to the
            // handler and leaves both success records out.
            recovery.logger_.log(Level::INFO, "000431", text, kClassName);
            recovery.logger_.log(Level::INFO, "000431",
                                 "Backup ended: " + timeOfDay(recovery.clock_.wallNow()), kClassName);
        } catch (const std::exception& e) {
            fail(e);
        }
    }
};

// Runs both halves in the calling thread. The returned function is a temporary that dies at the
// end of the statement, so the slot is free again when this method returns.
void AbstractSystemRecovery::doBackup() { beginBackup()(); }

std::function<void()> AbstractSystemRecovery::beginBackup() {
    // The settings are read for each backup, so a changed location applies from the next one on.
    const DataFiles data = DataFiles::fromSettings(settings_);
    // The text has to be chosen now: once the new archive is written, the lookup would find it
    // even on the first backup.
    const std::string text =
        backupExists() ? "Recovery file created and has been overwritten" : "Recovery file created";
    std::error_code ec;
    // Tested before the slot is taken, so this early return has nothing to give back. The function
    // returned here and after a failure does nothing, which lets callers invoke the result without
    // a check.
    if (!fs::is_directory(data.directory(), ec)) {
        logger_.log(Level::SEVERE, "000432X", "Backup failed: The path is invalid", kClassName);
        return [] {};
    }
    // Comes before the PendingBackup is built, because that object's destructor releases the slot
    // and must not release one that was not taken.
    backupSlot_.acquire();
    const fs::path database = data.database();
    // Has to keep the form that removeLeftovers recognises, a leading dot and the mark ".backup-":
    // with process id 812, "main.db" gives ".main.db.backup-812".
    const fs::path copy = database.parent_path() /
                          ("." + database.filename().string() + ".backup-" + std::to_string(::getpid()));
    auto pending = std::make_shared<PendingBackup>(*this, data, text, copy);
    try {
        logger_.log(Level::INFO, "000431", "Backup started: " + timeOfDay(clock_.wallNow()), kClassName);
        fs::remove(copy);
        pending->key = databaseFileKey(settings_, runtimeSecret_);
        std::shared_ptr<db::Database> pool = database_ ? database_() : nullptr;
        if (pool && !pool->isClosed()) {
            pending->lease = pool->acquire();
        } else {
            db::ConnectionOptions options;
            // A missing database file has to fail the backup; creating it would put an empty
            // database into the archive.
            options.create = false;
            pending->own.emplace(db::Connection::open(database, pending->key.text(), options));
        }
        // An empty file is an empty database; connections that may not create files can attach it.
        {
            std::ofstream create(copy, std::ios::binary | std::ios::trunc);
            if (!create)
                throw fs::filesystem_error("cannot create", copy, std::make_error_code(std::errc::io_error));
        }
        auto& c = pending->connection();
        // Bound values need no escaping of quotes in the path or the key. The copy gets the
        // database file's own key, so a restored file opens with the same one.
        auto attach = c.prepare("ATTACH DATABASE ? AS mervane_backup KEY ?");
        attach.bind(1, copy.string()).bind(2, pending->key.text());
        attach.execute();
        pending->attached = true;
        // The first read of the transaction fixes the snapshot that the export copies, however
        // long it takes and whatever is written meanwhile.
        c.execute("BEGIN");
        pending->inTransaction = true;
        {
            // A plain BEGIN is deferred in SQLite and reads nothing yet. Without this query the
            // snapshot would start only in finish(), and writes made before then would get into
            // the backup.
            auto first = c.prepare("SELECT count(*) FROM main.sqlite_master");
            first.step();
        }
    } catch (const std::exception& e) {
        pending->fail(e);
        return [] {};
    }
    // std::function needs a copyable target, hence the shared pointer. The connection and the slot
    // stay taken until the function and its copies are destroyed, not just called; dropping it
    // uncalled rolls the transaction back. It is good for one call, since finish() detaches the
    // copy.
    return [pending] { pending->finish(); };
}

void AbstractSystemRecovery::scheduleBackup() {
    // Requests that find the mark set add nothing, neither a second backup nor another record.
    if (backupMarked_.load()) return;
    backupMarked_.store(true);
    logger_.log(Level::INFO, "000439", "Backup was marked for execution", kClassName);
}

MervaneSystemRecovery::MervaneSystemRecovery(SettingReader settings, common::control::Logger& logger,
                                             const common::control::Clock& clock,
                                             SystemCouplingRepository& coupling,
                                             std::function<std::shared_ptr<db::Database>()> database,
                                             common::control::SecretSource runtimeSecret)
    : AbstractSystemRecovery(std::move(settings), logger, clock, std::move(database),
                             std::move(runtimeSecret)),
      coupling_(coupling) {}

void MervaneSystemRecovery::scheduleCouplingBackup() {
    if (couplingMarked_.load()) return;
    couplingMarked_.store(true);
    logger_.log(Level::INFO, "000690", "Coupling Backup was marked for execution.", kClassName);
}

void MervaneSystemRecovery::doScheduledBackup() {
    // The exchange clears the mark before the work starts, so a request that arrives during the
    // backup sets it again and is served by the next run. After a failed database backup the mark
    // stays cleared, unlike the coupling's below.
    if (backupMarked_.exchange(false)) doBackup();
    if (couplingMarked_.exchange(false)) {
        const DataFiles data = DataFiles::fromSettings(settings_);
        try {
            coupling_.backupCoupling(data.couplingArchive().string(), clock_.wallNow());
            logger_.log(Level::INFO, "000696", "A backup of the coupling DB was successfully created.",
                        kClassName);
        } catch (const std::exception& e) {
            // A pointer dynamic_cast gives null for a type that does not match, so this sorts the
            // failures: file, archive and key-value store errors are logged below, while others go
            // on to the caller.
            const bool fileError = dynamic_cast<const fs::filesystem_error*>(&e) != nullptr ||
                                   dynamic_cast<const ArchiveException*>(&e) != nullptr ||
                                   dynamic_cast<const db::KeyValueStoreException*>(&e) != nullptr;
            if (!fileError) {
                // Set before rethrowing, so that the request survives an unexpected error as well.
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

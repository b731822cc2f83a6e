#pragma once

// Backups of the database and the coupling store. The database archive is written at every
// start and by the scheduled job when an operation has marked the database since the job's
// last run; operations that change stored data only mark it (scheduleBackup). The same job
// writes the coupling archive after the coupling key pairs were made anew.
//
//   recovery.scheduleBackup();       // after an import, a registration, an update ...
//   recovery.doScheduledBackup();    // the job, every "system_data_backup_time"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "common/control/clock.hpp"
#include "system/recovery_database.hpp"

namespace mervane::db {
class Database;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

class SystemCouplingRepository;

// What data-changing operations see of the backup.
class IKAVRORecovery {
public:
    virtual ~IKAVRORecovery() = default;
    virtual void doBackup() = 0;
    virtual void scheduleBackup() = 0;
};

class AbstractSystemRecovery : public IKAVRORecovery {
public:
    // `database` gives the open application database whose pool lends the backup its
    // connection; when it gives none, the backup opens a connection of its own.
    // `runtimeSecret` keys the database when the password setting is empty. The records' times
    // and the archive's entry date come from `clock`.
    AbstractSystemRecovery(SettingReader settings, common::control::Logger& logger,
                           const common::control::Clock& clock,
                           std::function<std::shared_ptr<db::Database>()> database = {},
                           common::control::SecretSource runtimeSecret = {});

    // Writes the database archive now: an online copy of the open database (sqlcipher_export
    // into an attached file) zipped into a temporary file and renamed over the archive.
    // Failures are audit records, never raised.
    void doBackup() override;
    // The same in two parts: the database as it is now is held (a read snapshot) before this
    // returns; the copy and the archive are written by the returned work, on any thread (the
    // start's backup runs beside the server). The work does nothing when the backup already
    // failed; dropping it unrun gives the snapshot up without an archive.
    std::function<void()> beginBackup();
    // Marks the database for the next scheduled run (one record per mark).
    void scheduleBackup() override;
    bool backupExists() const;
    bool isBackupMarked() const { return backupMarked_.load(); }

protected:
    SettingReader settings_;
    common::control::Logger& logger_;
    const common::control::Clock& clock_;
    std::function<std::shared_ptr<db::Database>()> database_;
    common::control::SecretSource runtimeSecret_;
    std::atomic<bool> backupMarked_{false};
    // One database backup at a time (the start's and the job's may meet); a semaphore, as the
    // backup that takes it may end on another thread.
    std::binary_semaphore backupSlot_{1};

private:
    struct PendingBackup;
};

class MervaneSystemRecovery : public AbstractSystemRecovery {
public:
    MervaneSystemRecovery(SettingReader settings, common::control::Logger& logger,
                          const common::control::Clock& clock, SystemCouplingRepository& coupling,
                          std::function<std::shared_ptr<db::Database>()> database = {},
                          common::control::SecretSource runtimeSecret = {});

    // Marks the coupling store for the next scheduled run.
    void scheduleCouplingBackup();
    bool isCouplingBackupMarked() const { return couplingMarked_.load(); }
    // The scheduled job: the marked backups, each mark cleared before its backup runs. A
    // coupling archive that cannot be written leaves its mark set for the next run.
    void doScheduledBackup();

private:
    SystemCouplingRepository& coupling_;
    std::atomic<bool> couplingMarked_{false};
};

}  // namespace mervane::system

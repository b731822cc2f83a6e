#pragma once

// The recovery check of the data files, run on the main thread before the server frame opens
// the database: a database that fails its check is put aside and restored from the database
// archive; a coupling store that fails its check (coupling_store_check.hpp) is restored from its
// archive, and one that passes is copied into that archive. A copy replaces a file or an archive
// only once it passed the same check itself; a disk without room for what the check writes stops
// the start instead, with every file as it was. Records go to the console and the file log only
// (the audit-log store is not open yet), each text beginning with its code.
//
//   CheckRecovery check(settings, logger, clock);
//   if (!check.canAccessFiles()) throw KAVROException("Files can't be accessed. ...");
//   check.checkForRecovery();

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/control/clock.hpp"
#include "common/control/log_level.hpp"
#include "db/database.hpp"
#include "system/coupling_store_check.hpp"
#include "system/recovery_database.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

// A database file that failed the check.
class DatabaseCheckException : public db::PersistenceException {
public:
    using db::PersistenceException::PersistenceException;
};

class CheckRecovery {
public:
    using SecretSource = common::control::SecretSource;
    using ProcessExit = std::function<void(int status)>;

    // Defaults: no runtime secret, std::exit, standard output. The names of files put aside
    // carry the time of `clock`.
    CheckRecovery(SettingReader settings, common::control::Logger& logger,
                  const common::control::Clock& clock, SecretSource secret = {}, ProcessExit exit = {},
                  std::ostream* out = nullptr);

    // True when the database file is absent or can be opened for reading.
    bool canAccessFiles();
    // Database check, then coupling-store check. Returns when the start may go on, ends the
    // process (status 1) when the runtime secret is missing or the coupling store's key is lost,
    // and raises KAVROException when the database is broken beyond repair. Once both passed,
    // removes what an interrupted start left in the data directory (temporary files, backup
    // copies, scratch directories).
    void checkForRecovery();

    // The database check alone.
    void checkForRecoveryTest();
    // Opens the database and checks tables, schema and the certificate count; the open
    // connection, or DatabaseCheckException / the storage layer's error.
    db::Connection checkConnection();
    db::Connection checkConnection(const std::filesystem::path& database);
    // Restores the database from its archive. The archive's copy is checked before it takes
    // the database's place; with `replaceExisting` the current file is then put aside (also
    // when there is no archive), never when the copy fails.
    void doRestore(bool replaceExisting = false);
    // The runtime secret was made at this start and written to `secretFile`: data files that
    // exist were written under another one and cannot be opened. The start then ends with the
    // lost-key message, and the file is removed again so that every start says the same until
    // the old secret file is back or the data files are reset.
    void secretMadeAtThisStart(std::filesystem::path secretFile);

    // Opens the coupling store with the runtime secret, reads it whole and closes it;
    // SystemCouplingException when there is no secret.
    CouplingStoreVerdict openCoupling(const std::filesystem::path& store);
    // Copies the store into its archive; the archive is replaced only by a copy that passed the
    // store's check.
    void backupCoupling(const DataFiles& files);
    // Replaces the store by the archive's copy once that copy passed the store's check; false,
    // with nothing written, when there is no archive or its copy does not pass.
    bool restoreCoupling(const DataFiles& files);

private:
    DataFiles files() const;
    void log(common::control::Level level, const std::string& text, const std::exception* error = nullptr);
    void putAside(const std::filesystem::path& database);
    void checkCoupling(const DataFiles& files);
    void replaceBrokenStore(const DataFiles& files, const std::string& reason);
    CouplingStoreVerdict inspectArchive(const DataFiles& files, const std::filesystem::path& scratch);
    bool dataWrittenUnderAnotherSecret(const DataFiles& files) const;
    void couplingKeyLost(const std::string& reason);
    // The disk has no room for what the check writes: the start stops (KAVROException with the
    // lack of space among its causes), and no file is put aside or replaced; empty journals that
    // the check's openings left are removed.
    [[noreturn]] void stopForLackOfSpace(const std::string& reason, std::exception_ptr cause);
    void endProcess(const std::string& message);

    SettingReader settings_;
    common::control::Logger& logger_;
    const common::control::Clock& clock_;
    SecretSource secret_;
    ProcessExit exit_;
    std::ostream* out_;
    std::optional<std::filesystem::path> newSecretFile_;
};

namespace recovery_startup {

// The check as the start runs it, over the process's layered settings; raises KAVROException
// "Files can't be accessed. It might be another process is using them" when the database
// file cannot be read. `newSecretFile`: the runtime secret file when this start made it.
void doRecovery(common::control::Logger& logger, const common::control::Clock& clock,
                CheckRecovery::SecretSource secret, CheckRecovery::ProcessExit exit,
                std::optional<std::filesystem::path> newSecretFile = std::nullopt);

}  // namespace recovery_startup

}  // namespace mervane::system

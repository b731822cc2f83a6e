#include "system/recovery_check.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <system_error>

#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/lack_of_space.hpp"
#include "common/control/logger.hpp"
#include "configuration/mervane_configurator.hpp"
#include "system/backup_archive.hpp"
#include "system/coupling_store.hpp"
#include "system/installation_files.hpp"
#include "system/runtime_secret.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace fs = std::filesystem;
using common::control::KAVROException;
using common::control::Level;

namespace {

constexpr std::string_view kCategory = "CheckRecovery";
constexpr std::string_view kNotAccessible =
    "Files can't be accessed. It might be another process is using them";

// The error's type and message as one text.
std::string errorTextOf(const std::exception& e) {
    return common::control::demangledTypeName(typeid(e)) + ": " + e.what();
}

// Whether the failure (or the storage error it wraps) says another connection holds the file.
bool isBusy(const std::exception& e) {
    if (dynamic_cast<const db::PessimisticLockException*>(&e) != nullptr) return true;
    if (auto* database = dynamic_cast<const db::DatabaseException*>(&e)) {
        const int code = database->code() & 0xff;
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    }
    if (auto* persistence = dynamic_cast<const db::PersistenceException*>(&e);
        persistence && persistence->cause()) {
        try {
            std::rethrow_exception(persistence->cause());
        } catch (const std::exception& cause) {
            return &cause != &e && isBusy(cause);
        } catch (...) {
        }
    }
    return false;
}

// The files SQLite keeps beside a database file.
const char* const kSidecars[] = {"-wal", "-shm", "-journal"};

// Journal files of a data file that is gone would be replayed onto its replacement.
void removeSidecars(const fs::path& file) {
    for (const char* sidecar : kSidecars) fs::remove(file.string() + sidecar);
}

std::string timestampForName(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "_%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

void closeQuietly(db::Connection& connection, common::control::Logger& logger, std::string_view message) {
    try {
        connection.close();
    } catch (const std::exception& e) {
        logger.logToFile(Level::SEVERE, kCategory, "000441X" + std::string(message) + errorTextOf(e), &e);
    }
}

}  // namespace

CheckRecovery::CheckRecovery(SettingReader settings, common::control::Logger& logger,
                             const common::control::Clock& clock, SecretSource secret, ProcessExit exit,
                             std::ostream* out)
    : settings_(std::move(settings)),
      logger_(logger),
      clock_(clock),
      secret_(secret ? std::move(secret)
                     : SecretSource([] { return std::optional<common::control::Secret>(); })),
      exit_(exit ? std::move(exit) : ProcessExit([](int status) { std::exit(status); })),
      out_(out != nullptr ? out : &std::cout) {}

DataFiles CheckRecovery::files() const { return DataFiles::fromSettings(settings_); }

void CheckRecovery::log(Level level, const std::string& text, const std::exception* error) {
    logger_.logToFile(level, kCategory, text, error);
}

void CheckRecovery::stopForLackOfSpace(const std::string& reason, std::exception_ptr cause) {
    const DataFiles data = files();
    // A check whose opening found no room leaves an empty log and index beside the file; no
    // connection of the check is open any more.
    for (const fs::path& file : {data.database(), data.couplingStore()}) db::removeEmptyJournals(file);
    const std::string text = lackOfSpaceAtStart("The data directory", data.directory());
    log(Level::SEVERE, text + " " + reason);
    if (!cause) cause = std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), reason));
    throw KAVROException(text, std::nullopt, std::move(cause));
}

void CheckRecovery::endProcess(const std::string& message) {
    *out_ << message << std::endl;
    exit_(1);
}

bool CheckRecovery::canAccessFiles() {
    const fs::path database = files().database();
    std::error_code ec;
    if (!fs::exists(database, ec)) return true;
    try {
        std::ifstream in(database, std::ios::binary);
        if (!in) {
            const std::string reason = std::generic_category().message(errno);
            log(Level::SEVERE, "Unable to access DB file: " + reason);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        log(Level::SEVERE, "000440" + std::string(e.what()) + errorTextOf(e), &e);
        return false;
    }
}

void CheckRecovery::secretMadeAtThisStart(fs::path secretFile) { newSecretFile_ = std::move(secretFile); }

bool CheckRecovery::dataWrittenUnderAnotherSecret(const DataFiles& data) const {
    if (!newSecretFile_) return false;
    // The coupling store is keyed by the secret; the database either is too or holds the
    // audit-log store's key sealed under it.
    std::error_code ec;
    return fs::exists(data.couplingStore(), ec) || fs::exists(data.database(), ec);
}

void CheckRecovery::couplingKeyLost(const std::string& reason) {
    log(Level::INFO, "000701 Coupling encryption key is lost: " + reason);
    if (newSecretFile_) {
        std::error_code ec;
        fs::remove(*newSecretFile_, ec);
        if (!ec)
            log(Level::INFO,
                "The runtime secret file made at this start was removed again: " + newSecretFile_->string());
    }
    endProcess("Coupling Key got lost, reset database and setup coupling again.");
}

void CheckRecovery::checkForRecovery() {
    log(Level::INFO, "000704 Recovery Check Started");
    const DataFiles data = files();
    if (dataWrittenUnderAnotherSecret(data)) {
        couplingKeyLost(
            "the runtime secret was made anew at this start, but the data files were written under "
            "the one before");
        return;
    }
    checkForRecoveryTest();
    checkCoupling(data);
    // Only now: a store held by another instance has stopped the start above, and what this
    // check wrote itself is gone again.
    for (const auto& leftover : removeLeftovers(data.directory())) {
        log(Level::INFO, "Removed what an interrupted start left behind: " + leftover.string());
    }
}

void CheckRecovery::checkCoupling(const DataFiles& data) {
    const fs::path store = data.couplingStore();
    std::error_code ec;
    if (!fs::exists(store, ec)) {
        log(Level::INFO, "000691 No coupling DB was found, it will be created later in the process.");
        return;
    }
    CouplingStoreVerdict verdict;
    try {
        verdict = openCoupling(store);
    } catch (const SystemCouplingException&) {
        endProcess("Encryption Key is null, initialize first..");
        return;
    }
    switch (verdict.state) {
        case CouplingStoreState::Sound:
            backupCoupling(data);
            return;
        case CouplingStoreState::Held:
            // Another process has it: the file may be perfectly sound and is left as it is.
            log(Level::SEVERE, "Unable to access coupling DB file: " + verdict.reason);
            throw KAVROException(std::string(kNotAccessible));
        case CouplingStoreState::NoSpace:
            stopForLackOfSpace(verdict.reason, nullptr);
        case CouplingStoreState::Undecryptable: {
            // A key that does not fit and a damaged first page look alike; an archive copy that
            // the secret opens and that passes the check shows that only the file is damaged.
            ScratchDirectory scratch(data.directory());
            const CouplingStoreVerdict copy = inspectArchive(data, scratch.path());
            if (copy.state == CouplingStoreState::NoSpace) stopForLackOfSpace(copy.reason, nullptr);
            if (!copy.sound()) {
                couplingKeyLost(verdict.reason);
                return;
            }
            replaceBrokenStore(data, verdict.reason);
            return;
        }
        case CouplingStoreState::Damaged:
            replaceBrokenStore(data, verdict.reason);
            return;
    }
}

void CheckRecovery::replaceBrokenStore(const DataFiles& data, const std::string& reason) {
    log(Level::INFO, "000701 Could not open the coupling DB: " + reason);
    if (restoreCoupling(data)) return;
    // Nothing can take its place: a new store with new keys is made later in the start. The
    // broken file stays beside it, under a dated name, rather than being deleted.
    const fs::path store = data.couplingStore();
    try {
        const fs::path aside = store.parent_path() /
                               (store.filename().string() + timestampForName(clock_.wallNow()) + ".broken");
        fs::rename(store, aside);
        removeSidecars(store);
        log(Level::INFO, "000702 Broken coupling DB was put aside: " + aside.string());
    } catch (const std::exception& removal) {
        log(Level::WARNING,
            "000694 Could not delete the broken coupling DB. If restore also fails then the startup will "
            "fail "
            "overall." +
                errorTextOf(removal),
            &removal);
    }
    log(Level::INFO,
        "000695 Could not restore the coupling DB. A new coupling DB should be created during startup.");
}

void CheckRecovery::checkForRecoveryTest() {
    log(Level::INFO, "000427 Checking Database state");
    const DataFiles data = files();
    const fs::path database = data.database();
    std::optional<db::Connection> connection;
    std::error_code ec;
    try {
        if (fs::exists(database, ec)) {
            connection.emplace(checkConnection());
            log(Level::INFO, "000427 Database state is valid.");
        } else if (fs::exists(data.logStore(), ec)) {
            log(Level::INFO, "000428 No DB found, but logs exist \u2014 triggering restore.");
            doRestore();
        } else {
            log(Level::INFO, "000429 No DB or logs found.");
        }
    } catch (const db::PersistenceException& e) {
        if (connection) closeQuietly(*connection, logger_, "Connection close failed after DB check.");
        // No room for the journal of a check is no fault of the file: nothing is replaced.
        if (common::control::isLackOfSpace(e)) stopForLackOfSpace(errorTextOf(e), std::current_exception());
        log(Level::WARNING, "DB validation failed: " + std::string(e.what()), &e);
        if (isBusy(e)) {
            // Held by another process: the file may be perfectly sound and must not be replaced.
            throw KAVROException(std::string(kNotAccessible), std::nullopt, std::current_exception());
        }
        try {
            doRestore(true);
        } catch (const std::exception& restore) {
            if (common::control::isLackOfSpace(restore)) throw;
            log(Level::SEVERE, "DB restore from backup failed: " + std::string(restore.what()), &restore);
            throw KAVROException(std::string("Database corrupted and backup restore also failed."),
                                 std::nullopt, std::current_exception());
        }
        return;
    } catch (...) {
        if (connection) closeQuietly(*connection, logger_, "Connection close failed after DB check.");
        throw;
    }
    if (connection) closeQuietly(*connection, logger_, "Connection close failed after DB check.");
}

void CheckRecovery::putAside(const fs::path& database) {
    // Kept under a dated name beside the data files instead of being deleted: it may still be
    // worth something to the user when no archive can replace it.
    const std::string suffix = timestampForName(clock_.wallNow());
    const fs::path aside = database.parent_path() / (database.filename().string() + suffix + ".broken");
    fs::rename(database, aside);
    for (const char* sidecar : kSidecars) {
        const fs::path file = database.string() + sidecar;
        std::error_code ec;
        if (fs::exists(file, ec)) fs::rename(file, aside.string() + sidecar);
    }
}

db::Connection CheckRecovery::checkConnection() { return checkConnection(files().database()); }

db::Connection CheckRecovery::checkConnection(const fs::path& database) {
    db::ConnectionOptions options;
    options.create = false;
    const common::control::Secret key = databaseFileKey(settings_, secret_);
    // Without its key every file would look broken and be replaced: stop instead.
    if (key.empty()) {
        throw system::ConfigurationCheckException("The configuration is not valid. The property " +
                                                  std::string(DataFiles::DATABASE_PASSWORD_SETTING) +
                                                  " is not set.");
    }
    db::Connection connection = db::Connection::open(database, key.text(), options);

    bool hasTables = false;
    {
        auto st = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
        hasTables = st.step();
    }
    if (!hasTables) {
        closeQuietly(connection, logger_, "Empty DB - table check: connection could not be closed.");
        throw DatabaseCheckException("Invalid DB file detected, no tables can be found.");
    }
    // The file itself is the schema; the schema's history table names it.
    bool hasSchema = false;
    {
        auto st = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?");
        st.bind(1, defaultSchema(settings_) + "_SCHEMA_HISTORY");
        while (st.step())
            hasSchema = hasSchema || st.getText(0) == defaultSchema(settings_) + "_SCHEMA_HISTORY";
    }
    if (!hasSchema) {
        closeQuietly(connection, logger_, "Empty DB - schema check: connection could not be closed.");
        throw DatabaseCheckException("Invalid DB file detected, no valid schemas can be found.");
    }
    try {
        std::optional<std::int64_t> count;
        {
            auto st = connection.prepare("SELECT COUNT(*) FROM R_CERTIFICATE");
            if (st.step()) count = st.getInt64(0);
        }
        if (!count) throw DatabaseCheckException("No result from the db \u2014 suspected corruption.");
        if (*count < 0) throw DatabaseCheckException("Negative row count \u2014 suspected corruption.");
    } catch (const db::PersistenceException& e) {
        closeQuietly(connection, logger_, "Empty DB, connection could not be closed.");
        throw DatabaseCheckException("Error running test query: " + std::string(e.what()),
                                     std::current_exception());
    }
    return connection;
}

void CheckRecovery::doRestore(bool replaceExisting) {
    const DataFiles data = files();
    const fs::path database = data.database();
    std::error_code ec;
    if (!fs::is_directory(data.directory(), ec)) {
        log(Level::SEVERE, "000437 Restored failed: The path is invalid");
        return;
    }
    const fs::path archive = data.databaseArchive();
    if (!fs::exists(archive, ec)) {
        log(Level::SEVERE, "000436 Restoring failed: no backup zip available");
        // The start goes on with a new database; the old file stays beside it.
        if (replaceExisting) putAside(database);
        return;
    }
    // The copy is extracted and checked beside the data files first. A database that failed
    // for a reason its copy shares (a key that no longer fits both) then stays where it is.
    std::optional<ScratchDirectory> scratch;
    fs::path restored;
    try {
        scratch.emplace(data.directory());
        restored = scratch->path() / data.databaseEntry();
        extractArchiveEntry(archive, data.databaseEntry(), scratch->path());
        log(Level::INFO, "000434 Database recovered from recovery-file");
        db::Connection connection = checkConnection(restored);
        closeQuietly(connection, logger_, "Connection could not be closed after checking the restore state");
    } catch (const std::exception& e) {
        // The copy could not even be unpacked for want of space: say so, and keep every file.
        if (common::control::isLackOfSpace(e)) stopForLackOfSpace(errorTextOf(e), std::current_exception());
        log(Level::INFO,
            "000435X Database broken and can not be recovered from recovery-file " + errorTextOf(e), &e);
        throw KAVROException(
            std::string("Database broken and can not be recovered from recovery-file, please recheck "
                        "recovery-file and restart the application."),
            std::nullopt, std::current_exception());
    }
    if (replaceExisting) putAside(database);
    removeSidecars(database);
    fs::rename(restored, database);
    for (const char* sidecar : kSidecars) {
        const fs::path file = restored.string() + sidecar;
        if (fs::exists(file, ec)) fs::rename(file, database.string() + sidecar);
    }
}

CouplingStoreVerdict CheckRecovery::openCoupling(const fs::path& store) {
    auto secret = secret_();
    if (!secret || secret->empty()) {
        log(Level::INFO, "000703 No encryption key found.");
        throw SystemCouplingException(std::string("No encryption key found."));
    }
    return inspectCouplingStore(store, secret->text());
}

void CheckRecovery::backupCoupling(const DataFiles& data) {
    try {
        // The copy is checked on its own before it replaces the archive.
        ScratchDirectory scratch(data.directory());
        const fs::path copy = scratch.path() / data.couplingEntry();
        fs::copy_file(data.couplingStore(), copy);
        const CouplingStoreVerdict verdict = openCoupling(copy);
        if (!verdict.sound())
            throw ArchiveException("the copy of the coupling DB fails its check: " + verdict.reason);
        writeSingleEntryArchive(data.couplingArchive(), data.couplingEntry(), clock_.wallNow(), copy);
        log(Level::INFO, "000699 Coupling DB back up is created.");
    } catch (const std::exception& e) {
        // The store itself passed: it stays as it is, and the older archive stays too.
        log(Level::WARNING, "000699 Coupling DB back up could not be created: " + errorTextOf(e), &e);
    }
}

CouplingStoreVerdict CheckRecovery::inspectArchive(const DataFiles& data, const fs::path& scratch) {
    try {
        extractArchiveEntry(data.couplingArchive(), data.couplingEntry(), scratch);
    } catch (const std::exception& e) {
        return {common::control::isLackOfSpace(e) ? CouplingStoreState::NoSpace : CouplingStoreState::Damaged,
                errorTextOf(e)};
    }
    return openCoupling(scratch / data.couplingEntry());
}

bool CheckRecovery::restoreCoupling(const DataFiles& data) {
    const fs::path archive = data.couplingArchive();
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
        log(Level::INFO,
            "000699 No coupling backup exists, continue startup - a new coupling DB will be created later "
            "during "
            "startup.");
        return false;
    }
    try {
        ScratchDirectory scratch(data.directory());
        const CouplingStoreVerdict verdict = inspectArchive(data, scratch.path());
        // An archive that could not be unpacked for want of space is no broken archive.
        if (verdict.state == CouplingStoreState::NoSpace) stopForLackOfSpace(verdict.reason, nullptr);
        if (!verdict.sound()) {
            // The archive stays as it is: a later backup of a new store must not overwrite it.
            const fs::path aside = archive.parent_path() / (archive.filename().string() +
                                                            timestampForName(clock_.wallNow()) + ".broken");
            fs::rename(archive, aside);
            log(Level::INFO, "The coupling DB back up does not pass its check either and was put aside: " +
                                 aside.string() + " - " + verdict.reason);
            return false;
        }
        const fs::path store = data.couplingStore();
        removeSidecars(store);
        fs::rename(scratch.path() / data.couplingEntry(), store);
        log(Level::INFO, "000702 Broken coupling DB was deleted.");
        log(Level::INFO, "000698 Coupling DB was restored.");
        return true;
    } catch (const std::exception& e) {
        if (common::control::isLackOfSpace(e)) throw;
        log(Level::INFO, errorTextOf(e), &e);
        return false;
    }
}

void recovery_startup::doRecovery(common::control::Logger& logger, const common::control::Clock& clock,
                                  CheckRecovery::SecretSource secret, CheckRecovery::ProcessExit exit,
                                  std::optional<std::filesystem::path> newSecretFile) {
    // The layered settings of the process, with "secret." values deciphered (the database
    // password is one).
    std::shared_ptr<const configuration::MervaneConfigurator> settings =
        configuration::MervaneConfigurator::fromProcess();
    CheckRecovery check([settings](std::string_view key) { return settings->readProperty(key, false); },
                        logger, clock, std::move(secret), std::move(exit));
    if (newSecretFile) check.secretMadeAtThisStart(std::move(*newSecretFile));
    if (!check.canAccessFiles()) throw KAVROException(std::string(kNotAccessible));
    check.checkForRecovery();
}

}  // namespace mervane::system

// The start-up files across several starts of one installation: runtime secret, recovery check,
// coupling store with its keys, and the backups, in the order the start runs them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/control/kavro_exception.hpp"
#include "db/database.hpp"
#include "system/backup_recovery.hpp"
#include "system/coupling_keys.hpp"
#include "system/recovery_check.hpp"
#include "system/runtime_secret.hpp"
#include "system/system_exceptions.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::StartsWith;

// Thirty-two letters, digits and underscores, the form isValidFileKey accepts. It is the same for
// each start, so a later start can decipher the secret file an earlier one wrote.
constexpr const char* kFileKey = "Startup_test_runtime_secret_key1";
// Must equal the first word of the datasource.password setting in Installation: the tests open the
// database directly with it, while the recovery classes are handed only the settings reader.
constexpr const char* kDatabaseKey = "database-file-key";

// Thrown where the process would exit, so that control unwinds out of start() to the test and the
// steps after the recovery check do not run.
struct ProcessEnded {
    int status;
};

// One installation: a data directory and the settings of its process.
class Installation {
public:
    // settings_ is built from data_, which works because data_ is declared before it in the class.
    explicit Installation(fs::path data)
        : data_(std::move(data)),
          settings_({{"program.data.path", data_.string() + "/"},
                     {"datasource.name", "mervaneE"},
                     {"datasource.password", std::string(kDatabaseKey) + " user"}}) {
        fs::create_directories(data_);
    }

    // One start as far as these files go; the process's exit is reported as ProcessEnded.
    void start(const std::string& host) {
        // Both are emptied so that texts() and out tell only of the latest start.
        logger.clear();
        out.str("");
        SecretReader reader(logger, kFileKey);
        // Kept in the member before the check runs, so a test can still compare it when the check
        // ends the start.
        secret = *reader.getSecret({{"datasource.name", "mervaneE"}}, data_.string() + "/")
                      .get(KavroStartupProperty::SECRET);
        SettingReader read = [this](std::string_view key) { return settings_.read(key); };
        CheckRecovery check(
            read, logger, clock, [this] { return std::optional(mervane::common::control::Secret(secret)); },
            [](int status) { throw ProcessEnded{status}; }, &out);
        // A failed ASSERT returns from start() only; the calling test goes on.
        ASSERT_TRUE(check.canAccessFiles());
        // Has to run before the database is opened below, since opening a damaged file with the
        // key would fail before it could be replaced.
        check.checkForRecovery();

        // The server frame: the database with its one table.
        {
            // The inner scope closes this connection before the backup at the end of the start.
            auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
            // IF NOT EXISTS keeps the rows of earlier starts, or those the check has just
            // restored.
            c.execute("CREATE TABLE IF NOT EXISTS MERVANE_SCHEMA_HISTORY (VERSION INTEGER)");
            c.execute("CREATE TABLE IF NOT EXISTS R_CERTIFICATE (F_ID TEXT)");
        }
        // The start-up engine: coupling store, then the start's backup.
        auto secretValue = std::make_shared<std::optional<std::string>>(secret);
        configurator = settings_.configurator(secretValue);
        repository = std::make_unique<SystemCouplingRepository>(logger);
        // Built on the repository and configurator made just above. The host name is captured by
        // value because the manager outlives this call and its parameter.
        keys = std::make_unique<SystemCouplingManager>(*repository, *configurator, logger,
                                                       [host] { return host; });
        keys->connectToStore();
        recovery = std::make_unique<MervaneSystemRecovery>(read, logger, clock, *repository);
        recovery->doBackup();
    }

    void stop() {
        // Reverse order of creation: recovery and keys were both built on the repository, so it
        // goes last. Call this before the next start(), which replaces the repository first.
        recovery.reset();
        keys.reset();
        repository.reset();
    }

    void addCertificate(const std::string& id) {
        auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
        auto st = c.prepare("INSERT INTO R_CERTIFICATE (F_ID) VALUES (?)");
        st.bind(1, id);
        st.execute();
        // Only asks for a backup; the tests run it through doScheduledBackup(). It needs a
        // completed start(), as recovery is null before that and after stop().
        recovery->scheduleBackup();
    }
    std::vector<std::string> certificates() {
        auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
        auto st = c.prepare("SELECT F_ID FROM R_CERTIFICATE ORDER BY F_ID");
        std::vector<std::string> ids;
        while (st.step()) ids.push_back(st.getText(0));
        return ids;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        // An entry with an id becomes "000434 Database recovered from recovery-file"; one without
        // an id stays the bare message.
        for (const auto& r : logger.records())
            all.push_back(r.logId.empty() ? r.message : r.logId + " " + r.message);
        return all;
    }
    fs::path file(const std::string& ending) const { return data_ / ("mervaneE" + ending); }
    void overwrite(const std::string& ending) {
        // Opening for output truncates, so nothing of the former content survives. The ending is
        // appended as it stands: "Coupling.db" names mervaneECoupling.db.
        std::ofstream(file(ending), std::ios::binary) << std::string(20000, '#');
    }

    testing::RecordingLogger logger;
    mervane::common::control::SystemClock clock;
    std::ostringstream out;
    std::string secret;
    // Declared in the order of creation, so a test that ends without stop() still destroys
    // recovery, keys and repository in that order.
    std::shared_ptr<configuration::AbstractConfigurator> configurator;
    std::unique_ptr<SystemCouplingRepository> repository;
    std::unique_ptr<SystemCouplingManager> keys;
    std::unique_ptr<MervaneSystemRecovery> recovery;

private:
    fs::path data_;
    testing::FixedSettings settings_;
};

class RecoveryStartupTest : public ::testing::Test {
protected:
    // Declared before the installation, which takes its path from it and is destroyed before the
    // directory goes.
    testing::TemporaryDirectory dir;
    Installation installation{dir.path() / "data"};
};

TEST_F(RecoveryStartupTest, GarbageDatabaseComesBackWithTheDataOfTheLastBackup) {
    installation.start("HOST");
    installation.addCertificate("a");
    installation.addCertificate("b");
    // The start's own backup was made while the table was still empty, so "a" and "b" can come
    // back only through this run.
    installation.recovery->doScheduledBackup();
    installation.stop();

    installation.overwrite(".mv.db");
    installation.start("HOST");
    EXPECT_THAT(installation.texts(), Contains(StartsWith("DB validation failed: ")));
    EXPECT_THAT(installation.texts(), Contains("000434 Database recovered from recovery-file"));
    EXPECT_EQ(installation.certificates(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RecoveryStartupTest, GarbageCouplingStoreComesBackWithTheSameKeys) {
    installation.start("HOST");
    // Read before stop(), which destroys the manager; the values are compared with those of the
    // restored store.
    const std::string publicKey = installation.keys->getPublicKey();
    const std::string x25519 = installation.keys->getX25519PrivateKey();
    installation.stop();
    // The next start copies the healthy store into its archive.
    installation.start("HOST");
    EXPECT_THAT(installation.texts(), Contains("000699 Coupling DB back up is created."));
    installation.stop();

    installation.overwrite("Coupling.db");
    installation.start("HOST");
    EXPECT_THAT(installation.texts(), Contains("000698 Coupling DB was restored."));
    EXPECT_EQ(installation.keys->getPublicKey(), publicKey);
    EXPECT_EQ(installation.keys->getX25519PrivateKey(), x25519);
}

TEST_F(RecoveryStartupTest, RegeneratedKeysReachTheCouplingArchiveThroughTheJob) {
    installation.start("HOST");
    const std::string regenerated = installation.keys->generateCouplingKeyPair();
    // The backup made during the start holds the first pair. Without this request the restored
    // store could not yield the regenerated key.
    installation.recovery->scheduleCouplingBackup();
    installation.recovery->doScheduledBackup();
    installation.stop();

    installation.overwrite("Coupling.db");
    // Without a start in between, the archive must already hold the regenerated pair.
    installation.start("HOST");
    EXPECT_EQ(installation.keys->getPublicKey(), regenerated);
}

TEST_F(RecoveryStartupTest, DeletedRuntimeSecretMakesANewOneAndTheCouplingKeyIsLost) {
    installation.start("HOST");
    const std::string first = installation.secret;
    installation.stop();

    // The coupling store stays behind, made under the secret that is lost with this file.
    fs::remove(installation.file(".new.cache"));
    try {
        installation.start("HOST");
        FAIL() << "the start goes on";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_NE(installation.secret, first);
    EXPECT_THAT(installation.texts(),
                Contains("No secret file is found, a new secret file will be created."));
    EXPECT_EQ(installation.out.str(), "Coupling Key got lost, reset database and setup coupling again.\n");
    // The store is left under its own name rather than being replaced by a new one.
    EXPECT_TRUE(fs::exists(installation.file("Coupling.db")));
}

TEST_F(RecoveryStartupTest, DataDirectoryCopiedToAnotherHostIsRefused) {
    installation.start("HOST");
    installation.stop();
    // The constructor creates the directory that the loop below copies into.
    Installation copy(dir.path() / "copy");
    for (const auto& entry : fs::directory_iterator(dir.path() / "data")) {
        // The secret file is copied too, so the recovery check passes and the host name is the one
        // difference left to refuse.
        fs::copy(entry.path(), dir.path() / "copy" / entry.path().filename());
    }
    try {
        copy.start("OTHER-HOST");
        FAIL();
    } catch (const system::SystemCouplingException& e) {
        EXPECT_EQ(e.getMessage(), "The coupling file is from another machine!");
    }
}

}  // namespace
}  // namespace mervane::system

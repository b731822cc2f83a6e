#pragma once

// The recovery check's fixture: a data directory with the settings that name it, a database of
// the application's shape and a coupling store made as the start makes them, the check itself
// with a recorded log and an exit that throws instead of ending the process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "system/backup_recovery.hpp"
#include "system/recovery_check.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::system::recovery {

namespace fs = std::filesystem;

constexpr const char* kSecret = "aB3$dE6&gH9(jK2)mN5*pQ8+sT1-vW4.";
constexpr const char* kDatabaseKey = "database-file-key";
constexpr const char* kHost = "WORKSTATION-17";
// The runtime secret of an earlier installation.
constexpr const char* kOtherSecret = "zY9#wX8@vU7!tS6%rQ5^pO4&nM3*lK2(";

struct ProcessEnded {
    int status;
};

class RecoveryTest : public ::testing::Test {
protected:
    RecoveryTest()
        : settings({{"program.data.path", dir.path().string() + "/data/"},
                    {"datasource.name", "mervaneE"},
                    {"datasource.password", std::string(kDatabaseKey) + " user-password"}}) {
        fs::create_directories(data);
    }

    // The data files from now on lie in `directory` (which exists).
    void useDataDirectory(const fs::path& directory) {
        data = directory;
        settings.set("program.data.path", directory.string() + "/");
    }

    SettingReader reader() {
        return [this](std::string_view key) { return settings.read(key); };
    }
    CheckRecovery check() {
        return CheckRecovery(
            reader(), logger, clock,
            [this] { return secret ? std::optional(common::control::Secret(*secret)) : std::nullopt; },
            [](int status) { throw ProcessEnded{status}; }, &out);
    }
    fs::path file(const std::string& ending) const { return data / ("mervaneE" + ending); }

    // A database of the application's shape holding `rows` certificates.
    void createDatabase(int rows, bool withSchema = true, bool withCertificates = true) {
        auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
        if (withSchema) c.execute("CREATE TABLE MERVANE_SCHEMA_HISTORY (VERSION INTEGER)");
        if (withCertificates) {
            c.execute("CREATE TABLE R_CERTIFICATE (F_ID TEXT)");
            for (int i = 0; i < rows; ++i) {
                auto st = c.prepare("INSERT INTO R_CERTIFICATE (F_ID) VALUES (?)");
                st.bind(1, "cert-" + std::to_string(i));
                st.execute();
            }
        }
    }
    std::int64_t certificateCount() {
        auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
        auto st = c.prepare("SELECT COUNT(*) FROM R_CERTIFICATE");
        st.step();
        return st.getInt64(0);
    }
    void backUp() {
        AbstractSystemRecovery recovery(reader(), logger, clock);
        recovery.doBackup();
    }
    void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : logger.records()) {
            if (r.className == "CheckRecovery") out.push_back(r.message);
        }
        return out;
    }
    int brokenFilesAside() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("mervaneE.mv.db_", 0) == 0 && name.size() > 7 && name.ends_with(".broken"))
                ++count;
        }
        return count;
    }
    // A coupling store as the start makes it, under that key; its public keys.
    testing::CouplingPublicKeys createCouplingStore(const std::string& key) {
        return testing::couplingStoreKeys(settings, key, kHost);
    }
    testing::CouplingPublicKeys couplingKeys() {
        return testing::couplingStoreKeys(settings, kSecret, kHost);
    }
    std::vector<std::string> brokenCouplingFilesAside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("mervaneECoupling", 0) == 0 && name.ends_with(".broken")) names.push_back(name);
        }
        return names;
    }

    testing::TemporaryDirectory dir;
    fs::path data = dir.path() / "data";
    testing::FixedSettings settings;
    testing::RecordingLogger logger;
    // The time in the names of the files put aside: 2026-12-21 10:00:00 UTC.
    testing::ManualClock clock;
    std::optional<std::string> secret = kSecret;
    std::ostringstream out;
};

}  // namespace mervane::system::recovery

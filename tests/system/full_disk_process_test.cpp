// A data directory whose file system fills up (a small file system of the test's own): the
// built program refuses the changes the disk has no room for with an answer that names the lack
// of space, loses nothing it acknowledged, and stops a start without room for what it writes
// with that message before it touches a file; the recovery check, when the room runs out under
// it, restores, replaces and puts aside nothing and leaves no journal behind. Once space is
// back, everything is as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/lack_of_space.hpp"
#include "mervane_process.hpp"
#include "recovery_fixture.hpp"
#include "system/installation_files.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/small_file_system.hpp"

namespace mervane::system {
namespace {

using namespace launched;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace forge = mervane::testing::forge;

constexpr std::size_t kDiskBytes = 32 * 1024 * 1024;

// Every entry under the directory but the filler, by path: a file as the SHA-256 of its bytes, a
// directory as "<dir>". Two listings are equal when no file was made, removed or changed.
std::map<std::string, std::string> digestsOf(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().lexically_relative(directory).string();
        if (name.starts_with(".test-filler")) continue;
        if (entry.is_directory()) {
            entries[name] = "<dir>";
            continue;
        }
        const std::string bytes = readFile(entry.path());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        entries[name] = common::control::hex::bytesToHex(std::span<const std::uint8_t>(digest, length));
    }
    return entries;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto& reason = disk.unavailable()) GTEST_SKIP() << *reason;
    }

    std::unique_ptr<MervaneProcess> launch() {
        ChildSetup setup;
        setup.mountNamespace = disk.namespacePath();
        return installation.launch({}, std::move(setup));
    }
    std::uint16_t start(MervaneProcess& process) { return installation.start(process); }

    // A root certificate in a file outside the data directory, for the import from a path.
    std::string rootFile(std::uint8_t serial) {
        auto options = forge::forRole(forge::Role::ROOT_CA);
        options.serial = {serial};
        const auto root = forge::forgeX509(options);
        const auto file = directory.path() / ("root-" + std::to_string(serial) + ".pem");
        std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n"
                            << common::control::base64::encode(root.der) << "\n-----END CERTIFICATE-----\n";
        return file.string();
    }

    static Answer import(std::uint16_t port, const std::string& file, const std::string& locale = "en") {
        return httpsCall(port, "POST", "/v3/certificates/import/fromLocal",
                         {"Content-Type: application/json", "Locale: " + locale},
                         json::array({{{"filePath", file}}}).dump());
    }

    static std::size_t storedCertificates(std::uint16_t port) {
        const json rows = json::parse(httpsCall(port, "GET", "/v3/certificates").body, nullptr, false);
        return rows.is_array() ? rows.size() : 0;
    }

    fs::path data() const { return disk.outside(installation.home() / "data"); }

    mervane::testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
    mervane::testing::SmallFileSystem disk{installation.home() / "data", kDiskBytes};
};

TEST_F(FullDisk, AChangeTheDiskHasNoRoomForIsRefusedAsSuchAndNothingIsLost) {
    auto process = launch();
    const std::uint16_t port = start(*process);
    ASSERT_NE(port, 0);
    const Answer stored = import(port, rootFile(1));
    ASSERT_EQ(stored.status, 200) << stored.body;
    ASSERT_TRUE(json::parse(stored.body)[0]["success"].get<bool>()) << stored.body;

    disk.fill(4096);
    const std::string second = rootFile(2);
    const std::pair<const char*, const char*> languages[] = {
        {"en",
         "There is not enough free space on the disk of the data directory: the change was not saved. Free "
         "some "
         "space and try again."},
        {"de",
         "Auf dem Datentr\u00e4ger des Datenverzeichnisses ist nicht gen\u00fcgend Platz frei: die "
         "\u00c4nderung "
         "wurde nicht gespeichert. Geben Sie Speicherplatz frei und versuchen Sie es erneut."},
    };
    for (const auto& [locale, text] : languages) {
        SCOPED_TRACE(locale);
        // The audit log may still be moving the first import's records out of its pending file,
        // which gives a page back: the room is taken again right before the request.
        disk.fill(4096);
        const Answer refused = import(port, second, locale);
        EXPECT_EQ(refused.status, 507) << refused.body;
        const json body = json::parse(refused.body, nullptr, false);
        EXPECT_EQ(body.value("error", ""), "INSUFFICIENT_STORAGE");
        EXPECT_EQ(body.value("message", ""), text);
        EXPECT_EQ(body.value("path", ""), "/v3/certificates/import/fromLocal");
    }
    // Reading goes on, with what was stored before.
    EXPECT_EQ(httpsCall(port, "GET", "/health").status, 200);
    EXPECT_EQ(storedCertificates(port), 1u);

    disk.release();
    const Answer later = import(port, second);
    ASSERT_EQ(later.status, 200) << later.body;
    EXPECT_TRUE(json::parse(later.body)[0]["success"].get<bool>()) << later.body;
    EXPECT_EQ(storedCertificates(port), 2u);
    ASSERT_EQ(Installation::shutdown(*process, port), 0);
    EXPECT_THAT(process->output(),
                HasSubstr("There is not enough free space on the disk of the data directory"));

    auto again = launch();
    const std::uint16_t portAgain = start(*again);
    ASSERT_NE(portAgain, 0);
    EXPECT_EQ(storedCertificates(portAgain), 2u) << "everything acknowledged is still there";
    EXPECT_EQ(Installation::shutdown(*again, portAgain), 0);
}

// A start with a few KiB free reported a broken database and tried the backup over it; the
// coupling store, whose journal found no room either, was put aside and new keys made. With 64
// to 128 KiB free it passed the start's probe, then stopped with the message that no data file
// was changed, having rewritten the coupling archive, written to the audit-log store and left
// journals beside the files. A start now finds out first whether it has the room for what it
// writes, and stops before it touches a file.
TEST_F(FullDisk, AStartWithoutRoomStopsWithThatMessageAndChangesNoDataFile) {
    // The second start writes the coupling archive, which the first one does not.
    for (int run = 0; run < 2; ++run) {
        auto process = launch();
        const std::uint16_t port = start(*process);
        ASSERT_NE(port, 0);
        if (run == 0) {
            ASSERT_EQ(import(port, rootFile(1)).status, 200);
        }
        ASSERT_EQ(Installation::shutdown(*process, port), 0);
    }
    const auto before = digestsOf(data());
    for (const char* file : {".mv.db", "Coupling.db", "Coupling_backup.zip", "Logs.db", "_backup.zip"})
        ASSERT_TRUE(before.count(Installation::databaseName() + file)) << file;
    for (const std::size_t kib : {0, 4, 32, 64, 96, 128}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB free");
        disk.fill(kib * 1024);
        auto process = launch();
        EXPECT_EQ(process->awaitExit(), 1) << process->output();
        EXPECT_THAT(process->output(),
                    HasSubstr(lackOfSpaceAtStart("The data directory",
                                                 (installation.home() / "data").string() + "/")));
        EXPECT_THAT(process->output(), Not(HasSubstr("Recovery Check Started")));
        EXPECT_EQ(digestsOf(data()), before) << "no file made, changed or removed:\n" << process->output();
    }
    // Room enough for the start and its backup.
    disk.fill(1024 * 1024);
    auto process = launch();
    const std::uint16_t port = start(*process);
    ASSERT_NE(port, 0);
    EXPECT_EQ(storedCertificates(port), 1u);
    EXPECT_EQ(Installation::shutdown(*process, port), 0);
}

// The recovery check on a disk with no room left, each time after the start's own probe would
// have passed: it stops the start with the lack of space and leaves every file as it was; once
// space is back it does what it would have done.
class FullDiskRecovery : public recovery::RecoveryTest {
protected:
    void SetUp() override {
        if (const auto& reason = disk.unavailable()) GTEST_SKIP() << *reason;
        inside.emplace(disk);
        if (!inside->entered()) GTEST_SKIP() << "this thread cannot enter the small file system's namespace";
        useDataDirectory(mountPoint);
    }

    static fs::path made(fs::path path) {
        fs::create_directories(path);
        return path;
    }

    // The check stops for want of space: its error says so, and so does its record.
    void expectStopForLackOfSpace() {
        try {
            check().checkForRecovery();
            ADD_FAILURE() << "the check went on";
        } catch (const common::control::KAVROException& e) {
            EXPECT_TRUE(common::control::isLackOfSpace(e));
            EXPECT_EQ(e.getMessage(), lackOfSpaceAtStart("The data directory", data));
        }
        EXPECT_THAT(texts(), ::testing::Contains(
                                 ::testing::StartsWith(lackOfSpaceAtStart("The data directory", data))));
        EXPECT_THAT(texts(),
                    Not(::testing::Contains(::testing::StartsWith("DB restore from backup failed"))));
    }

    fs::path mountPoint = made(dir.path() / "small");
    mervane::testing::SmallFileSystem disk{mountPoint, kDiskBytes};
    std::optional<mervane::testing::SmallFileSystem::ThreadInside> inside;
};

TEST_F(FullDiskRecovery, NoFileIsRestoredReplacedOrPutAsideForWantOfSpace) {
    struct Case {
        const char* why;
        std::function<void()> prepare;
        const char* afterwards;  // a record of the check once space is back
    };
    const Case cases[] = {
        {"a sound database and coupling store",
         [this] {
             createDatabase(2);
             createCouplingStore(recovery::kSecret);
             backUp();
         },
         "000427 Database state is valid."},
        {"a damaged database whose archive would replace it",
         [this] {
             createDatabase(3);
             backUp();
             write(file(".mv.db"), std::string(10000, 'g'));
         },
         "000434 Database recovered from recovery-file"},
        {"no database beside the audit-log store, and its archive",
         [this] {
             createDatabase(4);
             backUp();
             fs::remove(file(".mv.db"));
             write(file("Logs.db"), "log store");
         },
         "000434 Database recovered from recovery-file"},
        {"a sound coupling store alone", [this] { createCouplingStore(recovery::kSecret); },
         "000699 Coupling DB back up is created."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const auto& entry : fs::directory_iterator(data)) fs::remove_all(entry.path());
        logger.clear();
        c.prepare();
        const auto before = digestsOf(data);
        disk.fill(0);
        expectStopForLackOfSpace();
        EXPECT_EQ(digestsOf(data), before) << "no file restored, replaced or put aside";

        disk.release();
        logger.clear();
        check().checkForRecovery();
        EXPECT_THAT(texts(), ::testing::Contains(std::string(c.afterwards)));
    }
}

}  // namespace
}  // namespace mervane::system

// The built program as an installation runs it: one process per start on a temporary data
// directory and a free loopback port, stopped over POST /shutdown. The program's path comes
// from the build (MERVANE_BINARY).

#include "mervane_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "common/control/kavro_exception.hpp"
#include "system/backup_archive.hpp"
#include "system/coupling_store.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace launched;

// The time stamp ("MM-dd HH:mm:ss.SSS", local time) of the first output line holding the text,
// taken as a time of this year.
std::optional<std::chrono::system_clock::time_point> recordTime(const std::string& output,
                                                                const std::string& text) {
    const auto at = output.find(text);
    if (at == std::string::npos) return std::nullopt;
    const auto lineStart = output.rfind('\n', at);
    const std::string line = output.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 18);
    std::tm local{};
    int millis = 0;
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    if (std::sscanf(line.c_str(), "%2d-%2d %2d:%2d:%2d.%3d", &local.tm_mon, &local.tm_mday, &local.tm_hour,
                    &local.tm_min, &local.tm_sec, &millis) != 6) {
        return std::nullopt;
    }
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}

ChildSetup onHost(std::string name) {
    ChildSetup setup;
    setup.hostName = std::move(name);
    return setup;
}

class MervaneProcessTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
};

std::string detailsPanelState(std::uint16_t port) {
    const Answer answer = httpsCall(port, "GET", "/configurations/detailsPanelState");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
}

void setDetailsPanelState(std::uint16_t port, const std::string& state) {
    const Answer answer = httpsCall(port, "POST", "/configurations/detailsPanelState/" + state);
    EXPECT_LT(answer.status, 300) << answer.body;
}

TEST_F(MervaneProcessTest, ShutdownAnswersAndTheProcessEndsWithStatusZero) {
    auto process = installation.launch();
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);
    EXPECT_EQ(httpsCall(port, "GET", "/health").body, R"({"status":"UP"})");
    const Answer answer = httpsCall(port, "POST", "/shutdown");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "Shutdown initiated.");
    EXPECT_EQ(process->awaitExit(), 0) << process->output();
    EXPECT_THAT(process->output(), HasSubstr("Server stopped"));
}

TEST_F(MervaneProcessTest, TerminationSignalsStopGracefullyWithStatusZero) {
    for (const int number : {SIGTERM, SIGINT}) {
        auto process = installation.launch();
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0);
        process->signal(number);
        EXPECT_EQ(process->awaitExit(), 0) << number << "\n" << process->output();
        EXPECT_THAT(process->output(), HasSubstr("Termination signal received")) << number;
        EXPECT_THAT(process->output(), HasSubstr("Server stopped")) << number;
    }
}

TEST_F(MervaneProcessTest, SystemResourcesOverHttps) {
    auto process = installation.launch();
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);

    const Answer version = httpsCall(port, "GET", "/v3/system/version");
    ASSERT_EQ(version.status, 200);
    const auto json = nlohmann::json::parse(version.body);
    EXPECT_EQ(json["apiVersion"], "3.0");
    EXPECT_FALSE(json["serverVersion"].get<std::string>().empty());

    const Answer generated = httpsCall(port, "GET", "/system/generateKeyPair");
    ASSERT_EQ(generated.status, 200) << generated.body;
    const Answer stored = httpsCall(port, "GET", "/v2/system/publicKey");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, generated.body);
    const Answer x25519 = httpsCall(port, "GET", "/v3/system/publicKey/x25519");
    ASSERT_EQ(x25519.status, 200);
    EXPECT_EQ(nlohmann::json::parse(x25519.body)["publicKey"].get<std::string>().size(), 44u);

    const Answer details = httpsCall(port, "GET", "/system/installationDetails");
    ASSERT_EQ(details.status, 200);
    bool sawDataPath = false;
    for (const auto& entry : nlohmann::json::parse(details.body)) {
        if (entry["property"] == "program.data.path") sawDataPath = true;
    }
    EXPECT_TRUE(sawDataPath);
    const std::string secret = installation.runtimeSecret();
    ASSERT_FALSE(secret.empty());
    for (const std::string& hidden : {secret, std::string(kFileKey), std::string(kKeyStorePassword)}) {
        EXPECT_THAT(details.body, Not(HasSubstr(hidden)));
    }
    // Key regeneration over a GET leaves a record.
    EXPECT_THAT(process->output(), HasSubstr("Generating new coupling key pair"));
    EXPECT_EQ(Installation::shutdown(*process, port), 0);
    for (const std::string& hidden : {secret, std::string(kFileKey), std::string(kKeyStorePassword)}) {
        EXPECT_THAT(process->output(), Not(HasSubstr(hidden))) << "a secret in the log";
    }
}

// The interface document as the built program serves it: the system routes declare the request
// headers and their older forms are deprecated, every answer has its status (no "default"), the
// statuses the routes give besides 200 are listed, and every summary says more than the path.
TEST_F(MervaneProcessTest, TheInterfaceDocumentListsStatusesHeadersAndDeprecations) {
    auto process = installation.launch();
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);
    const Answer answer = httpsCall(port, "GET", "/swagger");
    ASSERT_EQ(answer.status, 200);
    const auto doc = nlohmann::json::parse(answer.body);
    std::set<std::string> statuses;
    for (const auto& [path, item] : doc["paths"].items()) {
        for (const auto& [method, op] : item.items()) {
            SCOPED_TRACE(method + " " + path);
            EXPECT_NE(op.value("summary", "").find(' '), std::string::npos);
            EXPECT_NE(op.value("summary", "").rfind("/", 0), 0u);
            for (const auto& [status, ignored] : op["responses"].items()) statuses.insert(status);
            const bool older = path.rfind("/v1/", 0) == 0 || path.rfind("/v2/", 0) == 0;
            EXPECT_EQ(op.value("deprecated", false), older);
            if (path.find("/system/") == std::string::npos || path.find("/version") != std::string::npos)
                continue;
            std::set<std::string> headers;
            for (const auto& parameter : op.value("parameters", nlohmann::json::array()))
                if (parameter["in"] == "header") headers.insert(parameter["name"].get<std::string>());
            EXPECT_EQ(headers, (std::set<std::string>{"Locale", "X-Correlation-ID"}));
        }
    }
    EXPECT_FALSE(statuses.count("default"));
    for (const char* status :
         {"200", "201", "204", "302", "400", "401", "403", "404", "405", "406", "409", "412"})
        EXPECT_TRUE(statuses.count(status)) << status;
    const auto& generateKeyPair = doc["paths"]["/v1/system/generateKeyPair"]["get"];
    EXPECT_TRUE(generateKeyPair.value("deprecated", false));
    EXPECT_TRUE(generateKeyPair["responses"].contains("401"));
    EXPECT_EQ(Installation::shutdown(*process, port), 0);
}

// Credentials given on the command line stay out of the start-up summary, the listing and the
// log; the start-up line names a PID only when one is given.
TEST_F(MervaneProcessTest, StartupTextsShowNoCredentialAndAPidOnlyWhenGiven) {
    const std::vector<std::string> credentials{
        "-Dx.y.client-id=client-value-23", "-DCSR_ENROLLMENT_ID=enrolment-value-23",
        "-Dmy.Client_Id=mixed-value-23", "-Dcsr.subject=subject-value-23"};
    const std::optional<std::string> pids[] = {std::nullopt, std::string("4711")};
    for (const std::optional<std::string>& pid : pids) {
        SCOPED_TRACE(pid.value_or("no PID"));
        auto arguments = credentials;
        if (pid) arguments.push_back("-DPID=" + *pid);
        auto process = installation.launch(arguments);
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0);
        const Answer details = httpsCall(port, "GET", "/system/installationDetails");
        ASSERT_EQ(details.status, 200);
        ASSERT_EQ(Installation::shutdown(*process, port), 0);

        const std::string output = process->output();
        EXPECT_THAT(output, HasSubstr("Started Mervane"));
        if (pid) {
            EXPECT_THAT(output, HasSubstr(" with PID 4711 ("));
        } else {
            EXPECT_THAT(output, Not(HasSubstr(" with PID ")));
        }
        // The summary is one record: its line breaks are shown as \n, like any value's.
        EXPECT_THAT(output, HasSubstr("\\n    -Dx.y.client-id=****\\n"));
        EXPECT_THAT(output, HasSubstr("\\n    -DCSR_ENROLLMENT_ID=****\\n"));
        for (const char* value :
             {"client-value-23", "enrolment-value-23", "mixed-value-23", "subject-value-23"}) {
            EXPECT_THAT(output, Not(HasSubstr(value)));
            EXPECT_THAT(details.body, Not(HasSubstr(value)));
        }
    }
}

TEST_F(MervaneProcessTest, GarbageDatabaseComesBackWithTheDataOfTheLastBackup) {
    installation.run([](std::uint16_t port) { setDetailsPanelState(port, "close"); });
    // The next start's backup holds "close"; what changes after it is not in any archive.
    installation.run([](std::uint16_t port) {
        EXPECT_THAT(detailsPanelState(port), HasSubstr("close"));
        setDetailsPanelState(port, "open");
    });

    installation.overwrite(".mv.db");
    auto process = installation.launch();
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);
    EXPECT_THAT(detailsPanelState(port), HasSubstr("close"));
    EXPECT_EQ(Installation::shutdown(*process, port), 0);
    const std::string output = process->output();
    EXPECT_THAT(output, HasSubstr("000427 Checking Database state"));
    EXPECT_THAT(output, HasSubstr("DB validation failed: "));
    EXPECT_THAT(output, HasSubstr("000434 Database recovered from recovery-file"));
    EXPECT_THAT(output, HasSubstr("Recovery file created and has been overwritten"));
    // The broken file is kept aside, not deleted.
    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(installation.home() / "data")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(Installation::databaseName() + ".mv.db_", 0) == 0 &&
            name.find(".broken") != std::string::npos) {
            keptAside = readFile(entry.path()) == std::string(40000, '#');
        }
    }
    EXPECT_TRUE(keptAside);
}

// The public keys of both coupling pairs as the server answers them.
std::pair<std::string, std::string> couplingKeys(std::uint16_t port) {
    return {httpsCall(port, "GET", "/system/publicKey").body,
            httpsCall(port, "GET", "/system/publicKey/x25519").body};
}

TEST_F(MervaneProcessTest, DamagedCouplingStoreComesBackFromItsArchiveWithTheSameKeys) {
    std::pair<std::string, std::string> keys;
    installation.run([&](std::uint16_t port) { keys = couplingKeys(port); });
    // The second start copies the healthy store into its archive.
    std::string secondStart;
    {
        auto process = installation.launch();
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0);
        ASSERT_EQ(Installation::shutdown(*process, port), 0);
        secondStart = process->output();
    }
    EXPECT_THAT(secondStart, HasSubstr("000699 Coupling DB back up is created."));
    const std::string sound = readFile(installation.dataFile("Coupling.db"));
    ASSERT_GT(sound.size(), 2048u);

    // All but the garbage open as a store; only reading it whole shows the damage.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"garbage", std::string(40000, '#')},
        {"a damaged page", sound.substr(0, sound.size() - 512) + std::string(512, '\0')},
        {"truncated", sound.substr(0, sound.size() / 2)},
        {"emptied", std::string()},
    };
    for (const auto& c : cases) {
        std::ofstream(installation.dataFile("Coupling.db"), std::ios::binary | std::ios::trunc) << c.bytes;
        auto process = installation.launch();
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0) << c.what;
        EXPECT_EQ(couplingKeys(port), keys) << c.what;
        EXPECT_EQ(Installation::shutdown(*process, port), 0) << c.what;
        const std::string output = process->output();
        EXPECT_THAT(output, HasSubstr("000701 Could not open the coupling DB: ")) << c.what;
        EXPECT_THAT(output, HasSubstr("000698 Coupling DB was restored.")) << c.what;
        EXPECT_THAT(output, Not(HasSubstr("No coupling store found"))) << c.what;
    }
}

TEST_F(MervaneProcessTest, DamagedCouplingArchiveIsNeverOverwritten) {
    installation.run();
    const std::string sound = readFile(installation.dataFile("Coupling.db"));
    const fs::path archive = installation.dataFile("Coupling_backup.zip");
    // An archive whose store lost its second half, beside an emptied store.
    {
        testing::TemporaryDirectory scratch;
        std::ofstream(scratch.path() / "half", std::ios::binary) << sound.substr(0, sound.size() / 2);
        writeSingleEntryArchive(archive, Installation::databaseName() + "Coupling.db",
                                std::chrono::system_clock::now(), scratch.path() / "half");
    }
    const std::string damagedArchive = readFile(archive);
    std::ofstream(installation.dataFile("Coupling.db"), std::ios::binary | std::ios::trunc);

    // The start goes on with new keys, as it must, and keeps both damaged files aside.
    for (int start = 0; start < 2; ++start) {
        auto process = installation.launch();
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0);
        EXPECT_EQ(Installation::shutdown(*process, port), 0);
        if (start == 0) {
            EXPECT_THAT(process->output(), HasSubstr("000695 Could not restore the coupling DB."));
            EXPECT_THAT(process->output(), HasSubstr("No coupling store found"));
        }
    }
    int keptArchives = 0;
    for (const auto& entry : fs::directory_iterator(installation.home() / "data")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(Installation::databaseName() + "Coupling_backup.zip_", 0) == 0 &&
            name.ends_with(".broken")) {
            EXPECT_EQ(readFile(entry.path()), damagedArchive);
            ++keptArchives;
        }
    }
    EXPECT_EQ(keptArchives, 1);
    EXPECT_NE(readFile(archive), damagedArchive) << "the new store has an archive of its own";
}

TEST_F(MervaneProcessTest, DeletedRuntimeSecretLosesTheCouplingKeyAndEndsWithStatusOne) {
    // A deployed database password, so that only the coupling store depends on the secret.
    const std::vector<std::string> deployed{"-Ddatasource.password=Deployed0database0password0key01 user"};
    {
        auto process = installation.launch(deployed);
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0);
        ASSERT_EQ(Installation::shutdown(*process, port), 0);
    }
    const std::string store = readFile(installation.dataFile("Coupling.db"));
    fs::remove(installation.dataFile(".new.cache"));

    auto process = installation.launch(deployed);
    EXPECT_EQ(process->awaitExit(), 1) << process->output();
    const std::string output = process->output();
    EXPECT_THAT(output, HasSubstr("No secret file is found, a new secret file will be created."));
    EXPECT_THAT(output, HasSubstr("000701 Coupling encryption key is lost: "));
    EXPECT_THAT(output, HasSubstr("Coupling Key got lost, reset database and setup coupling again."));
    EXPECT_THAT(output, Not(HasSubstr("Listening on")));
    EXPECT_FALSE(fs::exists(installation.dataFile(".new.cache")))
        << "the secret made at this start is withdrawn";
    EXPECT_EQ(readFile(installation.dataFile("Coupling.db")), store) << "the store is left as it was";
}

TEST_F(MervaneProcessTest, DeletedRuntimeSecretOfADatabaseKeyedByItStopsWithoutLosingTheDatabase) {
    installation.run([](std::uint16_t port) { setDetailsPanelState(port, "close"); });
    const std::string database = readFile(installation.dataFile(".mv.db"));
    const std::string secretFile = readFile(installation.dataFile(".new.cache"));
    fs::remove(installation.dataFile(".new.cache"));

    // Every start says what was lost, not that the database is corrupted, and touches nothing.
    for (int start = 0; start < 2; ++start) {
        auto process = installation.launch();
        EXPECT_EQ(process->awaitExit(), 1) << process->output();
        const std::string output = process->output();
        EXPECT_THAT(output, HasSubstr("Coupling Key got lost, reset database and setup coupling again."));
        EXPECT_THAT(output, Not(HasSubstr("Database corrupted")));
        EXPECT_THAT(output, Not(HasSubstr("Listening on")));
        EXPECT_EQ(readFile(installation.dataFile(".mv.db")), database);
    }
    // With the old secret file back, the installation starts with its data.
    std::ofstream(installation.dataFile(".new.cache"), std::ios::binary | std::ios::trunc) << secretFile;
    auto process = installation.launch();
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);
    EXPECT_THAT(detailsPanelState(port), HasSubstr("close"));
    EXPECT_EQ(Installation::shutdown(*process, port), 0);
}

TEST_F(MervaneProcessTest, SecondInstanceOnTheSameDataFilesStopsAndTouchesNothing) {
    auto first = installation.launch();
    const std::uint16_t port = installation.start(*first);
    ASSERT_NE(port, 0);
    const std::vector<std::string> endings{"Coupling.db", "Coupling_backup.zip", ".new.cache"};
    std::vector<std::string> before;
    for (const auto& ending : endings) before.push_back(readFile(installation.dataFile(ending)));

    auto second = installation.launch();
    EXPECT_EQ(second->awaitExit(), 1) << second->output();
    const std::string output = second->output();
    EXPECT_THAT(output, HasSubstr("Files can't be accessed. It might be another process is using them"));
    EXPECT_THAT(output, Not(HasSubstr("Coupling Key got lost")));
    EXPECT_THAT(output, Not(HasSubstr("000701")));
    for (std::size_t i = 0; i < endings.size(); ++i) {
        EXPECT_EQ(readFile(installation.dataFile(endings[i])), before[i]) << endings[i];
    }
    // The first one serves on as before.
    EXPECT_EQ(httpsCall(port, "GET", "/health").body, R"({"status":"UP"})");
    EXPECT_EQ(Installation::shutdown(*first, port), 0);
}

TEST_F(MervaneProcessTest, DataDirectoryCopiedToAnotherHostIsRefused) {
    installation.run();
    Installation copy(directory.path() / "copy");
    for (const auto& entry : fs::directory_iterator(installation.home() / "data")) {
        fs::copy(entry.path(), copy.home() / "data" / entry.path().filename());
    }

    auto process = copy.launch({}, onHost("OTHER-HOST"));
    int status = process->awaitExit();
    if (status == kNoHostNamespace) {
        // No host name of its own for the child here: the copy says another host made it.
        {
            testing::RecordingLogger logger;
            SystemCouplingRepository store(logger);
            store.open(copy.dataFile("Coupling.db").string(), copy.runtimeSecret());
            auto metadata = store.getCurrentCouplingMetadata();
            auto coupling = store.getCurrentCoupling(std::string(SystemCouplingRepository::KEY_ID));
            ASSERT_TRUE(metadata && coupling);
            metadata->machineName = "OTHER-HOST";
            store.add(*coupling, *metadata);
        }
        process = copy.launch();
        status = process->awaitExit();
    }
    const std::string output = process->output();
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(status, -1) << output;
    EXPECT_THAT(output, HasSubstr("The coupling file is from another machine!"));
    EXPECT_THAT(output, Not(HasSubstr("Listening on")));
}

TEST_F(MervaneProcessTest, DefaultUserBoundToAnotherHostIsRefused) {
    installation.run();
    // Without its coupling files the copy gets a new coupling store; the user store stays bound.
    fs::remove(installation.dataFile("Coupling.db"));
    fs::remove(installation.dataFile("Coupling_backup.zip"));

    auto process = installation.launch({}, onHost("OTHER-HOST"));
    const auto record = process->awaitOutput("System integrity failed. Wrong machine name.");
    if (!record && process->awaitExit() == kNoHostNamespace) GTEST_SKIP() << "no host name of its own here";
    ASSERT_TRUE(record) << process->output();
    EXPECT_THAT(process->output(), HasSubstr("000086X"));
    EXPECT_NE(process->awaitExit(), 0);
}

TEST_F(MervaneProcessTest, ProtectedKeyInTheOverrideFileStopsTheStartTwoSecondsLater) {
    std::ofstream(installation.overrideFile()) << "LOGGING_LEVEL=FINE\n";
    auto process = installation.launch();
    const auto record = process->awaitOutput(
        "Property: LOGGING_LEVEL not allowed to be overwritten in configuration properties.");
    ASSERT_TRUE(record) << process->output();
    const int status = process->awaitExit();
    const std::string output = process->output();
    // From the record's own time stamp, so a slow test machine can only make the delay look longer.
    const auto written = recordTime(output, "Property: LOGGING_LEVEL not allowed");
    ASSERT_TRUE(written) << output;
    const auto delay = process->exitedAt() - *written;
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(status, -1) << output;
    EXPECT_THAT(output, HasSubstr("000328X"));
    EXPECT_THAT(output, Not(HasSubstr("Listening on")));
    EXPECT_GE(delay, 1500ms);
    EXPECT_LT(delay, 10s);
}

// Every entry below the directory, the directory included, whose mode is not the expected one:
// directories 0700, files 0600.
std::vector<std::string> notOwnerOnly(const fs::path& directory) {
    std::vector<std::string> wrong;
    const auto check = [&](const fs::path& path) {
        const auto status = fs::symlink_status(path);
        const auto mode = status.permissions() & fs::perms::all;
        const auto expected =
            fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
        if (mode != expected) {
            std::ostringstream text;
            text << path.string() << " has mode " << std::oct << static_cast<unsigned>(mode);
            wrong.push_back(text.str());
        }
    };
    check(directory);
    for (const auto& entry : fs::recursive_directory_iterator(directory)) check(entry.path());
    return wrong;
}

TEST_F(MervaneProcessTest, DataAndLogFilesAreOwnerOnlyUnderAWideFileModeMask) {
    // Directories the program makes itself, under the usual mask of a login shell.
    fs::remove_all(installation.home() / "data");
    ChildSetup wide;
    wide.umask = 022;
    const auto runOnce = [&] {
        auto process = installation.launch({}, wide);
        const std::uint16_t port = installation.start(*process);
        ASSERT_NE(port, 0);
        EXPECT_EQ(httpsCall(port, "GET", "/system/generateKeyPair").status, 200);
        setDetailsPanelState(port, "close");
        ASSERT_EQ(Installation::shutdown(*process, port), 0) << process->output();
    };
    runOnce();
    // A second start writes the coupling archive; a garbage database is moved aside and the
    // archive's copy takes its place.
    runOnce();
    installation.overwrite(".mv.db");
    runOnce();

    bool movedAside = false;
    for (const auto& entry : fs::directory_iterator(installation.home() / "data")) {
        movedAside = movedAside || entry.path().filename().string().ends_with(".broken");
    }
    EXPECT_TRUE(movedAside);
    for (const char* name : {".mv.db", "Logs.db", "Coupling.db", "Coupling_backup.zip", "_backup.zip",
                             ".new.cache", "Server.p12"}) {
        EXPECT_TRUE(fs::exists(installation.dataFile(name))) << name;
    }
    EXPECT_TRUE(fs::exists(installation.home() / "logs" / "mervane.log"));
    EXPECT_THAT(notOwnerOnly(installation.home() / "data"), ::testing::IsEmpty());
    EXPECT_THAT(notOwnerOnly(installation.home() / "logs"), ::testing::IsEmpty());
}

TEST_F(MervaneProcessTest, UnwritableDirectoriesStopTheStartAndSaySo) {
    installation.run();
    const std::string database = readFile(installation.dataFile(".mv.db"));
    ChildSetup asAnyUser;
    asAnyUser.honourFileModes = true;
    const struct {
        const char* what;
        fs::path directory;
        const char* message;
    } cases[] = {
        {"read-only data directory", installation.home() / "data", "The data directory "},
        {"read-only log directory", installation.home() / "logs", "The log directory "},
    };
    for (const auto& c : cases) {
        fs::permissions(c.directory, fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
        auto process = installation.launch({}, asAnyUser);
        const int status = process->awaitExit();
        fs::permissions(c.directory, fs::perms::owner_all, fs::perm_options::replace);
        if (status == kNoCapabilityDrop) GTEST_SKIP() << "the child cannot give up its file-override rights";
        EXPECT_EQ(status, 1) << c.what << "\n" << process->output();
        const std::string output = process->output();
        EXPECT_THAT(output, HasSubstr(std::string(c.message) + c.directory.string())) << c.what;
        EXPECT_THAT(output, HasSubstr("cannot be written: Permission denied")) << c.what;
        EXPECT_THAT(output, Not(HasSubstr("Coupling Key got lost"))) << c.what;
        EXPECT_THAT(output, Not(HasSubstr("Database corrupted"))) << c.what;
        EXPECT_THAT(output, Not(HasSubstr("Listening on"))) << c.what;
        EXPECT_EQ(readFile(installation.dataFile(".mv.db")), database) << c.what;
    }
}

TEST_F(MervaneProcessTest, WhatAKilledStartLeftBehindIsRemovedAtTheNextStart) {
    installation.run();
    const fs::path data = installation.home() / "data";
    const std::string name = Installation::databaseName();
    const std::vector<fs::path> leftovers{
        data / ("." + name + ".mv.db.backup-4242"),
        data / ("." + name + "_backup.zip.tmp-4242-1-0"),
        data / ("." + name + "Coupling_backup.zip.tmp-4242-2-1"),
        data / ".scratch-4242-3-2",
    };
    for (const auto& path : leftovers) std::ofstream(path) << "left behind";
    fs::remove(leftovers.back());
    fs::create_directory(leftovers.back());
    std::ofstream(leftovers.back() / (name + "Coupling.db")) << "half a copy";
    // Not the program's: stays.
    std::ofstream(data / ".notes") << "mine";

    installation.run();
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(readFile(data / ".notes"), "mine");
}

TEST_F(MervaneProcessTest, UndeployedSecretsAreMadeOnceForTheUserAndKeptOwnerOnly) {
    // Deployed: nothing is kept for the user.
    installation.run();
    const fs::path folder = installation.home() / ".config" / "mervane";
    EXPECT_FALSE(fs::exists(folder));

    Installation plain(directory.path() / "plain", false);
    const fs::path kept = plain.home() / ".config" / "mervane";
    std::pair<std::string, std::string> keys;
    {
        auto process = plain.launch();
        const std::uint16_t port = plain.start(*process);
        ASSERT_NE(port, 0);
        keys = couplingKeys(port);
        ASSERT_EQ(Installation::shutdown(*process, port), 0);
        const std::string output = process->output();
        EXPECT_THAT(output, HasSubstr("server.ssl.key-store-password is not deployed; a value of this "
                                      "installation was made and is kept owner-only in " +
                                      (kept / "keystore-password").string()));
        EXPECT_THAT(output, HasSubstr("runtime.secret.file.key is not deployed; a value of this installation "
                                      "was made and is kept owner-only in " +
                                      (kept / "runtime-secret-file-key").string()));
    }
    EXPECT_THAT(notOwnerOnly(kept), ::testing::IsEmpty());
    const std::string password = readFile(kept / "keystore-password");
    const std::string fileKey = readFile(kept / "runtime-secret-file-key");
    EXPECT_THAT(password, ::testing::MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_THAT(fileKey, ::testing::MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_NE(password, fileKey);

    // The second start finds them, opens its key store and runtime secret with them and keeps
    // its coupling keys.
    auto process = plain.launch();
    const std::uint16_t port = plain.start(*process);
    ASSERT_NE(port, 0);
    EXPECT_EQ(couplingKeys(port), keys);
    EXPECT_EQ(Installation::shutdown(*process, port), 0);
    EXPECT_THAT(process->output(), HasSubstr("runtime.secret.file.key is not deployed; the value of this "
                                             "installation kept in "));
    EXPECT_EQ(readFile(kept / "keystore-password"), password);
    EXPECT_EQ(readFile(kept / "runtime-secret-file-key"), fileKey);
}

}  // namespace
}  // namespace mervane::system

/*
 * Checks how values for two secret settings are made, kept in files and found again when no
 * setting supplies them. The fixture plays the settings with a map: a test fills it, calls
 * provide(), and compares the returned values with the files in a folder below a temporary
 * directory. Files stay between calls within a test, so a second provide() shows whether a value
 * is reused. The remaining tests cover where the folder lies for a given environment and home, and
 * how an unusable or already usable directory is treated.
 */
#include "system/undeployed_secrets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/control/kavro_exception.hpp"
#include "system/installation_files.hpp"
#include "system/system_exceptions.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

constexpr std::string_view kPasswordKey = "server.ssl.key-store-password";
constexpr std::string_view kFileKeyKey = "runtime.secret.file.key";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask keeps the set-id and sticky bits too, so a comparison with owner_all fails if one of
// those is set as well.
fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

class UndeployedSecretsTest : public ::testing::Test {
protected:
    // The transparent comparator lets find() take the string_view key without building a string.
    std::map<std::string, std::string, std::less<>> deployed;
    testing::TemporaryDirectory directory;
    testing::RecordingLogger logger;
    // Neither "config" nor "mervane" exists when a test begins, so the modes checked later are
    // those given at creation.
    fs::path folder = directory.path() / "config" / "mervane";

    std::map<std::string, std::string> provide() {
        // A key absent from the map reads as an empty string, which is how a setting nobody
        // deployed looks to the code under test.
        const SettingReader read = [this](std::string_view key) {
            auto it = deployed.find(key);
            return it == deployed.end() ? std::string() : it->second;
        };
        std::map<std::string, std::string> values;
        for (auto& [key, value] : provideUndeployedSecrets(read, folder, logger)) values[key] = value;
        return values;
    }
};

TEST_F(UndeployedSecretsTest, MadeOnceOwnerOnlyUnderAWideMaskAndFoundAgain) {
    // Under mask 022 a plain creation gives files mode 0644 and directories 0755, so the
    // owner-only modes below cannot come from the mask. The mask belongs to the whole process and
    // is put back right after the call.
    const mode_t previous = ::umask(022);
    const auto first = provide();
    ::umask(previous);
    ASSERT_THAT(first, SizeIs(2));
    EXPECT_THAT(first.at(std::string(kPasswordKey)), MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_THAT(first.at(std::string(kFileKeyKey)), MatchesRegex("[A-Za-z0-9]{32}"));
    // The file holds exactly the returned value, with no line end added.
    EXPECT_EQ(readFile(folder / "keystore-password"), first.at(std::string(kPasswordKey)));
    EXPECT_EQ(readFile(folder / "runtime-secret-file-key"), first.at(std::string(kFileKeyKey)));
    EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
    EXPECT_EQ(modeOf(folder.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(modeOf(folder / "keystore-password"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(folder / "runtime-secret-file-key"), fs::perms::owner_read | fs::perms::owner_write);

    // The settings are still empty here, so equal values mean the second call took them from the
    // files instead of making new ones.
    EXPECT_EQ(provide(), first);
    // The log says where, never what.
    for (const auto& record : logger.records()) {
        EXPECT_THAT(record.message, HasSubstr(folder.string()));
        EXPECT_THAT(record.message, ::testing::Not(HasSubstr(first.at(std::string(kPasswordKey)))));
        EXPECT_THAT(record.message, ::testing::Not(HasSubstr(first.at(std::string(kFileKeyKey)))));
    }
}

TEST_F(UndeployedSecretsTest, DeployedSettingWinsAndItsFileIsLeftAlone) {
    deployed[std::string(kFileKeyKey)] = "Deployed_runtime_secret_file_key";
    const auto values = provide();
    EXPECT_THAT(values, SizeIs(1));
    EXPECT_TRUE(values.contains(std::string(kPasswordKey)));
    // A deployed value is neither returned nor written to disk.
    EXPECT_FALSE(fs::exists(folder / "runtime-secret-file-key"));

    // With both settings deployed nothing is returned, although the key-store password file from
    // the first call still exists.
    deployed[std::string(kPasswordKey)] = "deployed";
    EXPECT_TRUE(provide().empty());
}

TEST_F(UndeployedSecretsTest, KeptValueIsReadWithoutItsLineEndAndAnEmptyFileGetsANewOne) {
    fs::create_directories(folder);
    // The kept value has 32 characters and a line end; the result must be those 32 characters
    // alone.
    std::ofstream(folder / "keystore-password") << "KeptPassword0123456789abcdefABCD\n";
    std::ofstream(folder / "runtime-secret-file-key") << "";
    const auto values = provide();
    EXPECT_EQ(values.at(std::string(kPasswordKey)), "KeptPassword0123456789abcdefABCD");
    EXPECT_THAT(values.at(std::string(kFileKeyKey)), MatchesRegex("[A-Za-z0-9]{32}"));
    EXPECT_EQ(readFile(folder / "runtime-secret-file-key"), values.at(std::string(kFileKeyKey)));
}

TEST_F(UndeployedSecretsTest, FolderFromTheEnvironmentOrTheHome) {
    const auto none = [](std::string_view) { return std::optional<std::string>(); };
    // A variable that is set but empty counts like one that is not set, so the home folder is
    // used.
    const auto empty = [](std::string_view) { return std::optional<std::string>(""); };
    const auto set = [](std::string_view name) {
        return name == "XDG_CONFIG_HOME" ? std::optional<std::string>("/x/config") : std::nullopt;
    };
    EXPECT_EQ(userConfigurationFolder(none, "/home/u"), fs::path("/home/u/.config/mervane"));
    EXPECT_EQ(userConfigurationFolder(empty, "/home/u"), fs::path("/home/u/.config/mervane"));
    EXPECT_EQ(userConfigurationFolder(set, "/home/u"), fs::path("/x/config/mervane"));
}

TEST(InstallationFiles, DirectoryThatIsAFileCannotBeWritten) {
    testing::TemporaryDirectory directory;
    std::ofstream(directory.path() / "plain") << "x";
    try {
        prepareWritableDirectory(directory.path() / "plain", "The data directory");
        FAIL() << "a file is no directory";
    } catch (const system::ConfigurationCheckException& e) {
        // The text after the colon is left open, since the reason for the failure is not part of
        // what is checked.
        EXPECT_THAT(e.what(), HasSubstr("The data directory " + (directory.path() / "plain").string() +
                                        " cannot be written: "));
    }
    // A directory that exists and can be written is left as it was, with nothing in it.
    fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    prepareWritableDirectory(directory.path(), "The data directory");
    EXPECT_EQ(modeOf(directory.path()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The single entry is "plain", so a file left behind by a write check would raise the count to
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace mervane::system

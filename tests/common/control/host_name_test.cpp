#include "common/control/host_name.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

#include "testing/logs_fixtures.hpp"

using mervane::common::control::HostPlatform;
namespace host = mervane::common::control::host;
using mervane::common::control::Level;
using mervane::testing::RecordingLogger;

namespace {

struct FakePlatform : HostPlatform {
    std::optional<std::string> host;  // absent: the lookup fails
    std::string os = "Linux";
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> commandOutput;  // absent: cannot start
    mutable int commandRuns = 0;

    std::string localHostName() const override {
        if (!host) throw std::runtime_error("unknown host");
        return *host;
    }
    std::string operatingSystemName() const override { return os; }
    std::optional<std::string> environment(std::string_view name) const override {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::unique_ptr<std::istream> startHostnameCommand() const override {
        ++commandRuns;
        if (!commandOutput)
            throw std::system_error(ENOENT, std::generic_category(), "Cannot run program \"hostname\"");
        return std::make_unique<std::istringstream>(*commandOutput);
    }
};

std::vector<std::string> audit(const RecordingLogger& logger) {
    std::vector<std::string> out;
    for (const auto& r : logger.audit())
        out.push_back(mervane::common::control::levelName(r.level) + " " + r.logId + " " + r.message);
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(HostUtilTest, LocalHostLookupWinsWithoutAskingOthers) {
    RecordingLogger logger;
    FakePlatform platform;
    platform.host = "ws-1";
    platform.env["HOSTNAME"] = "from-env";
    EXPECT_EQ(host::getHostName(logger, platform), "ws-1");
    EXPECT_EQ(audit(logger), (Lines{"INFO 000218 hostNameTakenFromInetAddr"}));
    EXPECT_EQ(platform.commandRuns, 0);
}

TEST(HostUtilTest, FailedLookupFallsBackToTheEnvironmentByOperatingSystem) {
    struct Case {
        std::string os;
        std::string variable;
    };
    for (const auto& c :
         {Case{"Windows 10", "COMPUTERNAME"}, Case{"Linux", "HOSTNAME"}, Case{"SunOS unix", "HOSTNAME"}}) {
        RecordingLogger logger;
        FakePlatform platform;
        platform.os = c.os;
        platform.env[c.variable] = "from-env";
        EXPECT_EQ(host::getHostName(logger, platform), "from-env") << c.os;
        EXPECT_EQ(audit(logger), (Lines{"INFO 000219 hostNameTakenFromEnvVariables"}));
        const auto file = logger.fileOnly();
        ASSERT_EQ(file.size(), 1u);
        EXPECT_EQ(file[0].level, Level::FINEST);
        EXPECT_EQ(file[0].message, "unknown host");
    }
}

TEST(HostUtilTest, UnknownOperatingSystemRunsTheCommand) {
    RecordingLogger logger;
    FakePlatform platform;
    platform.os = "Plan9";
    platform.env["HOSTNAME"] = "ignored";
    platform.commandOutput = "  ws-2 \r\n";
    EXPECT_EQ(host::getHostName(logger, platform), "ws-2");
    EXPECT_EQ(audit(logger), (Lines{"INFO 000220 hostNameTakenFromNativeCommand"}));
}

TEST(HostUtilTest, CommandOutputIsCutAndLinesJoined) {
    RecordingLogger logger;
    FakePlatform platform;
    platform.commandOutput = std::string(1990, 'a') + "\n" + std::string(100, 'b');
    const std::string name = host::getHostFromNativeCommand(logger, platform);
    EXPECT_EQ(name, std::string(1990, 'a') + " " + std::string(9, 'b'));

    std::istringstream twoLines("a\nb\n");
    EXPECT_EQ(host::tryRetrieveHostName(logger, twoLines), "a b");
}

TEST(HostUtilTest, NoSourceGivesEmptyNameWithWarnings) {
    {
        RecordingLogger logger;
        FakePlatform platform;
        platform.commandOutput = "";
        EXPECT_EQ(host::getHostName(logger, platform), "");
        EXPECT_EQ(audit(logger), (Lines{"WARNING 000221X unableToRetrieveHostName[]"}));
    }
    {
        RecordingLogger logger;
        FakePlatform platform;  // the command cannot be started
        EXPECT_EQ(host::getHostName(logger, platform), "");
        EXPECT_EQ(
            audit(logger),
            (Lines{
                "WARNING 000221X unableToRetrieveHostName[Cannot run program \"hostname\": No such file or "
                "directory]",
                "WARNING 000221X unableToRetrieveHostName[]"}));
    }
}

TEST(HostUtilTest, TheRealMachineHasAName) {
    RecordingLogger logger;
    EXPECT_FALSE(host::getHostFromNativeCommand(logger).empty());
    EXPECT_FALSE(host::getHostName(logger).empty());
}

/*
 * Tests the program's start from its arguments up to the prepared settings. Arguments become
 * SystemProperties, the data and log paths are then expanded, the profile gets its default, and a
 * failure on the way makes main return status 1 with a message on stderr. SystemProperties is
 * shared by the whole process, so the fixture empties it around each test.
 */
#include "system/entry_point.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "configuration/layered_settings.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/runtime_secret.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override { SystemProperties::clear(); }
    void TearDown() override { SystemProperties::clear(); }
};

// The rule behind the rows: remove each "-D", split at "=", take the first piece as key and the
// second as value. "-Da=b=c" gives a, b, c and keeps a and b; "-Dc==d" gives c, an empty piece and
// d, so the value is empty.
TEST_F(EntryPointTest, ArgumentsBecomeSystemProperties) {
    struct Case {
        std::string argument;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"-DHTTPS_PROXY_PORT=8080", "HTTPS_PROXY_PORT", "8080"},
        {"x-Dy=1", "xy", "1"},  // every "-D" goes, not only a leading one
        {"a=b", "a", "b"},
        {"-Da=b=c", "a", "b"},  // further pieces are dropped
        {"-Dc==d", "c", ""},
        {"-Dprogram.data.path=/tmp/x/", "program.data.path", "/tmp/x/"},
        {"-D-Dk=v", "k", "v"},
    };
    for (const auto& c : cases) {
        SystemProperties::clear();
        program::applyArguments({c.argument});
        EXPECT_EQ(SystemProperties::get(c.key), c.value) << c.argument;
    }
    program::applyArguments({"-Dk=first", "-Dk=second"});
    EXPECT_EQ(SystemProperties::get("k"), "second");
}

TEST_F(EntryPointTest, MalformedArgumentsAreRefusedAfterTheEarlierOnesApplied) {
    // Empty pieces at the end do not count, so "-Da=" and "-Da==" leave a key without a value,
    // while "-Dc==d" above passes because a piece follows the empty one.
    for (const std::string argument : {"-Dfoo", "-Dbroken", "-Da=", "-Da==", "-D=x", "=", ""}) {
        EXPECT_THROW(program::applyArguments({argument}), std::invalid_argument) << argument;
    }
    // Arguments are applied one at a time and are not rolled back, so the port set before the bad
    // argument remains.
    EXPECT_THROW(program::applyArguments({"-DHTTPS_PROXY_PORT=8080", "-Dfoo"}), std::invalid_argument);
    EXPECT_EQ(SystemProperties::get("HTTPS_PROXY_PORT"), "8080");
}

TEST_F(EntryPointTest, BrokenArgumentEndsTheStartWithStatusOneBeforeAnythingRuns) {
    ::testing::internal::CaptureStderr();
    const int status = program::main({"-Dbroken"});
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error, "Invalid argument '-Dbroken': arguments have the form -Dkey=value\n");
    // prepareStart would have set the default profile, so its absence shows that main stopped at
    // the arguments.
    EXPECT_FALSE(SystemProperties::get(configuration::PROFILE_PROPERTY).has_value());
}

TEST_F(EntryPointTest, UnknownProfileEndsTheStartWithStatusOne) {
    ::testing::internal::CaptureStderr();
    // The profile selects the file application-<profile>.properties. Giving both paths keeps the
    // run away from the defaults under the home folder.
    const int status = program::main({"-Dmervane.profile=nope", "-Dprogram.data.path=/tmp/mervane-none/",
                                      "-Dlog.path.prefix=/tmp/mervane-none/logs"});
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(error.find("Could not find property file: application-nope.properties"), std::string::npos)
        << error;
}

TEST_F(EntryPointTest, TildeIsExpandedOnlyWhenTheDataPathHasOne) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        std::optional<std::string> data;
        std::optional<std::string> log;
        std::string expectedData;
        std::string expectedLog;
    };
    // The data path decides for both: without a tilde in it, the log path is not expanded either.
    // Each tilde is replaced, not just a leading one: with HOME=/home/u, "~/a/~/b/" becomes
    // "/home/u/a//home/u/b/".
    const Case cases[] = {
        {std::nullopt, std::nullopt, home + "/.mervane/data/", home + "/.mervane/logs"},  // built-in defaults
        {"/srv/data/", std::nullopt, "/srv/data/", "~/.mervane/logs"},  // log path left as it is
        {"~/a/~/b/", "/var/log/m", home + "/a/" + home + "/b/", "/var/log/m"},
    };
    for (const auto& c : cases) {
        SystemProperties::clear();
        if (c.data) SystemProperties::set("program.data.path", *c.data);
        if (c.log) SystemProperties::set("log.path.prefix", *c.log);
        startup::initializeDataPathAndLogPathSecret();
        EXPECT_EQ(SystemProperties::get("program.data.path").value_or("~/.mervane/data/"), c.expectedData);
        EXPECT_EQ(SystemProperties::get("log.path.prefix").value_or("~/.mervane/logs"), c.expectedLog);
    }
}

TEST_F(EntryPointTest, ProfileDefaultsToRdButAnEmptyProfileStaysEmpty) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("mervane-prepare-start-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    SystemProperties::set("program.data.path", (folder / "data").string() + "/");
    // Both values made per installation are given, so the start keeps nothing in the user's
    // configuration folder of whoever runs the test.
    SystemProperties::set("runtime.secret.file.key", "abcdefghijklmnopqrstuvwxyz_01234");
    SystemProperties::set("server.ssl.key-store-password", "entry-point-test-password");
    common::control::SystemClock clock;
    logs::LogBackend backend(clock);
    SecretHolder secrets;
    program::prepareStart(secrets, backend, clock);
    EXPECT_EQ(SystemProperties::get(configuration::PROFILE_PROPERTY), "rd");
    // The runtime secret went to the holder handed in.
    ASSERT_TRUE(secrets.getSecret());
    EXPECT_EQ(secrets.getSecret()->size(), 32u);

    // A property set to empty text counts as given; the default "rd" is for an absent one.
    SystemProperties::set(configuration::PROFILE_PROPERTY, "");
    program::prepareStart(secrets, backend, clock);
    EXPECT_EQ(SystemProperties::get(configuration::PROFILE_PROPERTY), "");

    EXPECT_EQ(startup::getProperties("application-aftersales.properties").at("datasource.name"), "mervaneA");
    EXPECT_THROW(startup::getProperties("application-x.properties"), std::invalid_argument);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mervane::system

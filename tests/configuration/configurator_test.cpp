#include <gtest/gtest.h>

#include "configuration/builtin_settings.hpp"
#include "configuration/configuration_util.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/properties_file.hpp"
#include "frame_fixtures.hpp"

namespace mervane::configuration {
namespace {

using testing::CleanSystemProperties;
using testing::RecordedFrameLog;
using testing::ScopedEnvironment;

const std::string MISSING_TEXT =
    "Configuration not found for key: {0}. Check whether this is an optional property or a missing one!";

std::string missingRecord(const std::string& key) {
    std::string text = MISSING_TEXT;
    text.replace(text.find("{0}"), 3, key);
    return text;
}

class ConfiguratorTest : public ::testing::Test {
protected:
    CleanSystemProperties clean;
    RecordedFrameLog log;
};

TEST_F(ConfiguratorTest, MissingKeysGiveTheEmptyTextAndOneSevereRecord) {
    auto configurator = MervaneConfigurator::fromProcess(log.frameLog());
    EXPECT_EQ(configurator->readProperty("HTTPS_PROXY_HOST"), "");
    EXPECT_EQ(configurator->readProperty("HTTPS_PROXY_PORT"), "");
    EXPECT_EQ(configurator->readProperty("HTTPS_PROXY_TYPE"), "");
    EXPECT_TRUE(log.records().empty());

    EXPECT_EQ(configurator->readProperty("no.such.key"), "");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_TRUE(log.contains(common::control::Level::SEVERE, missingRecord("no.such.key")));

    EXPECT_EQ(configurator->readProperty("no.such.key", false), "");
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(ConfiguratorTest, ReadsTheBuiltInFilesWithExpansion) {
    SystemProperties::set("log.path.prefix", "/opt/logs");
    auto configurator = MervaneConfigurator::fromProcess(log.frameLog());
    EXPECT_EQ(configurator->readProperty("DELETE_CERTS_SCHEDULE"), "0 0 0/4 ? * * *");
    EXPECT_EQ(configurator->getLoggingLevel(), "INFO");
    EXPECT_EQ(configurator->readProperty("BUSINESS_ENVIRONMENT"), "DEVELOPMENT_INTERNAL");  // the rd profile
    EXPECT_EQ(configurator->readProperty("MAX_AGE_LOGENTRY"), "72");
    EXPECT_EQ(configurator->readProperty("SERVER_LOGBACK_FILE"), "/opt/logs/mervane.log");
    EXPECT_EQ(configurator->readProperty("zk.no.regexp"), "^\\d{10}$");
    EXPECT_EQ(configurator->readProperty("pki.logout.url"), "https://localhost:61000");
    EXPECT_EQ(configurator->getPKCS12PackagePassword(), "");

    const auto values = configurator->readProperties({"STATUS_0", "STATUS_3"});
    EXPECT_EQ(values.at("STATUS_0"), "CREATED");
    EXPECT_EQ(values.at("STATUS_3"), "NO PERMISSIONS");
}

TEST_F(ConfiguratorTest, SystemPropertyAndEnvironmentOverrideTheFiles) {
    ScopedEnvironment environment("DELETE_CERTS_SCHEDULE", "0 0 1 ? * * *");
    auto configurator = MervaneConfigurator::fromProcess(log.frameLog());
    EXPECT_EQ(configurator->readProperty("DELETE_CERTS_SCHEDULE"), "0 0 1 ? * * *");
    SystemProperties::set("DELETE_CERTS_SCHEDULE", "0 0 2 ? * * *");
    EXPECT_EQ(configurator->readProperty("DELETE_CERTS_SCHEDULE"), "0 0 2 ? * * *");
}

TEST_F(ConfiguratorTest, ProfilePropertyChoosesTheProfileFile) {
    SystemProperties::set(PROFILE_PROPERTY, "aftersales");
    auto configurator = MervaneConfigurator::fromProcess(log.frameLog());
    EXPECT_EQ(configurator->readProperty("datasource.name"), "mervaneA");
    EXPECT_EQ(configurator->readProperty("USER_ROLE").rfind("Development ENHANCED,After-Sales ENHANCED", 0),
              0u);
}

TEST_F(ConfiguratorTest, SecretIsAbsentUntilTheHolderIsWired) {
    auto configurator = MervaneConfigurator::fromProcess(log.frameLog());
    EXPECT_FALSE(configurator->getSecret().has_value());
    configurator->setSecretSource([] { return std::optional(mervane::common::control::Secret("runtime")); });
    EXPECT_EQ(configurator->getSecret(), "runtime");
}

TEST_F(ConfiguratorTest, LoadPropertyReadsOneBuiltInFile) {
    EXPECT_EQ(AbstractConfigurator::loadProperty("application-rd.properties", "VALIDITY_CHECK_TIME_TOLERANCE",
                                                 log.frameLog()),
              "5");
    EXPECT_FALSE(
        AbstractConfigurator::loadProperty("application-rd.properties", "no.such.key", log.frameLog())
            .has_value());
    EXPECT_FALSE(
        AbstractConfigurator::loadProperty("application-nope.properties", "x", log.frameLog()).has_value());
    EXPECT_TRUE(
        log.contains(common::control::Level::WARNING,
                     "Failed to load properties from file application-nope.properties: resource not found"));
}

class ConfigurationUtilTest : public ::testing::Test {
protected:
    CleanSystemProperties clean;
};

TEST_F(ConfigurationUtilTest, StaticLookupOrder) {
    EXPECT_EQ(early_settings::readProperty("datasource.name"), "mervaneE");
    EXPECT_EQ(early_settings::readProperty("program.data.path"), "~/.mervane/data/");
    {
        ScopedEnvironment environment("PROGRAM_DATA_PATH", "/from/env/");
        EXPECT_EQ(early_settings::readProperty("program.data.path"), "/from/env/");
        SystemProperties::set("program.data.path", "");
        EXPECT_EQ(early_settings::readProperty("program.data.path"), "");  // even when empty
    }
    {
        // The static form knows only the dotted-to-upper name.
        ScopedEnvironment environment("program_data_path", "/lower/");
        SystemProperties::remove("program.data.path");
        EXPECT_EQ(early_settings::readProperty("program.data.path"), "~/.mervane/data/");
    }
    EXPECT_FALSE(early_settings::readProperty("no.such.key").has_value());
    // No expansion in the static lookup.
    EXPECT_EQ(early_settings::readProperty("SERVER_LOGBACK_FILE"),
              "${log.path.prefix}/${SERVER_LOG_FILENAME}.log");
}

TEST_F(ConfigurationUtilTest, StaticLookupProfiles) {
    struct Case {
        std::optional<std::string> profile;
        std::string name;
    };
    const Case cases[] = {
        {std::nullopt, "mervaneE"},      {"", "mervaneE"},     {"rd", "mervaneE"}, {"aftersales", "mervaneA"},
        {"aftersales-test", "mervaneA"}, {"plant", "mervaneP"}};
    for (const auto& c : cases) {
        SystemProperties::clear();
        if (c.profile) SystemProperties::set(PROFILE_PROPERTY, *c.profile);
        EXPECT_EQ(early_settings::readProperty("datasource.name"), c.name) << c.profile.value_or("<unset>");
    }
    SystemProperties::set(PROFILE_PROPERTY, "nope");
    try {
        early_settings::readProperty("datasource.name");
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Could not find property file: application-nope.properties");
    }
}

TEST(BuiltinSettingsTest, ProfileFilesOnlySetKeysOfTheBaseFile) {
    const auto& files = builtinSettings();
    ASSERT_TRUE(files.count("application.properties"));
    const Properties base = parseProperties(files.at("application.properties"));
    for (const char* profile :
         {"rd", "rd-test", "local-test", "plant", "plant-test", "aftersales", "aftersales-test"}) {
        const std::string name = profileFileName(profile);
        ASSERT_TRUE(files.count(name)) << name;
        const Properties properties = parseProperties(files.at(name));
        for (const auto& [key, value] : properties) EXPECT_TRUE(base.count(key)) << name << ": " << key;
        for (const char* key : {"BUSINESS_ENVIRONMENT", "USER_ROLE", "pki.environment",
                                "VALIDITY_CHECK_TIME_TOLERANCE", "datasource.name"}) {
            EXPECT_TRUE(properties.count(key)) << name << " lacks " << key;
        }
    }
    // Secrets are never built in.
    for (const auto& [key, value] : base) {
        if (key.rfind("secret.", 0) == 0 || key.find("PASSWORD") != std::string::npos ||
            key.find("password") != std::string::npos) {
            EXPECT_EQ(value, "") << key;
        }
    }
}

}  // namespace
}  // namespace mervane::configuration

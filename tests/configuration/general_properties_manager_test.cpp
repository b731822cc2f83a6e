#include "configuration/general_properties_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/control/kavro_exception.hpp"
#include "configuration/mervane_configurator.hpp"
#include "frame_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::configuration {
namespace {

class GeneralPropertiesManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("mervane-general-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = folder / "mervane-general.properties";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    testing::CleanSystemProperties clean;
    mervane::testing::RecordingLogger logger;
    std::filesystem::path folder;
    std::filesystem::path file;
};

TEST_F(GeneralPropertiesManagerTest, WithoutTheFileNothingIsOverriddenUntilTheTimeoutsAreRecorded) {
    auto configurator = MervaneConfigurator::fromProcess();
    MervaneGeneralPropertiesManager manager(logger, *configurator, file);
    EXPECT_FALSE(manager.getProperty("LOGGING_LEVEL").has_value());
    EXPECT_FALSE(manager.getGeneralPropertiesEntries().has_value());
    EXPECT_EQ(manager.getPkiHttpConnectionTimeout(), "10000");
    EXPECT_EQ(manager.getPkiHttpReadTimeout(), "15000");

    manager.restTemplateConnectionTimeoutsFromEnv();
    const auto entries = manager.getGeneralPropertiesEntries();
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"pki.http.connection.timeout", "10000"},
                                                            {"pki.http.read.timeout", "15000"}}));
    EXPECT_TRUE(logger.records().empty());
}

TEST_F(GeneralPropertiesManagerTest, FileValuesAreOfferedAsTheyStand) {
    std::ofstream(file) << "DELETE_CERTS_SCHEDULE=0 0 1 ? * * *\nSECRET=\n";
    KavroGeneralPropertiesManager manager(logger, file);
    EXPECT_EQ(manager.getProperty("DELETE_CERTS_SCHEDULE"), "0 0 1 ? * * *");
    EXPECT_EQ(manager.getProperty("SECRET"), "");  // present even when empty
    EXPECT_FALSE(manager.getProperty("USER_ROLE").has_value());
    EXPECT_EQ(manager.getGeneralPropertiesEntries()->size(), 2u);
}

TEST_F(GeneralPropertiesManagerTest, UnreadableFileIsReportedAndTheSystemRunsWithout) {
    std::filesystem::create_directories(file);  // a folder where the file should be
    KavroGeneralPropertiesManager manager(logger, file);
    const auto warnings = logger.withCode("000216X");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, common::control::Level::WARNING);
    EXPECT_EQ(warnings[0].className, "KavroGeneralPropertiesManager");
    EXPECT_EQ(warnings[0].message.rfind("errorReadingMervaneGeneralProperties[", 0), 0u)
        << warnings[0].message;
    EXPECT_FALSE(manager.getProperty("x").has_value());
}

TEST_F(GeneralPropertiesManagerTest, MissingTimeoutSettingStopsTheCreation) {
    SystemProperties::set("PKI_HTTP_READ_TIMEOUT", "");
    auto configurator = MervaneConfigurator::fromProcess();
    EXPECT_THROW(MervaneGeneralPropertiesManager(logger, *configurator, file),
                 common::control::MervaneConfigurationException);
}

}  // namespace
}  // namespace mervane::configuration

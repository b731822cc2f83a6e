#include "users/user_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/builtin_settings.hpp"
#include "configuration/frame_fixtures.hpp"
#include "configuration/mervane_configurator.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/settings_sources.hpp"

namespace mervane::users {
namespace {

using common::control::MervaneConfigurationException;

// The row sets built from the settings and their top-ups, over the built-in files with
// per-test overrides; `dropped` keys are taken out of the built-in base file.
class UserSettingsTest : public ::testing::Test {
protected:
    void build() {
        auto sources = mervane::testing::settingsSources(mervane::testing::lookupIn(properties));
        sources.frameLog = frameLog.frameLog();
        std::string baseFile;
        std::string_view text = configuration::builtinSettings().at("application.properties");
        while (!text.empty()) {
            const auto end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            bool keep = true;
            for (const auto& key : dropped) keep = keep && !line.starts_with(key + "=");
            if (keep) baseFile.append(line).append("\n");
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
        replacedFiles = {{"application.properties", std::move(baseFile)}};
        sources.builtinFile = mervane::testing::builtinFiles(&replacedFiles);
        configurator = std::make_unique<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(std::move(sources)));
        settings = std::make_unique<UserSettings>(*configurator, [] { return std::string("WORKSTATION-7"); });
    }

    static std::map<std::string, std::string> valuesOf(const std::vector<ConfigurationPtr>& rows) {
        std::map<std::string, std::string> values;
        for (const auto& row : rows) values[row->getConfigKey()] = row->getConfigValue().value_or("<none>");
        return values;
    }

    configuration::testing::RecordedFrameLog frameLog;
    mervane::testing::SettingsTable properties;
    std::vector<std::string> dropped;
    mervane::testing::SettingsTable replacedFiles;  // built-in files with the test's text
    std::unique_ptr<configuration::MervaneConfigurator> configurator;
    std::unique_ptr<UserSettings> settings;
};

// Every row of a set carries the layered value of its key, or the empty text without one;
// only the proxy keys may be empty without a SEVERE record.
TEST_F(UserSettingsTest, SeededRowsCarryTheSettingsValues) {
    properties["CERT_SELECTION"] = "manual";
    properties["USER_ROLE"] = "Production";
    dropped = {"MAX_SIZE_LOGENTRY", "AUTO_CERT_UPDATE"};
    build();

    struct Case {
        const char* set;
        std::vector<ConfigurationPtr> rows;
        std::map<std::string, std::string> expected;  // a selection of the values
        std::size_t size;
        std::vector<std::string> severeKeys;
    };
    const std::vector<Case> cases{
        {"default user",
         settings->getDefaultUserProperties(),
         {{"CERT_SELECTION", "manual"},
          {"USER_ROLE", "Production"},
          {"VALIDATE_CERTS", "true"},
          {"PAGINATION_MAX_ROWS_PER_PAGE", "10"},
          {"CERT_TABLE_DETAIL_VIEW_STATE", "open"},
          {"DELETE_CERTS_SCHEDULE", "0 0 0/4 ? * * *"},
          {"HTTPS_PROXY_HOST", ""},
          {"HTTPS_PROXY_PORT", ""},
          {"HTTPS_PROXY_TYPE", ""},
          {"MAX_SIZE_LOGENTRY", ""}},
         16,
         {"MAX_SIZE_LOGENTRY"}},
        {"registered user",
         settings->getRegisteredUserProperties(),
         {{"CERT_SELECTION", "manual"}, {"USER_ROLE", "Production"}, {"AUTO_CERT_UPDATE", ""}},
         9,
         {"AUTO_CERT_UPDATE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(c.rows.size(), c.size);
        const auto values = valuesOf(c.rows);
        EXPECT_EQ(values.size(), c.size);  // one row per key
        for (const auto& [key, value] : c.expected) EXPECT_EQ(values.at(key), value) << key;
        for (const auto& row : c.rows) {
            EXPECT_FALSE(row->getEntityId());
            EXPECT_FALSE(row->getDescription());
        }
    }
    std::vector<std::string> severe;
    for (const auto& record : frameLog.records()) {
        if (record.level == common::control::Level::SEVERE) severe.push_back(record.message);
    }
    // Each set was built once: one record per missing key and set.
    ASSERT_EQ(severe.size(), 2u);
    EXPECT_NE(severe[0].find("MAX_SIZE_LOGENTRY"), std::string::npos);
    EXPECT_NE(severe[1].find("AUTO_CERT_UPDATE"), std::string::npos);
    EXPECT_EQ(settings->getMachineNameConfiguration()->getConfigValue(), "WORKSTATION-7");
}

// Top-up: a missing key is appended with the settings' value; a present key (exact comparison)
// keeps its row and value; nothing is removed.
TEST_F(UserSettingsTest, TopUpRules) {
    properties["AUTO_CERT_UPDATE"] = "true";
    build();
    using Rows = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        bool registered;
        Rows before;
        std::map<std::string, std::string> expected;  // a selection of the values after
        std::size_t sizeAfter;
    };
    const std::vector<Case> cases{
        {"empty registered list gets the whole set",
         true,
         {},
         {{"AUTO_CERT_UPDATE", "true"}, {"CERT_SELECTION", "automatic"}},
         9},
        {"a user's values are never reset",
         true,
         {{"VALIDATE_CERTS", "false"},
          {"DELETE_EXPIRED_CERTS", "true"},
          {"CERT_SELECTION", "manual"},
          {"USER_ROLE", "Supplier"},
          {"CERT_TABLE_DETAIL_VIEW_STATE", "close"},
          {"CERT_TABLE_VISIBLE_COLUMNS", "x"},
          {"CERT_TABLE_COLUMN_ORDER", "subject"},
          {"PAGINATION_MAX_ROWS_PER_PAGE", "0"},
          {"AUTO_CERT_UPDATE", ""}},
         {{"CERT_SELECTION", "manual"}, {"AUTO_CERT_UPDATE", ""}, {"PAGINATION_MAX_ROWS_PER_PAGE", "0"}},
         9},
        {"a user from before AUTO_CERT_UPDATE gets it",
         true,
         {{"CERT_SELECTION", "manual"}, {"MACHINE_NAME", "enciphered"}},
         {{"CERT_SELECTION", "manual"}, {"AUTO_CERT_UPDATE", "true"}, {"MACHINE_NAME", "enciphered"}},
         10},
        {"keys are compared exactly",
         true,
         {{"cert_selection", "manual"}},
         {{"cert_selection", "manual"}, {"CERT_SELECTION", "automatic"}},
         10},
        {"keys no longer in the set stay", true, {{"OLD_KEY", "kept"}}, {{"OLD_KEY", "kept"}}, 10},
        {"default user lacking the log limit gets it",
         false,
         {{"MAX_AGE_LOGENTRY", "7"}, {"HTTPS_PROXY_HOST", "proxy.corp"}},
         {{"MAX_AGE_LOGENTRY", "7"}, {"HTTPS_PROXY_HOST", "proxy.corp"}, {"MAX_SIZE_LOGENTRY", "50000"}},
         16},
        {"the default set has no AUTO_CERT_UPDATE",
         false,
         {},
         {{"USER_ROLE",
           "Supplier,Development ENHANCED,Production,After-Sales ENHANCED,After-Sales STANDARD,After-Sales "
           "BASIC,Internal Diagnostic Test Tool,eVMT Test Tool"}},
         16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User user;
        std::vector<ConfigurationPtr> originals;
        for (const auto& [key, value] : c.before) {
            originals.push_back(std::make_shared<Configuration>(key, value));
            user.getConfigurations().push_back(originals.back());
        }
        if (c.registered) {
            settings->updateRegisteredUserConfigurations(user);
        } else {
            settings->updateDefaultUserConfigurations(user.getConfigurations());
        }
        const auto& rows = user.getConfigurations();
        EXPECT_EQ(rows.size(), c.sizeAfter);
        // The rows that were there come first and are the same objects.
        for (std::size_t i = 0; i < originals.size(); ++i) EXPECT_EQ(rows.at(i), originals[i]);
        const auto values = valuesOf(rows);
        for (const auto& [key, value] : c.expected) EXPECT_EQ(values.at(key), value) << key;
        if (!c.registered) {
            EXPECT_EQ(values.count("AUTO_CERT_UPDATE"), 0u);
        }
        // A second top-up adds nothing.
        if (c.registered) {
            settings->updateRegisteredUserConfigurations(user);
        } else {
            settings->updateDefaultUserConfigurations(user.getConfigurations());
        }
        EXPECT_EQ(user.getConfigurations().size(), c.sizeAfter);
    }
}

TEST_F(UserSettingsTest, CopyKeepsTheContentButNotTheIdentity) {
    build();
    auto row =
        std::make_shared<Configuration>("CERT_SELECTION", std::string("manual"), std::string("chosen"));
    row->setEntityId(std::string("0f6f1d3e-0000-4000-8000-000000000001"));
    const common::control::MetadataManager messages;
    auto copy = settings->copy(row, messages);
    EXPECT_NE(copy, row);
    EXPECT_EQ(copy->getConfigKey(), "CERT_SELECTION");
    EXPECT_EQ(copy->getConfigValue(), "manual");
    EXPECT_EQ(copy->getDescription(), "chosen");
    EXPECT_FALSE(copy->getEntityId());
    EXPECT_FALSE(copy->getCreateTimestamp());

    mervane::testing::RecordingLogger logger;
    try {
        settings->copy(nullptr, messages, &logger);
        FAIL() << "expected an error";
    } catch (const MervaneConfigurationException& e) {
        EXPECT_EQ(e.getMessage(), "Configuration must not be null.");
        EXPECT_EQ(e.getMessageKey(), "nullConfigForCopyFound");
    }
    const auto records = logger.withCode("000006X");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, common::control::Level::SEVERE);
    EXPECT_EQ(records[0].className, "MervaneConfigurationException");
}

}  // namespace
}  // namespace mervane::users

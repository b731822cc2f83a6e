/*
 * Checks which settings and override files the start-up checker accepts, and what it throws and
 * logs when it refuses. A helper struct holds replaced values, override text and a cryptography
 * hook, builds a new checker from them on each run, and turns the result into an outcome of
 * failure flag, message and log records. Most tests are tables whose rows pass through that
 * helper. The override check runs before the value checks, and a refusal in the first keeps the
 * second from running.
 */
#include "system/configuration_checker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/general_properties_manager.hpp"
#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "system/system_exceptions.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/settings_sources.hpp"

namespace mervane::system {
namespace {

// The built-in settings of the "rd" profile with some values replaced, an optional override
// file, and the checker over both.
struct Checker {
    testing::TemporaryDirectory directory;
    std::map<std::string, std::string, std::less<>> values;
    // Content of the override file; while it is empty, no file is written.
    std::string overrideText;
    testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    // Answers whether unlimited cryptography is available. Tests that don't set it hand the
    // checker an empty function.
    std::function<bool()> unlimited;

    struct Outcome {
        // Set just for a ConfigurationCheckException; another exception type leaves run() and
        // fails the test by itself.
        bool failed = false;
        std::string message;
        std::vector<testing::LoggedRecord> records;
    };

    // Takes the checks to run as a callable, so a test can pick one check or the usual pair.
    // Settings, override file and checker are built anew on each call from the current fields, so
    // these must be filled in beforehand.
    template <class Run>
    Outcome run(Run runChecks) {
        configuration::AbstractConfigurator configurator(std::make_shared<configuration::LayeredSettings>(
            testing::settingsSources(testing::lookupIn(values), directory.path())));
        const auto file = directory.path() / "mervane-general.properties";
        // Clears away the file of an earlier run on the same directory; without this, a run with
        // empty override text would still read the old one. Removing a file that does not exist is
        // no error.
        std::filesystem::remove(file);
        // The stream is a temporary that ends with this statement, so the text is flushed and
        // closed before the properties manager is given the file.
        if (!overrideText.empty()) std::ofstream(file) << overrideText;
        configuration::KavroGeneralPropertiesManager overrides(logger, file);
        FullMervaneConfigurationChecker::Peers peers;
        peers.unlimitedCryptography = unlimited;
        const common::control::SystemClock clock;
        FullMervaneConfigurationChecker checker(configurator, logger, messages, overrides, clock, peers);
        // Drops whatever was logged while the objects were built, so the outcome holds just the
        // records of the checks and tests can count them.
        logger.clear();
        Outcome outcome;
        try {
            runChecks(checker);
        } catch (const ConfigurationCheckException& error) {
            outcome.failed = true;
            outcome.message = error.getMessage();
        }
        // Taken after the catch, so the records written before a refusal are kept too.
        outcome.records = logger.audit();
        return outcome;
    }
    // Runs the override check first and the value checks second. An exception from the first
    // leaves the lambda at once, so no value is examined then.
    Outcome both() {
        return run([](FullMervaneConfigurationChecker& c) {
            c.checkOverridingOfGeneralProperties();
            c.checkConfiguration();
        });
    }
};

TEST(ConfigurationCheck, BuiltInSettingsPassWithTheBusinessEnvironmentAsTheOnlyRecord) {
    Checker checker;
    const auto outcome = checker.both();
    ASSERT_FALSE(outcome.failed) << outcome.message;
    // The exact count matters: a further record from a check that passes would fail here.
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].logId, "000321");
    EXPECT_EQ(outcome.records[0].level, common::control::Level::INFO);
    EXPECT_EQ(outcome.records[0].className, "FullMervaneConfigurationChecker");
}

struct ValueCase {
    // A map, because some refusals need several settings changed together, as with the yellow and
    // green thresholds.
    std::map<std::string, std::string> values;
    std::string code;  // empty: the check passes
    std::string text;
};

// Shared by the two refused role lists: an empty one and one with an unknown name.
const std::string BAD_ROLES = "Invalid excluded user roles for central authentication configuration.";
const std::string ROLES =
    "Supplier,Development ENHANCED,Production,After-Sales ENHANCED,After-Sales STANDARD,"
    "After-Sales BASIC,Internal Diagnostic Test Tool,eVMT Test Tool";

// Each row replaces values in the otherwise valid built-in settings, so a refusal can be traced to
// that row alone.
TEST(ConfigurationCheck, EachValueCheckRefusesWithItsCodeAndText) {
    // Several rows mark where a rule begins. A schedule of every 5 minutes is refused and one of
    // every 10 passes, while one whose single date lies in 2001 is refused. USER_ROLE with seven
    // of the eight roles fails, eight entries with Supplier twice pass, and a blank before
    // Production fails. For the excluded roles an empty text is refused but ",," passes. Upper and
    // lower case count for VALIDATE_CERTS, where "TRUE" fails, but not for CERT_SELECTION, where
    // "Manual" passes.
    const std::vector<ValueCase> cases = {
        {{{"EXCLUDED_CENTRAL_AUTH_ROLES", ""}}, "000272X", BAD_ROLES},
        {{{"EXCLUDED_CENTRAL_AUTH_ROLES", "Supplier,Nobody"}}, "000272X", BAD_ROLES},
        {{{"EXCLUDED_CENTRAL_AUTH_ROLES", "Production"}}, "", ""},
        {{{"EXCLUDED_CENTRAL_AUTH_ROLES", ",,"}}, "", ""},
        {{{"CERT_SELECTION", "Manual"}}, "", ""},
        {{{"CERT_SELECTION", "sometimes"}}, "000129X", "Invalid certificate selection configuration."},
        {{{"qualifier", "production"}}, "", ""},
        {{{"qualifier", "prod"}}, "000420X", "Invalid prod qualifier configuration."},
        {{{"BUSINESS_ENVIRONMENT", "production"}}, "000125X", "Invalid business environment configuration."},
        {{{"VALIDATE_CERTS", "TRUE"}}, "000126X", "Invalid configuration for certificate validation."},
        {{{"DELETE_EXPIRED_CERTS", "yes"}}, "000127X", "Invalid delete expired certificates configuration."},
        {{{"DELETE_CERTS_SCHEDULE", "0 0/5 * ? * * *"}},
         "000128X",
         "Invalid delete certificates schedule configuration."},
        {{{"DELETE_CERTS_SCHEDULE", "0 0/10 * ? * * *"}}, "", ""},
        {{{"DELETE_CERTS_SCHEDULE", "0 0 0 1 1 ? 2001"}},
         "000128X",
         "Invalid delete certificates schedule configuration."},
        {{{"DELETE_CERTS_SCHEDULE", "not a schedule"}},
         "000128X",
         "Invalid delete certificates schedule configuration."},
        {{{"USER_ROLE",
           "Supplier,Development ENHANCED,Production,After-Sales ENHANCED,After-Sales STANDARD,"
           "After-Sales BASIC,Internal Diagnostic Test Tool"}},
         "000130X",
         "Invalid user role configuration."},
        {{{"USER_ROLE",
           "Supplier,Supplier,Production,After-Sales ENHANCED,After-Sales STANDARD,After-Sales BASIC,"
           "Internal Diagnostic Test Tool,eVMT Test Tool"}},
         "",
         ""},
        {{{"USER_ROLE",
           "Supplier,Development ENHANCED, Production,After-Sales ENHANCED,After-Sales STANDARD,"
           "After-Sales BASIC,Internal Diagnostic Test Tool,eVMT Test Tool"}},
         "000130X",
         "Invalid user role configuration."},
        {{{"MAX_AGE_LOGENTRY", "121"}}, "000132X", "Invalid max age log entry configuration."},
        {{{"CHECK_MAX_AGE_LOGENTRY_MIN", "-1"}}, "000132X", "Invalid max age log entry configuration."},
        {{{"MAX_AGE_LOGENTRY", "x"}}, "000132X", "Invalid max age log entry configuration."},
        {{{"MAX_SIZE_LOGENTRY", "-5"}}, "000132X", "Invalid max size log entry configuration."},
        {{{"LOGGING_LEVEL", "DEBUG"}}, "000135X", "Invalid log level configuration."},
        {{{"SERVER_LOGBACK_FILE", "/var/log/other.log"}}, "000138X", "Invalid logback file pattern."},
        {{{"SERVER_LOGBACK_FILENAME_PATTERN", "x.zip"}}, "000139X", "Invalid logback archives pattern."},
        {{{"system_data_backup_time", "12h"}}, "", ""},
        {{{"system_data_backup_time", "12"}}, "", ""},
        {{{"VALIDITY_CHECK_TIME_TOLERANCE", "-5"}},
         "000685X",
         "Invalid value of time tolerance property used when certificates are validated."},
        {{{"server.address", "127.0.0.1"}}, "000153X", "Invalid server address configuration"},
        {{{"NUMBER_OF_FAILED_LOGIN_ATTEMPTS", "21"}}, "000217X", "Invalid number of failed login attempts."},
        {{{"HTTPS_PROXY_TYPE", "socks"}},
         "000287X",
         "Invalid proxy type. Valid values: SYSTEM,MANUAL,DIRECT."},
        {{{"HTTPS_PROXY_TYPE", " manual "}}, "", ""},
        {{{"security.disable.ssl.validation", "no"}}, "000270", "Invalid SSL validation configuration."},
        {{{"security.enable.ssl.truststore.internal", "True"}},
         "000507",
         "Invalid custom SSL trust store configuration."},
        {{{"AUTO_CERT_UPDATE", "1"}}, "000319X", "Invalid configuration for auto certificates update."},
        {{{"PAGINATION_MAX_ROWS_PER_PAGE", "x"}}, "000323X", "Invalid max rows per page property."},
        {{{"CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MIN", "x"}},
         "000324X",
         "Invalid max rows per page minimum check value property."},
        {{{"CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MAX", "x"}},
         "000325X",
         "Invalid max rows per page maximum check value property."},
        {{{"PAGINATION_MAX_ROWS_PER_PAGE", "151"}}, "000326X", "Invalid max rows per page property."},
        {{{"CERT_LIFETIME_YELLOW_THRESHHOLD", "25"},
          {"CHECK_CERT_LIFETIME_YELLOW_THRESHHOLD_MAX", "30"},
          {"CHECK_CERT_LIFETIME_GREEN_THRESHHOLD_MIN", "25"}},
         "000136X",
         "Invalid thresh holds configuration."},
        {{{"LOGOFF_NO_USER_ACTION", "3000000000"}},
         "000134X",
         "Invalid logoff no user action configuration."},
        {{{"CERT_TABLE_DETAIL_VIEW_STATE", "Open"}}, "000133X", "Invalid details pane state configuration."},
    };
    for (const auto& c : cases) {
        // A new helper for each row, so that neither values nor records carry over from the row
        // before.
        Checker checker;
        for (const auto& [key, value] : c.values) checker.values[key] = value;
        const auto outcome = checker.both();
        // Names the row by its first pair in key order; the threshold row appears as
        // CERT_LIFETIME_YELLOW_THRESHHOLD=25. The map must not be empty.
        const std::string label = c.values.begin()->first + "=" + c.values.begin()->second;
        if (c.code.empty()) {
            EXPECT_FALSE(outcome.failed) << label << ": " << outcome.message;
            continue;
        }
        ASSERT_TRUE(outcome.failed) << label;
        // A failed value check throws without text; the reason stands in the log record alone. The
        // backup time, tested below, does the opposite.
        EXPECT_EQ(outcome.message, "") << label;
        ASSERT_FALSE(outcome.records.empty()) << label;
        // Checks that passed may have logged before, so the refusal is looked for in the last
        // record, not the first.
        const auto& last = outcome.records.back();
        EXPECT_EQ(last.level, common::control::Level::SEVERE) << label;
        EXPECT_EQ(last.logId, c.code) << label;
        EXPECT_EQ(last.message, c.text) << label;
    }
}

// Counterpart of the "12h" and "12" rows above. Zero is refused in both spellings ("0h", "00"), as
// are a missing number ("h", empty) and a blank before the unit ("3 h").
TEST(ConfigurationCheck, BackupTimeFailsWithItsMessageAndNoRecord) {
    for (const std::string value : {"0h", "h", "3 h", "", "00"}) {
        Checker checker;
        checker.values["system_data_backup_time"] = value;
        const auto outcome = checker.both();
        ASSERT_TRUE(outcome.failed) << value;
        EXPECT_EQ(outcome.message, "Wrong configuration for backup time. It must be in hours and non zero");
        // Other levels are allowed, since earlier checks may log; an empty list passes as well.
        for (const auto& record : outcome.records)
            EXPECT_NE(record.level, common::control::Level::SEVERE) << value;
    }
}

TEST(ConfigurationCheck, RestrictedOrMissingCryptography) {
    Checker limited;
    // False means that the platform answers but restricts the key strength, which gives a coded
    // record.
    limited.unlimited = [] { return false; };
    auto outcome = limited.both();
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.records.back().logId, "000008X");
    EXPECT_EQ(outcome.records.back().message, "Limited cryptography strength extension.");

    Checker missing;
    // The return type has to be written out: a body that just throws would be deduced as void and
    // would not fit a function returning bool.
    missing.unlimited = []() -> bool { throw std::runtime_error("no AES here"); };
    outcome = missing.both();
    ASSERT_TRUE(outcome.failed);
    // run() catches ConfigurationCheckException alone, so reaching this line shows that the
    // checker turned the hook's runtime_error into one and kept its text.
    EXPECT_EQ(outcome.message, "no AES here");
}

TEST(ConfigurationCheck, TableColumnListsReportTheFailingPart) {
    struct Case {
        // The setting to replace, its new text, and the id of the expected log record, which stays
        // empty for a row that passes.
        std::string key, value, code;
        bool fails;
    };
    // Parts are split at commas and searched for inside the column names, with case respected.
    // Empty parts therefore pass, as in "subject,,Key" and ",,", while "VALIDTO" is refused
    // although "validTo" passes. The order list and the visible list have codes of their own.
    const std::vector<Case> cases = {
        {"CERT_TABLE_COLUMN_ORDER", "subject,validTo", "", false},
        {"CERT_TABLE_COLUMN_ORDER", "subject,,Key", "", false},
        {"CERT_TABLE_COLUMN_ORDER", ",,", "", false},
        {"CERT_TABLE_COLUMN_ORDER", "subject,foo", "000419X", true},
        {"CERT_TABLE_COLUMN_ORDER", "VALIDTO", "000419X", true},
        // Found inside "targetSubjectKeyIdentifier".
        {"CERT_TABLE_COLUMN_ORDER", "Subject", "", false},
        {"CERT_TABLE_VISIBLE_COLUMNS", "issuer,bar", "000418X", true},
    };
    for (const auto& c : cases) {
        Checker checker;
        checker.values[c.key] = c.value;
        const auto outcome =
            checker.run([](FullMervaneConfigurationChecker& x) { x.checkOverridingOfGeneralProperties(); });
        EXPECT_EQ(outcome.failed, c.fails) << c.value;
        if (!c.fails) continue;
        // The expected part is what follows the last comma: in "subject,foo" the comma is at 7, so
        // the text from 8 on is "foo"; "VALIDTO" has no comma and is taken whole. A refused row
        // must therefore keep its bad part at the end.
        const std::string part =
            c.value.substr(c.value.rfind(',') == std::string::npos ? 0 : c.value.rfind(',') + 1);
        const std::string text = "Invalid certificate table columns configuration for property: " + c.key +
                                 ", containing value: " + part + ".";
        EXPECT_EQ(outcome.message, text);
        // Exactly one record, because the value checks were not run.
        ASSERT_EQ(outcome.records.size(), 1u);
        EXPECT_EQ(outcome.records[0].logId, c.code);
        EXPECT_EQ(outcome.records[0].className, "AbstractMervaneConfigurationChecker");
    }
}

TEST(ConfigurationCheck, ProtectedSettingsInTheOverrideFileStopTheStart) {
    // The file's content, then what the refusal must show: record id, property named in the text,
    // and the class that logged it.
    struct Case {
        std::string file;
        std::string code;
        std::string key;
        std::string className;
    };
    // The mere presence of a key is enough: "SECRET=" has an empty value and is still refused. In
    // the row with two lines MAX_AGE_LOGENTRY is accepted and the refusal names HTTPS_PROXY_HOST.
    // The PKI addresses are reported by a class of their own.
    const std::vector<Case> cases = {
        {"SECRET=\n", "000408X", "SECRET", "AbstractConfigurationChecker"},
        {"LOGGING_LEVEL=INFO\n", "000328X", "LOGGING_LEVEL", "AbstractConfigurationChecker"},
        {"MAX_AGE_LOGENTRY=5\nHTTPS_PROXY_HOST=proxy\n", "000395X", "HTTPS_PROXY_HOST",
         "AbstractConfigurationChecker"},
        {"CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MAX=5\n", "000411X", "CHECK_PAGINATION_MAX_ROWS_PER_PAGE_MAX",
         "AbstractConfigurationChecker"},
        {"datasource.password=x\n", "000408X", "datasource.password", "AbstractConfigurationChecker"},
        {"pki.certificate.non.vsm.url=https://x\n", "000645X", "pki.certificate.non.vsm.url",
         "MervanePkiConfigurationChecker"},
        {"REVOKE_TOKEN_URI=https://x\n", "000661X", "REVOKE_TOKEN_URI", "MervanePkiConfigurationChecker"},
        {"test.pki.base.url=https://x\n", "000340X", "test.pki.base.url", "MervanePkiConfigurationChecker"},
        {"pki.etm.rrp.url=https://x\n", "000724X", "pki.etm.rrp.url", "MervanePkiConfigurationChecker"},
    };
    for (const auto& c : cases) {
        Checker checker;
        checker.overrideText = c.file;
        const auto outcome = checker.both();
        ASSERT_TRUE(outcome.failed) << c.file;
        const std::string text =
            "Property: " + c.key + " not allowed to be overwritten in configuration properties.";
        // Here the exception and the log record carry the same text, unlike the value checks,
        // whose exception is empty.
        EXPECT_EQ(outcome.message, text);
        ASSERT_FALSE(outcome.records.empty());
        EXPECT_EQ(outcome.records.back().logId, c.code) << c.file;
        EXPECT_EQ(outcome.records.back().message, text);
        EXPECT_EQ(outcome.records.back().className, c.className);
    }
    // An override file as such does not stop the start, and neither does a key beginning with
    // "pki.".
    Checker harmless;
    harmless.overrideText = "pki.http.connection.timeout=5000\n";
    EXPECT_FALSE(harmless.both().failed);
}

TEST(ConfigurationCheck, LoggingLevelOverrideStopsBeforeAnyValueIsExamined) {
    Checker checker;
    checker.overrideText = "LOGGING_LEVEL=INFO\n";
    // Would be refused by itself; the single record below shows that the value checks never got to
    // it.
    checker.values["VALIDATE_CERTS"] = "maybe";
    const auto outcome = checker.both();
    ASSERT_TRUE(outcome.failed);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].logId, "000328X");
}

TEST(ConfigurationCheck, ColumnTextsAreFoundInsideColumns) {
    EXPECT_TRUE(certificate_columns::valueFromString("Key"));
    // An empty text is contained in any column name, which is why empty list parts pass.
    EXPECT_TRUE(certificate_columns::valueFromString(""));
    EXPECT_FALSE(certificate_columns::valueFromString("SUBJECT"));
    // The number of known columns; adding or removing one changes it.
    EXPECT_EQ(certificate_columns::texts().size(), 23u);
}

}  // namespace
}  // namespace mervane::system

/*
 * Seven layers of settings are filled by hand here, and each lookup through LayeredSettings is
 * compared with the value that should win. Three maps stand in for the system, environment and
 * built-in layers, while .env and the config files are real files in a temporary directory. A test
 * changes those inputs first and then calls settings(), which builds a new LayeredSettings. The
 * later tests add references inside values, enciphered values under the "secret." prefix, and the
 * choice of the profile.
 */
#include "configuration/layered_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "testing/settings_sources.hpp"

namespace mervane::configuration {
namespace {

using Map = std::map<std::string, std::string, std::less<>>;

// Both are base64 texts, of a 32-byte key and a 16-byte IV, the form in which fromSettings() and
// the settings take them. The tests encipher with the same pair that they put into the layers,
// otherwise nothing could be read back.
const std::string KEY_B64 = common::control::base64::encode(std::string(32, 'k'));
const std::string IV_B64 = common::control::base64::encode(std::string(16, 'v'));

// Every layer of the lookup, each one filled by the test.
class LayeredSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so two tests of this fixture work in different
        // directories.
        directory = std::filesystem::temp_directory_path() /
                    ("mervane-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name; a missing directory is
        // no error for remove_all.
        std::filesystem::remove_all(directory);
        // A file stream creates no directories, so "config" has to exist before write() can put
        // files there.
        std::filesystem::create_directories(directory / "config");
        builtin["application.properties"] = "base.only=base\n";
        // The text is empty but the entry is there: building settings for a profile without any
        // file fails, and "rd" is the default profile of settings().
        builtin["application-rd.properties"] = "";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end
    // of the statement and the text is on disk before settings() is called.
    void write(const std::filesystem::path& relative, const std::string& text) {
        std::ofstream(directory / relative) << text;
    }

    // Combines the maps and the directory into one set of sources. Each call builds another
    // object, so call it again after changing a layer instead of keeping the old result.
    LayeredSettings settings(std::string profile = "rd") {
        auto sources = mervane::testing::settingsSources(mervane::testing::lookupIn(system), directory);
        sources.environment = mervane::testing::lookupIn(environment);
        sources.builtinFile = mervane::testing::filesIn(builtin);
        sources.profile = std::move(profile);
        return LayeredSettings(std::move(sources));
    }

    std::filesystem::path directory;
    Map system;
    Map environment;
    // Unlike the other two maps, this one goes from a file name to the whole text of that file,
    // not from a key to its value.
    Map builtin;
};

TEST_F(LayeredSettingsTest, EachLayerWinsOverTheLayersBelow) {
    // Layer names, highest first; the key is set in that layer and every layer below it.
    const std::vector<std::string> layers{"system",      "environment",     ".env",        "config profile",
                                          "config base", "builtin profile", "builtin base"};
    // With top = 2, for example, the key is in .env and the four layers below it but not in the
    // system or environment maps, so the answer must be ".env". With top = 6 only the built-in
    // base file has it.
    for (std::size_t top = 0; top < layers.size(); ++top) {
        // The round before set the key in layers that now lie above top; left there, they would
        // win.
        system.clear();
        environment.clear();
        write(".env", "");
        write("config/application-rd.properties", "");
        write("config/application.properties", "");
        builtin["application-rd.properties"] = "";
        builtin["application.properties"] = "";
        std::string dotEnv, configProfile, configBase, builtinProfile, builtinBase;
        for (std::size_t layer = top; layer < layers.size(); ++layer) {
            // The value is the name of its own layer, so a failed comparison shows which layer
            // answered instead.
            const std::string line = "the.key=" + layers[layer] + "\n";
            switch (layer) {
                case 0:
                    system["the.key"] = layers[layer];
                    break;
                case 1:
                    environment["the.key"] = layers[layer];
                    break;
                case 2:
                    dotEnv = line;
                    break;
                case 3:
                    configProfile = line;
                    break;
                case 4:
                    configBase = line;
                    break;
                case 5:
                    builtinProfile = line;
                    break;
                case 6:
                    builtinBase = line;
                    break;
            }
        }
        // Strings of layers above top are still empty here. Their files therefore exist but lack
        // the key, and the lookup has to pass through them.
        write(".env", dotEnv);
        write("config/application-rd.properties", configProfile);
        write("config/application.properties", configBase);
        builtin["application-rd.properties"] = builtinProfile;
        builtin["application.properties"] = builtinBase;
        EXPECT_EQ(settings().get("the.key"), layers[top]) << "top layer " << layers[top];
    }
}

TEST_F(LayeredSettingsTest, EnvironmentAndDotEnvMatchThreeNameForms) {
    struct Case {
        const char* key;
        const char* name;
    };
    // The setting's key is on the left, the name it is stored under on the right. A name fits when
    // it equals the key, has dots and dashes turned into underscores, or has that form in upper
    // case: "pki.certificate.end-user.url" becomes "PKI_CERTIFICATE_END_USER_URL".
    const Case cases[] = {
        {"DELETE_CERTS_SCHEDULE", "DELETE_CERTS_SCHEDULE"},
        {"program.data.path", "program.data.path"},
        {"program.data.path", "program_data_path"},
        {"program.data.path", "PROGRAM_DATA_PATH"},
        {"pki.certificate.end-user.url", "PKI_CERTIFICATE_END_USER_URL"},
        {"token-uri", "token_uri"},
    };
    for (const auto& c : cases) {
        environment = {{c.name, "from environment"}};
        write(".env", "");
        EXPECT_EQ(settings().get(c.key), "from environment") << c.key << " as " << c.name;
        // The environment lies above .env, so it must be empty before the same name is tried in
        // the file.
        environment.clear();
        write(".env", std::string(c.name) + "=from dotenv\n");
        EXPECT_EQ(settings().get(c.key), "from dotenv") << c.key << " as " << c.name << " in .env";
    }
    // The exact name is asked first.
    environment = {{"a.b", "exact"}, {"a_b", "replaced"}, {"A_B", "upper"}};
    EXPECT_EQ(settings().get("a.b"), "exact");
    environment.erase("a.b");
    // Both "a_b" and "A_B" still fit; the form with the case kept is asked before the upper-case
    // one.
    EXPECT_EQ(settings().get("a.b"), "replaced");
    EXPECT_EQ(LayeredSettings::environmentNames("x.y-z"),
              (std::vector<std::string>{"x.y-z", "x_y_z", "X_Y_Z"}));
    // All three forms of "ABC" are the same text, and the list holds it once.
    EXPECT_EQ(LayeredSettings::environmentNames("ABC"), (std::vector<std::string>{"ABC"}));
}

TEST_F(LayeredSettingsTest, AnEmptyValueInTheFirstLayerThatHasTheKeyMeansNone) {
    // The search stops at the first layer that has the key, even with an empty value. The "base"
    // further down is not used as a fallback; it shows only once the system entry is gone.
    system["k"] = "";
    builtin["application.properties"] = "k=base\n";
    EXPECT_FALSE(settings().get("k").has_value());
    system.clear();
    EXPECT_EQ(settings().get("k"), "base");
    EXPECT_FALSE(settings().get("absent").has_value());
}

TEST_F(LayeredSettingsTest, ExpandsReferencesThroughTheWholeLookup) {
    builtin["application.properties"] =
        "log.path.prefix=~/.mervane/logs\n"
        "SERVER_LOG_FILENAME=mervane\n"
        "SERVER_LOGBACK_FILE=${log.path.prefix}/${SERVER_LOG_FILENAME}.log\n"
        "nested=[${SERVER_LOGBACK_FILE}]\n"
        "missing=a${nothing.here}b\n"
        "self=x${self}y\n"
        "ping=${pong}\n"
        "pong=<${ping}>\n"
        "unclosed=${oops\n"
        "empty.ref=${}\n";
    // Overrides the prefix from the built-in file, so the "~/.mervane/logs" given there must not
    // appear in any expanded path.
    system["log.path.prefix"] = "/var/log/m";
    const auto s = settings();
    EXPECT_EQ(s.get("SERVER_LOGBACK_FILE"), "/var/log/m/mervane.log");  // a reference sees higher layers
    // Needs two rounds: the inner value is itself made of references and is expanded before the
    // brackets close around it.
    EXPECT_EQ(s.get("nested"), "[/var/log/m/mervane.log]");
    // A reference to an unknown key becomes empty text, so "a" and "b" meet.
    EXPECT_EQ(s.get("missing"), "ab");
    EXPECT_EQ(s.get("self"), "x${self}y");  // cycles stay as written
    // "ping" expands to the value of "pong", which is "<${ping}>". At that point "ping" is already
    // being expanded, so the inner reference is kept as text and the recursion ends.
    EXPECT_EQ(s.get("ping"), "<${ping}>");
    EXPECT_EQ(s.get("unclosed"), "${oops");
    EXPECT_EQ(s.get("empty.ref"), "${}");
}

TEST_F(LayeredSettingsTest, SecretPrefixedValueIsDecipheredAndWins) {
    const auto cipher = SecretsConfigInterceptor::fromSettings(KEY_B64, IV_B64);
    system[std::string(SECRETS_KEY_SETTING)] = KEY_B64;
    environment["MERVANE_SECRETS_IV"] = IV_B64;  // any deployment layer may carry them
    builtin["application.properties"] =
        "secret.PKCS12_DEFAULT_PASSWORD=" + cipher.encryptValue("s3cr\xC3\xA9t") +
        "\nPKCS12_DEFAULT_PASSWORD=plain\n"
        "secret.empty.one=\nempty.one=visible\n"
        "secret.only.empty=\n";
    const auto s = settings();
    // The plain key holds "plain" in the same file, yet the secret form wins. The accented letter
    // is two bytes in UTF-8 and must come back unchanged.
    EXPECT_EQ(s.get("PKCS12_DEFAULT_PASSWORD"), "s3cr\xC3\xA9t");
    EXPECT_EQ(s.get("empty.one"), "visible");       // an empty secret form does not hide the plain key
    EXPECT_FALSE(s.get("only.empty").has_value());  // and alone yields nothing
    // The prefixed form is found in any layer, also above the plain key's layer.
    system["secret.empty.one"] = cipher.encryptValue("from the command line");
    EXPECT_EQ(settings().get("empty.one"), "from the command line");
}

TEST_F(LayeredSettingsTest, UndecipherableSecretsFailWithTheKeyInTheMessage) {
    const auto cipher = SecretsConfigInterceptor::fromSettings(KEY_B64, IV_B64);
    // Only the key differs, the IV is the same, so the third case below shows that a wrong key is
    // noticed and does not yield garbage.
    const auto other =
        SecretsConfigInterceptor::fromSettings(common::control::base64::encode(std::string(32, 'x')), IV_B64);
    struct Case {
        std::string value;
        bool keysConfigured;
    };
    // In order: text that is no base64, base64 of five bytes that were never enciphered, a value
    // made with another key, and a good value with no key or IV to read it.
    const Case cases[] = {
        {"not base64!", true},
        {common::control::base64::encode(std::string("short")), true},
        {other.encryptValue("made with another key"), true},
        {cipher.encryptValue("fine but no keys configured"), false},
    };
    for (const auto& c : cases) {
        system.clear();
        if (c.keysConfigured) {
            system[std::string(SECRETS_KEY_SETTING)] = KEY_B64;
            system[std::string(SECRETS_IV_SETTING)] = IV_B64;
        }
        system["secret.k"] = c.value;
        try {
            settings().get("k");
            ADD_FAILURE() << c.value << " deciphered";
        } catch (const common::control::KAVROException& error) {
            // Only the start of the message is compared, because the reason after the colon
            // differs from case to case. The start must name the prefixed key, "secret.k",
            // although "k" was asked for.
            EXPECT_EQ(std::string(error.what()).rfind("Could not decrypt secret secret.k: ", 0), 0u)
                << error.what();
        }
    }
}

TEST_F(LayeredSettingsTest, DecipheringSettingsAreNeverTakenFromSettingsFiles) {
    // The key and IV are right and would decipher the value, but they stand in a settings file.
    // They are ignored there, so the lookup of the secret fails as if none were configured.
    builtin["application.properties"] =
        std::string(SECRETS_KEY_SETTING) + "=" + KEY_B64 + "\n" + std::string(SECRETS_IV_SETTING) + "=" +
        IV_B64 + "\nsecret.k=" + SecretsConfigInterceptor::fromSettings(KEY_B64, IV_B64).encryptValue("v");
    EXPECT_THROW(settings().get("k"), common::control::KAVROException);
}

TEST_F(LayeredSettingsTest, MalformedDecipheringSettingsAreRefused) {
    system[std::string(SECRETS_KEY_SETTING)] = common::control::base64::encode(std::string(16, 'k'));
    // The refusal comes while the object is built, before any value is asked for, so a bad key
    // shows at start-up even when no secret is set.
    EXPECT_THROW(settings(), common::control::KAVROException);
}

TEST_F(LayeredSettingsTest, ProfileSelectsTheProfileFilesAndAMissingProfileFileFails) {
    builtin["application-aftersales.properties"] = "datasource.name=mervaneA\n";
    write("config/application-aftersales.properties", "only.here=config\n");
    builtin["application.properties"] = "datasource.name=mervaneE\n";
    // The profile's file lies above the base file, so its "mervaneA" hides "mervaneE".
    EXPECT_EQ(settings("aftersales").get("datasource.name"), "mervaneA");
    EXPECT_EQ(settings("aftersales").get("only.here"), "config");
    EXPECT_FALSE(settings("rd").get("only.here").has_value());
    // An empty profile name falls back to "rd".
    EXPECT_EQ(settings("").profile(), "rd");
    try {
        // No layer has a file for this profile; the constructor throws, not a later get().
        settings("nope");
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Could not find property file: application-nope.properties");
    }
}

}  // namespace
}  // namespace mervane::configuration

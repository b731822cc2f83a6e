/*
 * Tests the path of a message text from its stored form to the caller. properties::parse turns
 * bundle text into keys and values, MessageFormat fills a pattern for a locale, and
 * ResourceBundleMessageSource picks the bundle and returns the finished text. Parsing and
 * formatting are mainly checked by tables with one row per rule. The lookup tests run against the
 * application's own bundles, so their expected strings must change together with the stored texts.
 * The last tests configure a bare source, one of them with an in-memory loader that counts its
 * requests.
 */
#include "common/control/message_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace mervane::common::control {
namespace {

using Entries = properties::Entries;
using ::testing::ElementsAre;
using ::testing::Pair;

// ---- properties syntax ----

struct ParseCase {
    const char* name;
    // A view, not a copy. The rows pass string literals, which live for the whole program; a row
    // built from a temporary std::string would leave the view dangling.
    std::string_view input;
    Entries expected;
};

class PropertiesSyntax : public ::testing::TestWithParam<ParseCase> {};

// Compares the whole result, so an extra or missing entry fails just like a wrong value.
TEST_P(PropertiesSyntax, Parses) { EXPECT_EQ(properties::parse(GetParam().input), GetParam().expected); }

// Raw strings hand their backslashes to the parser unchanged, while in ordinary literals the
// compiler halves them first. The row with four backslashes therefore feeds two, which decode to
// one literal backslash and let the line end, so b=c becomes a second entry. A single backslash
// before the line feed joins the lines and drops the leading blanks of the next one. A surrogate
// pair becomes one four-byte UTF-8 sequence; a lone half becomes the replacement character EF BF
// BD. The lambda builds the test names, which must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesSyntax,
    ::testing::Values(
        ParseCase{"blank_separator_and_spaces", "key = value\n", {{"key", "value"}}},
        ParseCase{"colon_separator", "key:value", {{"key", "value"}}},
        ParseCase{"blank_only_separator", "key value with blanks", {{"key", "value with blanks"}}},
        ParseCase{"blank_then_equals", "key   =   v", {{"key", "v"}}},
        ParseCase{"second_equals_is_value", "a==b", {{"a", "=b"}}},
        ParseCase{"comments_and_blank_lines", "# c\n  ! also\n\n\t\nk=v\n", {{"k", "v"}}},
        ParseCase{"hash_inside_value", "k=a # b", {{"k", "a # b"}}},
        ParseCase{"crlf_line_ends", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"trailing_blank_kept", "k = ends with blank \n", {{"k", "ends with blank "}}},
        ParseCase{"control_escapes", R"(k=a\tb\nc\rd\fe)", {{"k", "a\tb\nc\rd\fe"}}},
        ParseCase{"other_escapes_stand_for_themselves", R"(k=A?\d{10} \\ \= \:)", {{"k", "A?d{10} \\ = :"}}},
        ParseCase{"escaped_separator_in_key", R"(a\=b\ c=d)", {{"a=b c", "d"}}},
        ParseCase{"unicode_escapes_to_utf8",
                  R"(k=Schl\u00fcssel \u20ac)",
                  {{"k", "Schl\xC3\xBCssel \xE2\x82\xAC"}}},
        ParseCase{"surrogate_pair", R"(k=\ud83d\ude00)", {{"k", "\xF0\x9F\x98\x80"}}},
        ParseCase{"lone_surrogate_replaced", R"(k=\ud83d!)", {{"k", "\xEF\xBF\xBD!"}}},
        ParseCase{"malformed_unicode_keeps_letter", R"(k=\u12G4)", {{"k", "u12G4"}}},
        ParseCase{"truncated_unicode_at_end", R"(k=\u12)", {{"k", "u12"}}},
        ParseCase{"raw_latin1_byte", "k=L\xF6schen", {{"k", "L\xC3\xB6schen"}}},
        ParseCase{"continuation_drops_leading_blanks", "k=first \\\n    second", {{"k", "first second"}}},
        ParseCase{"even_backslashes_do_not_continue", "k=a\\\\\nb=c", {{"k", "a\\"}, {"b", "c"}}},
        ParseCase{"continuation_at_end_of_file", "k=a\\", {{"k", "a"}}},
        ParseCase{"comment_marker_on_continued_line_is_text",
                  "k=a\\\n# not a comment",
                  {{"k", "a# not a comment"}}},
        ParseCase{"key_without_value", "lonely\n", {{"lonely", ""}}},
        ParseCase{"duplicate_key_keeps_last_value_first_place", "a=1\nb=2\na=3", {{"a", "3"}, {"b", "2"}}},
        ParseCase{"no_final_line_feed", "a=1", {{"a", "1"}}}, ParseCase{"empty_input", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks no content: the test passes as long as parsing neither throws nor crashes, whatever the
// bytes are.
TEST(PropertiesSyntaxRobustness, RandomAndTruncatedInputNeverFails) {
    // The fixed seed makes each run produce the same inputs, so a failing round can be reproduced.
    std::mt19937 random(20261221);
    // Packs the delicate syntax into one text: a complete unicode escape, a continued line, a
    // comment and a unicode escape cut short by the end of input.
    const std::string_view sample = "k = v\\u00fc \\\n  x\n# c\n\\u12";
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        // Lengths run from 0 to 63, so empty input is covered too.
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) {
            // About half of the bytes come from the sample, so that backslashes, separators and
            // line feeds turn up often enough to form escapes; the rest are arbitrary byte values,
            // including ones that are not ASCII.
            input.push_back(
                static_cast<char>(random() % 2 ? sample[random() % sample.size()] : random() % 256));
        }
        const auto entries = properties::parse(input);
        for (const auto& [key, value] : entries) {
            (void)key;
            (void)value;
        }
    }
    // Parses each prefix, from the empty one to the full text, which is why the bound is
    // inclusive. A cut after 9 characters, for example, ends in the middle of the first unicode
    // escape.
    for (std::size_t cut = 0; cut <= sample.size(); ++cut) properties::parse(sample.substr(0, cut));
}

// ---- message format ----

struct FormatCase {
    const char* name;
    std::string_view pattern;
    // An element may be nullptr, which is printed as the word null. That differs from an index
    // with no element at all, whose placeholder stays in the text.
    MessageArgs arguments;
    const char* language;
    std::string expected;
};

class MessageFormatting : public ::testing::TestWithParam<FormatCase> {};

// Builds the format anew for each row, because pattern and locale are both fixed at construction
// and only the arguments go to format().
TEST_P(MessageFormatting, Formats) {
    const auto& c = GetParam();
    EXPECT_EQ(MessageFormat(c.pattern, Locale(c.language)).format(c.arguments), c.expected);
}

// A single apostrophe opens a quoted section and is dropped. In "It won't be saved {0}" the quote
// runs to the end, so {0} stays literal, whereas in "{0} won't" the placeholder comes first and is
// filled. Two apostrophes print one, inside a quote as well. Numbers are grouped by language and
// doubles rounded to three decimals, so 1234.5678 gives 1.234,568 in German; the text "1234" is
// left alone. A pattern that cannot be parsed, such as "broken {0", is shown as stored. Braces
// inside an argument are not expanded again.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFormatting,
    ::testing::Values(
        FormatCase{"one_placeholder", "A {0} B", {"x"}, "en", "A x B"},
        FormatCase{"repeated_and_reordered", "{1}-{0}-{1}", {"a", "b"}, "en", "b-a-b"},
        FormatCase{"missing_argument_stays", "id {0} re {10}", {"x"}, "en", "id x re {10}"},
        FormatCase{"absent_argument_is_null", "v={0}", {nullptr}, "en", "v=null"},
        FormatCase{"apostrophe_dropped", "It won't be saved {0}", {"x"}, "en", "It wont be saved {0}"},
        FormatCase{"apostrophe_after_placeholder", "{0} won't", {"x"}, "en", "x wont"},
        FormatCase{"doubled_apostrophe", "it''s {0}", {"x"}, "en", "it's x"},
        FormatCase{"quoted_placeholder_literal", "'{0}' is {0}", {"x"}, "en", "{0} is x"},
        FormatCase{"doubled_apostrophe_inside_quote", "'a''b' {0}", {"x"}, "en", "a'b x"},
        FormatCase{"integer_grouping_english", "{0}", {1234567}, "en", "1,234,567"},
        FormatCase{"integer_grouping_german", "{0}", {1234567}, "de", "1.234.567"},
        FormatCase{"negative_integer", "{0}", {-1234}, "en", "-1,234"},
        FormatCase{"small_integer", "{0}", {42}, "de", "42"},
        FormatCase{"double_english", "{0}", {1234.5}, "en", "1,234.5"},
        FormatCase{"double_german", "{0}", {1234.5678}, "de", "1.234,568"},
        FormatCase{"unknown_language_english_form", "{0}", {1234}, "fr", "1,234"},
        FormatCase{"text_argument_not_grouped", "{0}", {"1234"}, "de", "1234"},
        FormatCase{"typed_placeholder_uses_default_form", "{0,number}", {7}, "en", "7"},
        FormatCase{"unmatched_brace_shown_as_stored", "broken {0", {"x"}, "en", "broken {0"},
        FormatCase{"non_numeric_index_shown_as_stored", "a {x} b", {"y"}, "en", "a {x} b"},
        FormatCase{"closing_brace_alone_is_text", "a } {0}", {"y"}, "en", "a } y"},
        FormatCase{
            "nonce_pattern_in_argument_untouched", "p: {0}", {"^([a-z]+){2}"}, "en", "p: ^([a-z]+){2}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageFormatting, TimePointsInShortForm) {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 appear as 26 and 12 in the
    // expected texts.
    std::tm parts{};
    parts.tm_year = 126;
    parts.tm_mon = 11;
    parts.tm_mday = 21;
    parts.tm_hour = 16;
    parts.tm_min = 5;
    // A negative value lets mktime work out whether daylight saving time applies, instead of
    // shifting the hour by a wrong guess.
    parts.tm_isdst = -1;
    // mktime reads the parts as local time. The expected hour therefore holds in any time zone,
    // provided that the formatter converts back to local time.
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&parts));
    EXPECT_EQ(MessageFormat::formatArgument(when, Locale("en")), "12/21/26, 4:05 PM");
    EXPECT_EQ(MessageFormat::formatArgument(when, Locale("de")), "21.12.26, 16:05");
}

// ---- lookups through the application's message source ----

class ApplicationMessages : public ::testing::Test {
protected:
    // googletest constructs a new fixture object for every test, so this initialiser runs once per
    // test.
    std::shared_ptr<ResourceBundleMessageSource> source =
        ResourceBundleMessageSource::createApplicationMessageSource();

    // Keeps the difference between std::nullopt and an empty MessageArgs visible to the tests,
    // since the source accepts both.
    std::string text(std::string_view code, std::optional<MessageArgs> args, const char* language) {
        return source->getMessage(code, args, Locale(language));
    }
};

// Without arguments, whether absent or an empty list, {0} must come back as stored rather than as
// a blank or the word null.
TEST_F(ApplicationMessages, PlaceholdersOnlyReplacedWithArguments) {
    EXPECT_EQ(text("genericExceptionOccurred", MessageArgs{"/x"}, "en"),
              "A generic exception occurred while requesting /x. For details please check the log file.");
    EXPECT_EQ(text("genericExceptionOccurred", std::nullopt, "en"),
              "A generic exception occurred while requesting {0}. For details please check the log file.");
    EXPECT_EQ(text("genericExceptionOccurred", MessageArgs{}, "en"),
              "A generic exception occurred while requesting {0}. For details please check the log file.");
}

// Expects the common family's wording for keys that both families hold, so a change in the order
// of the families shows up here.
TEST_F(ApplicationMessages, CommonFamilyWinsForSharedKeys) {
    EXPECT_EQ(text("updateDownloadRootBackendStop", std::nullopt, "en"),
              "{0} Update - End Download Root and Backend CA certificates process.");
    EXPECT_EQ(text("updateCertificatesStatusRunning", std::nullopt, "en"), "Running.");
}

TEST_F(ApplicationMessages, EnglishOnlyCommonKeyWinsOverGermanProductFamily) {
    // The common family's English base bundle answers a German request before the product
    // family's German bundle is consulted.
    EXPECT_EQ(text("updateLinkBackendIdentifiersEquals", MessageArgs{"FULL", "S", "T"}, "de"),
              "FULL Update - No update for SKI S - Link Certificate Timestamp T");
}

// The application source hands back an unknown code as its own text. That text is not treated as a
// pattern: "no {0} such" keeps its placeholder even though an argument is supplied.
TEST_F(ApplicationMessages, UnknownKeyComesBackUnformatted) {
    EXPECT_EQ(text("Error mapping Json", MessageArgs{"/p"}, "de"), "Error mapping Json");
    EXPECT_EQ(text("no {0} such", MessageArgs{"x"}, "en"), "no {0} such");
}

TEST_F(ApplicationMessages, LanguagesWithoutBundleGiveEnglishAndCaseIsIgnored) {
    const std::string english = text("logoutNoUserLoggedIn", std::nullopt, "en");
    EXPECT_EQ(english, "No user logged in.");
    EXPECT_EQ(text("logoutNoUserLoggedIn", std::nullopt, "fr"), english);
    EXPECT_EQ(text("logoutNoUserLoggedIn", std::nullopt, "xx"), english);
    EXPECT_EQ(text("logoutNoUserLoggedIn", std::nullopt, "DE"),
              text("logoutNoUserLoggedIn", std::nullopt, "de"));
    // Guards the comparison above: if both spellings of the German code fell back to English, they
    // would still be equal to each other.
    EXPECT_NE(text("logoutNoUserLoggedIn", std::nullopt, "de"), english);
}

// The same stored text reads differently depending on the arguments. With arguments it is parsed
// as a pattern, so the apostrophe in "won't" disappears and opens a quote; {0} stands before it
// and is still filled. With std::nullopt the text is returned unparsed and keeps its apostrophe.
TEST_F(ApplicationMessages, ApostropheRulesOnStoredTexts) {
    EXPECT_EQ(text("inactiveRRP", MessageArgs{"42"}, "en"),
              "RRP with catalogue id: 42 is inactive. It wont be saved to DB or, if already there, it will "
              "be deleted");
    EXPECT_EQ(text("inactiveRRP", std::nullopt, "en"),
              "RRP with catalogue id: {0} is inactive. It won't be saved to DB or, if already there, it will "
              "be deleted");
}

// The {10} of the regular expression looks like a placeholder with index 10. One argument fills
// only index 0, so the quantifier survives; a call with eleven arguments would replace it.
TEST_F(ApplicationMessages, RegularExpressionTextKeepsUnfilledPlaceholder) {
    EXPECT_EQ(
        text("invalidInputForIdentifier", MessageArgs{"Q"}, "en"),
        "Invalid value for identifier: Q. A valid value must have 20 bytes base 64 encoded (BSKI) or should "
        "match "
        "the regular expression (ZK Number),expected regular expression format: A?d{10} eg:A0009079999.");
}

// A key that only the German bundle holds comes back as the bare key in English. The reverse case
// needs no such fallback, because a German request ends at the English text, as the loop checks.
TEST_F(ApplicationMessages, GermanOnlyAndEnglishOnlyKeys) {
    EXPECT_EQ(text("invalidPersistenceAuditEntriesValidationConfig", std::nullopt, "en"),
              "invalidPersistenceAuditEntriesValidationConfig");
    EXPECT_NE(text("invalidPersistenceAuditEntriesValidationConfig", std::nullopt, "de"),
              "invalidPersistenceAuditEntriesValidationConfig");
    for (auto key : {"couldNotImportCertificateDownloadedFromPKI", "deleteDiagnosticCertsEnd",
                     "deleteDiagnosticCertsStart", "deleteVariantCertsEnd", "deleteVariantCertsStart",
                     "fountBackendWithoutRoot", "generateTesterNonce", "updateNotDownloadedPreactiveCa",
                     "updateInvalidBackendIdentifiers"}) {
        EXPECT_EQ(text(key, std::nullopt, "de"), text(key, std::nullopt, "en")) << key;
    }
}

TEST_F(ApplicationMessages, GermanTextsQuotedElsewhere) {
    EXPECT_EQ(text("jsonInputParseError", std::nullopt, "de"), "JSON konnte nicht geparsed werden.");
    // Results are UTF-8, so the expected umlaut is written as the two bytes C3 BC.
    EXPECT_EQ(text("invalidInputCodingData", std::nullopt, "de"),
              "Eintrag f\xC3\xBCr Coding Data ist ung\xC3\xBCltig. Das Feld darf nicht leer sein.");
    EXPECT_EQ(text("certificateNotFoundManualSelection", std::nullopt, "de"),
              "Manuelle Auswahl: Keine Zertifikate angegeben.");
    EXPECT_EQ(text("updateStartDownloadCertificates", MessageArgs{"FULL"}, "de"),
              "FULL Update - Start Herunterladen von Zertifikaten.");
}

TEST_F(ApplicationMessages, TextsEndingInBlanksOrLineBreaks) {
    const std::string multiple = text("enhancedRightsSupportsMultipleSelection", std::nullopt, "en");
    // Must be an ASSERT: with fewer than two characters the subtraction below would wrap around,
    // and substr would throw instead of reporting a clear failure.
    ASSERT_GE(multiple.size(), 2u);
    EXPECT_EQ(multiple.substr(multiple.size() - 2), "\r\n");
    EXPECT_EQ(text("returnPublicKey", std::nullopt, "en"), "Systems public key value: ");
}

// Returning the code as default text cannot help when there is no code, so the lookup throws, and
// the message prints the absent code as 'null'.
TEST_F(ApplicationMessages, AbsentKeyIsAnError) {
    try {
        source->getMessage(std::nullopt, std::nullopt, Locale("de"));
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test,
        // so the catch block does not hide it.
        FAIL();
    } catch (const NoSuchMessageException& e) {
        EXPECT_STREQ(e.what(), "No message found under code 'null' for locale 'de'.");
    }
}

TEST_F(ApplicationMessages, ConcurrentFirstLookupsAgree) {
    // A separate source that has served no lookup yet, so the threads compete for the first one.
    auto fresh = ResourceBundleMessageSource::createApplicationMessageSource();
    // Sized before the threads start. Each thread then writes only its own element and the vector
    // does not reallocate, so no lock is needed here.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = fresh->getMessage("proxySet", MessageArgs{"h:1"}, Locale("de")); });
    }
    // Joining comes before reading, since it is what makes the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, results.front());
    EXPECT_EQ(results.front(), "Der Proxy wurde auf h:1 gesetzt.");
}

TEST(MessageSourceConfiguration, BasenamesTrimmedDeduplicatedAndRequired) {
    ResourceBundleMessageSource source;
    EXPECT_EQ(source.getDefaultEncoding(), "ISO-8859-1");
    EXPECT_EQ(source.getCacheMillis(), -1);
    // The third name equals the first once that is trimmed, so two names remain, in order of first
    // appearance.
    source.setBasenames({" locale/messages-common ", "locale/messages-mervane", "locale/messages-common"});
    EXPECT_THAT(source.getBasenameSet(), ElementsAre("locale/messages-common", "locale/messages-mervane"));
    EXPECT_EQ(source.toString(),
              "ResourceBundleMessageSource: basenames=[locale/messages-common, locale/messages-mervane]");
    // A name consisting only of blanks counts as missing, even next to a usable one.
    EXPECT_THROW(source.setBasenames({"a", "  "}), std::invalid_argument);
}

// Counterpart to the application source: the bare source has not been told to use codes as default
// texts, so it throws for an unknown key.
TEST(MessageSourceConfiguration, WithoutCodeAsDefaultAnUnknownKeyIsAnError) {
    ResourceBundleMessageSource source;
    source.setBasenames({"locale/messages-common"});
    EXPECT_THROW(source.getMessage("nothing", std::nullopt, Locale("en")), NoSuchMessageException);
}

TEST(MessageSourceConfiguration, MissingBundleWarnsEveryTimeAndIsSkipped) {
    int loads = 0;
    // Stands in for the bundle files. Returning std::nullopt means that the file does not exist,
    // and every request is counted, successful or not.
    ResourceBundleMessageSource source([&](std::string_view name) -> std::optional<std::string_view> {
        ++loads;
        if (name == "b.properties") return std::string_view("k = from b\nonly = {0}!");
        if (name == "b_de.properties") return std::string_view("k = aus b");
        return std::nullopt;
    });
    std::vector<std::string> warnings;
    source.setWarningSink([&](const std::string& w) { warnings.push_back(w); });
    source.setBasenames({"missing", "b"});
    // Keeps the language of the machine out of the lookup, so that the load count below stays
    // predictable.
    source.setFallbackToSystemLocale(false);
    source.setUseCodeAsDefaultMessage(true);
    EXPECT_EQ(source.getMessage("k", std::nullopt, Locale("de")), "aus b");
    EXPECT_EQ(source.getMessage("only", MessageArgs{"x"}, Locale("de")), "x!");  // from the parent bundle
    EXPECT_EQ(source.getMessage("k", std::nullopt, Locale("de")), "aus b");
    // Three lookups have run so far, and each reported the missing family once.
    EXPECT_EQ(warnings.size(), 3u);
    EXPECT_THAT(warnings.front(),
                ::testing::StartsWith("ResourceBundle [missing] not found for MessageSource: "));
    // The next lookup may add only two loads: the German file and the base file of the missing
    // family.
    const int afterFirst = loads;
    EXPECT_EQ(source.getMessage("k", std::nullopt, Locale("de")), "aus b");
    // Only the missing family is asked again; the found bundle stays cached.
    EXPECT_EQ(loads - afterFirst, 2);
}

}  // namespace
}  // namespace mervane::common::control

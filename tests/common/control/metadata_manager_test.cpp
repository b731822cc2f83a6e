/*
 * Tests the language and correlation id that MetadataManager keeps for a request, and the helpers
 * around them. A RequestScope opens a request on the current thread, the setters validate and
 * store values in it, and its end brings back what was there before. The language is also stored
 * application-wide and applies outside a request, whereas the correlation id exists only inside
 * one. Further tests cover the fallback answer for unexpected exceptions, the JSON result bodies,
 * the check for HTML-safe strings and the command-line message tool.
 */
#include "common/control/metadata_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "common/control/kavro_result.hpp"
#include "common/control/message_source.hpp"
#include "common/control/message_tool.hpp"
#include "common/control/safe_string.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::common::control {
namespace {

// A manager of its own, so the application-wide language of other tests is not touched.
class MetadataManagerTest : public ::testing::Test {
protected:
    // Must be declared before manager, because members are initialised in declaration order and
    // manager is built from this pointer.
    std::shared_ptr<KAVROI18N> i18n =
        std::make_shared<KAVROI18N>(ResourceBundleMessageSource::createApplicationMessageSource());
    MetadataManager manager{i18n};
};

// Turns the outcome of a validation into a string, so that one comparison covers both accepted and
// refused input. Only InvalidInputException is translated; another exception type leaves the
// function and fails the test.
std::string invalidInputMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const InvalidInputException& e) {
        return e.what();
    }
    return "no error";
}

struct LocaleCase {
    const char* name;
    std::optional<std::string> language;
    bool valid;
};

class LocaleValidation : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleValidation, ChecksLengthAndSafety) {
    const auto& c = GetParam();
    // The view refers to the string held by the test parameter, which outlives the call. An absent
    // language is passed on as absent and not as an empty string.
    const std::optional<std::string_view> value =
        c.language ? std::optional<std::string_view>(*c.language) : std::nullopt;
    EXPECT_EQ(invalidInputMessage([&] { MetadataManager::validateLocale(value); }),
              c.valid ? "no error" : "Invalid locale");
}

// A language needs exactly two characters that HTML escaping leaves alone. No bundle has to exist,
// so "fr" and even "12" pass. "d<" has the right length but would be escaped, and the two umlauts
// fail although they are two letters.
INSTANTIATE_TEST_SUITE_P(Cases, LocaleValidation,
                         ::testing::Values(LocaleCase{"en", "en", true}, LocaleCase{"upper_de", "DE", true},
                                           LocaleCase{"no_bundle_fr", "fr", true},
                                           LocaleCase{"digits_are_two_characters", "12", true},
                                           LocaleCase{"three_letters", "eng", false},
                                           LocaleCase{"empty", "", false},
                                           LocaleCase{"absent", std::nullopt, false},
                                           LocaleCase{"less_than_sign", "d<", false},
                                           LocaleCase{"apostrophe", "d'", false},
                                           LocaleCase{"one_latin1_letter_twice", "\xC3\xA4\xC3\xA4", false},
                                           LocaleCase{"one_letter", "d", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CorrelationCase {
    const char* name;
    std::string id;
    bool valid;
};

class CorrelationIdValidation : public ::testing::TestWithParam<CorrelationCase> {};

// The id is checked as a whole, and both reasons for refusal, white space and HTML characters,
// give the same message.
TEST_P(CorrelationIdValidation, RefusesWhiteSpaceAndHtmlCharacters) {
    const auto& c = GetParam();
    EXPECT_EQ(invalidInputMessage([&] { MetadataManager::validateCorrelationId(c.id); }),
              c.valid ? "no error" : "Invalid correlation id. It cannot contain spaces or html chars");
}

// An empty id is valid, and a token of 203 characters shows that there is no limit at that length.
// White space goes beyond ASCII blanks: the unit separator 1F, the ideographic space and the line
// separator are refused. The no-break space fails because HTML has a named entity for it. The
// figure space has none and is not counted as white space either, so it passes. Bytes that are not
// valid UTF-8 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrelationIdValidation,
    ::testing::Values(CorrelationCase{"empty", "", true},
                      CorrelationCase{"uuid", "3f2b8a8e-2c1d-4e5f-9a0b-1c2d3e4f5a6b", true},
                      CorrelationCase{"long_token", std::string(200, 'a') + "-09", true},
                      CorrelationCase{"blank", "a b", false}, CorrelationCase{"tab", "a\tb", false},
                      CorrelationCase{"line_feed", "a\n", false},
                      CorrelationCase{"unit_separator", "a\x1F", false},
                      CorrelationCase{"ideographic_space", "a\xE3\x80\x80", false},
                      CorrelationCase{"line_separator", "a\xE2\x80\xA8", false},
                      CorrelationCase{"figure_space_is_html_safe_and_no_white_space", "a\xE2\x80\x87", true},
                      CorrelationCase{"no_break_space_is_html", "a\xC2\xA0", false},
                      CorrelationCase{"ampersand", "a&b", false},
                      CorrelationCase{"accented_letter", "caf\xC3\xA9", false},
                      CorrelationCase{"invalid_utf8", "a\xE9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MetadataManagerTest, LanguageOfARequestAlsoBecomesTheApplicationLanguage) {
    {
        // The inner block ends the request before the checks that follow, so those read the
        // application-wide language.
        MetadataManager::RequestScope scope({"/x", std::nullopt});
        manager.setLocale("de");
        EXPECT_EQ(manager.getMessage("logoutNoUserLoggedIn"), "Kein Benutzer angemeldet.");
        // The English text stays available whatever language the request has chosen.
        EXPECT_EQ(manager.getEnglishMessage("logoutNoUserLoggedIn"), "No user logged in.");
    }
    // No request is open here, yet the language is still German: setLocale stored it for the
    // application as well as for the request.
    EXPECT_EQ(manager.getLocale(), "de");
    EXPECT_EQ(manager.getMessage("logoutNoUserLoggedIn"), "Kein Benutzer angemeldet.");
}

// The language is accepted in upper case, and the bundle lookup ignores case.
TEST_F(MetadataManagerTest, UpperCaseLanguageGivesGerman) {
    MetadataManager::RequestScope scope;
    manager.setLocale("DE");
    EXPECT_EQ(manager.getMessage("proxySet", {"p"}), "Der Proxy wurde auf p gesetzt.");
}

TEST_F(MetadataManagerTest, InvalidLanguageChangesNothing) {
    MetadataManager::RequestScope scope;
    manager.setLocale("de");
    // Validation must come before storing. Otherwise the refused value would replace "de", which
    // is still expected after both failed calls.
    EXPECT_THROW(manager.setLocale("eng"), InvalidInputException);
    EXPECT_THROW(manager.setLocale(std::nullopt), InvalidInputException);
    EXPECT_EQ(manager.getLocale(), "de");
}

// The first request leaves German behind as application language, but a new request does not
// inherit it and starts with "en". Code that needs another language must set it in each request.
TEST_F(MetadataManagerTest, EachRequestStartsInEnglishWithoutCorrelationId) {
    {
        MetadataManager::RequestScope first;
        manager.setLocale("de");
        manager.setCorrelationId("first");
    }
    MetadataManager::RequestScope second;
    EXPECT_EQ(manager.getLocale(), "en");
    EXPECT_EQ(manager.getCorrelationId(), "");
}

TEST_F(MetadataManagerTest, CorrelationIdBelongsToTheRequest) {
    MetadataManager::RequestScope scope;
    manager.setCorrelationId("abc-1");
    EXPECT_EQ(manager.getCorrelationId(), "abc-1");
    // std::nullopt is not an error here but clears the id, unlike in setLocale, where an absent
    // value is refused.
    manager.setCorrelationId(std::nullopt);
    EXPECT_EQ(manager.getCorrelationId(), "");
    EXPECT_THROW(manager.setCorrelationId("a b"), InvalidInputException);
    EXPECT_EQ(manager.getCorrelationId(), "");
    // Another thread (a job, the worker pool) is outside any request.
    std::string onJobThread = "unset";
    // Set before the thread starts, so there is a value that could leak into it. The initial
    // "unset" shows that the thread really wrote its result.
    manager.setCorrelationId("abc-2");
    std::thread job([&] { onJobThread = manager.getCorrelationId(); });
    job.join();
    EXPECT_EQ(onJobThread, "");
}

// Setting an id without an open request is silently dropped; it neither throws nor waits for the
// next request.
TEST_F(MetadataManagerTest, OutsideARequestTheCorrelationIdIsEmpty) {
    manager.setCorrelationId("ignored");
    EXPECT_EQ(manager.getCorrelationId(), "");
    EXPECT_FALSE(MetadataManager::insideRequest());
}

// Two promises force the overlap: the first thread stores its values, the second then opens its
// own request and stores others, and only after that does the first read back. Values shared
// between threads would show up as "en/second" in the first result.
TEST_F(MetadataManagerTest, ConcurrentRequestsKeepTheirOwnValues) {
    std::promise<void> firstSet;
    std::promise<void> secondSet;
    std::string firstSees;
    std::string secondSees;
    std::thread first([&] {
        MetadataManager::RequestScope scope;
        manager.setLocale("de");
        manager.setCorrelationId("first");
        firstSet.set_value();
        // Without this wait the first thread could read before the second has written anything,
        // and the test would prove nothing. get_future may be called only once per promise, so
        // each promise has a single waiting thread.
        secondSet.get_future().wait();
        firstSees = manager.getLocale() + "/" + manager.getCorrelationId();
    });
    std::thread second([&] {
        firstSet.get_future().wait();
        // Opened inside the thread, because a request belongs to the thread that creates its
        // scope.
        MetadataManager::RequestScope scope;
        manager.setLocale("en");
        manager.setCorrelationId("second");
        secondSet.set_value();
        secondSees = manager.getLocale() + "/" + manager.getCorrelationId();
    });
    first.join();
    second.join();
    EXPECT_EQ(firstSees, "de/first");
    EXPECT_EQ(secondSees, "en/second");
}

// The inner request hides the outer one completely: it has its own path and starts without a
// correlation id. When its scope is destroyed, the outer path and id are back unchanged.
TEST_F(MetadataManagerTest, NestedScopesRestoreTheOuterRequest) {
    MetadataManager::RequestScope outer({"/outer", std::nullopt});
    manager.setCorrelationId("outer");
    {
        MetadataManager::RequestScope inner({"/inner", std::nullopt});
        EXPECT_EQ(MetadataManager::currentRequest()->path, "/inner");
        EXPECT_EQ(manager.getCorrelationId(), "");
    }
    EXPECT_EQ(MetadataManager::currentRequest()->path, "/outer");
    EXPECT_EQ(manager.getCorrelationId(), "outer");
}

// With no request to describe, the path becomes "n/a" and the language "en". The same message goes
// to the audit log and to the file log, but the exception text is checked only in the file entry,
// where the message sends the reader for details.
TEST_F(MetadataManagerTest, MapperResponseWithoutRequest) {
    testing::RecordingLogger logger;
    const auto [path, language] =
        manager.mapperResponse(nullptr, logger, std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(path, "n/a");
    EXPECT_EQ(language, "en");
    // An ASSERT, because the lines below index the first element and must not run on an empty
    // list.
    ASSERT_EQ(logger.audit().size(), 1u);
    EXPECT_EQ(logger.audit()[0].logId, "000626X");
    EXPECT_EQ(logger.audit()[0].level, common::control::Level::INFO);
    EXPECT_EQ(logger.audit()[0].className, "MetadataManager");
    EXPECT_EQ(logger.audit()[0].message,
              "A generic exception occurred while requesting n/a. For details please check the log file.");
    ASSERT_EQ(logger.fileOnly().size(), 1u);
    EXPECT_EQ(logger.fileOnly()[0].message, logger.audit()[0].message);
    EXPECT_THAT(logger.fileOnly()[0].error.value_or(""), ::testing::HasSubstr("boom"));
}

TEST_F(MetadataManagerTest, MapperResponseUsesPathAndRawLocaleHeader) {
    testing::RecordingLogger logger;
    RequestInfo login{"/users/login", std::nullopt};
    // A null exception pointer is accepted, and a request without a locale header is answered with
    // "en".
    EXPECT_EQ(manager.mapperResponse(&login, logger, nullptr),
              (std::array<std::string, 2>{"/users/login", "en"}));
    // "xyz" would fail validateLocale, yet it is returned as it came: the header is passed through
    // without validation.
    RequestInfo german{"/p", std::string("xyz")};
    EXPECT_EQ(manager.mapperResponse(&german, logger, nullptr)[1], "xyz");
}

TEST(ResultBodies, KAVROResultAndPublicKeyResponse) {
    EXPECT_EQ(KAVROResult("bad").toJson().dump(), R"({"errorMessage":"bad"})");
    // A missing message is written as an explicit null, so the field is present in the JSON either
    // way.
    EXPECT_EQ(KAVROResult().toJson().dump(), R"({"errorMessage":null})");
    EXPECT_EQ(KAVROResult("x").toVersion(1)->getErrorMessage(), "x");
    // The hash is 59 plus the hash of the key. An absent key counts as 43, which gives 102; "a"
    // counts as its character code 97, which gives 156.
    EXPECT_EQ(PublicKeyResponse().hashCode(), 102);
    EXPECT_EQ(PublicKeyResponse("a").hashCode(), 59 + 97);
    EXPECT_EQ(PublicKeyResponse("k"), PublicKeyResponse("k"));
    EXPECT_FALSE(PublicKeyResponse("k") == PublicKeyResponse());
    EXPECT_EQ(PublicKeyResponse("k").toString(), "PublicKeyResponse(publicKey=k)");
    EXPECT_EQ(PublicKeyResponse("k").toJson().dump(), R"({"publicKey":"k"})");
}

struct SafeCase {
    const char* name;
    std::optional<std::string> value;
    bool valid;
};

class SafeStrings : public ::testing::TestWithParam<SafeCase> {};

// A string is valid if HTML escaping would not alter it. An absent value is valid here, whereas
// validateLocale refuses one.
TEST_P(SafeStrings, HtmlEscapingMustLeaveTheTextUnchanged) {
    const auto& c = GetParam();
    EXPECT_EQ(safe_string::isValid(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt),
              c.valid);
}

// Not being ASCII is no reason for refusal in itself. The umlaut, the Greek letter and the arrow
// have named HTML entities and fail; the Cyrillic letter has none and passes. The apostrophe is
// refused too, and a byte that is not valid UTF-8 fails although it names no character.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeStrings,
    ::testing::Values(
        SafeCase{"absent", std::nullopt, true}, SafeCase{"empty", "", true},
        SafeCase{"ascii_word", "user_name-01", true},
        SafeCase{"blanks_and_punctuation", "a b.c,d;e!(f)", true}, SafeCase{"less_than", "a<b", false},
        SafeCase{"greater_than", "a>b", false}, SafeCase{"ampersand", "a&b", false},
        SafeCase{"quotation_mark", "a\"b", false}, SafeCase{"apostrophe", "o'neil", false},
        SafeCase{"latin1_letter", "M\xC3\xBCller", false}, SafeCase{"greek_letter", "\xCE\xB1", false},
        SafeCase{"euro_sign", "\xE2\x82\xAC", false}, SafeCase{"right_arrow", "\xE2\x86\x92", false},
        SafeCase{"em_dash", "\xE2\x80\x94", false},
        SafeCase{"cyrillic_letter_has_no_entity", "\xD0\x96", true}, SafeCase{"invalid_utf8", "\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeStrings, ExactlyTheHtml40EntitiesAndTheApostropheAreEscaped) {
    int escaped = 0;
    // The range up to FFFF is enough, because the HTML 4.0 entities all lie below it. The counter
    // must be wider than 16 bits, or it would wrap to 0 and the loop would not end.
    for (char32_t c = 0; c < 0x10000; ++c) escaped += safe_string::isHtmlEscaped(c) ? 1 : 0;
    EXPECT_EQ(escaped, 253);  // 252 named entities plus the apostrophe
}

// The arguments are key, language and then the values for the placeholders. Exit code 0 means that
// the text was printed, 2 that the call was incomplete and the usage went to the error stream.
TEST(MessageTool, PrintsTheResolvedText) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runMessageTool({"proxySet", "de", "host:8080"}, out, err), 0);
    EXPECT_EQ(out.str(), "Der Proxy wurde auf host:8080 gesetzt.\n");
    // Empties the buffer, since the stream would otherwise still hold the first text when the
    // second is compared.
    out.str("");
    EXPECT_EQ(runMessageTool({"genericExceptionOccurred", "en"}, out, err), 0);
    EXPECT_EQ(out.str(),
              "A generic exception occurred while requesting {0}. For details please check the log file.\n");
    // A key without a language is too little, so the tool stops with the usage text.
    EXPECT_EQ(runMessageTool({"onlyKey"}, out, err), 2);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("usage"));
}

}  // namespace
}  // namespace mervane::common::control

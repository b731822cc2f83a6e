/*
 * Checks a regular expression wrapper that limits the work of a search. An expression is compiled
 * with its options and then used by find, which accepts a match anywhere, or matchWhole, which
 * needs the entire text and can return the groups. Reaching a limit is an outcome of its own, so
 * it cannot be mistaken for a plain mismatch. A broken pattern fails at compile time with
 * RegexSyntaxError.
 */
#include "common/control/bounded_regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervane::common::control {
namespace {

using Outcome = BoundedRegex::Outcome;

struct FindCase {
    const char* name;
    const char* pattern;
    BoundedRegex::Options options;
    std::string text;
    Outcome expected;
};

// A run of letters can be divided among the nested repetitions in a number of ways that doubles
// with each letter, and the final "!" or "b" makes all of them fail. The search must therefore
// give up at a limit, while 30 letters without such an ending match at once. Without UTF the
// Arabic digit is two bytes, which a single \d cannot cover.
const FindCase kFindCases[] = {
    {"MatchesAnywhere", "Fin", {.caseless = true, .utf = true}, "xxFINER", Outcome::Match},
    {"KeepsCaseWithoutCaseless", "Fin", {.utf = true}, "xxFINER", Outcome::NoMatch},
    {"LiteralTakesNoSyntax",
     "a.c",
     {.literal = true, .caseless = true, .utf = true},
     "abc",
     Outcome::NoMatch},
    {"LiteralFindsItsText", "a.c", {.literal = true, .caseless = true, .utf = true}, "xA.Cx", Outcome::Match},
    // With UTF, \d follows Unicode: an Arabic-Indic digit is a digit.
    {"UnicodeClassesUnderUtf", "^\\d$", {.utf = true}, "\xd9\xa3", Outcome::Match},
    {"BytesWithoutUtf", "^\\d$", {}, "\xd9\xa3", Outcome::NoMatch},
    {"InvalidUtf8HoldsNoMatch", "x", {.caseless = true, .utf = true}, "\xff\xfe", Outcome::NoMatch},
    {"NestedRepetitionStopsAtTheLimit",
     "(a+)+$",
     {.utf = true},
     std::string(40, 'a') + "!",
     Outcome::LimitReached},
    {"ALongTextStopsAtTheLimit",
     "^(a+)+$",
     {.depthLimit = 1000},
     std::string(5000, 'a') + "b",
     Outcome::LimitReached},
    {"WithinTheLimitsItMatches", "^(a+)+$", {.depthLimit = 1000}, std::string(30, 'a'), Outcome::Match},
};

class FindCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindCases, AnswerTheirOutcome) {
    const auto& c = GetParam();
    EXPECT_EQ(BoundedRegex::compile(c.pattern, c.options).find(c.text), c.expected);
}

// The case names become parts of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Patterns, FindCases, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedRegexTest, AWholeMatchGivesItsGroups) {
    const auto whole = BoundedRegex::compile("m\\.log-(\\d{4})(-x)?\\.zip", {});
    std::vector<std::string> groups;
    ASSERT_EQ(whole.matchWhole("m.log-2026.zip", &groups), Outcome::Match);
    // The pattern has two groups, but the optional last one took no part and is left off, so the
    // vector holds the whole match and "2026" only.
    EXPECT_EQ(groups, (std::vector<std::string>{"m.log-2026.zip", "2026"}));
    EXPECT_EQ(whole.matchWhole("m.log-2026.zip.bak"), Outcome::NoMatch);
    EXPECT_EQ(whole.matchWhole("M.LOG-2026.ZIP"), Outcome::NoMatch);
    // An unset group before a set one is the empty text.
    const auto optional = BoundedRegex::compile("(a)?(b)", {});
    // The vector still holds the groups of the first match; the comparison below shows that they
    // are replaced, not added to.
    ASSERT_EQ(optional.matchWhole("b", &groups), Outcome::Match);
    EXPECT_EQ(groups, (std::vector<std::string>{"b", "", "b"}));
    // find is no whole match.
    EXPECT_EQ(BoundedRegex::compile("\\d{3}", {}).matchWhole("1234"), Outcome::NoMatch);
    EXPECT_EQ(BoundedRegex::compile("\\d{3}", {}).find("1234"), Outcome::Match);
}

TEST(BoundedRegexTest, ABrokenPatternNamesItsReasonAndOffset) {
    try {
        BoundedRegex::compile("^(\\d{10}$", {});
        ADD_FAILURE() << "a broken pattern compiled";
    } catch (const RegexSyntaxError& error) {
        EXPECT_EQ(error.reason(), "missing closing parenthesis");
        // The pattern is nine characters long, so offset 9 is its end, where the parenthesis is
        // found missing.
        EXPECT_EQ(error.offset(), 9u);
    }
    EXPECT_THROW(BoundedRegex::compile("(", {.utf = true}), RegexSyntaxError);
    // A literal has no syntax to break.
    EXPECT_EQ(BoundedRegex::compile("(", {.literal = true}).find("a(b"), Outcome::Match);
}

}  // namespace
}  // namespace mervane::common::control

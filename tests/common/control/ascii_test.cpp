/*
 * Pins the byte-level text helpers with tables of named cases: case folding and ordering, four
 * trims, four splits and the removal of a piece. The trims and the splits are kept in the tables
 * as function pointers, so one loop runs variants that differ only in their rule. SCOPED_TRACE
 * adds the case name to a failure. Inputs with bytes above 0x7F recur because a signed char would
 * compare them as negative numbers.
 */
#include "common/control/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ascii = mervane::common::control::ascii;
using namespace std::string_literals;

namespace {

using Pieces = std::vector<std::string>;

}  // namespace

// Only A-Z and a-z change case: the neighbours of the letters ("@[`{") and every byte of UTF-8
// stay, so that a folding by bit 0x20 or by the process's locale would fail here.
TEST(AsciiTest, CaseRulesChangeOnlyTheLetters) {
    EXPECT_EQ(ascii::lowerCase("Ä-ABC-xyz-@[`{"), "Ä-abc-xyz-@[`{");
    EXPECT_EQ(ascii::upperCase("ä-abc-XYZ-@[`{"), "ä-ABC-XYZ-@[`{");
    // Single bytes that are letters in Latin-1, and not valid UTF-8 on their own, pass through as
    // well.
    EXPECT_EQ(ascii::lowerCase("\xC4\xE4\xFF"), "\xC4\xE4\xFF");

    struct Case {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
        bool less;  // lessIgnoringCase(a, b)
    };
    // "@" and "`" are 0x40 and 0x60, exactly the distance between an upper and a lower case
    // letter, yet they must stay different. "B" against "a" shows that folding comes before
    // ordering: the raw bytes 0x42 and 0x61 would make "B" the smaller one. "\xC3" sorts after "z"
    // only if bytes are compared as unsigned.
    const Case cases[] = {
        {"header_names", "Content-Type", "content-TYPE", true, false},
        {"empty", "", "", true, false},
        {"prefix_is_less", "Accept", "accept-language", false, true},
        {"longer_is_not_equal", "ab", "a", false, false},
        {"at_sign_is_not_a_backtick", "@", "`", false, true},
        {"bracket_is_not_a_brace", "[", "{", false, true},
        {"utf8_letters_keep_their_case", "\xC3\x84", "\xC3\xA4", false, true},
        {"bytes_above_0x7f_sort_after_letters", "\xC3", "z", false, false},
        {"letters_fold_before_ordering", "B", "a", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii::equalsIgnoringCase(c.a, c.b), c.equal);
        // Equality must hold in both directions, whereas the order is checked from a to b only.
        EXPECT_EQ(ascii::equalsIgnoringCase(c.b, c.a), c.equal);
        EXPECT_EQ(ascii::lessIgnoringCase(c.a, c.b), c.less);
    }
}

// Each trim removes its own set of bytes and nothing else; the sets differ exactly in the
// controls, the vertical tab and form feed, the line ends and the bytes above 0x7F.
TEST(AsciiTest, EachTrimRemovesOnlyItsOwnBytes) {
    using Trim = std::string_view (*)(std::string_view) noexcept;
    struct Case {
        const char* name;
        Trim trim;
        // Owns its bytes, because the trimmed view points into them. A std::string can also hold a
        // NUL: "\0 x \0"s keeps its five bytes, where a plain literal would end at the first.
        std::string input;
        std::string_view expected;
    };
    // trimUpToSpace cuts bytes up to 0x20, so in "\x01 a b\x7F\n" the front loses two bytes and
    // the end only the line feed: 0x7F lies above the blank and stops it. With signed bytes 0xA0
    // would count as below the blank and be cut.
    const Case cases[] = {
        {"up_to_space_takes_controls", ascii::trimUpToSpace, "\x01 a b\x7F\n", "a b\x7F"},
        {"up_to_space_takes_nul", ascii::trimUpToSpace, "\0 x \0"s, "x"},
        {"up_to_space_keeps_high_bytes", ascii::trimUpToSpace, "\xA0x\xA0", "\xA0x\xA0"},
        {"up_to_space_all_gone", ascii::trimUpToSpace, " \t\x1F ", ""},
        {"whitespace_takes_vt_and_ff", ascii::trimWhitespace, "\v a \f", "a"},
        {"whitespace_keeps_other_controls", ascii::trimWhitespace, "\x01 a\x1F", "\x01 a\x1F"},
        {"whitespace_keeps_high_bytes", ascii::trimWhitespace, "\xA0 a", "\xA0 a"},
        {"line_ends_keep_vt", ascii::trimBlanksTabsAndLineEnds, "\v a \r\n", "\v a"},
        {"line_ends_both_sides", ascii::trimBlanksTabsAndLineEnds, " \t\r\nx\n\r\t ", "x"},
        {"line_ends_keep_ff", ascii::trimBlanksTabsAndLineEnds, "\fx", "\fx"},
        {"blanks_and_tabs_keep_cr", ascii::trimBlanksAndTabs, "\t a \r", "a \r"},
        {"blanks_and_tabs_keep_lf", ascii::trimBlanksAndTabs, "\na\t", "\na"},
        {"blanks_and_tabs_inner_stay", ascii::trimBlanksAndTabs, " a \t b ", "a \t b"},
        {"empty", ascii::trimWhitespace, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view trimmed = c.trim(c.input);
        EXPECT_EQ(trimmed, c.expected);
        // An empty result is not tied to a position in the input, so its pointer is left
        // unchecked.
        if (!trimmed.empty()) {  // a view into the argument, not a copy
            EXPECT_GE(trimmed.data(), c.input.data());
            EXPECT_LE(trimmed.data() + trimmed.size(), c.input.data() + c.input.size());
        }
    }
}

// The rules differ in the empty pieces only: all kept, none kept, those at the end dropped, or
// those at the end dropped unless the text holds no separator at all.
TEST(AsciiTest, EachSplitKeepsTheEmptyPiecesOfItsRule) {
    using Split = Pieces (*)(std::string_view, std::string_view);
    struct Case {
        const char* name;
        Split split;
        std::string_view text;
        std::string_view separator;
        Pieces expected;
    };
    // For ",a,," the keeping rule gives "", "a", "", "" and the dropping rule "", "a"; the leading
    // empty piece survives both. On the empty text dropping gives no piece, while the whole rule
    // gives one empty piece. The separator is matched as a whole, so "A,B" is not split at ", ".
    const Case cases[] = {
        {"keeping_all", ascii::splitKeepingEmpty, ",a,,", ",", {"", "a", "", ""}},
        {"keeping_empty_text", ascii::splitKeepingEmpty, "", ",", {""}},
        {"keeping_no_separator", ascii::splitKeepingEmpty, "a b", ",", {"a b"}},
        {"keeping_pieces_untrimmed", ascii::splitKeepingEmpty, " a , b", ",", {" a ", " b"}},
        {"skipping_all", ascii::splitSkippingEmpty, "/a//b/", "/", {"a", "b"}},
        {"skipping_empty_text", ascii::splitSkippingEmpty, "", "/", {}},
        {"skipping_only_separators", ascii::splitSkippingEmpty, "&&", "&", {}},
        {"dropping_trailing", ascii::splitDroppingTrailingEmpty, ",a,,", ",", {"", "a"}},
        {"dropping_empty_text", ascii::splitDroppingTrailingEmpty, "", ",", {}},
        {"dropping_only_separators", ascii::splitDroppingTrailingEmpty, ", , ", ", ", {}},
        {"dropping_keeps_inner", ascii::splitDroppingTrailingEmpty, "a, , b", ", ", {"a", "", "b"}},
        {"whole_empty_text", ascii::splitWholeOrDroppingTrailingEmpty, "", ", ", {""}},
        {"whole_comma_without_blank", ascii::splitWholeOrDroppingTrailingEmpty, "A,B", ", ", {"A,B"}},
        {"whole_trailing_dropped", ascii::splitWholeOrDroppingTrailingEmpty, "A, B, ", ", ", {"A", "B"}},
        {"whole_leading_kept", ascii::splitWholeOrDroppingTrailingEmpty, ", A", ", ", {"", "A"}},
        {"whole_inner_kept", ascii::splitWholeOrDroppingTrailingEmpty, "A, , B", ", ", {"A", "", "B"}},
        {"whole_only_separator", ascii::splitWholeOrDroppingTrailingEmpty, ",", ",", {}},
        {"whole_separator_repeated", ascii::splitWholeOrDroppingTrailingEmpty, ",,,", ",", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.split(c.text, c.separator), c.expected);
    }
}

TEST(AsciiTest, WithoutEveryRemovesInOnePass) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view piece;
        std::string_view expected;
    };
    // In "00xx" the removal of the middle "0x" joins the outer characters to a new "0x", which
    // stays because the result is not searched again. An empty piece leaves the text as it is.
    const Case cases[] = {
        {"prefixes", "0x0A, 0x0B", "0x", "0A, 0B"},  {"joined_by_the_removal_stays", "00xx", "0x", "0x"},
        {"common_name", "CN=ECU_1", "CN=", "ECU_1"}, {"case_matters", "0X0A", "0x", "0X0A"},
        {"nothing_to_remove", "abc", "", "abc"},     {"all", "0x0x", "0x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii::withoutEvery(c.text, c.piece), c.expected);
    }
}

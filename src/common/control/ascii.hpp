#pragma once

// The small text rules of the server over ASCII bytes: letter case, trims and splits, one
// function a rule, each named after it. A byte at or above 0x80 (a piece of UTF-8) is never
// changed by a case rule and never removed by a trim, whatever the process's locale.
//
//   lowerCase("Ä-ABC")                      -> "Ä-abc"   only A-Z and a-z change case
//   equalsIgnoringCase("Content-Type", "content-TYPE")        -> true
//
//   trimUpToSpace("\x01 a b\x7F\n")         -> "a b\x7F"  every byte 0x00 to 0x20 (Java's trim)
//   trimWhitespace("\v a \f")               -> "a"        blank, \t \n \v \f \r
//   trimBlanksTabsAndLineEnds("\v a \r\n")  -> "\v a"     blank, \t \r \n
//   trimBlanksAndTabs("\t a \r")            -> "a \r"     blank and \t (a header's white space)
//   The trims give a view into their argument; a temporary string is refused at compile time.
//
//   splitKeepingEmpty(",a,,", ",")                 -> "", "a", "", ""   ("" gives one "")
//   splitSkippingEmpty("/a//b/", "/")              -> "a", "b"
//   splitDroppingTrailingEmpty(",a,,", ",")        -> "", "a"           ("" gives none)
//   splitWholeOrDroppingTrailingEmpty(",a,,", ",") -> "", "a"
//     as splitDroppingTrailingEmpty, but a text without the separator is one piece, the empty
//     text too ("" gives one ""; Java's String.split with a literal separator)
//   A separator is one or more characters, matched as written; pieces are not trimmed.
//
//   withoutEvery("0x0A, 0x0B", "0x")        -> "0A, 0B"
//     each occurrence left to right, in one pass: what the removal joins stays ("00xx" -> "0x")

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mervane::common::control::ascii {

// ---- letter case

constexpr char toLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lowerCase(std::string_view text);
std::string upperCase(std::string_view text);

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;
// The order of lowerCase(a) and lowerCase(b), byte by byte.
bool lessIgnoringCase(std::string_view a, std::string_view b) noexcept;

// ---- white space

// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isWhitespace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimUpToSpace(std::string_view text) noexcept;
std::string_view trimWhitespace(std::string_view text) noexcept;
std::string_view trimBlanksTabsAndLineEnds(std::string_view text) noexcept;
std::string_view trimBlanksAndTabs(std::string_view text) noexcept;

// A view into a temporary string would outlive it.
template <class Temporary>
requires std::is_same_v<Temporary, std::string> std::string_view trimUpToSpace(Temporary&&)
= delete;
template <class Temporary>
requires std::is_same_v<Temporary, std::string> std::string_view trimWhitespace(Temporary&&)
= delete;
template <class Temporary>
requires std::is_same_v<Temporary, std::string> std::string_view trimBlanksTabsAndLineEnds(Temporary&&)
= delete;
template <class Temporary>
requires std::is_same_v<Temporary, std::string> std::string_view trimBlanksAndTabs(Temporary&&)
= delete;

// ---- splits

std::vector<std::string> splitKeepingEmpty(std::string_view text, std::string_view separator);
std::vector<std::string> splitSkippingEmpty(std::string_view text, std::string_view separator);
std::vector<std::string> splitDroppingTrailingEmpty(std::string_view text, std::string_view separator);
std::vector<std::string> splitWholeOrDroppingTrailingEmpty(std::string_view text, std::string_view separator);

std::string withoutEvery(std::string_view text, std::string_view piece);

}  // namespace mervane::common::control::ascii

#include "common/control/json_members.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace mervane::common::control {
namespace {

// The text the answers wrote before: the json object dumped.
std::string dumped(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string written(JsonMembers& members) {
    std::string out;
    members.appendTo(out);
    return out;
}

std::string asJsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

TEST(JsonMembers, WritesTheObjectTheLibraryDumpsMembersInKeyOrderLastValueHolding) {
    const std::vector<std::string> ids{"a", "b\"c"};
    JsonMembers members;
    members.text("subject", "CN=ECU");
    members.null("parentId");
    members.boolean("hasChildren", true);
    members.integer("optimisticLockingVersion", std::numeric_limits<std::int64_t>::min());
    members.integer("totalCerts", 0);
    members.texts("childrenIds", ids);
    members.texts("noIds", {});
    members.text("absent", std::optional<std::string>());
    members.text("id", std::optional<std::string>("first"));
    // A later value replaces, an erase removes, a member given again after an erase is back.
    members.text("id", "second");
    members.boolean("status", false);
    members.erase("status");
    members.text("issuer", "gone");
    members.erase("issuer");
    members.integer("issuer", 7);
    members.erase("neverGiven");
    members.text("Upper", "sorts before lower case");

    const std::string text = written(members);
    EXPECT_EQ(text, dumped(members.toJson()));
    EXPECT_EQ(text,
              "{\"Upper\":\"sorts before lower case\",\"absent\":null,\"childrenIds\":[\"a\",\"b\\\"c\"],"
              "\"hasChildren\":true,\"id\":\"second\",\"issuer\":7,\"noIds\":[],"
              "\"optimisticLockingVersion\":-9223372036854775808,\"parentId\":null,\"subject\":\"CN=ECU\","
              "\"totalCerts\":0}");
}

TEST(JsonMembers, NoMembersIsAnEmptyObjectAndClearStartsTheNextOne) {
    JsonMembers members;
    EXPECT_EQ(written(members), "{}");
    members.text("a", "x");
    members.erase("a");
    EXPECT_EQ(written(members), "{}");
    members.clear();
    members.text("b", "y");
    EXPECT_EQ(written(members), "{\"b\":\"y\"}");
    EXPECT_EQ(dumped(members.toJson()), "{\"b\":\"y\"}");
}

// One scratch object for many rows, as the answers use it: rows of another kind in between, a
// key given twice, must not reuse the order of the rows before.
TEST(JsonMembers, RowsOfDifferentKindsThroughOneScratchObject) {
    JsonMembers members;
    const auto row = [&](int kind, int value) {
        members.clear();
        members.integer("z", value);
        if (kind == 1) members.text("a", "one");
        if (kind == 2) {
            members.text("m", "two");
            members.erase("z");
        }
        members.boolean(kind == 2 ? "b" : "y", true);
        std::string text;
        members.appendTo(text);
        EXPECT_EQ(text, dumped(members.toJson())) << kind << " " << value;
    };
    for (int i = 0; i < 6; ++i) row(i % 3, i);
    row(0, 1);
    row(0, 2);
}

// Each string as the library writes it: escapes, UTF-8 kept, malformed UTF-8 replaced.
TEST(JsonString, EscapesAndReplacesAsTheLibraryDoes) {
    std::vector<std::string> cases{"", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t",
                                   std::string("nul \0 inside", 12), "\x01\x1f\x7f",
                                   "Gr\xc3\xbc\xc3\x9f"
                                   "e \xe2\x82\xac \xf0\x9f\x94\x91",
                                   "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
                                   // overlong forms, surrogates, beyond U+10FFFF, bytes never used
                                   "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80",
                                   "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
                                   "\xf5\x80\x80\x80", "\xff", "\xfe\xff",
                                   // cut short, stray continuation bytes, a bad byte inside a sequence
                                   "\xc3", "ab\xe2\x82", "\xf0\x9f\x94", "\x80",
                                   "a\xbf"
                                   "b",
                                   "\xe2\x28\xa1", "\xc3\x28", "\xf0\x28\x8c\xbc", "\"\xc3\x28\\\n"};
    for (int c = 0; c < 0x20; ++c) cases.push_back(std::string(1, static_cast<char>(c)) + "x");
    for (const auto& text : cases)
        EXPECT_EQ(asJsonString(text), dumped(nlohmann::json(text))) << testing::PrintToString(text);
}

// Long plain text with one byte of each kind at every place: the plain runs are copied eight
// bytes at a time, and a byte that needs escaping must stop that wherever it is.
TEST(JsonString, OneSpecialByteAnywhereInLongPlainText) {
    const std::vector<std::string> specials{
        std::string(1, '\0'), "\x01",         "\x1f", " ",    "\x7f", "\"", "\\", "/", "\n",
        "\xc3\xbc",           "\xe2\x82\xac", "\xff", "\xc3", "\x80"};
    for (const auto& special : specials) {
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text(40, 'a');
            text.insert(at, special);
            ASSERT_EQ(asJsonString(text), dumped(nlohmann::json(text))) << testing::PrintToString(text);
        }
    }
}

// Random byte strings, weighted towards the bytes that begin, continue or break UTF-8
// sequences: any difference from the library's text is a fault of the fast path.
TEST(JsonString, AgreesWithTheLibraryOnRandomBytes) {
    const std::vector<unsigned char> alphabet{'a',  '"',  '\\', '\n', 0x01, 0x1f, 0x7f, 0x80, 0x8f, 0x9f,
                                              0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0,
                                              0xf1, 0xf4, 0xf5, 0xff, 0x90, 0x00, ' ',  'z'};
    std::mt19937 random(20261228);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Long enough for the eight-byte steps, special bytes at every offset of them.
    std::uniform_int_distribution<int> length(0, 40);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += static_cast<char>(alphabet[pick(random)]);
        ASSERT_EQ(asJsonString(text), dumped(nlohmann::json(text))) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace mervane::common::control

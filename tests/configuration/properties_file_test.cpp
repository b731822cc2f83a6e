/*
 * Small texts in the Java properties format are given to parseProperties(), and the resulting map
 * is compared with the expected keys and values. The cases cover separators, escapes, continued
 * lines, comments and repeated keys, and random text checks that odd input is accepted without an
 * exception.
 */
#include "configuration/properties_file.hpp"

#include <gtest/gtest.h>

#include <random>

namespace mervane::configuration {
namespace {

TEST(PropertiesFileTest, ReadsThePropertiesTextFormat) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    // The first separator that is not escaped ends the key, and later ones belong to the value:
    // "a==b" gives the key "a" and the value "=b".
    const Case cases[] = {
        {"a=b", "a", "b"},
        {"a = b ", "a", "b "},  // blanks after the value stay
        {"a:b", "a", "b"},
        {"a b", "a", "b"},
        {"  a=b", "a", "b"},
        {"a=", "a", ""},
        {"a", "a", ""},
        {"a==b", "a", "=b"},
        {"a=b=c", "a", "b=c"},
        {"a\\=b=c", "a=b", "c"},  // escaped separator in a key
        {"a\\ b=c", "a b", "c"},
        {"re=^\\\\d{10}$", "re", "^\\d{10}$"},
        {"t=x\\ty\\nz", "t", "x\ty\nz"},
        {"u=\\u00e9", "u", "\xC3\xA9"},
        {"u=\\u20AC", "u", "\xE2\x82\xAC"},
        {"u=\\uZZ", "u", "uZZ"},                        // incomplete escape kept as text
        {"u=\\uD83D\\uDE00", "u", "\xF0\x9F\x98\x80"},  // surrogate pair
        {"c=0 0 0/4 ? * * *", "c", "0 0 0/4 ? * * *"},
        {"long=one\\\n   two", "long", "onetwo"},
        {"long=one\\\r\n two\\\n three", "long", "onetwothree"},
        {"even=a\\\\\nnext=b", "even", "a\\"},  // two backslashes: no continuation
        {"ref=${log.path.prefix}/${SERVER_LOG_FILENAME}.log", "ref",
         "${log.path.prefix}/${SERVER_LOG_FILENAME}.log"},
        {"\xEF\xBB\xBF"
         "bom=1",
         "bom", "1"},
    };
    for (const auto& c : cases) {
        const Properties properties = parseProperties(c.text);
        auto it = properties.find(c.key);
        // Must stop the test on failure, since the next line reads through the iterator.
        ASSERT_NE(it, properties.end()) << c.text << " -> " << c.key;
        EXPECT_EQ(it->second, c.value) << c.text;
    }
}

TEST(PropertiesFileTest, SkipsCommentsAndBlankLinesAndLaterLinesWin) {
    const Properties properties =
        parseProperties("# comment=1\n! other=2\n\n   \nkey=first\nkey=second\n  #x=y\n");
    EXPECT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties.at("key"), "second");
}

TEST(PropertiesFileTest, ContinuationAtTheEndOfTheText) {
    // The last backslash announces a next line that does not exist; it is dropped and the value
    // stays "b".
    const Properties properties = parseProperties("a=b\\");
    EXPECT_EQ(properties.at("a"), "b");
}

TEST(PropertiesFileTest, RandomTextNeverCrashes) {
    // The fixed seed gives the same 5000 texts in each run, so a failure can be repeated.
    std::mt19937 random(11);
    // Mostly characters with a meaning in the format, so broken escapes and continuations turn up
    // often.
    const std::string alphabet = "ab=:\\ \t\n\r#!u0F{}$";
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 60);
        for (int j = 0; j < length; ++j) text.push_back(alphabet[random() % alphabet.size()]);
        EXPECT_NO_THROW(parseProperties(text));
    }
}

}  // namespace
}  // namespace mervane::configuration

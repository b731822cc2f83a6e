// The XML text of any bytes. Whether a parser reads it back to the same bytes is checked with an
// independent parser in the export tests (log_export_test.cpp) and for any input by the fuzz
// harness (fuzz/xml_text_fuzz.cpp).

#include "logs/xml_text.hpp"

#include <gtest/gtest.h>

namespace mervane::logs {
namespace {

using namespace std::string_literals;

struct XmlCase {
    std::string why;
    std::string text;
    std::string markup;
    bool escaped;
};

TEST(XmlText, EscapesOnlyWhatXmlCannotCarryAndMarksThoseTexts) {
    const XmlCase cases[] = {
        // Texts XML can carry are written as before, backslashes included.
        {"plain text", "record 1", "record 1", false},
        {"markup", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;", false},
        {"a Windows path keeps its backslashes", "C:\\Users\\u0003", "C:\\Users\\u0003", false},
        {"tab and line feed as they are", "a\tb\nc", "a\tb\nc", false},
        // A parser reads a literal carriage return as a line feed; the reference keeps it.
        {"carriage return", "a\r\nb", "a&#xD;\nb", false},
        {"other scripts and planes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", false},
        {"U+FFFD is a character", "\xEF\xBF\xBD", "\xEF\xBF\xBD", false},
        {"DEL and C1 controls are characters of XML 1.0", "\x7F\xC2\x85", "\x7F\xC2\x85", false},
        // What XML 1.0 has no character for.
        {"a control character", "a\x03z", "a\\u0003z", true},
        {"NUL", "a\0b"s, "a\\u0000b", true},
        {"the last C0 control", "\x1F", "\\u001F", true},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\uFFFE\\uFFFF", true},
        // In a marked text a literal backslash is doubled, so a text that looks like an escape
        // reads back as itself.
        {"backslashes beside an escape", "\\u0003\x03\\x41\\", "\\\\u0003\\u0003\\\\x41\\\\", true},
        {"markup and carriage return in a marked text", "<\x01\r", "&lt;\\u0001&#xD;", true},
        // Bytes that are no part of well-formed UTF-8 are written byte by byte.
        {"a stray continuation byte", "a\x80z", "a\\x80z", true},
        {"a lone surrogate's three bytes", "\xED\xA0\x80", "\\xED\\xA0\\x80", true},
        {"a truncated sequence at the end", "\xE2\x82", "\\xE2\\x82", true},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", true},
    };
    for (const auto& c : cases) {
        const XmlText written = xmlText(c.text);
        EXPECT_EQ(written.markup, c.markup) << c.why;
        EXPECT_EQ(written.escaped, c.escaped) << c.why;
    }
}

}  // namespace
}  // namespace mervane::logs

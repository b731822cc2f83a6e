#include "common/control/markup_escape.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/control/safe_string.hpp"

namespace mervane::common::control {
namespace {

struct EscapeCase {
    const char* name;
    std::function<std::string(std::string_view)> escape;
    std::string text;
    std::string written;
};

// Each rule on the characters it escapes, on what it leaves alone and on bytes that are no UTF-8.
class MarkupEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MarkupEscape, WritesWhatItsRuleSays) {
    EXPECT_EQ(GetParam().escape(GetParam().text), GetParam().written);
}

const auto reserved = [](std::string_view text) { return markup::escapeReservedCharacters(text); };
const auto named = [](std::string_view text) { return markup::escapeNamedEntities(text); };
const auto attribute = [](std::string_view text) { return markup::escapeXmlAttribute(text); };
const auto element = [](std::string_view text) { return markup::escapeXmlText(text); };

INSTANTIATE_TEST_SUITE_P(
    Rules, MarkupEscape,
    ::testing::Values(
        EscapeCase{"ReservedFive", reserved, "<a href=\"x\">&'</a>",
                   "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
        // No numeric references: what is beyond the five stays as it is, controls and bad bytes too.
        EscapeCase{"ReservedLeavesTheRest", reserved, "M\xC3\xBCller \xE2\x82\xAC\x01\xFF",
                   "M\xC3\xBCller \xE2\x82\xAC\x01\xFF"},
        EscapeCase{"NamedMarkup", named, "<a href=\"x\">&'</a>",
                   "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
        EscapeCase{"NamedLatin1GreekSymbols", named, "\xC3\xA4\xC2\xA0\xE2\x82\xAC\xCE\xB1\xE2\x86\x92",
                   "&auml;&nbsp;&euro;&alpha;&rarr;"},
        EscapeCase{"NamedLeavesOtherLetters", named, "plain ASCII 123 \xD0\x96", "plain ASCII 123 \xD0\x96"},
        // Each byte of what is no well-formed UTF-8 as it is: an overlong "<" is no "<".
        EscapeCase{"NamedKeepsBadBytes", named, "\xFF<\xE0\x80\xBC\xED\xA0\x80",
                   "\xFF&lt;\xE0\x80\xBC\xED\xA0\x80"},
        EscapeCase{"XmlAttribute", attribute, "CN=A & B <\"x\">'", "CN=A &amp; B &lt;&quot;x&quot;&gt;'"},
        EscapeCase{"XmlText", element, " a \"b\" < c\n", " a \"b\" &lt; c\n"},
        EscapeCase{"XmlKeepsTabLineBreaksAndLetters", element, "\t\r\n\xC3\xA4\xE2\x82\xAC\x7F",
                   "\t\r\n\xC3\xA4\xE2\x82\xAC\x7F"},
        // What XML 1.0 has no character for would make the document ill-formed.
        EscapeCase{"XmlReplacesWhatItCannotCarry", attribute,
                   "a\x01"
                   "b\x1F\xEF\xBF\xBE\xFF\xE0\x80"
                   "c",
                   "a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkupEscapeSets, TheSafeTextRuleIsTheNamedEntitiesRule) {
    int escaped = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        const bool byRule = markup::isEscapedByNamedEntities(c);
        escaped += byRule ? 1 : 0;
        EXPECT_EQ(safe_string::isHtmlEscaped(c), byRule) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(escaped, 253);  // 252 named entities plus the apostrophe
}

}  // namespace
}  // namespace mervane::common::control

#pragma once

// The XML form of a record's texts. A text can hold any byte a request carried (a path segment,
// a header, a JSON member): control characters, bytes that are no part of well-formed UTF-8, the
// three bytes of a lone surrogate (%ED%A0%80). (The store itself keeps well-formed UTF-8 only:
// LogsRepository::add replaces the rest by U+FFFD before the checksum.)
//
// Every text is written in a form XML 1.0 allows and that reads back to the very same bytes.
// Markup is escaped as usual (&amp; &lt; &gt; &quot;) and a carriage return as &#xD; (a parser
// would read a literal one as a line feed). A text that holds what XML 1.0 cannot carry at all
// gets the element attribute escaped="true"; inside such an element a character XML 1.0 forbids
// (U+0000-U+001F but tab, line feed and carriage return; U+FFFE, U+FFFF) is written \uXXXX, a
// byte that is no part of well-formed UTF-8 \xHH, and a backslash \\, so a literal text that
// looks like an escape reads back as itself. Texts without the attribute are written as they
// are, backslashes included: every other record's export is unchanged.
//
//   a, U+0003, b\c   ->  <message escaped="true">a\u0003b\\c</message>
//   C:\logs <x>      ->  <message>C:\logs &lt;x&gt;</message>

#include <string>
#include <string_view>

namespace mervane::logs {

// The attribute that marks an element whose text carries backslash escapes.
inline constexpr std::string_view XML_ESCAPED_ATTRIBUTE = "escaped";

struct XmlText {
    std::string markup;    // the element's content, ready to be written as it is
    bool escaped = false;  // the element needs escaped="true"
};
XmlText xmlText(std::string_view text);

}  // namespace mervane::logs

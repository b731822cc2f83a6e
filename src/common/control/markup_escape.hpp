#pragma once

// How texts are escaped where the server writes them into HTML or XML: one function a rule, each
// named after what it escapes. Texts are UTF-8 (the well-formed form of utf8.hpp).
//
//   escapeReservedCharacters("<b> & 'x'")   ->  &lt;b&gt; &amp; &#39;x&#39;
//     the five characters HTML and XML reserve, & < > " and the apostrophe (&#39;); every other
//     byte as it is. For a name or value a message quotes (the log's and the error answers').
//
//   escapeNamedEntities("Müller <x>")       ->  M&uuml;ller &lt;x&gt;
//     every character for which HTML 4.0 defines a named character entity reference (the 252 of
//     HTMLlat1, HTMLsymbol and HTMLspecial) as that reference, the apostrophe as &#39;; every
//     other character, and each byte of what is no well-formed UTF-8, as it is. For the values
//     that input-check messages quote; a text it leaves unchanged is "safe" (safe_string.hpp).
//
//   escapeXmlAttribute("A \"&\" B")          ->  A &quot;&amp;&quot; B
//   escapeXmlText("x < y\n")                 ->  x &lt; y\n
//     what XML 1.0 reserves: & < >, and " in an attribute value. A character XML 1.0 cannot carry
//     at all (a C0 control but tab, line feed and carriage return; U+FFFE, U+FFFF; what is no
//     well-formed UTF-8) becomes U+FFFD, so that the document stays well-formed whatever a stored
//     text holds; every other character, line feeds included, is written as it is. For the store
//     integrity report.
//
// The audit-log export writes XML in a form of its own, which reads back to the very bytes
// (logs/xml_text.hpp).

#include <string>
#include <string_view>

namespace mervane::common::control::markup {

std::string escapeReservedCharacters(std::string_view text);

std::string escapeNamedEntities(std::string_view text);
// Whether escapeNamedEntities writes the character as a reference (the apostrophe included).
bool isEscapedByNamedEntities(char32_t codePoint);

std::string escapeXmlAttribute(std::string_view text);
std::string escapeXmlText(std::string_view text);

}  // namespace mervane::common::control::markup

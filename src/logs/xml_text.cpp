#include "logs/xml_text.hpp"

#include <cstddef>

#include "common/control/utf8.hpp"

namespace mervane::logs {

namespace {

using common::control::utf8SequenceAt;
using Step = common::control::Utf8Sequence;

// What XML 1.0 has no character for: C0 controls but tab, line feed and carriage return, and the
// two non-characters at the top of the basic plane (surrogates never decode as well-formed).
bool forbiddenInXml(char32_t code) {
    return (code < 0x20 && code != 0x09 && code != 0x0A && code != 0x0D) || code == 0xFFFE || code == 0xFFFF;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

XmlText xmlText(std::string_view text) {
    XmlText result;
    for (std::size_t i = 0; i < text.size() && !result.escaped;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            result.escaped = forbiddenInXml(byte);
            ++i;
            continue;
        }
        const Step step = utf8SequenceAt(text, i);
        result.escaped = !step.wellFormed || forbiddenInXml(step.code);
        i += step.length;
    }
    std::string& out = result.markup;
    out.reserve(text.size() + 16);
    std::size_t plain = 0;  // the start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII but markup and the backslash is copied as it is, a run at a time.
        if (byte >= 0x20 && byte < 0x80 && byte != '&' && byte != '<' && byte != '>' && byte != '"' &&
            byte != '\\') {
            ++i;
            continue;
        }
        out.append(text.substr(plain, i - plain));
        const Step step = utf8SequenceAt(text, i);
        if (!step.wellFormed) {
            for (std::size_t k = 0; k < step.length; ++k) {
                const auto part = static_cast<unsigned char>(text[i + k]);
                out += "\\x";
                out += kHex[part >> 4];
                out += kHex[part & 0xF];
            }
        } else if (forbiddenInXml(step.code)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(step.code >> shift) & 0xF];
        } else if (step.code == '&') {
            out += "&amp;";
        } else if (step.code == '<') {
            out += "&lt;";
        } else if (step.code == '>') {
            out += "&gt;";
        } else if (step.code == '"') {
            out += "&quot;";
        } else if (step.code == '\r') {
            out += "&#xD;";
        } else if (step.code == '\\') {
            out += result.escaped ? "\\\\" : "\\";
        } else {
            out.append(text.substr(i, step.length));
        }
        i += step.length;
        plain = i;
    }
    out.append(text.substr(plain));
    return result;
}

}  // namespace mervane::logs

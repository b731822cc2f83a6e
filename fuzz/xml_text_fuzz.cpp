// A record's texts hold any byte a request carried. Their XML form must be text XML 1.0 allows
// (well-formed UTF-8, no forbidden character, no bare markup or carriage return) that reads back
// to the same bytes; the form the store keeps must be well-formed UTF-8 and leave well-formed
// text as it is. Anything else aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/control/utf8.hpp"
#include "logs/xml_text.hpp"

namespace {

using mervane::common::control::isWellFormedUtf8;
using mervane::common::control::toWellFormedUtf8;
using mervane::logs::xmlText;

void require(bool condition) {
    if (!condition) std::abort();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// What a parser hands over for the markup (its five references resolved), with the backslash
// escapes of a marked element decoded.
std::string readBack(std::string_view markup, bool escaped) {
    std::string out;
    for (std::size_t i = 0; i < markup.size();) {
        const char c = markup[i];
        require(c != '<' && c != '>' && c != '"' && c != '\r');
        if (c == '&') {
            const std::size_t end = markup.find(';', i);
            require(end != std::string_view::npos);
            const std::string_view name = markup.substr(i, end + 1 - i);
            if (name == "&amp;")
                out += '&';
            else if (name == "&lt;")
                out += '<';
            else if (name == "&gt;")
                out += '>';
            else if (name == "&quot;")
                out += '"';
            else if (name == "&#xD;")
                out += '\r';
            else
                std::abort();
            i = end + 1;
        } else if (c == '\\' && escaped) {
            require(i + 1 < markup.size());
            const char kind = markup[i + 1];
            if (kind == '\\') {
                out += '\\';
                i += 2;
            } else if (kind == 'x') {
                require(i + 4 <= markup.size());
                out += static_cast<char>(hexDigit(markup[i + 2]) * 16 + hexDigit(markup[i + 3]));
                i += 4;
            } else {
                require(kind == 'u' && i + 6 <= markup.size());
                unsigned code = 0;
                for (std::size_t k = 2; k < 6; ++k)
                    code = code * 16 + static_cast<unsigned>(hexDigit(markup[i + k]));
                appendUtf8(out, code);
                i += 6;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Every character of the markup is one XML 1.0 allows.
void requireXmlCharacters(const std::string& markup) {
    require(isWellFormedUtf8(markup));
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const auto byte = static_cast<unsigned char>(markup[i]);
        require(byte >= 0x20 || byte == '\t' || byte == '\n');
        // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
        if (byte == 0xEF && i + 2 < markup.size()) {
            require(!(static_cast<unsigned char>(markup[i + 1]) == 0xBF &&
                      static_cast<unsigned char>(markup[i + 2]) >= 0xBE));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto written = xmlText(text);
    requireXmlCharacters(written.markup);
    require(readBack(written.markup, written.escaped) == text);

    const std::string stored = toWellFormedUtf8(text);
    require(isWellFormedUtf8(stored));
    require(isWellFormedUtf8(text) == (stored == text));
    return 0;
}

#include "configuration/properties_file.hpp"

#include <vector>

namespace mervane::configuration {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Logical lines: physical lines joined where a line ends in an odd number of backslashes,
// leading blanks of the continuation dropped.
std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        pos = end + 1;

        std::size_t start = 0;
        while (start < line.size() && isBlank(line[start])) ++start;
        line = line.substr(start);
        if (!continuing && (line.empty() || line.front() == '#' || line.front() == '!')) {
            if (pos > text.size()) break;
            continue;
        }
        std::size_t backslashes = 0;
        while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 1) {
            current.append(line.substr(0, line.size() - 1));
            continuing = true;
        } else {
            current.append(line);
            lines.push_back(std::move(current));
            current.clear();
            continuing = false;
        }
        if (pos > text.size()) break;
    }
    if (continuing) lines.push_back(std::move(current));
    return lines;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one escaped character at line[i] (the backslash already consumed) into out.
std::size_t unescape(std::string_view line, std::size_t i, std::string& out) {
    if (i >= line.size()) return i;
    const char c = line[i];
    switch (c) {
        case 't': out.push_back('\t'); return i + 1;
        case 'n': out.push_back('\n'); return i + 1;
        case 'r': out.push_back('\r'); return i + 1;
        case 'f': out.push_back('\f'); return i + 1;
        case 'u': {
            unsigned code = 0;
            std::size_t j = i + 1;
            for (; j < line.size() && j < i + 5; ++j) {
                const int digit = hexDigit(line[j]);
                if (digit < 0) break;
                code = code * 16 + static_cast<unsigned>(digit);
            }
            if (j != i + 5) {
                // Not a complete \uXXXX: keep the text as written.
                out.push_back('u');
                return i + 1;
            }
            // A surrogate pair written as two escapes is one character.
            if (code >= 0xD800 && code <= 0xDBFF && j + 6 <= line.size() && line[j] == '\\' && line[j + 1] == 'u') {
                unsigned low = 0;
                std::size_t k = j + 2;
                for (; k < j + 6; ++k) {
                    const int digit = hexDigit(line[k]);
                    if (digit < 0) break;
                    low = low * 16 + static_cast<unsigned>(digit);
                }
                if (k == j + 6 && low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                    return k;
                }
            }
            appendUtf8(out, code);
            return j;
        }
        default: out.push_back(c); return i + 1;
    }
}

}  // namespace

Properties parseProperties(std::string_view text) {
    Properties properties;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (const std::string& raw : logicalLines(text)) {
        const std::string_view line = raw;
        std::string key;
        std::size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                i = unescape(line, i + 1, key);
                continue;
            }
            if (c == '=' || c == ':' || isBlank(c)) break;
            key.push_back(c);
            ++i;
        }
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
        while (i < line.size() && isBlank(line[i])) ++i;
        std::string value;
        while (i < line.size()) {
            if (line[i] == '\\') {
                i = unescape(line, i + 1, value);
            } else {
                value.push_back(line[i++]);
            }
        }
        properties.insert_or_assign(std::move(key), std::move(value));
    }
    return properties;
}

}  // namespace mervane::configuration

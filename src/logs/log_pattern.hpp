#pragma once

// Line patterns of the file and console logs, e.g.
//   "[%d{MM-dd HH:mm:ss.SSS}] [%X] [%t] [%-5p] [%C] [%M}] %s%e%n"
// %d{date} local time (y M d H m s S), %X all context entries as "k=v, k=v" in key order or %X{key} one
// value, %t thread, %p level, %c logger name, %C source class, %M source method, %s / %m message, %e attached
// error on its own line(s), %i process id, %n line break, %% a percent sign. Each conversion takes
// [-][min][.max] (left-align, pad, cut from the start) and a {n} option on %c / %C keeps the last n dotted
// segments.
//
// A line ends only where the pattern says (%n, and the lines of an attached error that %e writes):
// every value (message, context, thread, logger, class, method, each line of the error) is written
// with appendLineValue, so what a request or a peer put into one never starts a line of its own.

#include <string>
#include <string_view>
#include <vector>

#include "logs/log_backend.hpp"

namespace mervane::logs {

// Appends a value to a log line in a form that cannot break the line: CR, LF and tab as \r, \n
// and \t, every other C0 control character, DEL and the C1 controls (U+0080-U+009F, NEL among
// them) as \u00XX, and the line and paragraph separators U+2028 and U+2029 as \u2028 and \u2029,
// which Unicode-aware readers break lines at. Every other byte is copied as it is, a backslash
// too: a value without these characters (a Windows path, a pattern) is written byte for byte,
// and a value that reads like an escape cannot start a line either. A value with nothing to
// escape, as nearly all are, is scanned once and appended in one piece.
//   y, LF, "[12-29 00:00:00.000] x"  ->  y\n[12-29 00:00:00.000] x
//   a, ESC, b, DEL                   ->  a\u001Bb\u007F
void appendLineValue(std::string& line, std::string_view value);

class LogPattern {
public:
    // Throws std::invalid_argument for an unknown conversion or an unclosed option.
    explicit LogPattern(std::string_view pattern);

    std::string format(const LogEvent& event) const;
    const std::string& pattern() const { return pattern_; }

    // "MM-dd HH:mm:ss.SSS" style date text of a point in time, local time.
    static std::string formatDate(std::string_view dateFormat, std::chrono::system_clock::time_point time);

private:
    struct Element {
        char conversion = 0;  // 0: literal
        std::string text;     // literal text or the {option}
        bool leftAlign = false;
        std::size_t minWidth = 0;
        std::size_t maxWidth = 0;  // 0: no limit
    };

    std::string pattern_;
    std::vector<Element> elements_;
};

}  // namespace mervane::logs

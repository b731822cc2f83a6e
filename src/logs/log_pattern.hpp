#pragma once

// Line patterns of the file and console logs, e.g.
//   "[%d{MM-dd HH:mm:ss.SSS}] [%X] [%t] [%-5p] [%C] [%M}] %s%e%n"
// %d{date} local time (y M d H m s S), %X all context entries as "k=v, k=v" in key order or %X{key} one
// value, %t thread, %p level, %c logger name, %C source class, %M source method, %s / %m message, %e attached
// error on its own line(s), %i process id, %n line break, %% a percent sign. Each conversion takes
// [-][min][.max] (left-align, pad, cut from the start) and a {n} option on %c / %C keeps the last n dotted
// segments.

#include <string>
#include <string_view>
#include <vector>

#include "logs/log_backend.hpp"

namespace mervane::logs {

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

/*
 * Formats log events through LogPattern and compares the whole resulting text, so a changed space
 * or bracket fails too. The tests start from the same fixed event, change single fields of their
 * own copy and share no other state. The two default patterns of LogSettings come first, then
 * single conversions with their widths and options, and patterns that the constructor refuses. The
 * last test covers values with control characters, which must come out in a visible form so that
 * one event cannot pass for several lines.
 */
#include "logs/log_pattern.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "logs/logging_setup.hpp"

using mervane::common::control::Level;
using mervane::logs::LogEvent;
using mervane::logs::LogPattern;

namespace {

// Returns a fresh event on each call, so a test may change its copy freely. The time is built from
// local fields because the expected lines show local time.
LogEvent event() {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so this is March 2026, printed as 03-01.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    // A negative value lets mktime work out whether daylight saving applies, so the hour reads 14
    // again when it is formatted in the machine's own zone.
    local.tm_isdst = -1;
    LogEvent e;
    // time_t made by mktime has whole seconds; the 7 ms are added afterwards and show as .007,
    // which also checks the leading zeros.
    e.time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(7);
    e.level = Level::INFO;
    e.loggerName = "HostUtil";
    e.sourceClass = "HostUtil";
    e.sourceMethod = "getHostName";
    e.threadName = "worker-1";
    e.context = {{"correlationId", "c1"}, {"logId", "MERVANE000218"}, {"userId", "user1"}};
    e.message = "Host name taken from internet address.";
    return e;
}

}  // namespace

TEST(LogPatternTest, FileLineFormat) {
    const LogPattern file(mervane::logs::LogSettings{}.filePattern);
    EXPECT_EQ(file.format(event()),
              "[03-01 14:05:09.007] [correlationId=c1, logId=MERVANE000218, userId=user1] [worker-1] [INFO ] "
              "[HostUtil] [getHostName}] Host name taken from internet address.\n");

    auto failed = event();
    // The level's width of five is a minimum: INFO gets one space, while SEVERE with its six
    // letters is written whole.
    failed.level = Level::SEVERE;
    // An empty context still leaves its pair of brackets in the line.
    failed.context.clear();
    failed.error = {"std::runtime_error: boom"};
    EXPECT_EQ(
        file.format(failed),
        "[03-01 14:05:09.007] [] [worker-1] [SEVERE] [HostUtil] [getHostName}] Host name taken from internet "
        "address.\nstd::runtime_error: boom\n");
}

TEST(LogPatternTest, ConsoleLineFormatPadsAndCuts) {
    const LogPattern console(mervane::logs::LogSettings{}.consolePattern);
    auto e = event();
    // The name has 23 characters and the column takes 15, so the first eight are dropped and the
    // end, "ong-thread-name", is kept.
    e.threadName = "a-very-long-thread-name";
    const std::string line = console.format(e);
    const std::string pid = std::to_string(::getpid());
    // The logger name is padded on the right to 40 columns, 8 letters and 32 spaces, and the level
    // on the left to five. The process id differs between runs and is therefore read here.
    EXPECT_EQ(line, "03-01 14:05:09.007  INFO " + pid + " [ong-thread-name] HostUtil" + std::string(32, ' ') +
                        " user1 MERVANE000218 Host name taken from internet address.\n");
}

TEST(LogPatternTest, ConversionsAndOptions) {
    auto e = event();
    e.loggerName = "mervane.db.Connection";
    // A number after %c keeps that many trailing parts of the dotted name; a context key that is
    // not there gives empty text, and quoted letters in a date format stand for themselves.
    EXPECT_EQ(LogPattern("%c{1}|%c{2}|%c|%X{missing}|%%|%d{yyyy-MM-dd'T'HH}").format(e),
              "Connection|db.Connection|mervane.db.Connection||%|2026-03-01T14");
    // A minus pads on the right, no sign pads on the left, and a precision keeps the end of the
    // value: ".3" leaves "ss." of "address.".
    EXPECT_EQ(LogPattern("[%-7p][%7p][%.3s]").format(e), "[INFO   ][   INFO][ss.]");
    // An unknown conversion, an unclosed option and a lone percent sign are refused on
    // construction, before an event is formatted.
    EXPECT_THROW(LogPattern("%q"), std::invalid_argument);
    EXPECT_THROW(LogPattern("%d{MM"), std::invalid_argument);
    EXPECT_THROW(LogPattern("abc%"), std::invalid_argument);
}

// What a value looks like in a line: the characters that break a line or a reader's view of it
// in a visible form, everything else (backslashes, UTF-8, bytes that are no UTF-8) as it was.
TEST(LogPatternTest, ValuesAreWrittenInAFormThatCannotBreakTheLine) {
    struct Case {
        const char* why;
        // Not a C string, because one of the values begins with a NUL byte, which would end it.
        std::string value;
        std::string written;
    };
    // Some literals are split after a hex escape because the escape takes every hex digit that
    // follows: without the split, the letter b after \x80 would become part of the number.
    const Case cases[] = {
        {"plain text, a Windows path and a pattern stay byte for byte", R"(C:\logs\new \d{4} "x" café)",
         R"(C:\logs\new \d{4} "x" café)"},
        {"CR, LF and tab", "a\r\nb\tc", R"(a\r\nb\tc)"},
        {"the other C0 controls and DEL", std::string("\0\x01\x1b\x1f\x7f", 5),
         R"(\u0000\u0001\u001B\u001F\u007F)"},
        {"C1 controls (NEL)",
         "a\xc2\x80"
         "b\xc2\x85"
         "c\xc2\x9f",
         R"(a\u0080b\u0085c\u009F)"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         R"(a\u2028b\u2029)"},
        {"other characters of the same lead bytes", "\xc2\xa0\xc2\xa9\xe2\x80\x94\xe2\x82\xac",
         "\xc2\xa0\xc2\xa9\xe2\x80\x94\xe2\x82\xac"},
        {"a lead byte at the end, bytes that are no UTF-8", "\x85\xff\xe2\x80", "\x85\xff\xe2\x80"},
        {"an escape written out stays as it is", R"(a\nb)", R"(a\nb)"},
    };
    const LogPattern message("%m");
    for (const Case& c : cases) {
        auto e = event();
        e.message = c.value;
        EXPECT_EQ(message.format(e), c.written) << c.why;
    }

    // Wherever it stands in a longer value (the scan takes eight bytes at a time), next to
    // letters that share none of its bytes.
    struct Special {
        std::string value;
        std::string written;
    };
    // The last entry is a two-byte letter that must pass unchanged, which shows that a byte above
    // 0x7f is not enough to cause an escape.
    const Special specials[] = {
        {"\n", "\\n"},           {"\x1f", "\\u001F"},         {"\x7f", "\\u007F"},
        {"\xc2\x85", "\\u0085"}, {"\xe2\x80\xa8", "\\u2028"}, {"\xc3\xa4", "\xc3\xa4"}};
    for (const Special& special : specials) {
        // The filler always adds up to 20 letters, so only the position varies. At 6, the
        // three-byte separator takes bytes 6 to 8 and so crosses from the first eight bytes into
        // the next.
        for (std::size_t at = 0; at <= 20; ++at) {
            auto e = event();
            e.message = std::string(at, 'a') + special.value + std::string(20 - at, 'b');
            EXPECT_EQ(message.format(e), std::string(at, 'a') + special.written + std::string(20 - at, 'b'))
                << special.written << " at " << at;
        }
    }

    // Each value of the line, and the error's lines each on their own line; widths count the
    // written form.
    auto e = event();
    e.threadName = "t\n1";
    e.loggerName = "a\rb";
    e.sourceMethod = "m\x7f";
    e.context = {{"userId", "u\n"}};
    // The CR LF inside the first entry must be escaped, while the break before each entry is
    // written by %e itself; the final one comes from %n.
    e.error = {"std::runtime_error: bad\r\n[x]", "Caused by: std::logic_error: \x01"};
    EXPECT_EQ(LogPattern("[%X] [%X{userId}] [%t] [%c] [%M] [%-6.4s]%e%n").format(e),
              "[userId=u\\n] [u\\n] [t\\n1] [a\\rb] [m\\u007F] [ess.  ]\n"
              "std::runtime_error: bad\\r\\n[x]\n"
              "Caused by: std::logic_error: \\u0001\n");
}

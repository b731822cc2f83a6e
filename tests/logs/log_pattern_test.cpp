#include "logs/log_pattern.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "logs/logging_setup.hpp"

using mervane::common::control::Level;
using mervane::logs::LogEvent;
using mervane::logs::LogPattern;

namespace {

LogEvent event() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    LogEvent e;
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
    failed.level = Level::SEVERE;
    failed.context.clear();
    failed.error = "std::runtime_error: boom";
    EXPECT_EQ(
        file.format(failed),
        "[03-01 14:05:09.007] [] [worker-1] [SEVERE] [HostUtil] [getHostName}] Host name taken from internet "
        "address.\nstd::runtime_error: boom\n");
}

TEST(LogPatternTest, ConsoleLineFormatPadsAndCuts) {
    const LogPattern console(mervane::logs::LogSettings{}.consolePattern);
    auto e = event();
    e.threadName = "a-very-long-thread-name";
    const std::string line = console.format(e);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(line, "03-01 14:05:09.007  INFO " + pid + " [ong-thread-name] HostUtil" + std::string(32, ' ') +
                        " user1 MERVANE000218 Host name taken from internet address.\n");
}

TEST(LogPatternTest, ConversionsAndOptions) {
    auto e = event();
    e.loggerName = "mervane.db.Connection";
    EXPECT_EQ(LogPattern("%c{1}|%c{2}|%c|%X{missing}|%%|%d{yyyy-MM-dd'T'HH}").format(e),
              "Connection|db.Connection|mervane.db.Connection||%|2026-03-01T14");
    EXPECT_EQ(LogPattern("[%-7p][%7p][%.3s]").format(e), "[INFO   ][   INFO][ss.]");
    EXPECT_THROW(LogPattern("%q"), std::invalid_argument);
    EXPECT_THROW(LogPattern("%d{MM"), std::invalid_argument);
    EXPECT_THROW(LogPattern("abc%"), std::invalid_argument);
}

/*
 * Checks how cron texts are read and turned into firing times, and then how a job follows them.
 * The fixture builds time points from calendar fields and renders results back as text with the
 * weekday, so expected values stay readable. Expressions are parsed first and then asked for the
 * next time after a given point. The last test runs a job on a scheduler driven by a manual clock,
 * where time moves only through advance.
 */
#include "common/control/cron.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <random>

#include "common/control/scheduler.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::common::control {
namespace {

using Clock = std::chrono::system_clock;

// Local time is UTC in these tests.
struct Cron : ::testing::Test {
    static void SetUpTestSuite() {
        // The last argument overwrites a zone already set in the environment, and tzset makes the
        // C library read the new value.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12-21 is stored as 126, 11, 21.
    // timegm reads the fields as UTC whatever the local zone is.
    static Clock::time_point at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return Clock::from_time_t(timegm(&tm));
    }
    static std::string text(Clock::time_point point) {
        const std::time_t t = Clock::to_time_t(point);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %a", &tm);
        return buffer;
    }
};

// Weekdays count from 1 for Sunday, so 6#3 is the third Friday: after the 4th and 11th of December
// 2026 comes the 18th. W moves to the nearest working day but stays within the month, which is why
// Saturday the 1st of August goes forward to Monday the 3rd and not back to the 31st of July. L-2
// counts back from the last day, 31 - 2 = 29.
TEST_F(Cron, NextFiringTimes) {
    struct Case {
        const char* expression;
        // The bound is exclusive: a start at exactly 04:00:00 with 0/4 hours expects 08:00:00.
        Clock::time_point after;
        const char* next;
    };
    // 2026-12-21 is a Monday.
    const std::vector<Case> cases = {
        {"0 0 0/4 ? * * *", at(2026, 12, 21, 1, 30), "2026-12-21 04:00:00 Mon"},
        {"0 0 0/4 ? * * *", at(2026, 12, 21, 4, 0), "2026-12-21 08:00:00 Mon"},
        {"0 0 0/4 ? * * *", at(2026, 12, 21, 22, 0), "2026-12-22 00:00:00 Tue"},
        {"*/15 * * * * ?", at(2026, 12, 21, 10, 0, 14), "2026-12-21 10:00:15 Mon"},
        {"0 30 9 ? * MON-FRI", at(2026, 12, 25, 10, 0), "2026-12-28 09:30:00 Mon"},
        {"0 0 12 1,15 * ?", at(2026, 12, 2), "2026-12-15 12:00:00 Tue"},
        {"0 0 0 L * ?", at(2027, 2, 3), "2027-02-28 00:00:00 Sun"},
        {"0 0 0 L * ?", at(2028, 2, 3), "2028-02-29 00:00:00 Tue"},
        {"0 0 0 L-2 * ?", at(2026, 12, 1), "2026-12-29 00:00:00 Tue"},
        {"0 0 0 15W * ?", at(2026, 11, 1), "2026-11-16 00:00:00 Mon"},  // the 15th is a Sunday
        {"0 0 0 1W * ?", at(2026, 7, 30), "2026-08-03 00:00:00 Mon"},   // the 1st is a Saturday
        {"0 0 0 LW * ?", at(2027, 1, 1), "2027-01-29 00:00:00 Fri"},    // the 31st is a Sunday
        {"0 0 10 ? * 6#3", at(2026, 12, 1), "2026-12-18 10:00:00 Fri"},
        {"0 0 10 ? * 2L", at(2026, 12, 1), "2026-12-28 10:00:00 Mon"},
        {"0 0 10 ? * L", at(2026, 12, 21), "2026-12-26 10:00:00 Sat"},
        {"0 0 0 1 JAN ? 2030", at(2026, 12, 21), "2030-01-01 00:00:00 Tue"},
        {"0 0 0 29 2 ? *", at(2026, 3, 1), "2028-02-29 00:00:00 Tue"},
        {"0 0 1-3/2 ? * *", at(2026, 12, 21, 1, 0), "2026-12-21 03:00:00 Mon"},
    };
    for (const auto& c : cases) {
        const auto next = CronExpression::parse(c.expression).nextFireAfter(c.after);
        // Leaves the test here, because the next line dereferences the result.
        ASSERT_TRUE(next) << c.expression;
        EXPECT_EQ(text(*next), c.next) << c.expression;
    }
}

TEST_F(Cron, ExpressionsWithoutFutureFiring) {
    // The year field lies wholly in the past, so no candidate remains.
    EXPECT_FALSE(CronExpression::parse("0 0 0 1 1 ? 2001").nextFireAfter(at(2026, 1, 1)));
    // February has no 30th in any year. The search must give up and return an empty result instead
    // of looping on.
    EXPECT_FALSE(CronExpression::parse("0 0 0 30 2 ?").nextFireAfter(at(2026, 1, 1)));
}

// Five or eight fields are refused, as are zero steps, reversed ranges, empty list items and
// values outside a field's range. Exactly one of the two day fields must be a question mark, so
// both "* * * * * *" and "* * * ? * ?" fail.
TEST_F(Cron, MalformedExpressionsAreRefused) {
    for (const char* expression : {"",
                                   "0 0 0 * *",
                                   "0 0 0 * * * * *",
                                   "60 * * ? * *",
                                   "* 60 * ? * *",
                                   "* * 24 ? * *",
                                   "* * * 32 * ?",
                                   "* * * 0 * ?",
                                   "* * * ? 13 *",
                                   "* * * ? * 8",
                                   "* * * * * *",
                                   "* * * ? * ?",
                                   "*/0 * * ? * *",
                                   "5-1 * * ? * *",
                                   "a * * ? * *",
                                   "* * * ? FOO *",
                                   "* * * ? * 1#6",
                                   "1,,2 * * ? * *",
                                   "0 0 0 ? * * 1969",
                                   "-1 * * ? * *",
                                   "* * * L-31 * ?",
                                   "0 0 0 ? * 9L"}) {
        EXPECT_FALSE(CronExpression::isValidExpression(expression)) << expression;
        EXPECT_THROW(CronExpression::parse(expression), CronFormatException) << expression;
    }
}

TEST_F(Cron, RandomTextNeverCrashes) {
    // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
    std::mt19937 random(42);
    const std::string alphabet = "0123456789*?/-,LW# ";
    for (int i = 0; i < 3000; ++i) {
        std::string expression;
        // Lengths run from 0 to 29, so the empty text can occur too.
        const int length = static_cast<int>(random() % 30);
        for (int j = 0; j < length; ++j) expression.push_back(alphabet[random() % alphabet.size()]);
        // A format error is an accepted outcome. Another exception type would escape this handler
        // and fail the test.
        try {
            const auto cron = CronExpression::parse(expression);
            (void)cron.nextFireAfter(at(2026, 12, 21));
        } catch (const CronFormatException&) {
        }
    }
}

}  // namespace
}  // namespace mervane::common::control

namespace mervane::common::control {
namespace {

TEST(CronJobs, RunsAtEachFiringTimeUntilCancelled) {
    // Half a second before a full second: the first firing is 500 ms away, then one a second.
    mervane::testing::ManualClock clock(mervane::testing::ManualClock::kDefaultWallStart +
                                        std::chrono::milliseconds(500));
    IntervalScheduler scheduler(2, {}, clock);
    scheduler.start();
    std::atomic<int> runs{0};
    {
        // The handler counts before it throws, so a count that keeps rising shows that the
        // exception did not end the schedule. The enclosing block ends the job's life, while the
        // counter it refers to lives on.
        CronJob job(scheduler, "everySecond", CronExpression::parse("* * * ? * *"), [&] {
            ++runs;
            throw std::runtime_error("a failing run keeps the schedule");
        });
        struct Step {
            int advanceMs;
            int runs;
        };
        // Steps add up: 499 + 1 ms reaches the first full second, 999 + 1 ms the second, and 1000
        // ms the third.
        for (const Step step : {Step{499, 0}, Step{1, 1}, Step{999, 1}, Step{1, 2}, Step{1000, 3}}) {
            clock.advance(std::chrono::milliseconds(step.advanceMs));
            // Waits for the run that the advance made due, since the count could otherwise be read
            // too early.
            scheduler.awaitIdle();
            EXPECT_EQ(runs.load(), step.runs) << "after " << step.advanceMs << " ms more";
        }
    }
    clock.advance(std::chrono::seconds(5));
    scheduler.awaitIdle();
    EXPECT_EQ(runs.load(), 3) << "no run once the job is cancelled";
    scheduler.stop();
}

}  // namespace
}  // namespace mervane::common::control

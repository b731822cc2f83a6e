#pragma once

// Cron expressions of the job scheduler: seconds, minutes, hours, day of month, month, day of
// week and an optional year, separated by blanks.
//
//   auto schedule = CronExpression::parse("0 0 0/4 ? * * *");
//   auto next = schedule.nextFireAfter(clock.wallNow());
//
// Each field takes "*", a value, a range "a-b", a list "a,b", and steps "a/n" or "a-b/n".
// Months and days of the week also take their English three-letter names (JAN, MON); days of
// the week count from 1 (Sunday) to 7 (Saturday). Exactly one of the two day fields is "?".
// Day of month: "L" (last day), "L-n" (n days before it), "nW" (the weekday nearest day n, in
// the same month), "LW" (the last weekday). Day of week: "L" (Saturday), "nL" (the last such
// day of the month), "n#k" (the k-th such day). Times are local time.

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mervane::common::control {

class IntervalScheduler;

class CronFormatException : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class CronExpression {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr int MAX_YEAR = 2199;

    // Throws CronFormatException for any text that is no valid expression.
    static CronExpression parse(std::string_view text);
    static bool isValidExpression(std::string_view text) noexcept;

    // The first firing time strictly after `after` (whole seconds); nothing when none is left.
    std::optional<TimePoint> nextFireAfter(TimePoint after) const;

    const std::string& text() const { return text_; }

private:
    struct DayOfMonthRule {
        bool any = false;   // "?"
        bool last = false;  // "L" / "L-n"
        int lastOffset = 0;
        bool nearestWeekday = false;  // "nW" / "LW"
        int weekdayOf = 0;
        std::bitset<32> days;  // 1..31
    };
    struct DayOfWeekRule {
        bool any = false;          // "?"
        bool lastOfMonth = false;  // "nL"
        int nth = 0;               // "n#k": k
        int day = 0;               // for nL and n#k: 1..7
        std::bitset<8> days;       // 1..7
    };

    bool dayMatches(int year, int month, int day) const;
    // First second of the day at or after (hour, minute, second); false when none.
    bool firstTimeOfDay(int fromHour, int fromMinute, int fromSecond, int& hour, int& minute,
                        int& second) const;

    std::string text_;
    std::bitset<60> seconds_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    DayOfMonthRule dayOfMonth_;
    std::bitset<13> months_;
    DayOfWeekRule dayOfWeek_;
    std::bitset<MAX_YEAR + 1> years_;
    bool anyYear_ = true;
};

// Runs a job at every firing time of a cron expression on the job scheduler (each run is a
// one-shot job that arms the next one), by the wall time of the scheduler's clock. A run that
// throws keeps the schedule.
//
//   CronJob job(scheduler, "deleteExpiredCertificates", CronExpression::parse(text), [&] { ... });
class CronJob {
public:
    CronJob(IntervalScheduler& scheduler, std::string name, CronExpression expression,
            std::function<void()> job);
    // Cancels the next run; a run in progress finishes.
    ~CronJob();
    CronJob(const CronJob&) = delete;
    CronJob& operator=(const CronJob&) = delete;

    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace mervane::common::control

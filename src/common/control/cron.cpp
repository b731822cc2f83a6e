/*
 * Parses cron text into bit sets and day rules, finds the next matching local time and runs a job
 * at those times. parse splits the text at blanks and gives plain fields to parseList, which marks
 * the allowed values; the special day forms become flags instead. nextFireAfter walks day by day,
 * asking dayMatches about the date and firstTimeOfDay about the time. CronJob keeps its data in a
 * shared State, whose arm schedules a single run that arms the next one when it ends. The State's
 * mutex guards the cancelled flag and the pending id, so nothing is armed once cancel has set the
 * flag.
 */
#include "common/control/cron.hpp"

#include <cctype>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/control/decimal.hpp"
#include "common/control/scheduler.hpp"

namespace mervane::common::control {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> DAY_NAMES = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

[[noreturn]] void fail(std::string_view expression, std::string_view why) {
    throw CronFormatException("Invalid cron expression '" + std::string(expression) +
                              "': " + std::string(why));
}

// Keeps empty parts, so "1,,2" gives three parts and an empty text gives one; parseList relies on
// this to refuse stray commas. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

struct FieldSpec {
    const char* name;
    int min;
    int max;
    const std::string_view* names = nullptr;  // names[0] stands for `min`
    std::size_t nameCount = 0;
};

// Reads one value as a name or as digits and checks it against the spec's inclusive range; any
// failure throws. A name counts from min: "mon" is at index 1 of DAY_NAMES, so with min 1 it gives
// 2.
int number(std::string_view expression, std::string_view text, const FieldSpec& spec) {
    if (text.empty()) fail(expression, std::string("empty value in ") + spec.name);
    if (spec.names != nullptr && std::isalpha(static_cast<unsigned char>(text[0]))) {
        std::string upper;
        for (char c : text) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        for (std::size_t i = 0; i < spec.nameCount; ++i) {
            if (spec.names[i] == upper) return spec.min + static_cast<int>(i);
        }
        fail(expression, "unknown name '" + std::string(text) + "' in " + spec.name);
    }
    // The digits before anything else decide "too large", as a reader going digit by digit would.
    const std::string_view digits = decimal::leadingDigits(text);
    const auto number = decimal::parseDigits<int>(digits);
    if (!digits.empty() && (!number || *number > 100000))
        fail(expression, std::string("value too large in ") + spec.name);
    if (digits.size() != text.size()) fail(expression, "'" + std::string(text) + "' in " + spec.name);
    // The optional holds a value here: a digit run that did not parse has failed as too large, and
    // an empty run differs in length from the non-empty text.
    const int value = *number;
    if (value < spec.min || value > spec.max)
        fail(expression, "value out of range in " + std::string(spec.name));
    return value;
}

// "*", "a", "a-b", each with an optional "/n", joined by ","; sets bits min..max.
template <std::size_t N>
void parseList(std::string_view expression, std::string_view field, const FieldSpec& spec,
               std::bitset<N>& bits) {
    for (std::string_view part : split(field, ',')) {
        if (part.empty()) fail(expression, std::string("empty list entry in ") + spec.name);
        int step = 1;
        if (const auto slash = part.find('/'); slash != std::string_view::npos) {
            const std::string_view stepText = part.substr(slash + 1);
            // A step takes no names and lies between 1 and the number of values in the field, so 1
            // to 60 for seconds. Refusing 0 matters, because the loop below would never end with
            // it.
            FieldSpec stepSpec{spec.name, 1, spec.max - spec.min + 1};
            step = number(expression, stepText, stepSpec);
            part = part.substr(0, slash);
        }
        int from = spec.min;
        int to = spec.max;
        bool stepped = step != 1;
        if (part == "*") {
        } else if (const auto dash = part.find('-'); dash != std::string_view::npos && dash > 0) {
            from = number(expression, part.substr(0, dash), spec);
            to = number(expression, part.substr(dash + 1), spec);
            if (from > to) fail(expression, std::string("descending range in ") + spec.name);
        } else {
            from = number(expression, part, spec);
            // A single value with a larger step runs on to the field's end: "5/15" in seconds sets
            // 5, 20, 35 and 50. Without a step the range is just that value.
            to = stepped ? spec.max : from;
        }
        // The bit set must have more than spec.max bits, since set throws past its size. This is
        // why the header's sets for fields counted from 1 have one spare bit at index 0.
        for (int v = from; v <= to; v += step) bits.set(static_cast<std::size_t>(v));
    }
}

// Century years are leap years only when 400 divides them, so February has 29 days in 2000 and 28
// in 2100. The month must be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return DAYS[month - 1];
}

// 1 = Sunday .. 7 = Saturday.
int dayOfWeek(int year, int month, int day) {
    static constexpr int T[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the previous year, so a leap day affects only the dates
    // after it. For 1 January 2024 the year becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 0 +
    // 1 = 2514; modulo 7 that is 1, returned as 2 for Monday.
    if (month < 3) year -= 1;
    const int w = (year + year / 4 - year / 100 + year / 400 + T[month - 1] + day) % 7;  // 0 = Sunday
    return w + 1;
}

}  // namespace

// Builds the expression field by field, and the first field that fails throws, so a caller never
// gets a half-filled one. The fields are views into text, while text_ holds a copy of its own.
CronExpression CronExpression::parse(std::string_view text) {
    CronExpression cron;
    cron.text_ = std::string(text);
    std::vector<std::string_view> fields;
    {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i > start) fields.push_back(text.substr(start, i - start));
        }
    }
    if (fields.size() < 6 || fields.size() > 7) fail(text, "six or seven fields expected");

    parseList(text, fields[0], FieldSpec{"seconds", 0, 59}, cron.seconds_);
    parseList(text, fields[1], FieldSpec{"minutes", 0, 59}, cron.minutes_);
    parseList(text, fields[2], FieldSpec{"hours", 0, 23}, cron.hours_);
    parseList(text, fields[4], FieldSpec{"month", 1, 12, MONTH_NAMES.data(), MONTH_NAMES.size()},
              cron.months_);

    // Day of month.
    const std::string_view dom = fields[3];
    const FieldSpec domSpec{"day of month", 1, 31};
    // The order of these tests matters: "LW" must be caught before the general trailing "W", which
    // would try to read "L" as a number and fail.
    if (dom == "?") {
        cron.dayOfMonth_.any = true;
    } else if (dom == "L") {
        cron.dayOfMonth_.last = true;
    } else if (dom == "LW") {
        cron.dayOfMonth_.last = true;
        cron.dayOfMonth_.nearestWeekday = true;
    } else if (dom.rfind("L-", 0) == 0) {
        cron.dayOfMonth_.last = true;
        // "L-30" is day 1 in a month of 31 days. In shorter months the result is zero or less,
        // which matches no day, so such a month is passed over.
        cron.dayOfMonth_.lastOffset = number(text, dom.substr(2), FieldSpec{"day of month", 0, 30});
    } else if (dom.size() > 1 && dom.back() == 'W') {
        cron.dayOfMonth_.nearestWeekday = true;
        cron.dayOfMonth_.weekdayOf = number(text, dom.substr(0, dom.size() - 1), domSpec);
    } else {
        parseList(text, dom, domSpec, cron.dayOfMonth_.days);
    }

    // Day of week.
    const std::string_view dow = fields[5];
    const FieldSpec dowSpec{"day of week", 1, 7, DAY_NAMES.data(), DAY_NAMES.size()};
    if (dow == "?") {
        cron.dayOfWeek_.any = true;
    } else if (dow == "L") {
        // A lone "L" is simply day 7, set as a plain weekday. It must be tested before the
        // trailing "L" form, which means the last such weekday of a month.
        cron.dayOfWeek_.days.set(7);
    } else if (const auto hash = dow.find('#'); hash != std::string_view::npos) {
        cron.dayOfWeek_.day = number(text, dow.substr(0, hash), dowSpec);
        cron.dayOfWeek_.nth = number(text, dow.substr(hash + 1), FieldSpec{"day of week", 1, 5});
    } else if (dow.size() > 1 && dow.back() == 'L') {
        cron.dayOfWeek_.lastOfMonth = true;
        cron.dayOfWeek_.day = number(text, dow.substr(0, dow.size() - 1), dowSpec);
    } else {
        parseList(text, dow, dowSpec, cron.dayOfWeek_.days);
    }
    // Equal flags mean either two "?" or none, and both are refused. dayMatches depends on this:
    // it consults the day of month rule unless that is "?", and then the day of week rule.
    if (cron.dayOfMonth_.any == cron.dayOfWeek_.any) {
        fail(text, "'?' is required in exactly one of day of month and day of week");
    }

    // A missing year and "*" mean the same: anyYear_ stays true and years_ is never consulted.
    if (fields.size() == 7 && fields[6] != "*") {
        cron.anyYear_ = false;
        parseList(text, fields[6], FieldSpec{"year", 1970, MAX_YEAR}, cron.years_);
    }
    return cron;
}

bool CronExpression::isValidExpression(std::string_view text) noexcept {
    try {
        parse(text);
        return true;
    } catch (...) {
        return false;
    }
}

// Month and year are checked first, then exactly one day rule decides. The year must not exceed
// MAX_YEAR, because test throws beyond the set's size; nextFireAfter keeps to that limit.
bool CronExpression::dayMatches(int year, int month, int day) const {
    if (!months_.test(static_cast<std::size_t>(month))) return false;
    if (!anyYear_ && !years_.test(static_cast<std::size_t>(year))) return false;
    const int length = daysInMonth(year, month);
    if (!dayOfMonth_.any) {
        const auto& rule = dayOfMonth_;
        if (rule.nearestWeekday) {
            int target = rule.last ? length : rule.weekdayOf;
            // "31W" skips a month of 30 days instead of moving to its last day.
            if (target > length) return false;
            const int w = dayOfWeek(year, month, target);
            // Saturday moves back a day and Sunday forward a day, unless that would leave the
            // month. If the 15th is a Saturday, "15W" fires on the 14th; if the 1st is a Saturday,
            // "1W" fires on Monday the 3rd.
            if (w == 7)
                target = target == 1 ? target + 2 : target - 1;  // Saturday
            else if (w == 1)
                target = target == length ? target - 2 : target + 1;  // Sunday
            return day == target;
        }
        if (rule.last) return day == length - rule.lastOffset;
        return rule.days.test(static_cast<std::size_t>(day));
    }
    const auto& rule = dayOfWeek_;
    const int w = dayOfWeek(year, month, day);
    // Days 1 to 7 are the first of their weekday, 8 to 14 the second: day 10 gives (10 - 1) / 7 +
    // 1 = 2. A fifth one that the month lacks just never matches.
    if (rule.nth > 0) return w == rule.day && (day - 1) / 7 + 1 == rule.nth;
    // The last of a weekday is the one with no same weekday a week later in the month, so days 25
    // to 31 when there are 31.
    if (rule.lastOfMonth) return w == rule.day && day + 7 > length;
    return rule.days.test(static_cast<std::size_t>(w));
}

bool CronExpression::firstTimeOfDay(int fromHour, int fromMinute, int fromSecond, int& hour, int& minute,
                                    int& second) const {
    for (int h = fromHour; h < 24; ++h) {
        if (!hours_.test(static_cast<std::size_t>(h))) continue;
        for (int m = h == fromHour ? fromMinute : 0; m < 60; ++m) {
            if (!minutes_.test(static_cast<std::size_t>(m))) continue;
            // The starting second counts only within the starting hour and minute. From 10:15:30
            // the search tries 10:15 from second 30, but 10:16 and 11:00 from second 0. The output
            // arguments stay untouched when nothing is found.
            for (int s = (h == fromHour && m == fromMinute) ? fromSecond : 0; s < 60; ++s) {
                if (seconds_.test(static_cast<std::size_t>(s))) {
                    hour = h;
                    minute = m;
                    second = s;
                    return true;
                }
            }
        }
    }
    return false;
}

std::optional<CronExpression::TimePoint> CronExpression::nextFireAfter(TimePoint after) const {
    // Dropping the fraction and adding a second makes the result strictly later: 12:00:00.5 and
    // 12:00:00 both start the search at 12:00:01.
    const std::time_t start = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(after) + std::chrono::seconds(1));
    std::tm local{};
    localtime_r(&start, &local);
    int year = local.tm_year + 1900;
    int month = local.tm_mon + 1;
    int day = local.tm_mday;
    int fromHour = local.tm_hour;
    int fromMinute = local.tm_min;
    int fromSecond = local.tm_sec;
    while (year <= MAX_YEAR) {
        if (!anyYear_) {
            // Skip whole years that cannot fire.
            int y = year;
            while (y <= MAX_YEAR && !years_.test(static_cast<std::size_t>(y))) ++y;
            if (y > MAX_YEAR) return std::nullopt;
            // The date and time restart at 1 January, midnight, only when a year was really
            // skipped; otherwise the search would lose its starting point within the current year.
            if (y != year) {
                year = y;
                month = 1;
                day = 1;
                fromHour = fromMinute = fromSecond = 0;
            }
        }
        if (dayMatches(year, month, day)) {
            int h = 0, m = 0, s = 0;
            if (firstTimeOfDay(fromHour, fromMinute, fromSecond, h, m, s)) {
                std::tm wanted{};
                wanted.tm_year = year - 1900;
                wanted.tm_mon = month - 1;
                wanted.tm_mday = day;
                wanted.tm_hour = h;
                wanted.tm_min = m;
                wanted.tm_sec = s;
                // A negative value lets mktime work out whether summer time applies on that date.
                wanted.tm_isdst = -1;
                const std::time_t fire = std::mktime(&wanted);
                // A local time that occurs twice when clocks go back may map to its earlier
                // instant, so this check keeps the result from falling before start.
                if (fire >= start) return std::chrono::system_clock::from_time_t(fire);
            }
        }
        // From the second day on, the whole day is open. An expression that never matches, such as
        // 30 February, ends here after passing MAX_YEAR and yields nothing.
        fromHour = fromMinute = fromSecond = 0;
        if (++day > daysInMonth(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- CronJob

struct CronJob::State : std::enable_shared_from_this<CronJob::State> {
    // Held by reference, so the scheduler must outlive the job's scheduling. After a cancel, arm
    // returns before it touches the scheduler.
    IntervalScheduler& scheduler;
    std::string name;
    CronExpression expression;
    std::function<void()> job;
    std::mutex mutex;
    bool cancelled = false;
    std::optional<std::uint64_t> pending;

    State(IntervalScheduler& s, std::string n, CronExpression e, std::function<void()> j)
        : scheduler(s), name(std::move(n)), expression(std::move(e)), job(std::move(j)) {}

    // Schedules the next run, or none when the job is cancelled or the expression has no time
    // left. The new id is stored under the same lock that cancel takes, so cancel sees either no
    // run or the id to cancel.
    void arm() {
        std::lock_guard guard(mutex);
        pending.reset();
        if (cancelled) return;
        const auto now = scheduler.clock().wallNow();
        const auto next = expression.nextFireAfter(now);
        if (!next) return;
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now);
        // The scheduled function holds a weak pointer, so a waiting run does not keep the State
        // alive after its CronJob is gone. While running, it holds a shared one.
        std::weak_ptr<State> weak = shared_from_this();
        pending = scheduler.scheduleOnce(name, std::max(delay, std::chrono::milliseconds(0)), [weak] {
            auto self = weak.lock();
            if (!self) return;
            struct Rearm {
                State& state;
                // The destructor arms the next run even when the job throws. rearm is declared
                // after self, so it is destroyed first and the State still exists.
                ~Rearm() { state.arm(); }
            } rearm{*self};
            // Runs without the mutex held, so the job itself may call cancel without blocking on
            // that lock; the arm that follows then sees the flag.
            self->job();
        });
    }
};

CronJob::CronJob(IntervalScheduler& scheduler, std::string name, CronExpression expression,
                 std::function<void()> job)
    : state_(std::make_shared<State>(scheduler, std::move(name), std::move(expression), std::move(job))) {
    // Arming has to wait until make_shared has finished, because shared_from_this throws while no
    // shared pointer owns the State.
    state_->arm();
}

CronJob::~CronJob() { cancel(); }

// May be called again, as the destructor does after an explicit cancel: pending is empty by then,
// so the scheduler is not asked twice.
void CronJob::cancel() {
    std::lock_guard guard(state_->mutex);
    state_->cancelled = true;
    if (state_->pending) state_->scheduler.cancel(*state_->pending);
    state_->pending.reset();
}

}  // namespace mervane::common::control

#include "certificates/entity/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace mervane::certificates::entity::time_text {

namespace {

struct Split {
    std::time_t seconds;
    long long millis;
};

Split split(db::Timestamp time) {
    const long long ms = time.time_since_epoch().count();
    long long secs = ms / 1000;
    long long rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        secs -= 1;
    }
    return {static_cast<std::time_t>(secs), rest};
}

std::tm local(std::time_t seconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

std::tm utc(std::time_t seconds) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

}  // namespace

std::string timestampText(db::Timestamp time) {
    const Split s = split(time);
    const std::tm tm = local(s.seconds);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Fraction without trailing zeros, at least one digit.
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%03lld", s.millis);
    std::string f(fraction);
    while (f.size() > 1 && f.back() == '0') f.pop_back();
    return buffer + f;
}

std::string dateText(db::Timestamp time) {
    const Split s = split(time);
    const std::tm tm = local(s.seconds);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S %Z %Y", &tm);
    return buffer;
}

std::string isoText(db::Timestamp time) {
    const Split s = split(time);
    const std::tm tm = utc(s.seconds);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s.millis);
    return buffer;
}

namespace {
std::optional<db::Timestamp> fromFields(int year, int month, int day, int hour, int minute, int second,
                                        int millis) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return db::Timestamp{sys_days{ymd}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second} +
                         milliseconds{millis}};
}
}  // namespace

std::optional<db::Timestamp> parseIso(const std::string& text) {
    int y, mo, d, h, mi, sec, ms = 0;
    char tail[8] = {0};
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%7s", &y, &mo, &d, &h, &mi, &sec, &ms, tail) ==
            8 &&
        std::string(tail) == "Z") {
        return fromFields(y, mo, d, h, mi, sec, ms);
    }
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%7s", &y, &mo, &d, &h, &mi, &sec, tail) == 7 &&
        std::string(tail) == "Z") {
        return fromFields(y, mo, d, h, mi, sec, 0);
    }
    return std::nullopt;
}

std::optional<db::Timestamp> parseDate(const std::string& text) {
    int y, mo, d;
    int consumed = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 ||
        consumed != 10) {
        return std::nullopt;
    }
    return fromFields(y, mo, d, 0, 0, 0, 0);
}

std::string dateOnlyText(db::Timestamp time) {
    const Split s = split(time);
    const std::tm tm = utc(s.seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buffer;
}

}  // namespace mervane::certificates::entity::time_text

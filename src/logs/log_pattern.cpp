#include "logs/log_pattern.hpp"

#include <unistd.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include "common/control/decimal.hpp"

namespace mervane::logs {

using common::control::levelName;

namespace {

std::string lastSegments(const std::string& name, const std::string& option) {
    const auto segments = common::control::decimal::parseDigits<std::size_t>(option);
    if (!segments || *segments == 0 || *segments > 10000) return name;
    const std::size_t count = *segments;
    std::size_t pos = name.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto dot = name.rfind('.', pos == 0 ? 0 : pos - 1);
        if (dot == std::string::npos || pos == 0) return name;
        pos = dot;
    }
    return name.substr(pos + 1);
}

// The digits of a width at `pos` (none: 0), read on past them.
std::size_t width(std::string_view pattern, std::size_t& pos) {
    const std::string_view digits = common::control::decimal::leadingDigits(pattern.substr(pos));
    pos += digits.size();
    if (digits.empty()) return 0;
    const auto value = common::control::decimal::parseDigits<std::size_t>(digits);
    if (!value) throw std::invalid_argument("log pattern width too large: " + std::string(digits));
    return *value;
}

void appendNumber(std::string& out, long value, std::size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) out.append(digits - text.size(), '0');
    out += text;
}

}  // namespace

LogPattern::LogPattern(std::string_view pattern) : pattern_(pattern) {
    std::string literal;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '%') {
            literal += c;
            ++i;
            continue;
        }
        ++i;
        if (i < pattern.size() && pattern[i] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        if (!literal.empty()) {
            elements_.push_back(Element{0, std::move(literal)});
            literal.clear();
        }
        Element element;
        if (i < pattern.size() && pattern[i] == '-') {
            element.leftAlign = true;
            ++i;
        }
        element.minWidth = width(pattern, i);
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            element.maxWidth = width(pattern, i);
        }
        if (i >= pattern.size()) throw std::invalid_argument("log pattern ends inside a conversion");
        element.conversion = pattern[i++];
        static constexpr std::string_view known = "dXtpcCMsmein";
        if (known.find(element.conversion) == std::string_view::npos) {
            throw std::invalid_argument(std::string("unknown log pattern conversion %") + element.conversion);
        }
        if (i < pattern.size() && pattern[i] == '{') {
            const auto close = pattern.find('}', i);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unclosed option in log pattern");
            element.text = std::string(pattern.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        elements_.push_back(std::move(element));
    }
    if (!literal.empty()) elements_.push_back(Element{0, std::move(literal)});
}

std::string LogPattern::formatDate(std::string_view dateFormat, std::chrono::system_clock::time_point time) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    long fraction = static_cast<long>(millis % 1000);
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string out;
    std::size_t i = 0;
    while (i < dateFormat.size()) {
        const char c = dateFormat[i];
        if (c == '\'') {
            const auto close = dateFormat.find('\'', i + 1);
            if (close == i + 1) {
                out += '\'';
                i += 2;
                continue;
            }
            const auto end = close == std::string_view::npos ? dateFormat.size() : close;
            out.append(dateFormat.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < dateFormat.size() && dateFormat[i + run] == c) ++run;
        switch (c) {
            case 'y':
                if (run == 2) {
                    appendNumber(out, (local.tm_year + 1900) % 100, 2);
                } else {
                    appendNumber(out, local.tm_year + 1900, run);
                }
                break;
            case 'M':
                appendNumber(out, local.tm_mon + 1, run);
                break;
            case 'd':
                appendNumber(out, local.tm_mday, run);
                break;
            case 'H':
                appendNumber(out, local.tm_hour, run);
                break;
            case 'm':
                appendNumber(out, local.tm_min, run);
                break;
            case 's':
                appendNumber(out, local.tm_sec, run);
                break;
            case 'S':
                appendNumber(out, fraction, run < 3 ? 3 : run);
                break;
            default:
                out.append(run, c);
                break;
        }
        i += run;
    }
    return out;
}

std::string LogPattern::format(const LogEvent& event) const {
    std::string line;
    line.reserve(128 + event.message.size());
    for (const auto& element : elements_) {
        if (element.conversion == 0) {
            line += element.text;
            continue;
        }
        std::string value;
        switch (element.conversion) {
            case 'd':
                value =
                    formatDate(element.text.empty() ? "yyyy-MM-dd HH:mm:ss,SSS" : element.text, event.time);
                break;
            case 'X':
                if (!element.text.empty()) {
                    for (const auto& [key, entry] : event.context) {
                        if (key == element.text) value = entry;
                    }
                } else {
                    bool first = true;
                    for (const auto& [key, entry] : event.context) {
                        if (!first) value += ", ";
                        first = false;
                        value += key;
                        value += '=';
                        value += entry;
                    }
                }
                break;
            case 't':
                value = event.threadName;
                break;
            case 'p':
                value = levelName(event.level);
                break;
            case 'c':
                value = lastSegments(event.loggerName, element.text);
                break;
            case 'C':
                value = lastSegments(event.sourceClass, element.text);
                break;
            case 'M':
                value = event.sourceMethod;
                break;
            case 's':
            case 'm':
                value = event.message;
                break;
            case 'e':
                if (event.error) value = "\n" + *event.error;
                break;
            case 'i':
                value = std::to_string(::getpid());
                break;
            case 'n':
                line += '\n';
                continue;
        }
        if (element.maxWidth > 0 && value.size() > element.maxWidth) {
            value.erase(0, value.size() - element.maxWidth);
        }
        if (value.size() < element.minWidth) {
            const std::string pad(element.minWidth - value.size(), ' ');
            value = element.leftAlign ? value + pad : pad + value;
        }
        line += value;
    }
    return line;
}

}  // namespace mervane::logs

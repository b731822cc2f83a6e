/*
 * MessageArg stores a C++ value as one of six variant alternatives when it is constructed, and
 * MessageArgs keeps such values in order, the one at position n belonging to placeholder {n}. The
 * constructors are implicit, so one braced list can mix texts, numbers and times. Nothing is
 * formatted here; the stored alternative decides the form later.
 */
#pragma once

// Arguments of a message text. Numbers are written in the language's number form, time points
// in its short date and time form, absent values as "null", everything else as its text.
//
//   metadata.getMessage("certificateImportedSuccessfully", {typeName, ski});

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace mervane::common::control {

class MessageArg {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, TimePoint>;

    MessageArg() = default;  // absent: "null"
    MessageArg(std::nullptr_t) {}
    MessageArg(std::nullopt_t) {}
    // A null pointer becomes an absent argument; building a std::string from it would be undefined
    // behaviour.
    MessageArg(const char* text) : value_(text ? Value(std::string(text)) : Value()) {}
    MessageArg(std::string text) : value_(std::move(text)) {}
    MessageArg(std::string_view text) : value_(std::string(text)) {}
    MessageArg(const std::optional<std::string>& text) : value_(text ? Value(*text) : Value()) {}
    // Both integer templates keep bool out, so that true is stored as the text "true" and not as
    // 1. Signed and unsigned stay apart because 18446744073709551615 would not fit std::int64_t.
    template <class T, std::enable_if_t<
                           std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
    MessageArg(T number) : value_(static_cast<std::int64_t>(number)) {}
    template <
        class T,
        std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
    MessageArg(T number) : value_(static_cast<std::uint64_t>(number)) {}
    MessageArg(bool flag) : value_(std::string(flag ? "true" : "false")) {}
    MessageArg(double number) : value_(number) {}
    MessageArg(float number) : value_(static_cast<double>(number)) {}
    MessageArg(TimePoint when) : value_(when) {}

    const Value& value() const noexcept { return value_; }
    bool isAbsent() const noexcept { return std::holds_alternative<std::monostate>(value_); }

private:
    Value value_;
};

class MessageArgs {
public:
    MessageArgs() = default;
    MessageArgs(std::initializer_list<MessageArg> args) : args_(args) {}
    MessageArgs(std::vector<MessageArg> args) : args_(std::move(args)) {}
    // Each text becomes a string argument, so "1234" is shown without digit grouping.
    MessageArgs(const std::vector<std::string>& texts) : args_(texts.begin(), texts.end()) {}

    const std::vector<MessageArg>& values() const noexcept { return args_; }
    bool empty() const noexcept { return args_.empty(); }
    std::size_t size() const noexcept { return args_.size(); }
    void push_back(MessageArg arg) { args_.push_back(std::move(arg)); }

private:
    std::vector<MessageArg> args_;
};

}  // namespace mervane::common::control

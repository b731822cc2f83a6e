#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

// Readable C++ name of a type ("mervane::common::control::KAVROException").
inline std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Simple class name: the last name of the type, without namespaces or template arguments.
inline std::string simpleClassName(const std::type_info& type) {
    std::string name = demangledTypeName(type);
    if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
    if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

inline std::string simpleClassName(const std::exception& error) { return simpleClassName(typeid(error)); }

// A failure's own message for records and answers: a KAVROException's message, else what();
// empty without a failure or for one that is not a std::exception.
inline std::string failureMessage(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const common::control::KAVROException& e) {
        return e.getMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

// The lines a log record shows for an attached error: its type and message, then each cause
// ("Caused by: ...") as far as the chain goes (the family's cause link or std::nested_exception).
// The breaks between them are the log's own; the layout writes each line's text as a value.
inline std::vector<std::string> errorLines(const std::exception& error) {
    std::vector<std::string> lines{demangledTypeName(typeid(error)) + ": " + error.what()};
    std::exception_ptr cause = common::control::KAVROException::directCause(error);
    for (int depth = 0; cause && depth < 32; ++depth) {
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            lines.push_back("Caused by: " + demangledTypeName(typeid(e)) + ": " + e.what());
            cause = common::control::KAVROException::directCause(e);
        } catch (...) {
            lines.emplace_back("Caused by: unknown error");
            cause = nullptr;
        }
    }
    return lines;
}

// No lines without a failure.
inline std::vector<std::string> errorLines(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorLines(e);
    } catch (...) {
        return {"unknown error"};
    }
}

// Bare function name from a compiler signature ("void a::B::run(int) const" gives "run").
inline std::string_view methodNameOf(std::string_view signature) {
    std::string_view head = signature.substr(0, signature.find('('));
    if (auto colons = head.rfind("::"); colons != std::string_view::npos) head.remove_prefix(colons + 2);
    if (auto blank = head.rfind(' '); blank != std::string_view::npos) head.remove_prefix(blank + 1);
    return head;
}

}  // namespace mervane::common::control

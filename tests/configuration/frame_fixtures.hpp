#pragma once

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "configuration/frame_log.hpp"
#include "configuration/system_properties.hpp"

namespace mervane::configuration::testing {

// Collects the records written to its frame log (which must not outlive it).
class RecordedFrameLog {
public:
    struct Record {
        common::control::Level level;
        std::string category;
        std::string message;
    };

    FrameLog frameLog() {
        return FrameLog(
            [this](common::control::Level level, std::string_view category, std::string_view message) {
                std::lock_guard guard(mutex_);
                records_.push_back({level, std::string(category), std::string(message)});
            });
    }

    std::vector<Record> records() const {
        std::lock_guard guard(mutex_);
        return records_;
    }
    bool contains(common::control::Level level, const std::string& message) const {
        for (const auto& record : records()) {
            if (record.level == level && record.message == message) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// Clears the system properties before and after a test.
class CleanSystemProperties {
public:
    CleanSystemProperties() { SystemProperties::clear(); }
    ~CleanSystemProperties() { SystemProperties::clear(); }
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (previous_) {
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace mervane::configuration::testing

#include "certificates/entity/entity_environment.hpp"

#include <mutex>

#include "common/control/logger.hpp"

namespace mervane::certificates::entity {

namespace {

struct State {
    std::mutex mutex;
    std::function<DateTime()> clock;
    common::control::Logger* logger = nullptr;
    EntityEnvironment::PropertyLoader properties;
    std::function<std::optional<std::string>()> profile;
    std::function<void(const std::string&)> alerts;
};

State& state() {
    static State s;
    return s;
}

template <class T>
T snapshot(T State::*member) {
    std::lock_guard lock(state().mutex);
    return state().*member;
}

}  // namespace

DateTime EntityEnvironment::now() {
    auto clock = snapshot(&State::clock);
    if (clock) return clock();
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

void EntityEnvironment::setClock(std::function<DateTime()> clock) {
    std::lock_guard lock(state().mutex);
    state().clock = std::move(clock);
}

void EntityEnvironment::setLogger(common::control::Logger* logger) {
    std::lock_guard lock(state().mutex);
    state().logger = logger;
}

void EntityEnvironment::diagnostic(common::control::Level level, std::string_view category,
                                   std::string_view message, const std::exception* error) {
    common::control::Logger* logger = snapshot(&State::logger);
    if (logger) logger->logToFile(level, category, message, error);
}

void EntityEnvironment::setPropertyLoader(PropertyLoader loader) {
    std::lock_guard lock(state().mutex);
    state().properties = std::move(loader);
}

std::optional<std::string> EntityEnvironment::loadProperty(const std::string& resource,
                                                           const std::string& key) {
    auto loader = snapshot(&State::properties);
    if (!loader) return std::nullopt;
    return loader(resource, key);
}

void EntityEnvironment::setActiveProfile(std::function<std::optional<std::string>()> profile) {
    std::lock_guard lock(state().mutex);
    state().profile = std::move(profile);
}

std::optional<std::string> EntityEnvironment::activeProfile() {
    auto profile = snapshot(&State::profile);
    if (!profile) return std::nullopt;
    return profile();
}

void EntityEnvironment::setAlertSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(state().mutex);
    state().alerts = std::move(sink);
}

void EntityEnvironment::raiseAlert(const std::string& alertId) {
    auto alerts = snapshot(&State::alerts);
    if (alerts) alerts(alertId);
}

void EntityEnvironment::reset() {
    std::lock_guard lock(state().mutex);
    state().clock = nullptr;
    state().logger = nullptr;
    state().properties = nullptr;
    state().profile = nullptr;
    state().alerts = nullptr;
}

}  // namespace mervane::certificates::entity

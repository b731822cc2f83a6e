/*
 * Keeps one process-wide map of text properties behind a reader-writer lock. Lookups and snapshots
 * share the lock, while changes take it alone. Readers receive copies, so later changes do not
 * affect what they hold.
 */
#include "configuration/system_properties.hpp"

#include <mutex>
#include <shared_mutex>

namespace mervane::configuration {

namespace {
// Created on first use, so other static initialisers can call in at start-up.
std::shared_mutex& lock() {
    static std::shared_mutex mutex;
    return mutex;
}
std::map<std::string, std::string, std::less<>>& properties() {
    static std::map<std::string, std::string, std::less<>> map;
    return map;
}
}  // namespace

void SystemProperties::set(std::string_view key, std::string_view value) {
    std::unique_lock guard(lock());
    properties().insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> SystemProperties::get(std::string_view key) {
    std::shared_lock guard(lock());
    auto it = properties().find(key);
    if (it == properties().end()) return std::nullopt;
    return it->second;
}

void SystemProperties::remove(std::string_view key) {
    std::unique_lock guard(lock());
    // Finds by string_view without building a string, then erases by iterator; an absent key is
    // ignored.
    if (auto it = properties().find(key); it != properties().end()) properties().erase(it);
}

std::map<std::string, std::string, std::less<>> SystemProperties::snapshot() {
    std::shared_lock guard(lock());
    return properties();
}

void SystemProperties::clear() {
    std::unique_lock guard(lock());
    properties().clear();
}

}  // namespace mervane::configuration

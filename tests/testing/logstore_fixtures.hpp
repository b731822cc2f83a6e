/*
 * Sets up an audit-log store that a test can start, stop and start again. LogStoreWorld holds what
 * outlasts a process: directory, clock, back end, configuration rows, settings and secret.
 * LogStoreProcess builds a repository, its queries and its starter on top of one world, so a
 * second process over the same world meets the files and rows the first one left. The parts handed
 * over point back into the world, which therefore has to outlive its processes and stay at its
 * address.
 */
#pragma once

// Test helpers of the audit-log store: settings rows in memory, and a store in a temporary
// data directory with its starter, a private logging back end that keeps every line, and a
// runtime secret.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logs/log_backend.hpp"
#include "logs/log_configuration_rows.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_queries.hpp"
#include "logs/log_store_starter.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::testing {

// Keeps the rows in a map under a mutex; values go in and out as copies, so no caller holds a
// reference into the map.
class InMemoryLogConfigurationRows : public logs::LogConfigurationRows {
public:
    std::optional<std::string> findConfigurationByConfigKey(std::string_view key) override {
        std::lock_guard lock(mutex_);
        auto it = rows_.find(std::string(key));
        if (it == rows_.end()) return std::nullopt;
        return it->second;
    }
    // Adding a key that is already there replaces its value instead of failing.
    void addConfiguration(std::string_view key, std::string_view value) override {
        std::lock_guard lock(mutex_);
        rows_[std::string(key)] = std::string(value);
    }
    // Changes only an existing row: an unknown key answers false and creates nothing.
    bool updateConfiguration(std::string_view key, std::string_view value) override {
        std::lock_guard lock(mutex_);
        auto it = rows_.find(std::string(key));
        if (it == rows_.end()) return false;
        it->second = std::string(value);
        return true;
    }
    // Lets a test take a row away behind the store's back; an unknown key does nothing.
    void erase(const std::string& key) {
        std::lock_guard lock(mutex_);
        rows_.erase(key);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> rows_;
};

// A data directory with the settings of a store file "<dir>/mervaneELogs.db".
struct LogStoreWorld {
    TemporaryDirectory directory;
    // The store's clock: the system's, as the tests write records stamped by it.
    common::control::SystemClock clock;
    // Built from the clock, so it has to stay declared after it.
    logs::LogBackend backend{clock};
    // Shared with the back end, which writes into it while the tests read from it.
    std::shared_ptr<CapturingAppender> lines = std::make_shared<CapturingAppender>();
    InMemoryLogConfigurationRows rows;
    std::map<std::string, std::string> settings;
    // Wrapped anew each time the starter's secret function is called, so a changed value counts
    // from the next call on.
    std::string secret = "0123456789abcdef0123456789abcdef";

    LogStoreWorld() {
        backend.setRootLevel(common::control::Level::ALL);
        backend.addAppender(lines);
        settings["program.data.path"] = directory.path().string() + "/";
        settings["datasource.name"] = "mervaneE";
        settings["logs.integrity.check"] = "3";
    }

    // Written out rather than derived from the settings: a test that changes the path or the
    // datasource name does not move this path.
    std::filesystem::path storeFile() const { return directory.path() / "mervaneELogs.db"; }

    // The default and the current user have different names, so a test can tell from a record
    // which of the two functions supplied its user.
    logs::LogStoreEnvironment environment() {
        logs::LogStoreEnvironment environment;
        environment.backend = &backend;
        environment.defaultUserName = [] { return std::optional<std::string>("mervane"); };
        environment.currentUserName = [] { return std::optional<std::string>("alice"); };
        return environment;
    }

    logs::LogStarterSettings starterSettings() {
        logs::LogStarterSettings starter;
        // Looks into settings at the time of the call, so a test can still change a value after
        // this object was made. A missing key reads as an empty string, the same as a key set to
        // one.
        starter.readProperty = [this](std::string_view key) {
            auto it = settings.find(std::string(key));
            return it == settings.end() ? std::string() : it->second;
        };
        starter.secret = [this] { return std::optional(mervane::common::control::Secret(secret)); };
        starter.backend = &backend;
        return starter;
    }

    // Messages of the file-log lines written so far.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& event : lines->events()) out.push_back(event.message);
        return out;
    }
    // True when the text is found anywhere within a single message; a text spread over two
    // messages does not match.
    bool logged(const std::string& text) const {
        const auto all = messages();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }
};

// One process's view of the store: repository, its reads and starter over the world's directory
// and rows.
struct LogStoreProcess {
    // Declared first because the queries and the starter are built from it; members go in reverse
    // order, so it is also destroyed last.
    std::unique_ptr<logs::LogsRepository> repository;
    std::unique_ptr<logs::LogStoreQueries> queries;
    std::unique_ptr<logs::LogsRepoStarter> starter;

    // The adjust function is applied before the repository is built, so a test can replace a user
    // function or the back end for this process alone.
    explicit LogStoreProcess(LogStoreWorld& world,
                             const std::function<void(logs::LogStoreEnvironment&)>& adjust = {})
        : repository(
              std::make_unique<logs::LogsRepository>(world.clock, adjusted(world.environment(), adjust))),
          queries(std::make_unique<logs::LogStoreQueries>(*repository)),
          starter(std::make_unique<logs::LogsRepoStarter>(*repository, world.rows, world.starterSettings(),
                                                          world.clock)) {}

    // Works on its own copy of the environment. The check is needed because the default is an
    // empty std::function, and calling one throws.
    static logs::LogStoreEnvironment adjusted(logs::LogStoreEnvironment environment,
                                              const std::function<void(logs::LogStoreEnvironment&)>& adjust) {
        if (adjust) adjust(environment);
        return environment;
    }
};

}  // namespace mervane::testing

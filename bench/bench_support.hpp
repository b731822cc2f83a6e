#pragma once

// What several benchmarks share: a temporary directory that is always removed, wall-clock
// timing, a line that sets a figure beside its target, and the certificate store wired as the
// server wires it (encrypted database, audit-log store, default user, chain and import).

#include <Poco/UUIDGenerator.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench_figures.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/secret.hpp"
#include "configuration/builtin_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "db/migration.hpp"
#include "db/transaction.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_queries.hpp"
#include "logs/mervane_logger.hpp"
#include "users/user_service.hpp"
#include "users/users_components.hpp"

namespace mervane::bench {

inline std::string randomName() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

// A fresh directory under the system temporary directory, removed with the object (also when
// the benchmark fails half-way and unwinds).
class BenchDirectory {
public:
    explicit BenchDirectory(const std::string& purpose)
        : path_(std::filesystem::temp_directory_path() / ("mervane-bench-" + purpose + "-" + randomName())) {
        std::filesystem::create_directories(path_);
    }
    ~BenchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "figure: value unit (target: ...) ok|MISSED", on standard output beside the table.
inline void report(const std::string& figure, double value, const char* unit, const std::string& target,
                   bool held) {
    std::printf("%-58s %12.2f %-10s target %-14s %s\n", figure.c_str(), value, unit, target.c_str(),
                held ? "ok" : "MISSED");
    std::fflush(stdout);
}

// A figure without a target (a cost that comes with a figure that has one).
inline void note(const std::string& figure, double value, const char* unit) {
    std::printf("%-58s %12.2f %-10s\n", figure.c_str(), value, unit);
    std::fflush(stdout);
}

// The machine's load (/proc/loadavg: 1, 5 and 15 minutes), printed beside the figures it sways.
inline void noteLoad(const std::string& when) {
    double one = 0, five = 0, fifteen = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = 0;
        std::fclose(file);
    }
    std::printf("%-58s %5.2f %5.2f %5.2f (1, 5, 15 min)\n", ("load average " + when).c_str(), one, five,
                fifteen);
    std::fflush(stdout);
}

// The audit-log store alone, open on a fresh file.
struct BenchLogStore {
    explicit BenchLogStore(const std::filesystem::path& file, logs::LogStoreEnvironment environment = {})
        : file(file), key(randomName()) {
        environment.backend = &backend;
        repository = std::make_unique<logs::LogsRepository>(clock, std::move(environment));
        queries = std::make_unique<logs::LogStoreQueries>(*repository);
        repository->open(file, key);
    }
    ~BenchLogStore() { repository->close(); }
    void reopen() {
        repository->close();
        repository->open(file, key);
    }

    common::control::SystemClock clock;
    logs::LogBackend backend{clock};  // no appenders: the file log costs nothing here
    std::filesystem::path file;
    std::string key;
    std::unique_ptr<logs::LogsRepository> repository;
    std::unique_ptr<logs::LogStoreQueries> queries;
};

// The certificate store as the composition root wires it, on a fresh data directory: the
// encrypted database at the newest schema, the audit-log store behind the logger, the default
// user as the session's user, and the chain of trust and import pipeline.
class WiredStore {
public:
    explicit WiredStore(const std::filesystem::path& directory)
        : directory_(directory), logs_(directory / "mervaneELogs.db") {
        configuration::SettingsSources sources;
        sources.systemProperty = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        sources.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        sources.workingDirectory = directory;
        sources.builtinFile = [](std::string_view name) -> std::optional<std::string_view> {
            const auto& files = configuration::builtinSettings();
            auto it = files.find(name);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        sources.profile = "rd";
        configurator = std::make_unique<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(std::move(sources)));
        configurator->setSecretSource(
            [] { return std::optional(common::control::Secret("0123456789abcdef0123456789abcdef")); });
        // The server's own page cache and statement cache (setting "datasource.properties").
        databaseOptions.connection =
            db::connectionOptionsFrom(configurator->readProperty("datasource.properties", false));
        database = db::openMigrated(directory / "mervaneE.mv.db", randomName(), logs_.clock, databaseOptions);
        transactions = std::make_unique<db::TransactionManager>(database, logs_.clock);

        // The logger hands its store records to the open audit-log store (not owned here).
        logger = std::make_unique<logs::MervaneLogger>(
            "INFO", "MERVANE", logs::LoggerHooks{},
            std::shared_ptr<logs::AuditSink>(std::shared_ptr<logs::AuditSink>(), logs_.repository.get()),
            logs_.backend);

        users::UsersOptions options;
        options.hostName = [] { return std::string("bench-host"); };
        usersComponents = std::make_unique<users::UsersComponents>(*transactions, *configurator, *logger,
                                                                   messages, logs_.clock, options);
        usersComponents->session.setApplicationStarted(true);
        users::startDefaultUser(usersComponents->session, usersComponents->factory,
                                usersComponents->repository, usersComponents->settings);
        certificates = std::make_unique<certificates::control::importing::CertificatesComponents>(
            certificates::control::importing::CertificatesWiring{
                *transactions,
                messages,
                *logger,
                usersComponents->session,
                usersComponents->repository,
                usersComponents->crypto,
                *configurator,
                {},
                [this] {
                    return std::static_pointer_cast<void>(
                        std::make_shared<logs::LogsRepository::Group>(logStore().group()));
                }});
    }
    ~WiredStore() {
        certificates.reset();
        usersComponents.reset();
        logger.reset();
        transactions.reset();
        database->close();
    }
    WiredStore(const WiredStore&) = delete;
    WiredStore& operator=(const WiredStore&) = delete;

    logs::LogsRepository& logStore() { return *logs_.repository; }

    std::filesystem::path directory_;
    BenchLogStore logs_;
    common::control::MetadataManager messages;
    db::Database::Options databaseOptions;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<configuration::MervaneConfigurator> configurator;
    std::unique_ptr<logs::MervaneLogger> logger;
    std::unique_ptr<users::UsersComponents> usersComponents;
    std::unique_ptr<certificates::control::importing::CertificatesComponents> certificates;
};

}  // namespace mervane::bench

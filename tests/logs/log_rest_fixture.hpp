/*
 * Builds the whole logs stack in one process for each test and lets the test send it requests
 * without a socket. SetUp writes the log files, starts the store, then joins service, resources
 * and routes to one dispatcher, with the error mapping installed last. call() builds a request,
 * dispatches it and gathers an answer made in pieces into a plain body. Tests steer it through
 * cutAfter and serviceClock.at, set before the call, and read back pieces, timerResets and
 * systemProperties.
 */
#pragma once

// The log store, service and resources behind the frame's dispatcher with the error mapping,
// over a log directory with a current log file and two rotated archives.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "logs/log_resource.hpp"
#include "logs/log_service.hpp"
#include "testing/logstore_fixtures.hpp"

namespace mervane::logs {

struct LogRest : ::testing::Test {
    testing::LogStoreWorld world;
    std::shared_ptr<PendingAuditSink> pending = std::make_shared<PendingAuditSink>();
    // Reads world in its initializer, so world has to stay declared above it: members are
    // initialized in declaration order.
    std::filesystem::path logDirectory = world.directory.path() / "logs";
    std::unique_ptr<LogsRepository> repository;
    std::unique_ptr<LogStoreQueries> queries;
    std::unique_ptr<LogsRepoStarter> starter;
    common::control::MetadataManager metadata;
    std::shared_ptr<MervaneLogger> logger;
    std::unique_ptr<LogService> service;
    std::unique_ptr<LogsResources> resources;
    common::boundary::RequestDispatcher dispatcher;
    int timerResets = 0;
    // The service's clock: the system's, but the time of a download is the one a test sets.
    struct DownloadClock final : common::control::Clock {
        std::optional<std::int64_t> at;  // milliseconds since the epoch
        common::control::SystemClock system;
        // Only wallNow() can be set by a test. This reading and waitUntil() stay with the system
        // clock, so fixing the time of a download does not stall or shorten a timed wait.
        TimePoint now() const override { return system.now(); }
        WallTime wallNow() const override {
            return at ? WallTime(std::chrono::milliseconds(*at)) : system.wallNow();
        }
        void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                       TimePoint deadline) override {
            system.waitUntil(wake, lock, deadline);
        }
    } serviceClock;
    std::map<std::string, std::string> systemProperties;

    void SetUp() override {
        std::filesystem::create_directories(logDirectory);
        std::ofstream(logDirectory / "mervane.log") << "line one\n";
        std::ofstream(logDirectory / "mervane.log-2026-03-01.1.zip") << "zip1";
        std::ofstream(logDirectory / "mervane.log-2026-03-01.2.zip") << "zip2";
        std::ofstream(logDirectory / "unrelated.txt") << "no";

        auto environment = world.environment();
        // The repository and the logger below get the same sink object. Giving either its own
        // would separate what the two share through it.
        environment.pending = pending;
        repository = std::make_unique<LogsRepository>(world.clock, environment);
        queries = std::make_unique<LogStoreQueries>(*repository);
        starter =
            std::make_unique<LogsRepoStarter>(*repository, world.rows, world.starterSettings(), world.clock);
        LoggerHooks hooks;
        // Looks the text up in metadata when a message is logged, not when the hook is made. It
        // captures the fixture itself, so the logger must not use the hook after the fixture is
        // gone.
        hooks.englishMessage = [this](std::string_view key, const std::vector<std::string>& arguments) {
            return metadata.getEnglishMessage(key, common::control::MessageArgs(arguments));
        };
        logger = std::make_shared<MervaneLogger>("INFO", "MERVANE", hooks, pending, world.backend);
        starter->start();

        LogServiceSettings settings;
        settings.loggingLevel = "INFO";
        settings.diskLogFile = logDirectory / "mervane.log";
        settings.logFilenamePattern = logDirectory / "mervane-%d{yyyy-MM-dd}.%i.log.zip";
        // Keeps what the service sets in the fixture's own map, so a test can check it and the
        // process's real properties stay as they are. The views are copied into strings, since
        // they need not outlive the call.
        settings.setSystemProperty = [this](std::string_view k, std::string_view v) {
            systemProperties[std::string(k)] = std::string(v);
        };
        settings.installationDetails = [] {
            return std::map<std::string, std::optional<std::string>>{{"LOGGING_LEVEL", "INFO"}};
        };
        settings.certificateListFileName = [] { return std::string("certificates_2026-03-01 10-00-00.csv"); };
        settings.exportCertificates = [](std::ostream& out) { out << "subject\tissuer\n"; };
        service = std::make_unique<LogService>(*repository, *queries, world.rows, *logger, metadata,
                                               serviceClock, settings);
        resources =
            std::make_unique<LogsResources>(*service, metadata, *logger, world.clock,
                                            LogResourceSettings{[this] { ++timerResets; }, logDirectory});
        resources->registerRoutes(dispatcher.router());
        common::boundary::installErrorHandling(
            dispatcher, std::make_shared<common::boundary::MervaneExceptionMapper>(
                            *logger, metadata, world.clock, "https://localhost:61000/"));
    }

    // Runs before the members are destroyed, so the store is closed while world, and the directory
    // it holds, still exist.
    void TearDown() override { repository->close(); }

    common::boundary::HttpResponse call(std::string_view method, std::string_view target,
                                        std::vector<std::pair<std::string, std::string>> headers = {},
                                        std::string body = {}) {
        common::boundary::HttpRequest request;
        request.setTarget(method, target);
        for (auto& [name, value] : headers) request.headers.emplace(name, value);
        request.body = std::move(body);
        common::boundary::HttpResponse response = dispatcher.dispatch(request);
        // A body made piece by piece is read here as the connection would write it, then its
        // end told as the connection tells it.
        if (response.pieces) {
            pieces = 0;
            std::optional<std::string> piece;
            // The count is tested before the next piece is asked for, so with cutAfter at 2 the
            // source is called twice and never a third time. An empty string is still a piece;
            // only an empty optional ends the body.
            while ((!cutAfter || pieces < *cutAfter) && (piece = (*response.pieces)())) {
                response.body += *piece;
                ++pieces;
            }
            // The answer is whole only if the source itself reported the end. With two pieces and
            // cutAfter at 2, the loop stops on the count while piece still holds the second one,
            // so it is told as cut off. With cutAfter at 0 piece was never filled, and the count
            // test is what keeps that from passing as whole.
            const bool whole = !piece && (!cutAfter || pieces < *cutAfter);
            if (response.piecesEnd)
                response.piecesEnd({whole, whole ? std::string() : std::string("Connection reset by peer")});
            response.pieces.reset();
            response.piecesEnd = nullptr;
        }
        return response;
    }
    // Set to zero only when an answer comes in pieces; after an answer with a plain body it still
    // shows the count of the earlier one.
    int pieces = 0;
    // When set, a pieced answer is cut off after that many pieces, as a client that goes away.
    std::optional<int> cutAfter;

    void addRecords(int count, const std::string& type = "INFO") {
        for (int i = 0; i < count; ++i)
            repository->add(
                KAVROLog("u", type, "record " + std::to_string(i), mervane::testing::nowMillis()));
    }
};

}  // namespace mervane::logs

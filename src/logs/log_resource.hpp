#pragma once

// The log operations of the REST interface: the logs table (all records, filtered pages by item
// range, level list), the log level, the logger names, the integrity answer, and the XML and
// ZIP downloads under the unversioned paths and /v1 to /v3.
//
//   LogsResources resources(service, messages, logger, clock, {resetIdleTimer, logDirectory});
//   resources.registerRoutes(dispatcher.router());

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"
#include "logs/log_service.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::boundary {
class JsonObject;
}

namespace mervane::logs {

struct LogResourceSettings {
    // Counts the call as user activity (the idle-logout timer). Empty: nothing.
    std::function<void()> resetTimerOnUserInteraction;
    // POST /logs/archive writes only inside this folder (and below it).
    std::filesystem::path logDirectory;
    // Database transactions of the XML download. Null: none.
    db::TransactionManager* transactions = nullptr;
};

// The body of POST /logs/archive: the folder the archive is written into.
struct ArchivePath {
    std::optional<std::string> path;
};
void fromJson(const common::boundary::JsonObject& json, ArchivePath& archive);

// The shared steps of the four resource classes.
class AbstractLogsResource {
public:
    static constexpr std::string_view NO_CACHE = "no-cache, no-store";
    static constexpr std::string_view ARCHIVE_FILE = "mervane-logs.zip";
    static constexpr std::string_view PATH_MUST_BE_ABSOLUTE = "Path must be absolute";

    AbstractLogsResource(LogService& service, common::control::MetadataManager& metadata,
                         common::control::Logger& logger, const common::control::Clock& clock,
                         LogResourceSettings settings);

    // Idle timer first, then the language ("en" when the header is missing).
    void resetTimerAndAddRequestMetaData(const std::optional<std::string>& language);
    common::boundary::HttpResponse downloadLogFile(const common::boundary::HttpRequest& request,
                                                   std::string_view className);
    common::boundary::HttpResponse getArchive(const common::boundary::HttpRequest& request,
                                              std::string_view className);

protected:
    LogService& service_;
    common::control::MetadataManager& metadata_;
    common::control::Logger& logger_;
    // The time stamps of the refusals' bodies.
    const common::control::Clock& clock_;
    LogResourceSettings settings_;
};

// Every unversioned path and the /v1 to /v3 downloads, registered on the router.
class LogsResources : public AbstractLogsResource {
public:
    using AbstractLogsResource::AbstractLogsResource;

    void registerRoutes(common::boundary::Router& router);

    // "items=F-L" (or "F-L"; "0-9" when missing) as {page, size}.
    static std::pair<std::int32_t, std::int32_t> pageOfRange(const std::optional<std::string>& range);
    // The whole-text rule of POST /logs/archive: a drive or "\\", then backslash-separated
    // folders.
    static constexpr std::string_view ARCHIVE_PATH_PATTERN =
        R"((?:[A-Za-z]:|\\)(?:\\+|(?:\\\\[^\\/][^/:*?<>"|]*)+))";
    static bool isArchivePathValid(std::string_view path);
    // Characters with an HTML 4.01 entity reference replaced by it.
    static std::string escapeHtml4(std::string_view text);
    // The archive file of a validated folder text ("C:\\logs\\" + "mervane-logs.zip"), as a
    // native path: backslash runs become separators; on POSIX a drive letter is dropped.
    static std::filesystem::path archiveTarget(std::string_view path);

    common::boundary::HttpResponse all(const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse getFilteredLogs(const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse getDistinctLogLevels(const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse getDatabaseConfiguredLogLevel(
        const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse setDatabaseConfiguredLogLevel(
        const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse applicationLoggers(const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse logsIntegrity(const common::boundary::HttpRequest& request);
    common::boundary::HttpResponse archiveToPath(const common::boundary::HttpRequest& request);

private:
    template <class F>
    common::boundary::HttpResponse framed(const common::boundary::HttpRequest& request,
                                          std::string_view trace, F&& operation);
    void traceEntry(std::string_view trace);
    void traceReturn(std::string_view trace);
};

}  // namespace mervane::logs

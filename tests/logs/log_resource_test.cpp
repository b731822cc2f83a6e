/*
 * Sends requests to the log routes through the fixture's call and checks status, headers and body
 * together with the effects behind them, such as stored records, the configured level, files on
 * disk and the count of timer resets. Records are put into the store first, so the totals in the
 * answers follow from what a test added plus the opening notice. Some tests make several calls
 * whose order matters, because a download or a level change affects what later calls return. The
 * last test calls the path and escaping helpers directly, without a request.
 */
#include "logs/log_resource.hpp"

#include <Poco/Zip/ZipArchive.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "log_rest_fixture.hpp"
#include "logs/log_service.hpp"
#include "testing/logstore_fixtures.hpp"

namespace mervane::logs {

using common::control::Level;
namespace {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using testing::LogStoreWorld;

TEST_F(LogRest, AllRecordsInTheManagementViewWithNoCache) {
    addRecords(2);
    const auto response = call("GET", "/logs");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Cache-Control"), "no-cache, no-store");
    const auto body = nlohmann::json::parse(response.body);
    // The two added records and the store's opening notice.
    ASSERT_EQ(body.size(), 3u);
    // The exact field count catches a field that is added to this view by accident; the checksum
    // itself stays out and just its outcome, "valid", is shown.
    EXPECT_EQ(body[0].size(), 5u);
    EXPECT_TRUE(body[0].contains("valid"));
    EXPECT_FALSE(body[0].contains("checksum"));
    EXPECT_FALSE(body[0].contains("createUser"));
    EXPECT_EQ(timerResets, 1);
}

// The whole store is written row by row in several pieces, and the answer is the very text the
// array of every record in the management view gave when it was built as one document.
TEST_F(LogRest, AllRecordsComeInPiecesAsTheOneDocumentGaveThem) {
    addRecords(600);
    // Quotes, a backslash, a tab and UTF-8 letters are where a row writer's JSON escaping could
    // differ from that of the whole document.
    repository->add(KAVROLog("u", "WARNING", "quotes \" and \\ and umlauts \xc3\xa4\xc3\xb6 and a tab\t",
                             mervane::testing::nowMillis()));
    nlohmann::json array = nlohmann::json::array();
    for (const auto& record : service->getAllDatabaseLogs())
        array.push_back(record.toJson(LogsViews::Management));
    // 600 records, the one with special characters and the opening notice.
    ASSERT_EQ(array.size(), 602u);
    const auto response = call("GET", "/logs");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    // Compares the raw text and not parsed values, so separators, brackets and field order must
    // agree as well.
    EXPECT_EQ(response.body, array.dump());
    // Without this check, an answer written in one go would pass too.
    EXPECT_GT(pieces, 2);
}

// One request for a page of records and its expected answer; an empty range means that no Range
// header is sent.
struct RangeCase {
    std::optional<std::string> range;
    int status;
    std::string contentRange;  // without the total
    std::size_t records;
};

TEST_F(LogRest, FilterRangesAndContentRange) {
    addRecords(29);  // 30 records with the opening notice
    // The size is last minus first plus one, and the start moves down to a multiple of that size:
    // 5-14 asks for ten records and gets the page at 0, not at 5. Without a header the first ten
    // come, and the "items=" prefix may be left out. A range that is not numeric, has one number
    // or runs backwards is refused.
    const RangeCase cases[] = {
        {std::nullopt, 200, "items 0-10/", 10},
        {"items=10-19", 200, "items 10-20/", 10},
        {"items=5-14", 200, "items 0-10/", 10},
        {"20-29", 200, "items 20-30/", 10},
        {"items=0-0", 200, "items 0-1/", 1},
        {"items=a-9", 400, "", 0},
        {"items=5", 400, "", 0},
        {"items=5-4", 400, "", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.range) headers.emplace_back("Range", *c.range);
        const auto response = call("GET", "/logs/filter", headers);
        ASSERT_EQ(response.status, c.status) << c.range.value_or("none") << " " << response.body;
        // A refused range has neither a Content-Range nor a record array to compare.
        if (c.status != 200) continue;
        EXPECT_EQ(response.header("Content-Range"), c.contentRange + "30") << *c.range;
        EXPECT_EQ(nlohmann::json::parse(response.body).size(), c.records);
    }
    // A number-format failure is the illegal-argument answer with its message.
    const auto bad = call("GET", "/logs/filter", {{"Range", "items=a-9"}});
    EXPECT_TRUE(nlohmann::json::parse(bad.body).contains("errorMessage")) << bad.body;
}

TEST_F(LogRest, FilterParametersReachTheStore) {
    addRecords(5, "WARNING");
    // Decoded, the type parameter's value is "in=(WARNING)"; the sort order stands in the
    // parameter's name, and its value is empty.
    const auto response = call("GET", "/logs/filter?type=in%3D(WARNING)&sort(-createTimestamp)=");
    ASSERT_EQ(response.status, 200) << response.body;
    // The total counts the matching records, so the opening notice is not in it. The end of the
    // range stays 10 although five records match.
    EXPECT_EQ(response.header("Content-Range"), "items 0-10/5");
    const auto sorted = call("GET", "/logs/filter?sort(+type)=");
    ASSERT_EQ(sorted.status, 200) << sorted.body;
    // Ascending order puts INFO before WARNING.
    EXPECT_EQ(nlohmann::json::parse(sorted.body)[0]["type"], "INFO");
    // Decodes to "match=/(/i", a pattern with an unclosed group: it must be answered as a bad
    // request.
    EXPECT_EQ(call("GET", "/logs/filter?message=match%3D%2F(%2Fi").status, 400);
    EXPECT_EQ(call("GET", "/logs/filter?sort=x").status, 400);
    // The same parameter given twice sets both bounds. No record dates from the first millisecond
    // of the epoch, and an empty result is still a 200 with a total of 0.
    const auto dated = call("GET", "/logs/filter?createTimestamp=gte%3D0&createTimestamp=lte%3D1");
    ASSERT_EQ(dated.status, 200) << dated.body;
    EXPECT_EQ(dated.header("Content-Range"), "items 0-10/0");
}

TEST_F(LogRest, LevelGetAndSet) {
    EXPECT_EQ(call("POST", "/logs/logLevel").status, 400);
    // A request without the required parameter is turned away before the timer is reset.
    EXPECT_EQ(timerResets, 0);
    const auto missing = nlohmann::json::parse(call("POST", "/logs/logLevel").body);
    EXPECT_EQ(missing["message"], "Required String parameter 'LogLevel' is not present");

    // Lower case is accepted. The level is then reported as "FINE", while the system property
    // keeps the text as it was sent.
    const auto set = call("POST", "/logs/logLevel?LogLevel=fine");
    EXPECT_EQ(set.status, 200);
    EXPECT_TRUE(set.body.empty());
    const auto get = call("GET", "/logs/logLevel");
    EXPECT_EQ(get.body, "FINE");
    EXPECT_NE(get.header("Content-Type").value_or("").find("text/plain"), std::string::npos);
    EXPECT_EQ(systemProperties["LOGGING_LEVEL"], "fine");
    EXPECT_EQ(logger->getConfigLoggingLevel(), "FINE");
    const auto stored = queries->getLogs();
    // The change of level must itself leave a record in the store, recognised here by its message
    // id.
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const KAVROLog& r) {
        return r.getMessage().value_or("").find("MERVANE000158") != std::string::npos;
    }));

    // WARNING is a record type in the store but not among the four levels that can be configured;
    // the Locale header selects the language of the refusal.
    const auto refused = call("POST", "/logs/logLevel?LogLevel=WARNING", {{"Locale", "de"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused.body)["errorMessage"],
              "Der konfigurierte Log-Level ist ung\u00fcltig. G\u00fcltige Log-Level sind: INFO, FINE, "
              "FINER, FINEST.");
    // The refused request must leave the earlier level in place.
    EXPECT_EQ(call("GET", "/logs/logLevel").body, "FINE");
}

TEST_F(LogRest, InvalidLocaleIsRefusedAfterTheTimerReset) {
    const auto response = call("GET", "/distinctLogLevels", {{"Locale", "xyz"}});
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(nlohmann::json::parse(response.body)["errorMessage"], "Invalid locale");
    // Unlike the missing LogLevel parameter, which leaves the count at 0, a bad locale is refused
    // with the reset already done; moving either check changes one of the two counts.
    EXPECT_EQ(timerResets, 1);
}

TEST_F(LogRest, LoggersLevelsAndIntegrity) {
    const auto loggers = nlohmann::json::parse(call("GET", "/logs/loggers").body);
    ASSERT_EQ(loggers.size(), 4u);
    EXPECT_EQ(loggers.front(), "Root");
    EXPECT_EQ(loggers.back(), "com.quenfar.kavro");
    EXPECT_EQ(nlohmann::json::parse(call("GET", "/distinctLogLevels").body).size(), 6u);
    EXPECT_EQ(call("GET", "/logs/logsIntegrity").body, "true");
    EXPECT_EQ(call("GET", "/logs/logsIntegrity?cached=false").body, "true");
    // A value that is no boolean is refused and does not fall back to a default.
    EXPECT_EQ(call("GET", "/logs/logsIntegrity?cached=maybe").status, 400);
    // Closing the store has to come last, since the calls above need it open. The integrity check
    // must then answer 400 and not report a result.
    repository->close();
    EXPECT_EQ(call("GET", "/logs/logsIntegrity").status, 400);
}

// The first download holds the whole store, the next one just what came after it. The position is
// shared between the path versions: the /v2 call continues where the one without a version
// stopped.
TEST_F(LogRest, IncrementalXmlDownloadAcrossVersions) {
    addRecords(2);
    const auto first = call("GET", "/logs/getLogFile");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Disposition"), "attachment; filename=\"mervane-database-logs.xml\"");
    EXPECT_EQ(first.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(first.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
    EXPECT_NE(first.body.find("<consistent>true</consistent>"), std::string::npos);
    EXPECT_NE(first.body.find("<message>record 1</message>"), std::string::npos);
    // The record ids are not part of the XML.
    EXPECT_EQ(first.body.find("<id>"), std::string::npos);
    // Stamped after the newest record of the first download, whatever the clock did meanwhile.
    const auto newest = KAVROLog("u", "INFO", "probe", mervane::testing::nowMillis()).getCreateTimestamp();
    // The probe is not stored; it just supplies a timestamp, and one more makes the new record
    // strictly later than it.
    repository->add(KAVROLog("u", "INFO", "in between", newest + 1));
    const auto second = call("GET", "/v2/logs/getLogFile");
    ASSERT_EQ(second.status, 200);
    // This record was in the first download, so finding it again would mean that the position was
    // not kept.
    EXPECT_EQ(second.body.find("<message>record 1</message>"), std::string::npos);
    EXPECT_NE(second.body.find("<message>in between</message>"), std::string::npos);
    EXPECT_EQ(call("GET", "/v1/logs/getLogFile").status, 200);
    EXPECT_EQ(call("GET", "/v3/logs/getLogFile").status, 200);
}

TEST_F(LogRest, ZipDownloadHoldsEveryPart) {
    const auto response = call("GET", "/v3/logs/archive");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Disposition"), "attachment; filename=\"mervane-logs.zip\"");
    std::istringstream in(response.body);
    Poco::Zip::ZipArchive archive(in);
    std::vector<std::string> names;
    // The archive keeps its headers in a map by file name, so the names come out sorted, whatever
    // order the parts were written in.
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) names.push_back(it->first);
    // Comparing the whole list makes an unexpected extra part fail as well as a missing one.
    EXPECT_EQ(names,
              (std::vector<std::string>{"certificates_2026-03-01 10-00-00.csv", "mervane-database-logs.xml",
                                        "mervane-environment-properties.json", "mervane.log",
                                        "mervane.log-2026-03-01.1.zip", "mervane.log-2026-03-01.2.zip"}));
}

TEST_F(LogRest, ArchiveToAFolderOnlyInsideTheLogDirectory) {
    // Builds the drive form that the path rule asks for: "C:", two backslashes, then the directory
    // without its leading slash. The loop below turns the remaining slashes into backslashes.
    const std::string folder = "C:" + std::string("\\\\") + logDirectory.relative_path().string();
    std::string windows;
    for (char c : folder) windows += c == '/' ? '\\' : c;
    const auto written = call("POST", "/logs/archive", {}, nlohmann::json{{"path", windows + "\\"}}.dump());
    EXPECT_EQ(written.status, 204) << written.body;
    EXPECT_TRUE(std::filesystem::exists(logDirectory / "mervane-logs.zip"));

    // Into a folder that does not exist: success without body, a WARNING line, no file.
    const auto missing =
        call("POST", "/logs/archive", {}, nlohmann::json{{"path", windows + "\\nowhere\\"}}.dump());
    EXPECT_EQ(missing.status, 204);
    EXPECT_TRUE(world.logged("000079X Archive the logs to a custom path failed."));

    // Outside the log directory: refused.
    std::string outside;
    for (char c : "C:\\\\" + world.directory.path().relative_path().string()) outside += c == '/' ? '\\' : c;
    // A missing folder gave 204 above, so the 400 here comes from the place of the folder and not
    // from a failed write.
    EXPECT_EQ(call("POST", "/logs/archive", {}, nlohmann::json{{"path", outside + "\\"}}.dump()).status, 400);
    EXPECT_FALSE(std::filesystem::exists(world.directory.path() / "mervane-logs.zip"));

    // No body, no path, forward slashes, and a single backslash after the drive with a folder
    // behind it.
    for (const std::string& body :
         {std::string(), std::string("{}"), nlohmann::json{{"path", "C:/tmp/"}}.dump(),
          nlohmann::json{{"path", "C:\\tmp\\"}}.dump()}) {
        const auto refused = call("POST", "/logs/archive", {}, body);
        EXPECT_EQ(refused.status, 400) << body;
    }
    const auto rule = nlohmann::json::parse(call("POST", "/logs/archive", {}, "{}").body);
    EXPECT_EQ(rule["message"], "Path must be absolute");
}

TEST(LogArchivePath, RuleEntitiesAndTarget) {
    // A bare drive may end in one backslash, but a folder needs two after the colon. Further
    // separators may be single or double, and a trailing one is optional.
    EXPECT_TRUE(LogsResources::isArchivePathValid("C:\\"));
    EXPECT_FALSE(LogsResources::isArchivePathValid("C:\\Users"));
    EXPECT_TRUE(LogsResources::isArchivePathValid("C:\\\\Users\\logs\\"));
    EXPECT_TRUE(LogsResources::isArchivePathValid("C:\\\\Users\\\\logs"));
    EXPECT_FALSE(LogsResources::isArchivePathValid("C:\\\\Users/logs"));
    EXPECT_FALSE(LogsResources::isArchivePathValid("/tmp/x"));
    EXPECT_FALSE(LogsResources::isArchivePathValid("C:\\\\a*b"));
    // Entities are chosen by character and not by byte: the two bytes of the umlaut and the three
    // of the euro sign each become one name.
    EXPECT_EQ(LogsResources::escapeHtml4("a&b\xc3\xa4\xe2\x82\xac"), "a&amp;b&auml;&euro;");
#ifndef _WIN32
    // Outside Windows the drive is dropped and doubled backslashes count as one separator, which
    // is how the archive test above reaches its log directory.
    EXPECT_EQ(LogsResources::archiveTarget("C:\\\\var\\log\\\\x"), std::filesystem::path("/var/log/x"));
#endif
}

}  // namespace
}  // namespace mervane::logs

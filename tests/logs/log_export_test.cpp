// The audit-log exports with records whose texts hold what XML 1.0 cannot carry, read back by
// an independent parser (python3's expat); and exports whose stream fails, which must leave
// their records for the next download and report nothing archived.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/control/logging_context.hpp"
#include "log_rest_fixture.hpp"
#include "testing/log_export_reader.hpp"
#include "testing/small_file_system.hpp"
#include "testing/zip_entries.hpp"

namespace mervane::logs {
namespace {

using common::control::Level;
using common::control::LoggingContext;
using Fields = std::map<std::string, std::string>;

// What an export writes of each record, as the store holds it.
std::vector<Fields> exportedFields(const std::vector<KAVROLog>& records) {
    std::vector<Fields> all;
    for (const auto& record : records) {
        Fields fields;
        if (record.getCreateUser()) fields["createUser"] = *record.getCreateUser();
        if (record.getType()) fields["type"] = *record.getType();
        if (record.getMessage()) fields["message"] = *record.getMessage();
        if (record.getChecksum()) fields["checksum"] = *record.getChecksum();
        fields["createTimestamp"] = std::to_string(record.getCreateTimestamp());
        fields["valid"] = record.isValid() ? "true" : "false";
        all.push_back(std::move(fields));
    }
    return all;
}

// A text with each character XML 1.0 forbids (every C0 control but tab, line feed and carriage
// return), a lone surrogate as a percent-decoded path carries it (%ED%A0%80), the two
// non-characters U+FFFE and U+FFFF, and literal texts that look like the escapes.
std::vector<std::string> hostileTexts() {
    std::vector<std::string> texts;
    for (int c = 0; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r')
            texts.push_back("id a" + std::string(1, static_cast<char>(c)) + "z");
    }
    texts.push_back("id a\xED\xA0\x80z");
    texts.push_back("id \xEF\xBF\xBE\xEF\xBF\xBF \r\n \\u0003 \\x41 \\ <&>\"' \x01");
    return texts;
}

struct LogExport : LogRest {
    std::optional<std::string> sessionUser;

    void SetUp() override {
        LogRest::SetUp();
        LoggerHooks hooks;
        hooks.sessionUserName = [this] { return sessionUser; };
        logger->setHooks(hooks);
    }
    void TearDown() override {
        LoggingContext::remove(LoggingContext::USER_ID);
        LogRest::TearDown();
    }

    // Each hostile text in a record's message, in the user of its logging context (which the
    // message starts with) and in its createUser, through the facade as every caller logs.
    void logHostileRecords() {
        for (const auto& text : hostileTexts()) {
            sessionUser = "user " + text;
            LoggingContext::put(LoggingContext::USER_ID, "context " + text);
            logger->log(Level::WARNING, "000001X", text, "Test");
        }
        LoggingContext::remove(LoggingContext::USER_ID);
        sessionUser.reset();
    }

    std::int64_t fetchMark() {
        const auto mark = world.rows.findConfigurationByConfigKey(LogService::LOG_ENTRIES_FETCH_DATE);
        EXPECT_TRUE(mark);
        return mark ? std::stoll(*mark) : 0;
    }

    std::size_t archivedNotices() {
        const auto records = queries->getLogs();
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const KAVROLog& r) {
            return r.getMessage().value_or("").find("MERVANE000458") != std::string::npos;
        }));
    }
};

TEST_F(LogExport, EveryRecordReachesTheDownloadWhateverItsTextHolds) {
    logHostileRecords();
    const auto stored = service->getAllDatabaseLogs();
    ASSERT_EQ(stored.size(), 1 + hostileTexts().size());
    // The store keeps the control characters; a lone surrogate has no UTF-8 form and is kept as
    // U+FFFD, in every text, before the checksum: the record stays valid.
    EXPECT_NE(stored[3].getMessage()->find("a\x02z"), std::string::npos);
    const std::string replaced = "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz";
    const auto& surrogate = stored[stored.size() - 2];
    EXPECT_NE(surrogate.getMessage()->find("context id " + replaced), std::string::npos);
    EXPECT_EQ(surrogate.getCreateUser(), "user id " + replaced);
    for (const auto& record : stored) EXPECT_TRUE(record.isValid()) << record.toString();

    const auto first = call("GET", "/logs/getLogFile");
    ASSERT_EQ(first.status, 200);
    const auto read = testing::readLogExport(first.body);
    ASSERT_EQ(read.error, "") << first.body;
    EXPECT_EQ(read.consistent, "true");
    EXPECT_EQ(read.records, exportedFields(stored));
    EXPECT_EQ(archivedNotices(), 1u);
    EXPECT_FALSE(world.logged("000082X"));

    // The next download starts after the newest record of this one.
    repository->add(KAVROLog("u", "INFO", std::string("next \x1B[0m"), fetchMark() + 1));
    const auto second = testing::readLogExport(call("GET", "/logs/getLogFile").body);
    ASSERT_EQ(second.error, "");
    ASSERT_FALSE(second.records.empty());
    EXPECT_EQ(second.records.front().at("message"), "next \x1B[0m");
    for (const auto& record : second.records) {
        EXPECT_GT(std::stoll(record.at("createTimestamp")),
                  std::stoll(read.records.back().at("createTimestamp")));
    }
}

TEST_F(LogExport, TheArchiveHoldsEveryRecordWhateverItsTextHolds) {
    logHostileRecords();
    const auto stored = service->getAllDatabaseLogs();
    const auto response = call("GET", "/logs/archive");
    ASSERT_EQ(response.status, 200);
    const auto entries = testing::readZipEntries(response.body);
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries.front().name, "mervane-database-logs.xml");
    const auto read = testing::readLogExport(entries.front().content);
    ASSERT_EQ(read.error, "") << entries.front().content;
    EXPECT_EQ(read.records, exportedFields(stored));
    EXPECT_EQ(archivedNotices(), 1u);
}

// Records that never went through the store may hold any byte: each comes back as it was.
TEST_F(LogExport, TheXmlOfAnyBytesReadsBackToTheSameBytes) {
    std::vector<KAVROLog> records;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        records.emplace_back("u" + text, "INFO", "m" + text + "e\\" + text, mervane::testing::nowMillis());
    }
    records.emplace_back("\xED\xA0\x80\xED\xB0\x80", "INFO", "\xF0\x9F\x98\x80\xE2\x82\r\n\xC0\xAF",
                         mervane::testing::nowMillis());
    std::ostringstream out;
    ASSERT_TRUE(service->writeDatabaseLogsToOutputStream(records, out));
    const auto read = testing::readLogExport(out.str());
    ASSERT_EQ(read.error, "") << out.str();
    EXPECT_EQ(read.consistent, "false");
    EXPECT_EQ(read.records, exportedFields(records));
}

TEST_F(LogExport, ADownloadThatDidNotReachItsStreamLeavesItsRecordsForTheNext) {
    const std::filesystem::path mount = world.directory.path() / "small";
    std::filesystem::create_directories(mount);
    testing::SmallFileSystem disk(mount, 1 << 20);
    // The stream of each case; the full disk, which needs the right to mount, comes last.
    const std::pair<std::string, std::function<std::unique_ptr<std::ostream>()>> cases[] = {
        {"a closed stream", [] { return std::make_unique<std::ofstream>(); }},
        {"a full disk",
         [&] {
             disk.fill(0);
             return std::make_unique<std::ofstream>(disk.outside(mount / "export.xml"), std::ios::binary);
         }},
    };
    ASSERT_EQ(call("GET", "/logs/getLogFile").status, 200);
    for (const auto& [why, open] : cases) {
        if (why == "a full disk" && disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
        const std::int64_t mark = fetchMark();
        const std::size_t notices = archivedNotices();
        // Enough text that the stream's buffer has to reach the disk.
        for (int i = 0; i < 60; ++i)
            repository->add(KAVROLog("u", "INFO", why + " " + std::string(200, 'x'), mark + 1 + i));

        auto broken = open();
        service->writeLastDatabaseLogsToOutputStream(*broken);
        EXPECT_TRUE(world.logged("000082X Writing logs to file failed.")) << why;
        EXPECT_EQ(fetchMark(), mark) << why;
        EXPECT_EQ(archivedNotices(), notices) << why;

        broken.reset();
        if (!disk.unavailable()) disk.release();
        std::ostringstream working;
        service->writeLastDatabaseLogsToOutputStream(working);
        const auto read = testing::readLogExport(working.str());
        ASSERT_EQ(read.error, "") << why;
        EXPECT_EQ(std::count_if(read.records.begin(), read.records.end(),
                                [&](const Fields& f) { return f.at("message").starts_with(why); }),
                  60)
            << why;
        EXPECT_EQ(archivedNotices(), notices + 1) << why;
    }
}

// The next download starts after the newest record the last one delivered: a record written
// while it read the store (after its scan, before it took its time) is older than that time but
// newer than every record it delivered. Never beyond the download's own time, though: a record
// stamped ahead of a clock that was set back since must not hold back those that follow it.
TEST_F(LogExport, TheNextDownloadStartsAfterTheNewestRecordDeliveredButNeverAfterItsTime) {
    const std::int64_t t = queries->getLogs().back().getCreateTimestamp();
    const auto download = [&](std::int64_t at) {
        serviceClock.at = at;
        std::ostringstream out;
        service->writeLastDatabaseLogsToOutputStream(out);
        std::vector<std::string> messages;
        for (const auto& record : testing::readLogExport(out.str()).records)
            messages.push_back(record.at("message"));
        return messages;
    };
    const auto has = [](const std::vector<std::string>& messages, const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    repository->add(KAVROLog("u", "INFO", "delivered", t + 10));
    EXPECT_TRUE(has(download(t + 1000), "delivered"));
    EXPECT_EQ(fetchMark(), t + 10);
    repository->add(KAVROLog("u", "INFO", "written during the read", t + 500));
    const auto next = download(t + 2000);
    EXPECT_TRUE(has(next, "written during the read"));
    EXPECT_FALSE(has(next, "delivered"));

    repository->add(KAVROLog("u", "INFO", "stamped ahead", t + 100000));
    EXPECT_TRUE(has(download(t + 3000), "stamped ahead"));
    EXPECT_EQ(fetchMark(), t + 3000);
    repository->add(KAVROLog("u", "INFO", "after the clock was set back", t + 3500));
    EXPECT_TRUE(has(download(t + 4000), "after the clock was set back"));
}

// POST /logs/archive into a folder whose disk is full: the archive is not reported archived.
TEST_F(LogExport, AnArchiveThatDidNotReachTheDiskIsNotReportedArchived) {
    const std::filesystem::path folder = logDirectory / "full";
    std::filesystem::create_directories(folder);
    testing::SmallFileSystem disk(folder, 1 << 20);
    if (const auto& reason = disk.unavailable()) GTEST_SKIP() << *reason;
    testing::SmallFileSystem::ThreadInside inside(disk);
    ASSERT_TRUE(inside.entered());
    std::string windows = "C:\\\\";
    for (char c : folder.relative_path().string()) windows += c == '/' ? '\\' : c;
    const std::string body = nlohmann::json{{"path", windows + "\\"}}.dump();

    disk.fill(0);
    EXPECT_EQ(call("POST", "/logs/archive", {}, body).status, 204);
    EXPECT_TRUE(world.logged("000002X Writing of logs to zip and outputStream failed."));
    EXPECT_EQ(archivedNotices(), 0u);

    disk.release();
    EXPECT_EQ(call("POST", "/logs/archive", {}, body).status, 204);
    EXPECT_EQ(archivedNotices(), 1u);
    std::ifstream file(folder / "mervane-logs.zip", std::ios::binary);
    const std::string archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto entries = testing::readZipEntries(archive);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(testing::readLogExport(entries.front().content).error, "");
}

}  // namespace
}  // namespace mervane::logs

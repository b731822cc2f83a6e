// The audit-log exports with records whose texts hold what XML 1.0 cannot carry, read back by
// an independent parser (python3's expat).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/control/logging_context.hpp"
#include "log_rest_fixture.hpp"
#include "testing/log_export_reader.hpp"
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
        const auto records = repository->getLogs();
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
        records.emplace_back("u" + text, "INFO", "m" + text + "e\\" + text);
    }
    records.emplace_back("\xED\xA0\x80\xED\xB0\x80", "INFO", "\xF0\x9F\x98\x80\xE2\x82\r\n\xC0\xAF");
    std::ostringstream out;
    service->writeDatabaseLogsToOutputStream(records, out);
    const auto read = testing::readLogExport(out.str());
    ASSERT_EQ(read.error, "") << out.str();
    EXPECT_EQ(read.consistent, "false");
    EXPECT_EQ(read.records, exportedFields(records));
}

}  // namespace
}  // namespace mervane::logs

// The incremental download's mark: which records the next download holds after a delivered one
// (records of the same millisecond, stamped earlier but committed later, a mark of the time
// alone as an older version kept it, a store numbered anew), and downloads and archives that
// do not reach their client, which change nothing.

#include "logs/log_download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "log_rest_fixture.hpp"
#include "testing/log_export_reader.hpp"
#include "testing/zip_entries.hpp"

namespace mervane::logs {
namespace {

constexpr std::string_view kTimeRow = LogDownloads::LOG_ENTRIES_FETCH_DATE;
constexpr std::string_view kRecordRow = LogDownloads::LOG_ENTRIES_FETCH_RECORD;

struct LogDownload : LogRest {
    // The creation time of the newest record when the test began.
    std::int64_t t = 0;

    void SetUp() override {
        LogRest::SetUp();
        t = queries->getLogs().back().getCreateTimestamp();
    }

    // A record of the test ("m:" and its name), created at that time.
    void add(const std::string& name, std::int64_t created) {
        repository->add(KAVROLog("u", "INFO", "m:" + name, created));
    }

    // The test's records in a whole download, in its order.
    std::vector<std::string> download() {
        const auto answer = call("GET", "/logs/getLogFile");
        EXPECT_EQ(answer.status, 200);
        const auto read = testing::readLogExport(answer.body);
        EXPECT_EQ(read.error, "");
        std::vector<std::string> names;
        for (const auto& record : read.records) {
            const auto& message = record.at("message");
            if (message.starts_with("m:")) names.push_back(message.substr(2));
        }
        return names;
    }

    void removeEveryRecord() {
        while (repository->truncateLogEntries(t + 1000000000, 50000) > 0) {
        }
        ASSERT_TRUE(queries->getLogs().empty());
    }

    std::size_t archivedNotices() {
        const auto records = queries->getLogs();
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const KAVROLog& r) {
            return r.getMessage().value_or("").find("MERVANE000458") != std::string::npos;
        }));
    }
};

using Names = std::vector<std::string>;

struct MarkCase {
    const char* name;
    // What happens up to the download that is checked.
    std::function<void(LogDownload&)> before;
    // The test's records that download holds, newest first.
    Names expected;
};

class Marks : public LogDownload, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(Marks, TheNextDownloadHoldsEveryRecordAfterTheLastDeliveredOnce) {
    GetParam().before(*this);
    EXPECT_EQ(download(), GetParam().expected);
    // From there on the last record itself is the mark: one stamped in the very millisecond of
    // the newest delivered, after it was delivered, comes next, and alone.
    const std::int64_t newest = queries->getLogs().back().getCreateTimestamp();
    add("after", newest);
    EXPECT_EQ(download(), Names{"after"});
    EXPECT_EQ(download(), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, Marks,
    ::testing::Values(
        // Before a first download every record is new, oldest first.
        MarkCase{"FirstDownload",
                 [](LogDownload& d) {
                     d.add("a", d.t + 10);
                     d.add("b", d.t + 5);
                 },
                 {"a", "b"}},
        // Committed after the download read the store, stamped in the millisecond of the newest
        // record it delivered: a mark of that time would pass over it for good.
        MarkCase{"SameMillisecondAsTheLastDelivered",
                 [](LogDownload& d) {
                     d.add("a", d.t + 10);
                     d.download();
                     d.add("b", d.t + 10);
                     d.add("c", d.t + 10);
                 },
                 {"c", "b"}},
        MarkCase{"StampedBeforeTheLastDeliveredButCommittedAfter",
                 [](LogDownload& d) {
                     d.add("a", d.t + 10);
                     d.download();
                     d.add("b", d.t + 5);
                 },
                 {"b"}},
        // A store of an older version keeps only the time: the records newer than it, as the
        // older version took them, and none it delivered again.
        MarkCase{"TimeMarkOfAnOlderVersion",
                 [](LogDownload& d) {
                     d.add("delivered", d.t + 10);
                     d.add("new", d.t + 11);
                     d.world.rows.addConfiguration(kTimeRow, std::to_string(d.t + 10));
                 },
                 {"new"}},
        // An older version ran a download since: its time decides, not the record named before.
        MarkCase{"TimeMarkMovedByAnOlderVersion",
                 [](LogDownload& d) {
                     d.download();
                     d.add("delivered by the older version", d.t + 20);
                     d.add("new", d.t + 30);
                     d.world.rows.updateConfiguration(kTimeRow, std::to_string(d.t + 20));
                 },
                 {"new"}},
        // Emptied, the store numbers from 1 again: every record in it is new, whether its ids
        // stay below the last one delivered or pass it.
        MarkCase{"StoreNumberedAnewBelowTheMark",
                 [](LogDownload& d) {
                     for (int i = 0; i < 5; ++i) d.add("old", d.t + 1);
                     d.download();
                     d.removeEveryRecord();
                     d.add("x", d.t + 2);
                     d.add("y", d.t + 3);
                 },
                 {"y", "x"}},
        MarkCase{"StoreNumberedAnewPastTheMark",
                 [](LogDownload& d) {
                     d.download();
                     d.removeEveryRecord();
                     for (int i = 0; i < 6; ++i) d.add(std::to_string(i), d.t + 100 + i);
                 },
                 {"5", "4", "3", "2", "1", "0"}},
        // The oldest records, the last delivered among them, removed by the size limit.
        MarkCase{"LastDeliveredRemoved",
                 [](LogDownload& d) {
                     d.download();
                     d.add("a", d.t + 1);
                     d.add("b", d.t + 1);
                     ASSERT_GT(d.repository->truncateLogEntries(0, 1), 0);
                 },
                 {"b", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cut off after its first piece, an export is not delivered: no notice, the failure in the file
// log, and for the download the mark stays, so the next download holds every record again.
struct CutCase {
    const char* name;
    const char* path;
    const char* failure;  // the file log's record
};

class CutOff : public LogDownload, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutOff, AnExportCutOffChangesNothing) {
    download();
    // Several pieces' worth.
    for (int i = 0; i < 700; ++i) add(std::to_string(i) + " " + std::string(3000, 'x'), t + 1);
    const std::size_t notices = archivedNotices();

    cutAfter = 1;
    ASSERT_EQ(call("GET", GetParam().path).status, 200);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(archivedNotices(), notices);
    EXPECT_TRUE(world.logged(GetParam().failure)) << GetParam().failure;

    cutAfter.reset();
    if (std::string_view(GetParam().path) == "/logs/getLogFile") {
        EXPECT_EQ(download().size(), 700u);
    } else {
        const auto entries = testing::readZipEntries(call("GET", GetParam().path).body);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(testing::readLogExport(entries.front().content).error, "");
    }
    EXPECT_EQ(archivedNotices(), notices + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, CutOff,
    ::testing::Values(CutCase{"Download", "/logs/getLogFile",
                              "000082X Writing logs to file failed. Reason: Connection reset by peer."},
                      CutCase{
                          "Archive", "/logs/archive",
                          "000002X Writing of logs to zip and outputStream failed. Reason: Connection reset "
                          "by peer."}),
    [](const auto& info) { return std::string(info.param.name); });

// A download that begins while another has handed out its whole document reads the mark that
// one leaves: a client that asks again the moment it has a document never gets it twice.
TEST_F(LogDownload, ADownloadBegunWhileAnotherEndsHoldsNoneOfItsRecords) {
    for (int i = 0; i < 300; ++i) add("first " + std::to_string(i), t + 1);
    auto first = service->beginDownload();
    std::string document;
    while (auto piece = first->next()) document += *piece;
    std::promise<void> begun;
    auto second = std::async(std::launch::async, [&] {
        begun.set_value();
        auto next = service->beginDownload();
        std::string text;
        while (auto piece = next->next()) text += *piece;
        next->delivered();
        return testing::readLogExport(text);
    });
    begun.get_future().wait();
    first->delivered();
    const auto read = second.get();
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(testing::readLogExport(document).records.size(), 301u);
    for (const auto& record : read.records) EXPECT_FALSE(record.at("message").starts_with("m:first"));
}

// The two settings rows as they are kept.
TEST_F(LogDownload, TheMarkKeepsTheTimeAsBeforeAndTheLastRecordBesideIt) {
    add("a", t + 10);
    serviceClock.at = t + 1000;
    download();
    const auto time = world.rows.findConfigurationByConfigKey(kTimeRow);
    ASSERT_TRUE(time);
    EXPECT_EQ(*time, std::to_string(t + 10));
    const auto record = world.rows.findConfigurationByConfigKey(kRecordRow);
    ASSERT_TRUE(record);
    const auto last = delivered_record::parse(*record);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, static_cast<std::int64_t>(queries->getLogs().size()) - 1);
    EXPECT_EQ(last->createTimestamp, t + 10);
    EXPECT_EQ(last->fetchDate, *time);
    for (const char* text : {"", "x", "[]", "{\"id\":\"1\",\"createTimestamp\":1,\"fetchDate\":\"1\"}"})
        EXPECT_FALSE(delivered_record::parse(text)) << text;
}

}  // namespace
}  // namespace mervane::logs

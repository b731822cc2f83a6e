// The audit-log exports over HTTPS after requests whose path ids hold what XML 1.0 cannot carry
// (each forbidden control character, a lone surrogate's bytes): every download and the archive
// are well-formed for an independent parser (python3's expat) and hold every record in order,
// and the next download starts after the last record of the one before. An export counts only
// once it reached its client whole: a client that goes away after the first bytes leaves the
// mark and the archive notice as they were, and beside a writer every record reaches exactly
// one delivered download.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logs/kavro_log.hpp"
#include "logs/log_components.hpp"
#include "logs/log_store.hpp"
#include "testing/log_export_reader.hpp"
#include "testing/raw_clients.hpp"
#include "testing/zip_entries.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using nlohmann::json;
using Records = std::vector<std::map<std::string, std::string>>;

class AuditExport : public wired::WiredComposition {
protected:
    void setProperties() override { launched = true; }
};

// The position of the first record at or after `from` whose message holds the text.
std::size_t recordWith(const Records& records, const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < records.size(); ++i) {
        if (records[i].at("message").find(text) != std::string::npos) return i;
    }
    return records.size();
}

TEST_F(AuditExport, RequestValuesThatXmlCannotCarryReachEveryExport) {
    // The ids as sent and as the audit store keeps them: a lone surrogate has no UTF-8 form and
    // is kept as U+FFFD, one for each of its bytes.
    std::vector<std::pair<std::string, std::string>> ids;
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        char encoded[8];
        std::snprintf(encoded, sizeof encoded, "%%%02X", c);
        ids.emplace_back(std::string("id-a") + encoded + "z",
                         "id-a" + std::string(1, static_cast<char>(c)) + "z");
    }
    ids.emplace_back("id-a%ED%A0%80z", "id-a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
    for (const auto& [sent, kept] : ids)
        EXPECT_EQ(call("GET", "/certificates/details/" + sent).status, 400) << sent;

    const auto download = call("GET", "/logs/getLogFile");
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.contentType, "application/xml");
    const auto first = testing::readLogExport(download.body);
    ASSERT_EQ(first.error, "") << download.body;
    EXPECT_EQ(first.consistent, "true");
    // Each request's record, in the order of the requests (a first download is oldest first).
    std::size_t at = 0;
    for (const auto& [sent, kept] : ids) {
        at = recordWith(first.records, kept, at);
        ASSERT_LT(at, first.records.size()) << sent << " is not in the download";
    }
    // The same records as the store lists, in its order.
    const json listed = call("GET", "/logs").parsed();
    ASSERT_GE(listed.size(), first.records.size());
    for (std::size_t i = 0; i < first.records.size(); ++i) {
        EXPECT_EQ(listed[i]["message"].get<std::string>(), first.records[i].at("message")) << i;
        EXPECT_EQ(std::to_string(listed[i]["createTimestamp"].get<std::int64_t>()),
                  first.records[i].at("createTimestamp"))
            << i;
    }

    // The next download holds what came after the last record of this one, and none of its.
    EXPECT_EQ(call("GET", "/certificates/details/id-second%07").status, 400);
    const auto second = testing::readLogExport(call("GET", "/logs/getLogFile").body);
    ASSERT_EQ(second.error, "");
    std::set<std::string> delivered;
    for (const auto& record : first.records) delivered.insert(record.at("checksum"));
    for (const auto& record : second.records) EXPECT_EQ(delivered.count(record.at("checksum")), 0u);
    EXPECT_LT(recordWith(second.records, "id-second\x07"), second.records.size());

    // The archive's records too.
    const auto archive = call("GET", "/logs/archive");
    ASSERT_EQ(archive.status, 200);
    const auto entries = testing::readZipEntries(archive.body);
    ASSERT_FALSE(entries.empty());
    const auto archived = testing::readLogExport(entries.front().content);
    ASSERT_EQ(archived.error, "");
    at = 0;
    for (const auto& [sent, kept] : ids) {
        at = recordWith(archived.records, kept, at);
        EXPECT_LT(at, archived.records.size()) << sent << " is not in the archive";
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Text that deflate cannot make much smaller, so that an archive of it stays large too.
std::string noise(std::mt19937& random, std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(length, ' ');
    for (auto& c : text) c = kAlphabet[random() % 64];
    return text;
}

struct CutCase {
    const char* name;
    const char* path;
};

class CutOff : public AuditExport, public ::testing::WithParamInterface<CutCase> {
protected:
    // The whole answer, then a second request on the same connection: the connection reads it
    // only once it has told the export how its answer ended.
    std::string wholeAnswer(const std::string& path) {
        testing::TlsConnection client(application->port());
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        EXPECT_TRUE(client.send(request));
        const auto answer = client.readResponse(std::chrono::seconds(120));
        EXPECT_TRUE(answer && answer->status == 200);
        EXPECT_TRUE(client.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        EXPECT_TRUE(client.readResponse());
        return answer ? answer->body : std::string();
    }
    std::size_t archivedNotices() {
        return static_cast<std::size_t>(
            components->logs()
                .service()
                .getFilteredDatabaseLogs({{"message", "match=/MERVANE000458/"}}, std::nullopt, 0, 1)
                .totalSize);
    }
};

// A client that reads the head and 1 KiB of an export and resets the connection. The export is
// larger than what the server's socket and the client's small window can hold (megabytes more
// than the largest send buffer), so its end never reaches the connection: nothing counts as delivered, and
// the next download (or archive) holds every record.
TEST_P(CutOff, AClientThatGoesAwayAfterTheFirstBytesLeavesTheExportUndone) {
    ASSERT_EQ(call("GET", "/logs/getLogFile").status, 200);
    auto& store = components->logs().repository();
    std::mt19937 random(7);
    constexpr std::size_t kMessage = 2000;
    const std::size_t records = (testing::largestSendBuffer() + (2u << 20)) / (kMessage * 3 / 4) + 1;
    {
        auto group = store.group();
        for (std::size_t i = 0; i < records; ++i)
            store.add(logs::KAVROLog("u", "INFO", "bulk " + std::to_string(i) + " " + noise(random, kMessage),
                                     clock.epochMillis()));
    }
    const std::size_t notices = archivedNotices();
    {
        testing::TlsConnection client(application->port(), std::chrono::seconds(10), 64 * 1024);
        ASSERT_TRUE(
            client.send("GET " + std::string(GetParam().path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        const auto head = client.readHead();
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        ASSERT_TRUE(client.readExactly(1024, std::chrono::seconds(10)));
        client.reset();
    }
    EXPECT_EQ(archivedNotices(), notices);

    const std::string again = wholeAnswer(GetParam().path);
    const std::string xml = std::string_view(GetParam().path) == "/logs/archive"
                                ? testing::readZipEntries(again).at(0).content
                                : again;
    EXPECT_EQ(occurrences(xml, "<message>bulk "), records);
    EXPECT_EQ(archivedNotices(), notices + 1);
}

INSTANTIATE_TEST_SUITE_P(Exports, CutOff,
                         ::testing::Values(CutCase{"Download", "/logs/getLogFile"},
                                           CutCase{"Archive", "/logs/archive"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer stamps its records on a clock of its own that moves one millisecond for every twenty
// records, so that many share a millisecond with the newest record of a download while others
// of it are committed after that download read the store. It writes a burst as each download
// begins, while that download runs; one more download follows the last burst. Each record is in
// exactly one of them.
TEST_F(AuditExport, BesideAWriterEveryRecordReachesExactlyOneDownload) {
    auto& store = components->logs().repository();
    constexpr int kBursts = 10;
    constexpr int kBurst = 200;
    const std::int64_t start = clock.epochMillis();
    std::mutex mutex;
    std::condition_variable begun;
    int downloadsBegun = 0;
    std::thread writer([&] {
        for (int burst = 0; burst < kBursts; ++burst) {
            {
                std::unique_lock lock(mutex);
                begun.wait(lock, [&] { return downloadsBegun > burst; });
            }
            for (int i = burst * kBurst; i < (burst + 1) * kBurst; ++i)
                store.add(logs::KAVROLog("writer", "INFO", "w:" + std::to_string(i), start + i / 20));
        }
    });
    std::map<std::string, int> seen;
    const auto download = [&] {
        {
            std::lock_guard lock(mutex);
            ++downloadsBegun;
        }
        begun.notify_all();
        const auto answer = call("GET", "/logs/getLogFile");
        EXPECT_EQ(answer.status, 200);
        const auto read = testing::readLogExport(answer.body);
        EXPECT_EQ(read.error, "");
        for (const auto& record : read.records) {
            if (record.at("message").starts_with("w:")) ++seen[record.at("message")];
        }
    };
    for (int i = 0; i < kBursts; ++i) download();
    writer.join();
    download();
    for (int i = 0; i < kBursts * kBurst; ++i) EXPECT_EQ(seen["w:" + std::to_string(i)], 1) << "record " << i;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kBursts * kBurst));
}

}  // namespace
}  // namespace mervane::system

// The audit-log exports over HTTPS after requests whose path ids hold what XML 1.0 cannot carry
// (each forbidden control character, a lone surrogate's bytes): every download and the archive
// are well-formed for an independent parser (python3's expat) and hold every record in order,
// and the next download starts after the newest record of the one before.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/log_export_reader.hpp"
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

    // The next download holds what came after the newest record of this one, and nothing before.
    EXPECT_EQ(call("GET", "/certificates/details/id-second%07").status, 400);
    const auto second = testing::readLogExport(call("GET", "/logs/getLogFile").body);
    ASSERT_EQ(second.error, "");
    const std::int64_t newest = std::stoll(first.records.back().at("createTimestamp"));
    for (const auto& record : second.records) EXPECT_GT(std::stoll(record.at("createTimestamp")), newest);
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

}  // namespace
}  // namespace mervane::system

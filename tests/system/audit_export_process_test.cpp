// The built program killed (SIGKILL) while it sends an audit-log download: the download never
// reached its client whole, so after the restart the next download holds every one of its
// records.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "mervane_process.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/log_export_reader.hpp"
#include "testing/raw_clients.hpp"

namespace mervane::system {
namespace {

using namespace launched;

class AuditExportProcess : public ::testing::Test {
protected:
    mervane::testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
};

// The tag of the i-th request's record, followed by text that makes the record large.
std::string tagOf(int i) { return "kill" + std::to_string(i) + "x"; }

TEST_F(AuditExportProcess, AKillWhileADownloadIsSentLosesNoneOfItsRecords) {
    auto process = installation.launch();
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);
    // The first download sets the mark.
    ASSERT_EQ(httpsCall(port, "GET", "/logs/getLogFile").status, 200);

    // Each request for an unknown certificate leaves an audit record with its id: enough of them
    // that the download is larger than what the server's socket and the client's window hold.
    constexpr std::size_t kId = 8000;
    const int requests = static_cast<int>((mervane::testing::largestSendBuffer() + (2u << 20)) / kId) + 1;
    std::mt19937 random(11);
    {
        mervane::testing::TlsConnection client(port);
        for (int i = 0; i < requests; ++i) {
            std::string id = tagOf(i);
            while (id.size() < kId) id += static_cast<char>('a' + random() % 26);
            ASSERT_TRUE(
                client.send("GET /certificates/details/" + id + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            const auto answer = client.readResponse();
            ASSERT_TRUE(answer) << i;
            ASSERT_EQ(answer->status, 400) << i;
        }
    }

    // A client that reads the head and 1 KiB, then nothing: the server is still sending when it
    // is killed.
    {
        mervane::testing::TlsConnection client(port, std::chrono::seconds(10), 64 * 1024);
        ASSERT_TRUE(client.send("GET /logs/getLogFile HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        const auto head = client.readHead();
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        ASSERT_TRUE(client.readExactly(1024, std::chrono::seconds(10)));
        process->signal(SIGKILL);
        EXPECT_EQ(process->awaitExit(), -1);
    }

    auto again = installation.launch();
    const std::uint16_t restarted = installation.start(*again);
    ASSERT_NE(restarted, 0);
    const auto download = httpsCall(restarted, "GET", "/logs/getLogFile");
    ASSERT_EQ(download.status, 200);
    const auto read = mervane::testing::readLogExport(download.body);
    ASSERT_EQ(read.error, "");
    std::set<int> found;
    for (const auto& record : read.records) {
        const auto& message = record.at("message");
        const auto at = message.find("kill");
        if (at == std::string::npos) continue;
        const auto end = message.find('x', at);
        if (end != std::string::npos) found.insert(std::stoi(message.substr(at + 4, end - at - 4)));
    }
    EXPECT_EQ(found.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(Installation::shutdown(*again, restarted), 0) << again->output();
}

}  // namespace
}  // namespace mervane::system

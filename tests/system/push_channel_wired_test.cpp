// The push channel of the whole composition: a browser's event-bus client (the npm
// sockjs-client with the bridge client) hears of a changed user setting, and of nothing else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/node_client.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::StartsWith;

class WiredPushChannel : public wired::WiredComposition {
protected:
    std::unique_ptr<mervane::testing::NodeClient> browser(const std::vector<std::string>& addresses) {
        auto client = std::make_unique<mervane::testing::NodeClient>(
            "eventbus_client.js",
            std::vector<std::string>{"https://127.0.0.1:" + std::to_string(application->port()) + "/ws"});
        EXPECT_THAT(client->next(20s).value_or("nothing"), StartsWith("open websocket"));
        for (const auto& address : addresses) client->command("register " + address);
        client->command("sync");
        EXPECT_EQ(client->next(20s).value_or("nothing"), "synced");
        return client;
    }

    std::string selectionId() {
        for (const auto& row : call("GET", "/configurations").parsed()) {
            if (row["configKey"] == "CERT_SELECTION") return row["id"];
        }
        ADD_FAILURE() << "no CERT_SELECTION row";
        return {};
    }
};

TEST_F(WiredPushChannel, AChangedUserSettingTellsTheBrowserToReload) {
    auto client = browser({"/topic/triggerUpdate", "/topic/sessionTimerReset"});
    const std::string id = selectionId();
    // A refused change pushes nothing; the default user's requests reset no session timer.
    ASSERT_EQ(call("PUT", "/configurations/x", json{{"id", "unknown"}, {"configValue", "x"}}.dump()).status,
              400);
    ASSERT_EQ(call("PUT", "/configurations/x", json{{"id", id}, {"configValue", "manual"}}.dump()).status,
              200);
    EXPECT_EQ(client->next(20s).value_or("nothing"),
              R"(rec /topic/triggerUpdate {"message":"Client should update data"})");
    client->command("sync");
    EXPECT_EQ(client->next(20s).value_or("nothing"), "synced");
}

TEST_F(WiredPushChannel, TheInfoDocumentIsServedBesideTheRestInterface) {
    const auto info = call("GET", "/ws/info");
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.parsed()["websocket"], true);
    EXPECT_EQ(call("GET", "/health").status, 200);
}

}  // namespace
}  // namespace mervane::system

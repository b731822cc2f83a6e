// The coupled mode as it ships, against the built program: with no PKI base URL configured the
// diagnostic product's login of a new user creates the store and logs in, and the update that
// follows cannot reach the backend. The login answers its success; the update ends on its own
// (its stop push) with no error entry, since its first step has no error handling of its own,
// and its failure is written to the log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/control/base64.hpp"
#include "mervane_process.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/node_client.hpp"

namespace mervane::system {
namespace {

using namespace launched;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFailure = "Cannot extract path from URL: /api/gateway/v2/ops/permissions";

class CoupledLogin : public ::testing::Test {
protected:
    testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
};

// Before, the update's failure passed out of the login, which answered 400 although it had
// logged the user in and announced it.
TEST_F(CoupledLogin, AnUpdateThatCannotReachTheBackendFailsOnItsOwnAndTheLoginSucceeds) {
    auto process = installation.launch({"-Ddravik.enabled=true"});
    const std::uint16_t port = installation.start(*process);
    ASSERT_NE(port, 0);
    {
        mervane::testing::NodeClient bus("eventbus_client.js",
                                         {"https://127.0.0.1:" + std::to_string(port) + "/ws"});
        ASSERT_THAT(bus.next(std::chrono::seconds(20)).value_or("nothing"), StartsWith("open websocket"));
        bus.command("register /topic/newCertsUpdateStep");
        bus.command("register /topic/certsUpdateStopped");
        bus.command("sync");
        ASSERT_EQ(bus.next(std::chrono::seconds(20)).value_or("nothing"), "synced");

        const json body{{"userName", "tech"},
                        {"userPassword", common::control::base64::encode(std::string_view("Secret#Pass1"))}};
        const Answer login = httpsCall(port, "POST", "/users/appTriggeredLogin",
                                       {"Content-Type: application/json"}, body.dump());
        ASSERT_EQ(login.status, 200) << login.body;
        const json response = json::parse(login.body);
        EXPECT_EQ(response["authenticated"], "true");
        EXPECT_EQ(response["displayName"], "tech");
        EXPECT_EQ(response["message"], "User tech is logged in. New user store created.");

        const auto pushed = bus.nextStartingWith("rec ", std::chrono::seconds(20));
        ASSERT_TRUE(pushed.has_value()) << "no push";
        EXPECT_THAT(*pushed, StartsWith("rec /topic/certsUpdateStopped ")) << "no step before the stop";
        EXPECT_THAT(*pushed, Not(HasSubstr(kFailure)));
    }
    const Answer metrics = httpsCall(port, "GET", "/v3/certificates/update/metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    EXPECT_EQ(json::parse(metrics.body)["running"], false);
    const Answer current = httpsCall(port, "GET", "/v3/users/currentUser");
    EXPECT_THAT(current.body, HasSubstr("tech")) << "the product's user is logged in";
    ASSERT_EQ(Installation::shutdown(*process, port), 0) << process->output();
    std::string logged;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(installation.home() / "logs"))
        if (entry.is_regular_file()) logged += readFile(entry.path());
    EXPECT_THAT(logged, HasSubstr(kFailure));
}

}  // namespace
}  // namespace mervane::system

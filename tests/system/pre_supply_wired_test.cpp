// The pre-supply endpoints of /configurations over the wired HTTPS server: the default user's
// 401, a table of additions and deletions for a logged-in user, and the progress push on the
// event bus.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "common/control/event_bus.hpp"
#include "system/mervane_components.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using nlohmann::json;

constexpr const char* kPassword = "Secret#Pass1";

// Tests that need a user call login() first. It goes through the REST interface: the registration
// has to answer 201 before the login can answer 200 for the same name and password.
class WiredPreSupply : public wired::WiredComposition {
protected:
    void login() {
        const auto password = common::control::base64::encode(std::string_view(kPassword));
        ASSERT_EQ(
            call("POST", "/users/register",
                 json{{"userName", "erika"}, {"organisation", "SUPPLIER"}, {"userPassword", password}}.dump())
                .status,
            201);
        ASSERT_EQ(call("POST", "/users/login", json{{"userName", "erika"}, {"userPassword", password}}.dump())
                      .status,
                  200);
    }
};

TEST_F(WiredPreSupply, TheDefaultUserGets401) {
    // The POST and DELETE bodies are well formed, so the 401 comes from the missing login and not
    // from a body that cannot be read.
    for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
             {"GET", ""},
             {"POST", R"({"targetVINs":["WVWZZZ1JZXW000001"],"replaceVINs":false})"},
             {"DELETE", R"({"idsToDelete":null,"deleteAll":true})"}}) {
        SCOPED_TRACE(method);
        const auto answer = call(method, "/configurations/presupply", body);
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.parsed(), json({{"message", "No user logged in."}}));
        // A refusal carries no Cache-Control header, unlike the answer to an accepted addition,
        // which is checked for "no-cache, no-store" below.
        EXPECT_FALSE(answer.cacheControl);
    }
}

TEST_F(WiredPreSupply, AdditionsAndDeletions) {
    login();
    // The consumer captures the mutex and the list by reference. Both are declared before the
    // subscription and so outlive it; the lock covers a delivery on another thread than the
    // test's.
    std::mutex mutex;
    std::vector<json> pushes;
    auto subscription = components->eventBus().consumer<std::string>("/topic/progressOfPreSupplyVins",
                                                                     [&](const std::string& text) {
                                                                         std::lock_guard lock(mutex);
                                                                         pushes.push_back(json::parse(text));
                                                                     });

    struct Case {
        const char* why;
        std::string body;
        int status;
        // "VIN STATUS" per entry; empty for a refusal.
        std::vector<std::string> entries;
    };
    // The cases run in this order against one store and build on each other. In the first, the
    // lower-case VIN and its upper-case twin become one entry, while TOO-SHORT and null are
    // refused one by one inside a 200 answer and are listed ahead of the valid VIN. The third
    // replaces what the first two stored, which leaves one configuration.
    const Case cases[] = {
        {"duplicates, an invalid VIN and lower case",
         R"({"targetVINs":["wvwzzz1jzxw000001","WVWZZZ1JZXW000001","TOO-SHORT",null],"replaceVINs":false})",
         200,
         {"TOO-SHORT FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID",
          "null FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID", "WVWZZZ1JZXW000001 FAILED"}},
        {"already stored", R"({"targetVINs":["WVWZZZ1JZXW000001"]})", 200, {"WVWZZZ1JZXW000001 FAILED"}},
        {"replacing",
         R"({"targetVINs":["WVWZZZ1JZXW000002"],"replaceVINs":true})",
         200,
         {"WVWZZZ1JZXW000002 FAILED"}},
        {"no list", R"({"replaceVINs":true})", 400, {}},
        {"not a list of texts", R"({"targetVINs":[1]})", 404, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto answer = call("POST", "/configurations/presupply", c.body);
        ASSERT_EQ(answer.status, c.status) << answer.body;
        if (c.status != 200) continue;
        EXPECT_EQ(answer.cacheControl, std::optional<std::string>("no-cache, no-store"));
        // Each entry becomes one text, with a null VIN written as "null", so that a single
        // comparison covers the VINs, their statuses and their order.
        std::vector<std::string> shown;
        for (const auto& e : answer.parsed())
            shown.push_back(
                (e["targetVIN"].is_null() ? std::string("null") : e["targetVIN"].get<std::string>()) + " " +
                e["targetVINStatus"].get<std::string>());
        EXPECT_EQ(shown, c.entries);
    }
    {
        std::lock_guard lock(mutex);
        // Five additions were sent, but the two refused ones push nothing: 200, 200, 200, 400, 404
        // gives three pushes.
        ASSERT_EQ(pushes.size(), 3u) << "one push (0, 0) per addition without requests";
        EXPECT_EQ(pushes[0], json({{"numberOfRequestsCompleted", "0"}, {"totalNumberOfRequests", "0"}}));
    }

    const auto listed = call("GET", "/configurations/presupply");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.parsed()["preSupplyConfigurationsLimit"], 50);
    // The status FAILED does not mean that the VIN was dropped: the replacing VIN was answered
    // with FAILED and is listed all the same.
    ASSERT_EQ(listed.parsed()["preSupplyConfigurations"].size(), 1u);
    const std::string id = listed.parsed()["preSupplyConfigurations"][0]["id"];

    // An unknown id does not spoil the request. The answer stays 200 and gives a result for each
    // id in the order sent, so the known id after the unknown one is still deleted.
    const auto deleted = call("DELETE", "/configurations/presupply",
                              json{{"idsToDelete", {"no-such-id", id}}, {"deleteAll", false}}.dump());
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(
        deleted.parsed(),
        json::parse(
            R"([{"id":"no-such-id","success":false,"errorMessage":"Pre supply configuration not found for given id : no-such-id"},)"
            R"({"id":")" +
            id + R"(","success":true,"errorMessage":null}])"));
    // An empty id list without deleteAll is refused as a whole, instead of counting as a deletion
    // of nothing.
    const auto empty =
        call("DELETE", "/configurations/presupply", json{{"idsToDelete", json::array()}}.dump());
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.parsed()["errorMessage"], "Pre-supply configuration ids are empty");
}

}  // namespace
}  // namespace mervane::system

// The coupled mode over the real server: the product's login of an unknown name creates the
// store and runs the differential update, and the composition's PKI client sends through the
// Dravik double (which relays to the PKI backend double); a wrong password replaces the store;
// names that cannot be a store's and empty passwords are refused with 400.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "certificates/integration/pki_components.hpp"
#include "common/control/base64.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_components.hpp"
#include "logs/log_service.hpp"
#include "testing/doubles/test_peers.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;
using nlohmann::json;
namespace doubles = mervane::testing::doubles;

std::string loginBody(const std::string& name, const std::string& password) {
    return json{{"userName", name},
                {"userPassword", common::control::base64::encode(std::string_view(password))}}
        .dump();
}

class WiredCoupledMode : public wired::WiredComposition {
protected:
    void setProperties() override {
        for (const auto& [key, value] : peers.serverSettings()) SystemProperties::set(key, value);
        SystemProperties::set("dravik.enabled", "true");
        SystemProperties::set("pki.update.max.retries", "0");
        launched = true;
        peers.backend().addPermission(
            "TESTUSER", doubles::seed::permission(doubles::role::DIAGNOSTIC, peers.pki().backend()));
    }

    // The audit texts with the code (the store writes in the background).
    std::vector<std::string> audit(const std::string& code) {
        std::vector<std::string> texts;
        for (int attempt = 0; attempt < 100 && texts.empty(); ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const auto& record : components->logs().service().getAllDatabaseLogs()) {
                const std::string message = record.getMessage().value_or("");
                if (message.find("MERVANE" + code + " ") != std::string::npos) texts.push_back(message);
            }
        }
        return texts;
    }

    doubles::TestPeers peers;
};

TEST_F(WiredCoupledMode, TheProductsLoginCreatesTheStoreAndUpdatesThroughTheSocket) {
    const wired::Answer first = call("POST", "/v3/users/login", loginBody("tech", "Secret#Pass1"));
    ASSERT_EQ(first.status, 200) << first.body;
    const json response = first.parsed();
    EXPECT_EQ(response["message"], "User tech is logged in. New user store created.");
    EXPECT_EQ(response["displayName"], "tech");
    EXPECT_EQ(response["startUpdateAfterLogin"], "true");

    // The update ran on the request's thread before the answer, through the socket.
    bool ended = false;
    for (const auto& text : audit("000279"))
        ended = ended || text.find("Update session is ended") != std::string::npos;
    EXPECT_TRUE(ended);
    const std::size_t updateLines = peers.dravik().received().size();
    EXPECT_GT(updateLines, 0u) << "the update's requests went to Dravik";

    // The composition's PKI client is the socket route: a backend operation is one line to
    // Dravik, relayed with Dravik's own token.
    auto& pki = components->pki().provider.provide();
    EXPECT_EQ(pki.getPermissions().size(), 1u);
    const auto lines = peers.dravik().received();
    ASSERT_EQ(lines.size(), updateLines + 1);
    EXPECT_TRUE(lines.back().parsed) << lines.back().raw;
    EXPECT_EQ(lines.back().endpoint, peers.backend().baseUrl());
    EXPECT_EQ(lines.back().resource, doubles::paths::permissions);
    for (const auto& request : peers.backend().http().requests())
        EXPECT_EQ(request.bearerToken(), doubles::DravikSocketDouble::relayToken()) << request.target;

    // German answers, and the store opens on the next login.
    ASSERT_EQ(call("POST", "/v3/users/logout").status, 200);
    const wired::Answer again =
        call("POST", "/users/appTriggeredLogin", loginBody("tech", "Secret#Pass1"), "de");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.parsed()["message"],
              "Benutzer tech ist angemeldet. Benutzerspeicher ge\xc3\xb6"
              "ffnet.");

    // A wrong password replaces the store.
    ASSERT_EQ(call("POST", "/v3/users/logout").status, 200);
    const wired::Answer replaced = call("POST", "/v1/users/login", loginBody("tech", "Other#Pass2"));
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(replaced.parsed()["message"], "User tech is logged in. New user store created.");
    EXPECT_EQ(replaced.parsed()["userName"], "tech");
}

TEST_F(WiredCoupledMode, NamesThatCannotBeAStoresAndEmptyPasswordsAnswer400) {
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {loginBody(std::string(51, 'x'), "pw"),
         "The user name must have 1 to 50 characters, without control characters and without < > & or "
         "quotes."},
        {loginBody("<img src=x>", "pw"),
         "The user name must have 1 to 50 characters, without control characters and without < > & or "
         "quotes."},
        {json{{"userName", "tech"}, {"userPassword", ""}}.dump(), "The password must not be empty."},
    };
    for (const auto& c : cases) {
        const wired::Answer answer = call("POST", "/v3/users/login", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_NE(answer.body.find(json(c.message).dump().substr(1, 30)), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(components->users().session.isDefaultUser());
    EXPECT_TRUE(peers.dravik().received().empty());
}

}  // namespace
}  // namespace mervane::system

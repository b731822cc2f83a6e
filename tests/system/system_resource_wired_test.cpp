/*
 * Calls the system endpoints over HTTPS on a complete running composition and compares status,
 * headers and body. Some tests also reach into `components` to register a user, switch the session
 * or raise an alert, and then look at the effect through the endpoints, which shows that both
 * sides work on the same state. The order of calls matters there: a key pair has to be generated
 * as the default user before the session changes, or there would be nothing to compare with
 * afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "configuration/system_properties.hpp"
#include "system/system_resource.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;

using wired::Answer;
using wired::httpsCall;

// The whole composition over a temporary data directory, serving on a free loopback port.
class WiredServer : public wired::WiredComposition {
protected:
    // Plants one recognisable value under several keys that count as secret, so the installation
    // details test can search the answer for the value itself and need not rely on key names
    // alone.
    void setProperties() override {
        SystemProperties::set("spring.datasource.password", "not-listed");
        SystemProperties::set("secret.something", "not-listed");
        SystemProperties::set("some.api.token", "not-listed");
        SystemProperties::set("OIDC_CLIENT_ID", "not-listed");
    }
    Answer get(const std::string& path) { return call("GET", path); }
};

TEST_F(WiredServer, VersionUnderEveryPrefix) {
    for (const std::string prefix : {"", "/v1", "/v2", "/v3"}) {
        const auto answer = get(prefix + "/system/version");
        ASSERT_EQ(answer.status, 200) << prefix;
        const auto json = nlohmann::json::parse(answer.body);
        EXPECT_EQ(json["apiVersion"], "3.0");
        EXPECT_TRUE(json.contains("serverVersion"));
        EXPECT_TRUE(json.contains("build"));
        EXPECT_TRUE(json.contains("system"));
        // A missing header becomes an empty string, so the check fails normally and does not throw
        // on an empty optional.
        EXPECT_NE(answer.cacheControl.value_or("").find("no-store"), std::string::npos);
    }
    // Not each endpoint exists under each prefix: the public key is missing in v1 but served in
    // v2, and the x25519 key is missing in v2 though the path without a prefix has it.
    EXPECT_EQ(get("/v1/system/publicKey").status, 404);
    EXPECT_EQ(get("/v2/system/publicKey/x25519").status, 404);
    EXPECT_EQ(get("/health").status, 200);
}

TEST_F(WiredServer, KeyPairsAndPublicKeysForTheDefaultUser) {
    const auto first = get("/system/generateKeyPair");
    const auto second = get("/v3/system/generateKeyPair");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    EXPECT_NE(first.body, second.body);
    // The second key pair replaces the first, and the prefixes share one store: the pair made
    // under v3 is what v2 returns.
    const auto stored = get("/v2/system/publicKey");
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, second.body);
    const auto x25519 = get("/system/publicKey/x25519");
    ASSERT_EQ(x25519.status, 200);
    // Finding the text at position 0 is a prefix test, so a charset may follow the media type.
    EXPECT_EQ(x25519.contentType.rfind("application/json", 0), 0u);
    // An X25519 public key has 32 bytes. In base64, 30 of them give 40 characters and the last two
    // give three more and one "=", 44 in all.
    EXPECT_EQ(nlohmann::json::parse(x25519.body)["publicKey"].get<std::string>().size(), 44u);
}

TEST_F(WiredServer, RegisteredUsersGetNoKeyPairNorPublicKey) {
    // Runs as the default user, so that a stored key exists which the refused calls below could
    // have changed.
    ASSERT_EQ(get("/system/generateKeyPair").status, 200);
    const std::string stored = get("/system/publicKey").body;
    auto& users = components->users();
    auto user = std::make_shared<users::MervaneUser>();
    user->setUserName("workshop1");
    user->setOrganisation(std::string("Workshop"));
    const std::string password = common::control::base64::encode(std::string("Secret#Pass1"));
    user->setUserPassword(password);
    auto registered = users.service.registerUser(user);
    // Switches the session directly, without a login request. The password is handed over in the
    // same base64 form it was registered with.
    users.session.setCurrentUser(registered, password);

    const auto refused = get("/v3/system/generateKeyPair");
    ASSERT_EQ(refused.status, 401);
    const auto body = nlohmann::json::parse(refused.body);
    EXPECT_EQ(body["error"], "Unauthorized operation. For registered user key pair cannot be generated.");
    EXPECT_EQ(body["message"], body["error"]);
    EXPECT_EQ(body["path"], "");
    // The two refusals differ in form: key generation answers with a JSON error body, the public
    // key with plain text.
    const auto publicKey = get("/system/publicKey");
    EXPECT_EQ(publicKey.status, 401);
    EXPECT_EQ(publicKey.contentType.rfind("text/plain", 0), 0u);
    EXPECT_EQ(publicKey.body, "Unauthorized operation. Registered User can't retrieve the public key.");
    EXPECT_EQ(get("/system/publicKey/x25519").status, 200);

    users.session.setDefaultUser();
    // Back as the default user, the same key is returned, so neither the refused generation nor
    // the switch of user touched it.
    EXPECT_EQ(get("/system/publicKey").body, stored);
}

TEST_F(WiredServer, TesterNoncesDiffer) {
    const auto a = get("/system/generateTesterNonce");
    const auto b = get("/v3/system/generateTesterNonce");
    ASSERT_EQ(a.status, 200);
    // 44 characters ending in "=" fit 32 bytes in base64.
    EXPECT_EQ(a.body.size(), 44u);
    EXPECT_EQ(a.body.back(), '=');
    EXPECT_NE(a.body, b.body);
}

TEST_F(WiredServer, InstallationDetailsWithoutSecrets) {
    const auto answer = get("/system/installationDetails");
    ASSERT_EQ(answer.status, 200);
    const auto list = nlohmann::json::parse(answer.body);
    ASSERT_TRUE(list.is_array());
    bool sawDataPath = false;
    for (const auto& entry : list) {
        const std::string key = entry["property"];
        EXPECT_FALSE(InstallationDetailsController::isSecretKey(key)) << key;
        // A property may be listed with a null value, and reading null as a string would throw.
        if (!entry["value"].is_null()) {
            EXPECT_NE(entry["value"].get<std::string>(), "not-listed") << key;
        }
        if (key == "program.data.path") sawDataPath = true;
    }
    // Without this an empty list would pass, since the loop would have checked nothing.
    EXPECT_TRUE(sawDataPath);
    // Searches the whole body, so a secret inside a longer value is found too, which the
    // comparison of complete values above would miss.
    EXPECT_EQ(answer.body.find("0123456789abcdefFEDCBA9876543210"), std::string::npos);
    EXPECT_EQ(answer.body.find("test-password"), std::string::npos);
}

TEST_F(WiredServer, AlertListOverHttps) {
    EXPECT_EQ(get("/system/alertMessages").body, "[]");
    // DELETE answers with the list that is left, and on an empty list it still succeeds with "[]".
    EXPECT_EQ(httpsCall(application->port(), "DELETE", "/system/alertMessages").body, "[]");
    components->alerts().addMessageId(std::string(AlertMessage::SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI));
    EXPECT_EQ(get("/system/alertMessages").body, "[\"SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI\"]");
    EXPECT_EQ(httpsCall(application->port(), "DELETE", "/system/alertMessages").body, "[]");
}

}  // namespace
}  // namespace mervane::system

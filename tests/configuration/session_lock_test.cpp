// A login derives the user's container key (PBKDF2, slow on purpose) before it switches the
// session to that user. The session's lock covers its in-memory fields only, so a request for
// the current user's settings is answered while a login is still deriving its key.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "common/control/base64.hpp"
#include "settings_fixture.hpp"

namespace mervane::configuration::testing {
namespace {

using namespace std::chrono_literals;

// The standard engine whose next key derivation, once armed, waits until released.
class HeldKeyDerivation : public crypto::UserCryptoEngine {
public:
    void arm() { armed_ = true; }
    // Whether the armed derivation has begun (waits at most `timeout`).
    bool entered(std::chrono::milliseconds timeout) {
        return enteredSignal_.wait_for(timeout) == std::future_status::ready;
    }
    void release() { release_.set_value(); }

    std::string generateContainerKey(std::string_view salt, std::string_view password,
                                     std::optional<std::string_view> userName,
                                     std::string_view defaultUserName) const override {
        if (armed_.exchange(false)) {
            entered_.set_value();
            // Bounded, so that a broken lock fails the test instead of hanging it.
            releaseSignal_.wait_for(60s);
        }
        return UserCryptoEngine::generateContainerKey(salt, password, userName, defaultUserName);
    }

private:
    mutable std::atomic<bool> armed_{false};
    mutable std::promise<void> entered_;
    std::future<void> enteredSignal_ = entered_.get_future();
    std::promise<void> release_;
    std::shared_future<void> releaseSignal_ = release_.get_future().share();
};

class SessionLockTest : public SettingsFixture {
protected:
    void SetUp() override {
        userCrypto = engine;
        SettingsFixture::SetUp();
    }

    std::shared_ptr<HeldKeyDerivation> engine = std::make_shared<HeldKeyDerivation>();
};

TEST_F(SessionLockTest, ALoginDerivingItsKeyDoesNotDelayTheCurrentUsersSettings) {
    const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
    auto user = std::make_shared<users::MervaneUser>();
    user->setUserName(std::string("slow"));
    user->setOrganisation(std::string("Workshop"));
    user->setUserPassword(password);
    users->service.registerUser(user);

    engine->arm();
    auto login = std::async(std::launch::async, [&] {
        return users->service.login(users::UserLoginRequest{"slow", password});
    });
    ASSERT_TRUE(engine->entered(30s)) << "the login never reached its key derivation";

    // The login now sits in its key derivation; the default user's settings are served.
    auto settingsCall = std::async(std::launch::async, [&] { return call("GET", "/configurations"); });
    const bool answeredMeanwhile = settingsCall.wait_for(30s) == std::future_status::ready;
    engine->release();
    EXPECT_TRUE(answeredMeanwhile) << "GET /configurations waited for the login's key derivation";
    const auto answer = settingsCall.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(nlohmann::json::parse(answer.body).empty());

    // Once derived, user and key switch together.
    EXPECT_TRUE(login.get().state.isAuthenticated());
    EXPECT_EQ(users->session.getUserId(), "slow");
    EXPECT_FALSE(users->session.isDefaultUser());
    EXPECT_TRUE(users->session.getContainerKey());
}

}  // namespace
}  // namespace mervane::configuration::testing

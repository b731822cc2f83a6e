#include "users/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/control/logging_context.hpp"
#include "users/user_exceptions.hpp"
#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using common::control::LoggingContext;
using SessionTest = UsersFixture;

TEST_F(SessionTest, CurrentUserBeforeStartAndBeforeTheDefaultName) {
    session->setDefaultUserName(std::string("mervane"));
    session->createDefaultUser();
    try {
        session->getCurrentUser();
        FAIL();
    } catch (const users::ApplicationNotStartedException& e) {
        EXPECT_STREQ(e.what(), "Application is not started up yet - cannot get the current user.");
    }
    session->setApplicationStarted(true);
    session->setDefaultUserName(std::nullopt);
    try {
        session->getCurrentUser();
        FAIL();
    } catch (const users::UserException& e) {
        EXPECT_STREQ(e.what(), "Error getting current user.");
    }
}

TEST_F(SessionTest, DefaultUserIsFoundByNameWithoutItsIdentifier) {
    session->setApplicationStarted(true);
    session->setDefaultUserName(std::string("mervane"));
    EXPECT_THROW(session->setDefaultUser(), common::control::KAVROException);
    auto created = session->createDefaultUser();
    session->setDefaultUser();
    EXPECT_TRUE(session->isDefaultUser());
    EXPECT_EQ(session->getCurrentUser()->getEntityId(), created->getEntityId());
    EXPECT_TRUE(session->getContainerKey());
}

TEST_F(SessionTest, ContainerKeyIterationsFollowTheName) {
    start();
    auto user = registered("rita");
    session->setCurrentUser(user, b64(kGoodPassword));
    const std::string salt = crypto.getAESDecryptedSalt(secret, user->getSalt().value());
    EXPECT_EQ(session->getContainerKey(),
              crypto.hashPassword(kGoodPassword, salt, crypto::UserCryptoEngine::kUserIterations));
    EXPECT_FALSE(session->isDefaultUser());
}

TEST_F(SessionTest, UserContextIsWrittenOnlyWhenPresentOrForced) {
    start();
    LoggingContext::clear();
    session->setUserToMdc(false);
    EXPECT_FALSE(LoggingContext::get(LoggingContext::USER_ID));
    session->setUserToMdc(true);
    EXPECT_EQ(LoggingContext::get(LoggingContext::USER_ID), "Default User");
    auto user = registered("sam");
    session->setCurrentUser(user, b64(kGoodPassword));
    EXPECT_EQ(LoggingContext::get(LoggingContext::USER_ID), "sam");
    LoggingContext::clear();
}

TEST_F(SessionTest, EntitiesAreStampedWithTheCurrentUserName) {
    start();
    auto user = registered("tina");
    session->setCurrentUser(user, b64(kGoodPassword));
    auto other = registered("uma");
    EXPECT_EQ(other->getCreateUser(), "tina");
    EXPECT_EQ(user->getCreateUser(), "mervane");
}

TEST_F(SessionTest, InvalidStateDropsTheBackendLoginOnly) {
    std::vector<std::string> revoked;
    int destroyed = 0;
    SessionPeers peers;
    peers.revokeToken = [&](const std::string& t) { revoked.push_back(t); };
    peers.destroySessions = [&] { ++destroyed; };
    start();
    auto user = registered("vera");
    Session local(*repository, *factory, crypto, *settings, logger, false, "rd", peers);
    local.setApplicationStarted(true);
    local.setCurrentUser(user, b64(kGoodPassword));
    local.setToken(std::string("access-1"));
    local.setBackendAuthenticatedUser(user);
    local.applicationInvalidState("refresh failed");
    EXPECT_EQ(revoked, std::vector<std::string>{"access-1"});
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(local.getToken());
    EXPECT_FALSE(local.getBackendAuthenticatedUser());
    EXPECT_EQ(local.getCurrentUser()->getEntityId(), user->getEntityId());
    EXPECT_TRUE(local.getContainerKey());
}

TEST_F(SessionTest, TokenExtractionNamesTheMissingKey) {
    EXPECT_EQ(Session::getToken(R"({"access_token":"a","refresh_token":"r"})"), "a");
    EXPECT_EQ(Session::getRefreshToken(R"({"access_token":"a","refresh_token":"r"})"), "r");
    try {
        Session::getRefreshToken(R"({"access_token":"a","refresh_token":5})");
        FAIL();
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "Could not parse the required key: refresh_token from the IDP response."),
                  std::string::npos);
    }
    EXPECT_THROW(Session::getToken("not json"), std::ios_base::failure);
}

TEST_F(SessionTest, RefreshIsSingleFlight) {
    std::atomic<int> requests{0};
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> go = proceed.get_future().share();
    SessionPeers peers;
    peers.requestNewTokens = [&](const std::string&) {
        ++requests;
        entered.set_value();
        go.wait();
        return std::string(R"({"access_token":"new","refresh_token":"r2"})");
    };
    Session local(*repository, *factory, crypto, *settings, logger, false, "rd", peers);
    std::thread first([&] { local.refreshTokens(); });
    entered.get_future().wait();
    std::thread second([&] { local.refreshTokens(); });
    while (logger.withCode("000715").empty()) std::this_thread::yield();
    proceed.set_value();
    first.join();
    second.join();
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(local.getToken(), "new");
}

TEST_F(SessionTest, FailedRefreshKeepsTheAccessTokenAlreadyReplaced) {
    SessionPeers peers;
    peers.requestNewTokens = [](const std::string&) { return std::string(R"({"access_token":"new"})"); };
    Session local(*repository, *factory, crypto, *settings, logger, false, "rd", peers);
    EXPECT_THROW(local.refreshTokens(), users::InvalidTokenException);
    EXPECT_EQ(local.getToken(), "new");
    // The permit was given back: the next refresh asks again instead of waiting.
    EXPECT_THROW(local.refreshTokens(), users::InvalidTokenException);
    EXPECT_TRUE(logger.withCode("000715").empty());
}

TEST_F(SessionTest, ProfilesAndKeyPairLookup) {
    EXPECT_EQ(session->activeProfiles(), std::vector<std::string>{"rd"});
    Session coupled(*repository, *factory, crypto, *settings, logger, true);
    EXPECT_EQ(coupled.activeProfiles(), std::vector<std::string>{"AFTERSALES"});
    EXPECT_FALSE(session->getCorrelatedKeyPair(nullptr));
}

TEST(UserContextTest, QueueGivesEachMessageOnce) {
    UserContext context;
    EXPECT_TRUE(context.getLogingErrorMessages().empty());
    context.addLogingErrorMessage("a");
    context.addLogingErrorMessage("b");
    EXPECT_EQ(context.getLogingErrorMessages(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(context.getLogingErrorMessages().empty());
}

}  // namespace
}  // namespace mervane::users::testing

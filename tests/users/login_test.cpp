#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "users/user_exceptions.hpp"
#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using common::control::KAVROException;
using users::UserLoginException;
using Status = LoginState::Status;

class LoginTest : public UsersFixture {
protected:
    void SetUp() override {
        UsersFixture::SetUp();
        start();
    }
    std::optional<std::int32_t> failures(const std::string& name) {
        auto u = stored(name);
        return u ? (*u)->getNumberOfFailedLoginAttempts() : std::nullopt;
    }
    void logout() { session->setDefaultUser(); }
};

// One step of a login sequence and what the stored counter must show afterwards.
struct Step {
    bool rightPassword;
    Status expected;
    std::optional<std::int32_t> counter;  // absent: the account is gone
    bool accountDeleted = false;
};

struct CounterCase {
    const char* name;
    const char* limit;
    std::vector<Step> steps;
};

class LoginCounterTest : public LoginTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(LoginCounterTest, CountsFailuresResetsOnSuccessDeletesAtTheLimit) {
    properties["NUMBER_OF_FAILED_LOGIN_ATTEMPTS"] = GetParam().limit;
    registered("alice");
    EXPECT_EQ(failures("alice"), std::nullopt) << "a new account has no counter";
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        LoginResult result = login("alice", step.rightPassword ? kGoodPassword : "Wrong#Pass99");
        EXPECT_EQ(result.state.status, step.expected);
        EXPECT_EQ(result.accountDeleted, step.accountDeleted);
        if (step.counter) {
            EXPECT_EQ(failures("alice"), step.counter);
        } else {
            EXPECT_FALSE(stored("alice"));
        }
        if (result.state.isAuthenticated()) logout();
    }
}

std::vector<Step> failuresThenDeletion(int n) {
    std::vector<Step> steps;
    for (int i = 1; i < n; ++i) steps.push_back({false, Status::WRONG_PASSWORD, i});
    steps.push_back({false, Status::ERROR, std::nullopt, true});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LoginCounterTest,
    ::testing::Values(CounterCase{"DefaultLimitTen", "10", failuresThenDeletion(10)},
                      CounterCase{"LimitOne", "1", {{false, Status::ERROR, std::nullopt, true}}},
                      CounterCase{"SuccessResets",
                                  "3",
                                  {{false, Status::WRONG_PASSWORD, 1},
                                   {false, Status::WRONG_PASSWORD, 2},
                                   {true, Status::AUTHENTICATED, 0},
                                   {false, Status::WRONG_PASSWORD, 1},
                                   {false, Status::WRONG_PASSWORD, 2},
                                   {false, Status::ERROR, std::nullopt, true}}},
                      CounterCase{"AbsentCountsAsZero",
                                  "2",
                                  {{true, Status::AUTHENTICATED, 0}, {false, Status::WRONG_PASSWORD, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginTest, TheLimitAnswersWithTheDeletionMessageAndRecord) {
    properties["NUMBER_OF_FAILED_LOGIN_ATTEMPTS"] = "1";
    registered("bob");
    session->setToken(std::string("access"));
    logger.clear();
    LoginResult result = login("bob", "Wrong#Pass99");
    EXPECT_EQ(result.state.status, Status::ERROR);
    EXPECT_EQ(result.state.text, "Password invalid. Too many retries. Certificate store has been deleted.");
    EXPECT_TRUE(result.accountDeleted);
    EXPECT_EQ(logger.withCode("000212X").size(), 1U);
    ASSERT_EQ(logger.withCode("000215X").size(), 1U);
    EXPECT_EQ(logger.withCode("000215X")[0].level, common::control::Level::WARNING);
    EXPECT_FALSE(session->getToken());
    EXPECT_TRUE(session->isTransitionValid());
    EXPECT_EQ(count("SELECT count(*) FROM R_USER"), 1) << "only the default user is left";
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

// A login under the default user's name can never succeed (its credentials are no password
// proof); it must neither count towards nor reach the deletion of that account.
TEST_F(LoginTest, FailedLoginsNeverDeleteTheDefaultUser) {
    properties["NUMBER_OF_FAILED_LOGIN_ATTEMPTS"] = "1";
    for (int i = 0; i < 3; ++i) {
        LoginResult result = login("MERVANE", "Wrong#Pass99");
        EXPECT_EQ(result.state.status, Status::WRONG_PASSWORD);
        EXPECT_FALSE(result.accountDeleted);
    }
    ASSERT_TRUE(stored("mervane"));
    EXPECT_EQ(failures("mervane"), std::nullopt);
    EXPECT_NO_THROW(session->getCurrentUser());
}

// A check that cannot be made (here: the stored salt cannot be opened, as when a peer needed
// for the check does not answer) is an error, not a wrong password.
TEST_F(LoginTest, AFailedCheckIsNotCountedAsWrongPassword) {
    registered("carol");
    {
        auto lease = database->acquire();
        lease->execute("UPDATE R_USER SET F_SALT = 'not sealed' WHERE F_USER_NAME = 'carol'");
    }
    EXPECT_ANY_THROW(login("carol", kGoodPassword));
    EXPECT_EQ(failures("carol"), std::nullopt);
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

TEST_F(LoginTest, SuccessfulLoginOpensTheUsersStore) {
    auto user = registered("dave");
    logger.clear();
    LoginResult result = login("DAVE", kGoodPassword);
    ASSERT_EQ(result.state.status, Status::AUTHENTICATED);
    EXPECT_FALSE(session->isDefaultUser());
    EXPECT_EQ(session->getCurrentUser()->getEntityId(), user->getEntityId());
    EXPECT_EQ(session->getUserId(), "dave");
    const std::string salt = crypto.getAESDecryptedSalt(secret, user->getSalt().value());
    EXPECT_EQ(session->getContainerKey(),
              crypto.generateContainerKey(salt, kGoodPassword, std::string("dave"), "mervane"));
    ASSERT_EQ(logger.withCode("000037").size(), 1U);
    EXPECT_EQ(logger.withCode("000037")[0].message, "userLoggedIn[dave]");
    EXPECT_TRUE(session->isTransitionValid());
    EXPECT_FALSE(session->isCheckLocalPassword());
}

TEST_F(LoginTest, PasswordProofIsBoundToTheMachine) {
    registered("erin");
    hostName = "ANOTHER-HOST";
    EXPECT_EQ(login("erin", kGoodPassword).state.status, Status::WRONG_PASSWORD);
    hostName = "WORKSTATION-7";
    EXPECT_EQ(login("erin", kGoodPassword).state.status, Status::AUTHENTICATED);
}

TEST_F(LoginTest, UnknownUserIsReportedAndLoggedEscaped) {
    LoginResult result = login("<nobody>", kGoodPassword);
    EXPECT_EQ(result.state.status, Status::USER_DOES_NOT_EXIST);
    EXPECT_EQ(result.state.text, "<nobody>");
    ASSERT_EQ(logger.withCode("000040").size(), 1U);
    EXPECT_EQ(logger.withCode("000040")[0].message, "unknownUser[&lt;nobody&gt;]");
    EXPECT_FALSE(session->isTransitionValid());
}

TEST_F(LoginTest, ASecondUserCannotLogInWhileOneIsLoggedIn) {
    registered("frank");
    registered("gina");
    ASSERT_TRUE(login("frank", kGoodPassword).state.isAuthenticated());
    try {
        login("gina", kGoodPassword);
        FAIL();
    } catch (const UserLoginException& e) {
        EXPECT_STREQ(
            e.what(),
            "A User is already logged in. Please logoff first and then login again. Login rejected.");
        EXPECT_EQ(e.getMessageKey(), "userAlreadyLoggedIn");
    }
    EXPECT_FALSE(session->isTransitionValid());
    EXPECT_EQ(logger.withCode("000039").size(), 1U);
    EXPECT_FALSE(lock->isHeldByCurrentThread());
    logout();
    EXPECT_TRUE(login("gina", kGoodPassword).state.isAuthenticated());
}

TEST_F(LoginTest, PendingSingleSignOnOfAnotherUserRefusesTheLogin) {
    registered("harry");
    auto backend = std::make_shared<MervaneUser>();
    backend->setUserName(std::string("IVY"));
    session->setBackendAuthenticatedUser(backend);
    session->setCheckLocalPassword(true);
    try {
        login("harry", kGoodPassword);
        FAIL();
    } catch (const UserLoginException& e) {
        EXPECT_STREQ(e.what(),
                     "The user id: harry is not authenticated against backend. Another user is in process of "
                     "authentication");
    }
}

TEST_F(LoginTest, UserLockTimesOutAfterItsWait) {
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([&] {
        lock->obtainLock();
        held.set_value();
        done.get_future().wait();
        lock->releaseLock();
    });
    held.get_future().wait();
    try {
        login("anyone", kGoodPassword);
        ADD_FAILURE();
    } catch (const KAVROException& e) {
        EXPECT_STREQ(e.what(), "It was not possible to complete the operation due to a session timeout.");
    }
    done.set_value();
    holder.join();
}

TEST_F(LoginTest, UserLockIsReentrantAndSpareReleasesAreHarmless) {
    lock->obtainLock();
    lock->obtainLock();
    lock->releaseLock();
    EXPECT_TRUE(lock->isHeldByCurrentThread());
    lock->releaseLock();
    lock->releaseLock();
    EXPECT_FALSE(lock->isHeldByCurrentThread());
    std::thread other([&] {
        EXPECT_NO_THROW(lock->obtainLock());
        lock->releaseLock();
    });
    other.join();
}

// A release from a thread that holds nothing must not free the holder's lock.
TEST_F(LoginTest, UserLockReleasedByAnotherThreadStaysWithItsHolder) {
    lock->obtainLock();
    std::thread other([&] {
        lock->releaseLock();
        EXPECT_FALSE(lock->isHeldByCurrentThread());
        EXPECT_THROW(lock->obtainLock(), KAVROException);
    });
    other.join();
    EXPECT_TRUE(lock->isHeldByCurrentThread());
    lock->releaseLock();
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

TEST_F(LoginTest, CountersSurviveARestart) {
    properties["NUMBER_OF_FAILED_LOGIN_ATTEMPTS"] = "3";
    registered("jack");
    login("jack", "Wrong#Pass99");
    login("jack", "Wrong#Pass99");
    reopen();
    start();
    EXPECT_EQ(failures("jack"), 2);
    EXPECT_TRUE(login("jack", kGoodPassword).state.isAuthenticated());
}

class CoupledLoginTest : public UsersFixture {
protected:
    void SetUp() override {
        properties["dravik.enabled"] = "true";
        pushes.login = [this](const LoginResponse& response) { loginPushes.push_back(response); };
        updates.differential = [this](const std::string& client) { updateRuns.push_back(client); };
        UsersFixture::SetUp();
        start();
    }
    std::vector<LoginResponse> loginPushes;
    std::vector<std::string> updateRuns;
};

TEST_F(CoupledLoginTest, ResponsesSayWhetherTheStoreWasCreatedOrOpenedAndAlwaysAskForTheUpdate) {
    registered("tech", "first");
    session->setDefaultUser();
    const struct {
        const char* why;
        std::string name;
        std::string password;
        std::string message;
    } cases[] = {
        {"an unknown name gets a store", "newbie", "pw", "User newbie is logged in. New user store created."},
        {"the right password opens the store", "tech", "first", "User tech is logged in. User store opened."},
        {"a wrong password replaces the store", "tech", "second",
         "User tech is logged in. New user store created."},
        {"the replaced store opens with the new password", "tech", "second",
         "User tech is logged in. User store opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        loginPushes.clear();
        updateRuns.clear();
        const LoginResult result = service->login(UserLoginRequest{c.name, b64(c.password)});
        EXPECT_EQ(result.response.at("authenticated"), "true");
        EXPECT_EQ(result.response.at("message"), c.message);
        EXPECT_EQ(result.response.at("displayName"), c.name);
        EXPECT_EQ(result.response.at("userName"), c.name) << "the user now current";
        EXPECT_EQ(result.response.at("startUpdateAfterLogin"), "true");
        EXPECT_EQ(loginPushes.size(), 1u) << "the login is announced and the idle logout armed";
        EXPECT_EQ(updateRuns.size(), 1u) << "the differential update follows";
        session->setDefaultUser();
    }
    const auto replaced = logger.withCode("000215X");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].level, common::control::Level::WARNING);
    EXPECT_NE(replaced[0].message.find("user tech"), std::string::npos) << replaced[0].message;
    // A refused default-user login still asks for the update, but is not announced.
    loginPushes.clear();
    const LoginResult refused = service->login(UserLoginRequest{"mervane", b64("whatever")});
    EXPECT_EQ(refused.response.at("authenticated"), "false");
    EXPECT_EQ(refused.response.at("startUpdateAfterLogin"), "true");
    EXPECT_TRUE(loginPushes.empty());
}

TEST_F(CoupledLoginTest, NamesThatDoNotFitAStoreAndEmptyPasswordsAreRefusedBeforeAnythingIsCreated) {
    const struct {
        const char* why;
        std::string name;
        std::string password;
        std::string key;
    } cases[] = {
        {"empty name", "", b64("pw"), "coupledLoginUserNameInvalid"},
        {"51 characters", std::string(51, 'a'), b64("pw"), "coupledLoginUserNameInvalid"},
        {"markup", "<script>", b64("pw"), "coupledLoginUserNameInvalid"},
        {"a quote", "o'brien", b64("pw"), "coupledLoginUserNameInvalid"},
        {"an ampersand", "a&b", b64("pw"), "coupledLoginUserNameInvalid"},
        {"a line break", "tech\nINFO forged", b64("pw"), "coupledLoginUserNameInvalid"},
        {"a C1 control character", "tech\xc2\x85", b64("pw"), "coupledLoginUserNameInvalid"},
        {"an empty password", "tech", "", "coupledLoginPasswordMissing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            service->login(UserLoginRequest{c.name, c.password});
            ADD_FAILURE() << "accepted";
        } catch (const common::control::InvalidInputException& e) {
            EXPECT_EQ(e.getMessageKey(), c.key);
        }
    }
    EXPECT_FALSE(stored("tech"));
    EXPECT_TRUE(session->isDefaultUser());
    // Fifty characters, also when several bytes make one, still fit.
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "\xc3\xbc";
    EXPECT_TRUE(service->login(UserLoginRequest{fifty, b64("pw")}).state.isAuthenticated());
}

TEST_F(CoupledLoginTest, UnknownUserGetsAnAccountAndIsLoggedIn) {
    LoginResult result = service->login(UserLoginRequest{"tech", b64("any")});
    EXPECT_TRUE(result.state.isAuthenticated());
    EXPECT_TRUE(result.userStoreCreated);
    auto user = stored("tech");
    ASSERT_TRUE(user);
    EXPECT_FALSE((*user)->getOrganisation());
    EXPECT_EQ(session->getUserId(), "tech");
}

TEST_F(CoupledLoginTest, WrongPasswordReplacesTheAccount) {
    auto old = registered("tech", "first");
    session->setDefaultUser();
    LoginResult result = service->login(UserLoginRequest{"tech", b64("second")});
    EXPECT_TRUE(result.state.isAuthenticated());
    EXPECT_TRUE(result.userRecreated);
    auto now = stored("tech");
    ASSERT_TRUE(now);
    EXPECT_NE((*now)->getEntityId(), old->getEntityId());
    EXPECT_EQ((*now)->getOrganisation(), "Workshop");
    EXPECT_EQ(session->getCurrentUser()->getEntityId(), (*now)->getEntityId());
    const std::string salt = crypto.getAESDecryptedSalt(secret, (*now)->getSalt().value());
    EXPECT_EQ(session->getContainerKey(),
              crypto.generateContainerKey(salt, "second", std::string("tech"), "mervane"));
    session->setDefaultUser();
    EXPECT_TRUE(service->login(UserLoginRequest{"tech", b64("second")}).state.isAuthenticated());
}

TEST_F(CoupledLoginTest, DefaultUserIsNeverReplaced) {
    const auto id = (*stored("mervane"))->getEntityId();
    LoginResult result = service->login(UserLoginRequest{"mervane", b64("whatever")});
    EXPECT_EQ(result.state.status, Status::WRONG_PASSWORD);
    EXPECT_FALSE(result.userRecreated);
    EXPECT_EQ((*stored("mervane"))->getEntityId(), id);
    EXPECT_TRUE(session->isDefaultUser());
}

}  // namespace
}  // namespace mervane::users::testing

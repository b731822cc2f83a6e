// The user service over a real encrypted database: the current user's details row by row, the
// remaining session seconds, the logouts (plain, single sign-on and idle), the workstation user
// switch, the registration after a single-sign-on login, and the account list and deletion.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "users/user_exceptions.hpp"
#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using namespace std::chrono_literals;
using common::control::InvalidInputException;
using common::control::KAVROException;
using common::control::Level;
using users::UserException;

UserPtr backendUser(const std::string& name) {
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(name);
    user->setOrganisation(std::string("SUPPLIER"));
    user->setRole(UserRole::REGULAR);
    return user;
}

class UserAccountsTest : public UsersFixture {
protected:
    void SetUp() override {
        pushes.logout = [this](const UserDetailsWithSession& details, bool sso) {
            logoutPushes.push_back({details, sso, stored(details.userName).has_value()});
        };
        pushes.triggerClientUpdate = [this] { ++clientUpdates; };
        sessionPeers.revokeToken = [this](const std::string& token) {
            if (revocationFails) throw std::runtime_error("provider down");
            revoked.push_back(token);
        };
        UsersFixture::SetUp();
        defaultUser = start();
    }

    void loginAs(const std::string& name) { ASSERT_TRUE(login(name, kGoodPassword).state.isAuthenticated()); }
    std::string currentName() { return session->getCurrentUser()->getUserName().value_or(""); }
    std::string idOf(const std::string& name) { return stored(name).value()->getEntityId().value(); }

    struct LogoutPush {
        UserDetailsWithSession details;
        bool sso;
        bool accountExisted;  // when the push was made
    };
    UserPtr defaultUser;
    std::vector<LogoutPush> logoutPushes;
    std::vector<std::string> revoked;
    bool revocationFails = false;
    int clientUpdates = 0;
};

// One row of the details table, with the session set up for it.
struct DetailsRow {
    const char* name;
    std::vector<std::string> accounts;    // registered first
    std::optional<std::string> loggedIn;  // the local login
    std::optional<std::string> backend;   // the backend-authenticated user
    bool checkLocalPassword;
    bool transitionValid;
    // expected
    std::string userName;
    bool defaultUser;
    bool newUser;
    bool authenticationAgainstBackend;
};

class CurrentUserDetailsRows : public UserAccountsTest, public ::testing::WithParamInterface<DetailsRow> {};

TEST_P(CurrentUserDetailsRows, PinnedPerRow) {
    const DetailsRow& row = GetParam();
    for (const auto& account : row.accounts) registered(account);
    if (row.loggedIn) loginAs(*row.loggedIn);
    if (row.backend) session->setBackendAuthenticatedUser(backendUser(*row.backend));
    session->setCheckLocalPassword(row.checkLocalPassword);
    session->setTransitionValid(row.transitionValid);
    logger.clear();

    const UserDetailsWithSession details = service->getCurrentUserDetails();
    EXPECT_EQ(details.userName, row.userName);
    EXPECT_EQ(details.defaultUser, row.defaultUser);
    EXPECT_EQ(details.newUser, row.newUser);
    EXPECT_EQ(details.checkLocalPassword, row.checkLocalPassword) << "copied from the session";
    EXPECT_EQ(details.authenticationAgainstBackend, row.authenticationAgainstBackend);
    EXPECT_EQ(details.transitionValid, row.transitionValid) << "copied from the session";
    EXPECT_EQ(details.remainingSessionSeconds, row.loggedIn ? 3600 : 0) << "armed by the local login only";

    const auto fine = logger.withCode("000534");
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].level, Level::FINE);
    EXPECT_EQ(fine[0].message, "getCurrentUserDetails[" + row.userName + "]");
    EXPECT_EQ(fine[0].className, "UserService");
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CurrentUserDetailsRows,
    ::testing::Values(
        DetailsRow{"DefaultUserOnly", {}, {}, {}, false, true, "mervane", true, false, false},
        DetailsRow{"LocalUserOffline", {"alice"}, "alice", {}, false, false, "alice", false, false, false},
        DetailsRow{
            "LocalUserAlsoBackend", {"alice"}, "alice", "alice", false, true, "alice", false, false, true},
        // The single-sign-on login accepts names that differ in case alone; so do the details.
        DetailsRow{
            "BackendNameInOtherCase", {"alice"}, "alice", "ALICE", false, true, "alice", false, false, true},
        DetailsRow{"PendingLoginOfANewUser", {}, {}, "bob", true, true, "bob", false, true, true},
        DetailsRow{"PendingLoginOfAnExistingUser", {"bob"}, {}, "bob", true, true, "bob", false, false, true},
        DetailsRow{"AnotherLocalUserThanTheBackendOne",
                   {"alice"},
                   "alice",
                   "bob",
                   false,
                   true,
                   "mervane",
                   true,
                   false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserAccountsTest, RemainingSessionSecondsFollowTheIdleDeadline) {
    registered("alice");
    EXPECT_EQ(service->getRemainingSessionSeconds(), 0) << "not armed";
    loginAs("alice");
    EXPECT_EQ(service->getRemainingSessionSeconds(), 3600) << "the login arms it";

    interaction->armIdleLogout();
    EXPECT_EQ(service->getRemainingSessionSeconds(), 3600);
    EXPECT_EQ(service->getCurrentUserDetails().remainingSessionSeconds, 3600);
    clock.advance(1500ms);
    EXPECT_EQ(service->getRemainingSessionSeconds(), 3598) << "whole seconds, rounded down";
    clock.advance(3598500ms);
    EXPECT_EQ(service->getRemainingSessionSeconds(), 0) << "at the deadline";

    interaction->armIdleLogout();
    service->logout(false);
    EXPECT_EQ(service->getRemainingSessionSeconds(), 0) << "still armed, but the default user is current";
}

TEST_F(UserAccountsTest, LogoutPushesTheLeavingUserAndFallsBackToTheDefaultUser) {
    registered("alice");
    loginAs("alice");
    session->setBackendAuthenticatedUser(backendUser("alice"));
    session->setToken(std::string("access-1"));
    session->setRefreshTokenString(std::string("refresh-1"));
    session->setTransitionValid(false);
    logger.clear();

    service->logout(false);
    EXPECT_EQ(currentName(), "mervane");
    EXPECT_TRUE(session->isDefaultUser());
    EXPECT_EQ(session->getBackendAuthenticatedUser(), nullptr);
    EXPECT_EQ(session->getToken(), std::nullopt);
    EXPECT_FALSE(session->isCheckLocalPassword());
    EXPECT_TRUE(session->isTransitionValid());
    EXPECT_TRUE(revoked.empty()) << "an ordinary logout revokes nothing";
    ASSERT_EQ(logoutPushes.size(), 1u);
    EXPECT_EQ(logoutPushes[0].details.userName, "alice");
    EXPECT_TRUE(logoutPushes[0].details.authenticationAgainstBackend);
    EXPECT_FALSE(logoutPushes[0].sso);
    const auto info = logger.withCode("000009");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, "logOutUserIs");
    EXPECT_FALSE(lock->isHeldByCurrentThread());

    loginAs("alice");
    session->setToken(std::string("access-2"));
    service->logout(true);
    EXPECT_EQ(revoked, std::vector<std::string>{"access-2"});
    ASSERT_EQ(logoutPushes.size(), 2u);
    EXPECT_TRUE(logoutPushes[1].sso);
}

TEST_F(UserAccountsTest, IdleLogoutLogsOutDisarmsAndRevokesAfterwards) {
    registered("alice");
    loginAs("alice");
    session->setToken(std::string("access-1"));
    interaction->armIdleLogout();
    logger.clear();

    service->handleIdleEvent("idleEvent");
    EXPECT_EQ(currentName(), "mervane");
    EXPECT_FALSE(idleTimer->isLoggedIn());
    EXPECT_EQ(idleTimer->getExpirationTimestamp(), UserIdleTimerTask::NO_DEADLINE);
    ASSERT_EQ(logoutPushes.size(), 1u);
    EXPECT_FALSE(logoutPushes[0].sso);
    const auto info = logger.withCode("000009");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].message, "logOutUserIs");
    EXPECT_EQ(info[1].message, "automatedLogOutUserIs");
    EXPECT_EQ(info[1].className, "UserService");
    EXPECT_EQ(revoked, std::vector<std::string>{"access-1"}) << "the dropped token, after the logout";
}

TEST_F(UserAccountsTest, IdleLogoutDoesNothingForTheDefaultUser) {
    registered("alice");
    loginAs("alice");
    interaction->armIdleLogout();
    service->logout(false);
    logger.clear();

    service->handleIdleEvent("idleEvent");
    EXPECT_TRUE(logger.withCode("000009").empty());
    EXPECT_EQ(logoutPushes.size(), 1u) << "only the explicit logout's";
    EXPECT_TRUE(idleTimer->isLoggedIn()) << "stays armed after an explicit logout";
}

TEST_F(UserAccountsTest, IdleLogoutWithAProviderThatDoesNotAnswerStillLogsOut) {
    registered("alice");
    loginAs("alice");
    session->setToken(std::string("access-1"));
    revocationFails = true;
    interaction->armIdleLogout();

    EXPECT_NO_THROW(service->handleIdleEvent("idleEvent"));
    EXPECT_EQ(currentName(), "mervane");
    EXPECT_FALSE(idleTimer->isLoggedIn());
    bool reported = false;
    for (const auto& record : logger.fileOnly()) reported = reported || record.error.has_value();
    EXPECT_TRUE(reported) << "the failed revocation is in the file log";
}

TEST_F(UserAccountsTest, IdleLogoutThatCannotTakeTheUserLockStaysArmed) {
    registered("alice");
    loginAs("alice");
    interaction->armIdleLogout();
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([&] {
        lock->obtainLock();
        held.set_value();
        done.get_future().wait();
        lock->releaseLock();
    });
    held.get_future().wait();
    EXPECT_THROW(service->handleIdleEvent("idleEvent"), KAVROException);
    done.set_value();
    holder.join();
    EXPECT_TRUE(idleTimer->isLoggedIn()) << "the next check publishes again";
    EXPECT_EQ(currentName(), "alice");

    service->handleIdleEvent("idleEvent");
    EXPECT_EQ(currentName(), "mervane");
}

TEST_F(UserAccountsTest, WorkstationUserSwitch) {
    EXPECT_FALSE(service->updateWindowsUser(std::nullopt));
    EXPECT_FALSE(service->updateWindowsUser(std::string()));
    EXPECT_FALSE(service->updateWindowsUser(std::string("anna"))) << "the first one is remembered";
    EXPECT_FALSE(service->updateWindowsUser(std::string("anna")));
    EXPECT_TRUE(service->updateWindowsUser(std::string("Anna"))) << "compared exactly";
    EXPECT_FALSE(service->updateWindowsUser(std::string("Anna")));
    EXPECT_EQ(session->getCurrentWindowsUser(), "Anna");
}

TEST_F(UserAccountsTest, RegistrationAfterSingleSignOn) {
    EXPECT_THROW(service->oauthRegister({"bob", b64(kGoodPassword)}), UserNotOnlineException)
        << "no single sign-on";
    EXPECT_FALSE(lock->isHeldByCurrentThread());

    session->setBackendAuthenticatedUser(backendUser("Bob"));
    session->setCheckLocalPassword(true);
    const LoginResult other = service->oauthRegister({"carol", b64(kGoodPassword)});
    EXPECT_EQ(other.state.status, LoginState::Status::WRONG_PASSWORD);
    EXPECT_EQ(other.response.at("authenticated"), "false");
    EXPECT_FALSE(stored("carol"));
    EXPECT_FALSE(stored("Bob"));

    const LoginResult result = service->oauthRegister({"bob", b64(kGoodPassword)});
    ASSERT_TRUE(result.state.isAuthenticated());
    EXPECT_EQ(result.response.at("authenticated"), "true");
    EXPECT_EQ(result.response.at("userName"), "Bob");
    EXPECT_EQ(currentName(), "Bob") << "stored in the backend user's letter case";
    EXPECT_EQ(stored("bob").value()->getRole(), UserRole::REGULAR);
    EXPECT_FALSE(session->isCheckLocalPassword());
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

TEST_F(UserAccountsTest, AccountListLeavesOutTheDefaultUserByExactName) {
    EXPECT_TRUE(service->getUserAccounts().empty()) << "only the default user is stored";
    registered("alice");
    registered("bob");
    std::vector<std::string> names;
    for (const UserData& account : service->getUserAccounts()) {
        names.push_back(account.userName.value());
        EXPECT_EQ(account.id, stored(*account.userName).value()->getEntityId());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"}));

    EXPECT_EQ(service->getUserAccountByUsername("alice")->id, idOf("alice"));
    EXPECT_FALSE(service->getUserAccountByUsername("ALICE")) << "exact name";
    EXPECT_EQ(service->getUserAccountByUsername("mervane")->id, defaultUser->getEntityId());
}

TEST_F(UserAccountsTest, DeletingTheLoggedInUsersAccountLogsOutFirst) {
    registered("alice");
    loginAs("alice");
    logger.clear();
    service->deleteAccount(idOf("alice"));
    ASSERT_EQ(logoutPushes.size(), 1u);
    EXPECT_EQ(logoutPushes[0].details.userName, "alice");
    EXPECT_TRUE(logoutPushes[0].accountExisted) << "the logout comes before the deletion";
    EXPECT_FALSE(stored("alice"));
    EXPECT_EQ(currentName(), "mervane");
    EXPECT_EQ(backups, 2) << "registration, then the deletion";
    const auto deleted = logger.withCode("000065");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].message, "deleteAccountWasCalled");
    EXPECT_EQ(deleted[0].className, "DeleteUserAccountsEngine");
}

TEST_F(UserAccountsTest, DeletingAnotherAccountKeepsTheLoggedInUser) {
    registered("alice");
    registered("bob");
    loginAs("alice");
    service->deleteAccount(idOf("bob"));
    EXPECT_TRUE(logoutPushes.empty());
    EXPECT_EQ(currentName(), "alice");
    EXPECT_FALSE(stored("bob"));
}

TEST_F(UserAccountsTest, DeletingAListDeletesEachThenTellsTheBrowser) {
    registered("alice");
    registered("bob");
    const int before = backups;
    service->deleteAccounts({idOf("alice"), idOf("bob")});
    EXPECT_FALSE(stored("alice"));
    EXPECT_FALSE(stored("bob"));
    EXPECT_EQ(clientUpdates, 1);
    EXPECT_EQ(backups, before + 3) << "each deletion, then the list";
}

TEST_F(UserAccountsTest, TheDefaultUsersAccountIsNeverDeleted) {
    registered("alice");
    const std::string defaultId = defaultUser->getEntityId().value();
    EXPECT_THROW(service->deleteAccount(defaultId), InvalidInputException);
    EXPECT_THROW(service->deleteAccounts({idOf("alice"), defaultId}), InvalidInputException);
    EXPECT_TRUE(stored("alice")) << "refused before anything was deleted";
    EXPECT_TRUE(stored("mervane"));
    EXPECT_EQ(clientUpdates, 0);
    EXPECT_EQ(currentName(), "mervane");
}

// A deletion engine whose deletion of one account fails.
class FailingDeletion : public DeleteUserAccountsEngine {
public:
    FailingDeletion(db::TransactionManager& transactions, UserRepository& users,
                    common::control::Logger& logger, std::string failing)
        : DeleteUserAccountsEngine(transactions, users, logger), failing_(std::move(failing)) {}
    void deleteAccount(const std::string& userId) override {
        if (userId == failing_) throw KAVROException(std::string("deletion failed"));
        DeleteUserAccountsEngine::deleteAccount(userId);
    }

private:
    std::string failing_;
};

TEST_F(UserAccountsTest, AFailedDeletionStopsTheList) {
    registered("alice");
    registered("bob");
    registered("carol");
    FailingDeletion failing(*transactions, *repository, logger, idOf("bob"));
    UserServicePeers peers;
    peers.pushes = pushes;
    peers.scheduleBackup = [this] { ++backups; };
    UserService withFailure(*session, *repository, *authentificator, *loginStrategy, *attempts, *registration,
                            *settings, logger, messages, *lock, *transactions, failing, std::move(peers));
    const int before = backups;
    EXPECT_THROW(withFailure.deleteAccounts({idOf("alice"), idOf("bob"), idOf("carol")}), KAVROException);
    EXPECT_FALSE(stored("alice")) << "deleted before the failure stays deleted";
    EXPECT_TRUE(stored("bob"));
    EXPECT_TRUE(stored("carol"));
    EXPECT_EQ(clientUpdates, 0);
    EXPECT_EQ(backups, before + 1) << "only alice's deletion";
}

}  // namespace
}  // namespace mervane::users::testing

#include "users/user_repository.hpp"

#include <gtest/gtest.h>

#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using RepositoryTest = UsersFixture;

MervaneUserPtr plainUser(const std::string& name) {
    auto u = std::make_shared<MervaneUser>();
    u->setUserName(name);
    u->setRole(UserRole::REGULAR);
    u->setSalt(std::string("salt"));
    u->setUserPassword(std::string("proof"));
    return u;
}

TEST_F(RepositoryTest, StoresUserWithSettingsAndKeyPairsAndKeepsThemAcrossRestart) {
    auto user = plainUser("alice");
    user->getConfigurations().push_back(std::make_shared<Configuration>("VALIDATE_CERTS", "true"));
    user->getConfigurations().push_back(
        std::make_shared<Configuration>("CERT_SELECTION", "manual", "chosen"));
    user->getKeyPairs().push_back(std::make_shared<UserKeyPair>("0A0B", "sealed-private", user));
    repository->create(user);
    ASSERT_TRUE(user->getEntityId());

    reopen();

    auto found = stored("alice");
    ASSERT_TRUE(found);
    MervaneUserPtr reloaded = *found;
    EXPECT_EQ(reloaded->getRole(), UserRole::REGULAR);
    EXPECT_FALSE(reloaded->getNumberOfFailedLoginAttempts());
    ASSERT_EQ(reloaded->getConfigurations().size(), 2U);
    EXPECT_EQ(reloaded->getConfigurations()[0]->getConfigKey(), "VALIDATE_CERTS");
    EXPECT_EQ(reloaded->getConfigurations()[1]->getConfigValue(), "manual");
    EXPECT_EQ(reloaded->getConfigurations()[1]->getDescription(), "chosen");
    ASSERT_EQ(reloaded->getKeyPairs().size(), 1U);
    EXPECT_EQ(reloaded->getKeyPairs()[0]->getPublicKey(), "0A0B");
    EXPECT_EQ(reloaded->getKeyPairs()[0]->getPrivateKey(), "sealed-private");
    EXPECT_EQ(reloaded->getKeyPairs()[0]->getUserId(), reloaded->getEntityId());
}

TEST_F(RepositoryTest, SettingsChangesAreWrittenRemovedRowsDeleted) {
    auto user = plainUser("bob");
    user->getConfigurations().push_back(std::make_shared<Configuration>("A", "1"));
    user->getConfigurations().push_back(std::make_shared<Configuration>("B", "2"));
    repository->create(user);
    const std::string removedId = user->getConfigurations()[0]->getEntityId().value();

    transactions->run([&] {
        UserPtr u = *repository->findUserByName("bob");
        auto& rows = u->getConfigurations();
        rows.erase(rows.begin());
        rows[0]->setConfigValue(std::string("20"));
        rows.push_back(std::make_shared<Configuration>("C", "3"));
    });

    EXPECT_EQ(count("SELECT count(*) FROM R_CONFIGURATION WHERE F_ID = ?1", removedId), 0);
    EXPECT_EQ(
        count("SELECT count(*) FROM R_USER_CONFIGURATIONS WHERE USER_F_ID = ?1", user->getEntityId().value()),
        2);
    auto reloaded = *stored("bob");
    ASSERT_EQ(reloaded->getConfigurations().size(), 2U);
    EXPECT_EQ(reloaded->getConfigurations()[0]->getConfigValue(), "20");
    EXPECT_EQ(reloaded->getConfigurations()[1]->getConfigKey(), "C");
}

TEST_F(RepositoryTest, UpdateOfDetachedUserMergesFieldsAndSettings) {
    auto user = plainUser("carol");
    user->getConfigurations().push_back(std::make_shared<Configuration>("A", "1"));
    repository->create(user);
    auto detached = *stored("carol");
    detached->setNumberOfFailedLoginAttempts(3);
    detached->getConfigurations().push_back(std::make_shared<Configuration>("B", "2"));
    repository->update(detached);
    auto reloaded = *stored("carol");
    EXPECT_EQ(reloaded->getNumberOfFailedLoginAttempts(), 3);
    EXPECT_EQ(reloaded->getConfigurations().size(), 2U);
}

TEST_F(RepositoryTest, NameLookupIgnoresCaseAndTakesTheFirstRow) {
    repository->create(plainUser("dave"));
    repository->create(plainUser("DAVE"));
    auto found = repository->findUserByName("dAvE");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->getUserName(), "dave");
    EXPECT_FALSE(repository->findUserByName("dav"));
    EXPECT_FALSE(repository->findUserByName("dave%"));
}

TEST_F(RepositoryTest, DeleteExpiredCertsQueryTakesOnlyTheExactTextTrue) {
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"u1", "true"}, {"u2", "TRUE"}, {"u3", "false"}}) {
        auto u = plainUser(name);
        u->getConfigurations().push_back(std::make_shared<Configuration>("DELETE_EXPIRED_CERTS", value));
        repository->create(u);
    }
    auto users = repository->findUsersWithDeleteExpiredCertsTrue();
    ASSERT_EQ(users.size(), 1U);
    EXPECT_EQ(users[0]->getUserName(), "u1");
}

TEST_F(RepositoryTest, RoleOrdinalsAndTheAbsentCounter) {
    auto u = plainUser("erin");
    u->setRole(UserRole::DEFAULT);
    repository->create(u);
    const std::string id = u->getEntityId().value();
    EXPECT_EQ(column("SELECT F_USER_ROLE FROM R_USER WHERE F_ID = ?1", id), "0");
    EXPECT_EQ(column("SELECT DTYPE FROM R_USER WHERE F_ID = ?1", id), "MervaneUser");
    EXPECT_EQ(column("SELECT F_NUMBER_OF_FAILED_LOGINS FROM R_USER WHERE F_ID = ?1", id), std::nullopt);
    {
        auto lease = database->acquire();
        lease->execute("UPDATE R_USER SET F_USER_ROLE = 1");
    }
    EXPECT_EQ((*stored("erin"))->getRole(), UserRole::REGULAR);
}

TEST_F(RepositoryTest, DeletingAUserTakesItsSettingsAndKeyPairs) {
    auto u = plainUser("frank");
    u->getConfigurations().push_back(std::make_shared<Configuration>("A", "1"));
    u->getKeyPairs().push_back(std::make_shared<UserKeyPair>("01", "x", u));
    repository->create(u);
    const std::string id = u->getEntityId().value();
    ASSERT_TRUE(repository->deleteUserById(id));
    EXPECT_EQ(count("SELECT count(*) FROM R_USER"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM R_CONFIGURATION"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CONFIGURATIONS"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 0);
    EXPECT_FALSE(repository->deleteUserById(id));
}

TEST_F(RepositoryTest, ListsOfANewUserAreCreatedEmptyAndKept) {
    MervaneUser u;
    EXPECT_TRUE(u.getKeyPairs().empty());
    EXPECT_TRUE(u.getConfigurations().empty());
    EXPECT_TRUE(u.getCertificates().empty());
    u.getConfigurations().push_back(std::make_shared<Configuration>("A", "1"));
    EXPECT_EQ(u.getConfigurations().size(), 1U);
}

TEST_F(RepositoryTest, TextFormCarriesNoCredentials) {
    auto u = plainUser("gina");
    u->setUserPassword(std::string("the-proof-value"));
    u->setSalt(std::string("the-salt-value"));
    const std::string text = u->toString();
    EXPECT_NE(text.find("gina"), std::string::npos);
    EXPECT_EQ(text.find("the-proof-value"), std::string::npos);
    EXPECT_EQ(text.find("the-salt-value"), std::string::npos);
}

TEST_F(RepositoryTest, EqualityFollowsTheIdentifier) {
    auto a = plainUser("h");
    auto b = plainUser("i");
    a->setEntityId(std::string("same"));
    b->setEntityId(std::string("same"));
    EXPECT_TRUE(a->equals(b.get()));
    EXPECT_EQ(a->hashCode(), b->hashCode());
}

}  // namespace
}  // namespace mervane::users::testing

#include <gtest/gtest.h>

#include <filesystem>

#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using DefaultUserTest = UsersFixture;

std::optional<std::string> valueOf(User& user, const std::string& key) {
    for (const auto& row : user.getConfigurations()) {
        if (row->getConfigKey() == key) return row->getConfigValue();
    }
    return std::nullopt;
}

TEST_F(DefaultUserTest, FirstStartCreatesTheBoundDefaultUser) {
    start();
    auto found = stored("mervane");
    ASSERT_TRUE(found);
    MervaneUserPtr user = *found;
    EXPECT_EQ(user->getRole(), UserRole::DEFAULT);
    EXPECT_FALSE(user->getOrganisation());
    EXPECT_FALSE(user->getNumberOfFailedLoginAttempts());

    const std::string password = crypto.getAESDecryptedUserPassword(secret, user->getUserPassword().value());
    const std::string salt = crypto.getAESDecryptedSalt(secret, user->getSalt().value());
    EXPECT_EQ(password.size(), 48U);
    EXPECT_EQ(salt.size(), 48U + hostName.size());
    EXPECT_EQ(salt.substr(48), hostName);

    auto& rows = user->getConfigurations();
    ASSERT_EQ(rows.size(), UserSettings::defaultUserKeys().size() + 1);
    EXPECT_EQ(rows.back()->getConfigKey(), "MACHINE_NAME");
    EXPECT_NE(rows.back()->getConfigValue(), hostName);
    const std::string containerKey =
        crypto.generateContainerKey(salt, password, std::string("mervane"), "mervane");
    EXPECT_EQ(crypto.decryptMachineName(containerKey, rows.back()->getConfigValue().value()), hostName);
    EXPECT_EQ(valueOf(*user, "NUMBER_OF_FAILED_LOGIN_ATTEMPTS"), "10");

    EXPECT_TRUE(session->isDefaultUser());
    EXPECT_EQ(session->getCurrentUser()->getEntityId(), user->getEntityId());
    EXPECT_EQ(session->getContainerKey(), containerKey);
    EXPECT_EQ(session->getUserId(), "mervane");
}

TEST_F(DefaultUserTest, RestartOnTheSameHostChecksAndKeepsOneDefaultUser) {
    start();
    const auto id = (*stored("mervane"))->getEntityId();
    reopen();
    EXPECT_NO_THROW(start());
    EXPECT_EQ(count("SELECT count(*) FROM R_USER"), 1);
    EXPECT_EQ((*stored("mervane"))->getEntityId(), id);
    EXPECT_TRUE(session->isDefaultUser());
}

TEST_F(DefaultUserTest, RestartTopsUpMissingDefaultSettingsAndKeepsValues) {
    start();
    const std::string id = (*stored("mervane"))->getEntityId().value();
    {
        auto lease = database->acquire();
        auto st = lease->prepare(
            "DELETE FROM R_USER_CONFIGURATIONS WHERE CONFIGURATION_F_ID IN (SELECT F_ID FROM R_CONFIGURATION "
            "WHERE "
            "F_CONFIG_KEY = 'MAX_SIZE_LOGENTRY')");
        st.execute();
        lease->execute(
            "UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = 'false' WHERE F_CONFIG_KEY = 'VALIDATE_CERTS'");
    }
    reopen();
    start();
    auto user = *stored("mervane");
    EXPECT_EQ(valueOf(*user, "MAX_SIZE_LOGENTRY"), "50000");
    EXPECT_EQ(valueOf(*user, "VALIDATE_CERTS"), "false");
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CONFIGURATIONS WHERE USER_F_ID = ?1", id),
              static_cast<std::int64_t>(UserSettings::defaultUserKeys().size() + 1));
}

struct CopiedCase {
    const char* name;
    const char* otherHost;
};

class CopiedDataDirectoryTest : public UsersFixture, public ::testing::WithParamInterface<CopiedCase> {};

// The data directory moved to a machine with another name: the same runtime secret and
// database, another host name.
TEST_P(CopiedDataDirectoryTest, MachineBindingFailsOnAnotherHostName) {
    start();
    close();
    mervane::testing::TemporaryDirectory other;
    std::filesystem::copy(dir.path(), other.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    std::filesystem::copy(other.path(), dir.path(), std::filesystem::copy_options::recursive);
    hostName = GetParam().otherHost;
    open();
    logger.clear();
    try {
        start();
        FAIL() << "the binding check passed on " << hostName;
    } catch (const MachineBindingException& e) {
        EXPECT_EQ(e.getMessageKey(), "systemIntegrityCheckFailedWrongMachineName");
        EXPECT_STREQ(e.what(), "System integrity failed. Wrong machine name.");
    }
    auto records = logger.withCode("000086X");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, common::control::Level::SEVERE);
    EXPECT_FALSE(session->isDefaultUser() && session->getUserId());
}

INSTANTIATE_TEST_SUITE_P(Hosts, CopiedDataDirectoryTest,
                         ::testing::Values(CopiedCase{"OtherName", "WORKSHOP-PC-2"},
                                           CopiedCase{"OnlyLetterCase", "workstation-7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultUserTest, MissingMachineNameRowFailsTheCheck) {
    start();
    {
        auto lease = database->acquire();
        lease->execute(
            "DELETE FROM R_USER_CONFIGURATIONS WHERE CONFIGURATION_F_ID IN (SELECT F_ID FROM R_CONFIGURATION "
            "WHERE "
            "F_CONFIG_KEY = 'MACHINE_NAME')");
    }
    reopen();
    try {
        start();
        FAIL();
    } catch (const MachineBindingException& e) {
        EXPECT_EQ(e.getMessageKey(), "systemIntegrityCheckFailedNoMachineNameConfig");
    }
    EXPECT_EQ(logger.withCode("000003X").size(), 1U);
}

TEST_F(DefaultUserTest, LostRuntimeSecretFailsTheCheck) {
    start();
    reopen();
    secret = "fedcba9876543210fedcba9876543210";
    EXPECT_THROW(start(), crypto::UserCryptoException);
}

TEST_F(DefaultUserTest, TwoDefaultUsersDifferAndDoNotOpenEachOther) {
    auto a = factory->getDefaultUser();
    hostName = "OTHER";
    auto b = factory->getDefaultUser();
    EXPECT_NE(a->getUserPassword(), b->getUserPassword());
    EXPECT_NE(a->getSalt(), b->getSalt());
    EXPECT_NE(a->getConfigurations().back()->getConfigValue(),
              b->getConfigurations().back()->getConfigValue());
    // b's check against a's row: its key cannot open a's machine name.
    b->getConfigurations().back() = a->getConfigurations().back();
    EXPECT_ANY_THROW(factory->checkMachineBinding(*b));
}

TEST_F(DefaultUserTest, NoSecretReachesTheLog) {
    start();
    auto user = *stored("mervane");
    const std::string password = crypto.getAESDecryptedUserPassword(secret, user->getUserPassword().value());
    for (const auto& r : logger.records()) {
        EXPECT_EQ(r.message.find(password), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }
}

}  // namespace
}  // namespace mervane::users::testing

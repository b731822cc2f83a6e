#include "configuration/configuration_repository.hpp"

#include <gtest/gtest.h>

#include "common/control/kavro_exception.hpp"
#include "configuration/user_configuration_util.hpp"
#include "db/persistence_exception.hpp"
#include "settings_fixture.hpp"

namespace mervane::configuration {
namespace {

using common::control::MervaneConfigurationException;

class ConfigurationRepositoryTest : public testing::SettingsFixture {
protected:
    ConfigurationRepository& repository() { return settings->repository; }
    std::optional<std::string> storedValue(const std::string& configKey) {
        auto lease = database->acquire();
        auto st = lease->prepare("SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_CONFIG_KEY = ?1");
        st.bind(1, configKey);
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }
};

TEST_F(ConfigurationRepositoryTest, GlobalRowIsAddedFoundAndUpdatedByKey) {
    auto added = repository().addConfiguration("LOGS_VERSION", "3");
    ASSERT_TRUE(added->getEntityId());
    auto found = repository().findConfigurationByConfigKey("LOGS_VERSION");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->getEntityId(), added->getEntityId());
    EXPECT_EQ(repository().updateConfiguration("LOGS_VERSION", "4")->getConfigValue(), "4");
    EXPECT_EQ(storedValue("LOGS_VERSION"), "4");
    EXPECT_FALSE(repository().findConfigurationByConfigKey("logs_version"));
}

TEST_F(ConfigurationRepositoryTest, UnknownKeyIsEmptyAndCannotBeUpdated) {
    EXPECT_FALSE(repository().findConfigurationByConfigKey("NO_SUCH_KEY"));
    for (auto update : {&ConfigurationRepository::updateConfiguration,
                        &ConfigurationRepository::updateConfigurationInNewTransaction}) {
        try {
            (repository().*update)("NO_SUCH_KEY", "x");
            FAIL() << "expected an error";
        } catch (const MervaneConfigurationException& e) {
            EXPECT_EQ(e.getMessage(), "Could not update configuration.");
        }
    }
    EXPECT_TRUE(logger.withCode("000045X").empty());
}

// The own operations commit on their own: a rollback of the caller's open transaction keeps them.
TEST_F(ConfigurationRepositoryTest, OwnOperationsCommitIndependentlyOfAnOpenOuterTransaction) {
    {
        db::TransactionScope outer(*transactions);
        ASSERT_TRUE(transactions->isActive());
        repository().updateConfigurationInNewTransaction("HTTPS_PROXY_HOST", "proxy.example");
        repository().addConfiguration("LOG_ENTRIES_FETCH_DATE", "1700000000000");
        // Seen from outside while the outer transaction is still open.
        EXPECT_EQ(storedValue("HTTPS_PROXY_HOST"), "proxy.example");
        EXPECT_TRUE(transactions->isActive());
        EXPECT_EQ(transactions->current(), outer.transaction());
        outer.rollback();
    }
    EXPECT_EQ(storedValue("HTTPS_PROXY_HOST"), "proxy.example");
    EXPECT_EQ(storedValue("LOG_ENTRIES_FETCH_DATE"), "1700000000000");
}

// An outer transaction of the same thread that has already written holds the write lock: the
// own operation fails at once instead of waiting for it forever, and the outer write commits.
TEST_F(ConfigurationRepositoryTest, OwnOperationAfterAnOuterWriteFailsAtOnce) {
    transactions->run([&] {
        auto row =
            *repository().findWithQuery(db::AttributeMap().add("configKey", "HTTPS_PROXY_PORT"), 1).begin();
        row->setConfigValue(std::string("3128"));
        repository().update(row);
        repository().flush();
        EXPECT_THROW(repository().updateConfigurationInNewTransaction("HTTPS_PROXY_HOST", "proxy.example"),
                     db::IllegalTransactionStateException);
        EXPECT_THROW(repository().addConfiguration("LOGS_KEY", "k"), db::IllegalTransactionStateException);
    });
    EXPECT_EQ(storedValue("HTTPS_PROXY_PORT"), "3128");
    EXPECT_EQ(storedValue("HTTPS_PROXY_HOST"), "");
    EXPECT_EQ(storedValue("LOGS_KEY"), std::nullopt);
}

// Its rollback does not reach the caller's transaction either.
TEST_F(ConfigurationRepositoryTest, FailedOwnOperationLeavesTheOuterTransactionUsable) {
    transactions->run([&] {
        EXPECT_THROW(repository().updateConfiguration("NO_SUCH_KEY", "x"), MervaneConfigurationException);
        auto row =
            *repository().findWithQuery(db::AttributeMap().add("configKey", "HTTPS_PROXY_PORT"), 1).begin();
        row->setConfigValue(std::string("3128"));
        repository().update(row);
    });
    EXPECT_EQ(storedValue("HTTPS_PROXY_PORT"), "3128");
}

TEST_F(ConfigurationRepositoryTest, NamedQueryCoversRowsOfEveryUserAndGlobalRows) {
    loginAs("alice");
    repository().addConfiguration("LOGS_KEY", "k");
    transactions->run([&] {
        auto rows =
            repository().findWithNamedQuery(ConfigurationRepository::FIND_BY_CONFIG_KEY,
                                            {{"configKey", db::Value(std::string("CERT_SELECTION"))}}, 0);
        EXPECT_EQ(rows.size(), 2u);  // default user and alice
        EXPECT_EQ(repository()
                      .findWithNamedQuery(ConfigurationRepository::FIND_BY_CONFIG_KEY,
                                          {{"configKey", db::Value(std::string("LOGS_KEY"))}}, 0)
                      .size(),
                  1u);
    });
}

// Seeding: the key sets of the default user and of a registered user.
TEST_F(ConfigurationRepositoryTest, SeededKeySets) {
    struct Case {
        const char* who;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> defaultKeys{"VALIDATE_CERTS",
                                               "DELETE_EXPIRED_CERTS",
                                               "DELETE_CERTS_SCHEDULE",
                                               "USER_ROLE",
                                               "HTTPS_PROXY_HOST",
                                               "HTTPS_PROXY_PORT",
                                               "HTTPS_PROXY_TYPE",
                                               "NUMBER_OF_FAILED_LOGIN_ATTEMPTS",
                                               "PAGINATION_MAX_ROWS_PER_PAGE",
                                               "LOGOFF_NO_USER_ACTION",
                                               "CERT_TABLE_DETAIL_VIEW_STATE",
                                               "CERT_TABLE_VISIBLE_COLUMNS",
                                               "CERT_TABLE_COLUMN_ORDER",
                                               "CERT_SELECTION",
                                               "MAX_AGE_LOGENTRY",
                                               "MAX_SIZE_LOGENTRY",
                                               "MACHINE_NAME"};
    const std::vector<std::string> registeredKeys{"VALIDATE_CERTS",
                                                  "DELETE_EXPIRED_CERTS",
                                                  "CERT_SELECTION",
                                                  "USER_ROLE",
                                                  "CERT_TABLE_DETAIL_VIEW_STATE",
                                                  "CERT_TABLE_VISIBLE_COLUMNS",
                                                  "CERT_TABLE_COLUMN_ORDER",
                                                  "PAGINATION_MAX_ROWS_PER_PAGE",
                                                  "AUTO_CERT_UPDATE"};
    auto keysOf = [&] {
        std::vector<std::string> keys;
        transactions->run([&] {
            for (auto& row : users->session.getCurrentUser()->getConfigurations())
                keys.push_back(row->getConfigKey());
        });
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    for (const Case& c : {Case{"default", defaultKeys}, Case{"registered", registeredKeys}}) {
        SCOPED_TRACE(c.who);
        if (std::string(c.who) == "registered") loginAs("bob");
        auto expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keysOf(), expected);
    }
    EXPECT_EQ(rowOf("CERT_SELECTION")->getConfigValue(), "automatic");
    EXPECT_EQ(defaultRowOf("HTTPS_PROXY_HOST")->getConfigValue(), "");
    EXPECT_EQ(defaultRowOf("DELETE_CERTS_SCHEDULE")->getConfigValue(), "0 0 0/4 ? * * *");
}

// Top-ups: missing keys are added with the settings' value, present rows keep theirs.
TEST_F(ConfigurationRepositoryTest, TopUpsAddMissingKeysAndKeepValues) {
    struct Case {
        const char* name;
        bool registered;
        std::string removedKey;
        std::string changedKey;
        std::string changedValue;
        std::string expectedAdded;
    };
    const std::vector<Case> cases{
        {"default user at the next start", false, "MAX_SIZE_LOGENTRY", "VALIDATE_CERTS", "false", "50000"},
        {"registered user at the next login", true, "AUTO_CERT_UPDATE", "CERT_SELECTION", "manual", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        if (c.registered) loginAs(std::string("carol") + std::to_string(&c - &cases[0]));
        const std::string userId =
            transactions->run([&] { return *users->session.getCurrentUser()->getEntityId(); });
        // An older store: the key is missing, one value was changed by the user.
        {
            auto lease = database->acquire();
            auto del = lease->prepare(
                "DELETE FROM R_USER_CONFIGURATIONS WHERE USER_F_ID = ?1 AND CONFIGURATION_F_ID IN "
                "(SELECT F_ID FROM R_CONFIGURATION WHERE F_CONFIG_KEY = ?2)");
            del.bind(1, userId);
            del.bind(2, c.removedKey);
            del.step();
        }
        auto changed = rowOf(c.changedKey);
        changed->setConfigValue(c.changedValue);
        transactions->run([&] { settings->repository.update(changed); });
        ASSERT_FALSE(rowOf(c.removedKey));

        if (c.registered) {
            const auto name =
                transactions->run([&] { return users->session.getCurrentUser()->getUserName(); });
            users->session.setDefaultUser();
            users->service.login(users::UserLoginRequest{
                *name, common::control::base64::encode(std::string_view("Secret#Pass1"))});
        } else {
            reopen();
        }
        ASSERT_TRUE(rowOf(c.removedKey));
        EXPECT_EQ(rowOf(c.removedKey)->getConfigValue(), c.expectedAdded);
        EXPECT_EQ(rowOf(c.changedKey)->getConfigValue(), c.changedValue);
    }
}

TEST_F(ConfigurationRepositoryTest, PerUserLookups) {
    auto user = transactions->run([&] { return users->session.getCurrentUser(); });
    struct Case {
        const char* key;
        const char* value;
        bool extended;
        bool automatic;
    };
    for (const Case& c :
         {Case{"VALIDATE_CERTS", "TRUE", true, true}, Case{"VALIDATE_CERTS", "yes", false, true},
          Case{"CERT_SELECTION", "Automatic", true, false}, Case{"CERT_SELECTION", "manual", true, false},
          Case{"CERT_SELECTION", "automatic", true, true}}) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        for (auto& row : user->getConfigurations()) {
            if (row->getConfigKey() == "VALIDATE_CERTS") row->setConfigValue(std::string("true"));
            if (row->getConfigKey() == "CERT_SELECTION") row->setConfigValue(std::string("automatic"));
            if (row->getConfigKey() == c.key) row->setConfigValue(std::string(c.value));
        }
        EXPECT_EQ(user_configuration::hasUserExtendedValidation(*user, logger, messages), c.extended);
        EXPECT_EQ(user_configuration::isAutomaticSelection(*user, logger, messages), c.automatic);
    }
    auto& rows = user->getConfigurations();
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [](auto& r) { return r->getConfigKey() == "USER_ROLE"; }),
        rows.end());
    try {
        user_configuration::getConfigurationForUser(*user, common::control::KAVROProperty::USER_ROLE, logger,
                                                    messages);
        FAIL() << "expected an error";
    } catch (const MervaneConfigurationException& e) {
        EXPECT_EQ(e.getMessage(), "Could not find configuration.");
        EXPECT_EQ(e.getMessageKey(), "couldNotFindConfiguration");
    }
    auto severe = logger.withCode("000045X");
    ASSERT_EQ(severe.size(), 1u);
    EXPECT_EQ(severe[0].level, common::control::Level::SEVERE);
    EXPECT_EQ(severe[0].message, "couldNotFindConfiguration[USER_ROLE]");
    EXPECT_EQ(severe[0].className, "MervaneConfigurationException");
}

}  // namespace
}  // namespace mervane::configuration

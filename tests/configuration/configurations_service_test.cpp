#include "configuration/configurations_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/control/kavro_exception.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "settings_fixture.hpp"

namespace mervane::configuration {
namespace {

using common::control::MervaneConfigurationException;

class ConfigurationsServiceTest : public testing::SettingsFixture {
protected:
    MervaneConfigurationsService& service() { return settings->service; }
    std::vector<std::string> keys(const std::vector<ConfigurationPtr>& rows) {
        std::vector<std::string> out;
        for (auto& r : rows) out.push_back(r->getConfigKey());
        std::sort(out.begin(), out.end());
        return out;
    }
    Configuration change(const ConfigurationPtr& row, std::string value) {
        Configuration input;
        input.setEntityId(row->getEntityId());
        input.setConfigKey("IGNORED");
        input.setConfigValue(std::move(value));
        return input;
    }
};

TEST_F(ConfigurationsServiceTest, UserAndGeneralSettingsOfDefaultAndRegisteredUser) {
    using V = std::vector<std::string>;
    EXPECT_EQ(keys(service().getCurrentUserConfigurations()),
              (V{"CERT_SELECTION", "DELETE_EXPIRED_CERTS", "USER_ROLE", "VALIDATE_CERTS"}));
    loginAs("alice");
    EXPECT_EQ(
        keys(service().getCurrentUserConfigurations()),
        (V{"AUTO_CERT_UPDATE", "CERT_SELECTION", "DELETE_EXPIRED_CERTS", "USER_ROLE", "VALIDATE_CERTS"}));
    auto general = service().getGeneralConfigurations();
    ASSERT_EQ(general.size(), 1u);
    EXPECT_EQ(general[0]->getEntityId(), defaultRowOf("DELETE_CERTS_SCHEDULE")->getEntityId());
}

TEST_F(ConfigurationsServiceTest, TableLayoutDefaultsAndStoredValues) {
    const std::string order = service().getCertificatesColumnOrder();
    EXPECT_TRUE(order.starts_with("subject,pkirole,userRole,issuer"));
    EXPECT_TRUE(order.ends_with("linkCertTs,pkiKnown,pkiState"));
    EXPECT_EQ(std::count(order.begin(), order.end(), ','), 26);
    const std::string visibility = service().getCertificatesColumnVisibility();
    EXPECT_EQ(visibility.find(' '), std::string::npos);
    auto parsed = nlohmann::ordered_json::parse(visibility);
    EXPECT_EQ(parsed.size(), 27u);
    EXPECT_EQ(parsed.begin().key(), "subject");
    EXPECT_TRUE(parsed["validityStrengthColor"].get<bool>());
    EXPECT_FALSE(parsed["validFrom"].get<bool>());
    EXPECT_EQ(service().getDetailsPanelState(), "open");

    service().setCertificatesColumnOrder("subject,issuer");
    EXPECT_EQ(service().getCertificatesColumnOrder(), "subject,issuer");
    service().setCertificatesColumnOrder("Default");
    EXPECT_EQ(service().getCertificatesColumnOrder(), "Default");
    service().setCertificatesColumnVisibility("{\"subject\":false}");
    EXPECT_EQ(service().getCertificatesColumnVisibility(), "{\"subject\":false}");
    service().setDetailsPanelState("close");
    reopen();
    EXPECT_EQ(service().getDetailsPanelState(), "close");
    EXPECT_EQ(service().getCertificatesColumnOrder(), "Default");
}

TEST_F(ConfigurationsServiceTest, RolePriorities) {
    struct Case {
        std::string value;
        std::vector<std::string> roles;
    };
    for (const auto& c : std::vector<Case>{{"Supplier,Production", {"Supplier", "Production"}},
                                           {"Supplier, Production", {"Supplier", " Production"}},
                                           {"Supplier,Production,", {"Supplier", "Production"}},
                                           {"Supplier,,Production", {"Supplier", "", "Production"}},
                                           {"Supplier", {"Supplier"}},
                                           {"", {""}}}) {
        SCOPED_TRACE(c.value);
        auto priorities = ConfigurationsService::rolePriorities(c.value);
        ASSERT_EQ(priorities.size(), c.roles.size());
        for (std::size_t i = 0; i < priorities.size(); ++i) {
            EXPECT_EQ(priorities[i].id, std::to_string(i + 1));
            EXPECT_EQ(priorities[i].role, c.roles[i]);
        }
    }
    EXPECT_EQ(service().getRolesPriorityConfiguration().front().role, "Supplier");
}

TEST_F(ConfigurationsServiceTest, UpdateSideEffects) {
    struct Case {
        std::string key;
        std::string value;
        int reschedules;
        int cleanUps;
        std::optional<std::string> validationRecord;
    };
    const std::vector<Case> cases{
        {"DELETE_CERTS_SCHEDULE", "0 0 0/4 ? * * *", 1, 0, std::nullopt},
        {"VALIDATE_CERTS", "TRUE", 0, 0, "Certificate validation set to OFF"},
        {"VALIDATE_CERTS", "true", 0, 0, "Certificate validation set to ON"},
        {"DELETE_EXPIRED_CERTS", "true", 0, 1, std::nullopt},
        {"DELETE_EXPIRED_CERTS", "false", 0, 0, std::nullopt},
        {"CERT_SELECTION", "manual", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        reschedules = cleanUps = 0;
        logger.clear();
        auto row = rowOf(c.key);
        auto stored = service().updateConfiguration(change(row, c.value));
        EXPECT_EQ(stored->getConfigValue(), c.value);
        EXPECT_EQ(stored->getConfigKey(), c.key);
        EXPECT_EQ(rowOf(c.key)->getConfigValue(), c.value);
        EXPECT_EQ(reschedules, c.reschedules);
        EXPECT_EQ(cleanUps, c.cleanUps);
        auto validation = logger.withCode("000618");
        if (c.validationRecord) {
            ASSERT_EQ(validation.size(), 1u);
            EXPECT_EQ(validation[0].message, *c.validationRecord);
        } else {
            EXPECT_TRUE(validation.empty());
        }
        auto updated = logger.withCode("000089");
        ASSERT_EQ(updated.size(), 1u);
        EXPECT_EQ(updated[0].message, "configWithIdUpdated[" + *row->getEntityId() + "]");
        EXPECT_EQ(updated[0].className, "ConfigurationsService");
    }
}

TEST_F(ConfigurationsServiceTest, UnknownRowAndFailingRescheduleChangeNothing) {
    Configuration unknown;
    unknown.setEntityId(std::string("00000000-0000-0000-0000-000000000000"));
    unknown.setConfigValue(std::string("x"));
    try {
        service().updateConfiguration(unknown);
        FAIL();
    } catch (const MervaneConfigurationException& e) {
        EXPECT_EQ(e.getMessage(), "Configuration not found.");
    }
    EXPECT_TRUE(logger.withCode("000089").empty());

    failReschedule = true;
    auto row = defaultRowOf("DELETE_CERTS_SCHEDULE");
    EXPECT_THROW(service().updateConfiguration(change(row, "0 0 1 ? * * *")), std::runtime_error);
    EXPECT_EQ(defaultRowOf("DELETE_CERTS_SCHEDULE")->getConfigValue(), "0 0 0/4 ? * * *");
}

TEST_F(ConfigurationsServiceTest, ChangeableRowsAreTheShownRowsOfTheCurrentUserAndTheSchedule) {
    loginAs("alice");
    EXPECT_TRUE(service().isChangeableRow(*rowOf("CERT_SELECTION")->getEntityId()));
    EXPECT_TRUE(service().isChangeableRow(*defaultRowOf("DELETE_CERTS_SCHEDULE")->getEntityId()));
    EXPECT_FALSE(service().isChangeableRow(*rowOf("CERT_TABLE_COLUMN_ORDER")->getEntityId()));
    EXPECT_FALSE(service().isChangeableRow("no-such-row"));
    EXPECT_FALSE(service().isChangeableRow(*defaultRowOf("CERT_SELECTION")->getEntityId()));
    EXPECT_FALSE(service().isChangeableRow(*defaultRowOf("HTTPS_PROXY_HOST")->getEntityId()));
}

TEST_F(ConfigurationsServiceTest, RowsPerPage) {
    EXPECT_EQ(service().getPaginationMaxRowsPerPage(), "10");
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> stored;  // none: refused
    };
    for (const auto& c : std::vector<Case>{{"25", "25"},
                                           {"+25", "25"},
                                           {"025", "25"},
                                           {"0", "0"},
                                           {"-3", "-3"},
                                           {"2147483647", "2147483647"},
                                           {"2147483648", std::nullopt},
                                           {"12a", std::nullopt},
                                           {"", std::nullopt},
                                           {" 12", std::nullopt},
                                           {"+-1", std::nullopt},
                                           {std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.input.value_or("<none>"));
        const std::string before = service().getPaginationMaxRowsPerPage();
        if (c.stored) {
            service().updatePaginationMaxRowsPerPage(c.input);
            EXPECT_EQ(service().getPaginationMaxRowsPerPage(), *c.stored);
        } else {
            try {
                service().updatePaginationMaxRowsPerPage(c.input);
                FAIL();
            } catch (const MervaneConfigurationException& e) {
                EXPECT_EQ(e.getMessage(), "Invalid max rows per page property.");
            }
            EXPECT_EQ(service().getPaginationMaxRowsPerPage(), before);
        }
    }
}

TEST_F(ConfigurationsServiceTest, TokenInvalidationOnlyInTheTestEnvironment) {
    for (const char* environment : {"PROD", "test"}) {
        SCOPED_TRACE(environment);
        properties["pki.environment"] = environment;
        reopen();
        users->session.setToken(std::string("access"));
        users->session.setRefreshTokenString(std::string("refresh"));
        EXPECT_THROW(service().invalidateAccessToken(), KAVROForbiddenException);
        EXPECT_THROW(service().invalidateRefreshToken(), KAVROForbiddenException);
        EXPECT_EQ(users->session.getToken(), "access");
        EXPECT_EQ(logger.withCode("000725X").size(), 2u);
        logger.clear();
    }
    properties["pki.environment"] = "TEST";
    reopen();
    users->session.setToken(std::string("access"));
    users->session.setRefreshTokenString(std::string("refresh"));
    service().invalidateAccessToken();
    EXPECT_EQ(users->session.getToken(), "");
    users->session.setToken(std::string("access"));
    service().invalidateRefreshToken();
    EXPECT_EQ(users->session.getToken(), "");
    EXPECT_EQ(logger.withCode("000726X").size(), 2u);
}

TEST_F(ConfigurationsServiceTest, OidcProxyValuesAreTheConfiguredOnes) {
    auto unset = service().getOidcProxyProperties();
    EXPECT_EQ(unset.host, "");
    EXPECT_EQ(unset.port, "");
    EXPECT_EQ(unset.authServerUrl, "");
    properties["security.oidc.proxy-host"] = "proxy.corp";
    properties["security.oidc.proxy-port"] = "3128";
    properties["security.oidc.auth-server-url"] = "https://idp.example/realms/x";
    reopen();
    auto set = service().getOidcProxyProperties();
    EXPECT_EQ(set.host, "proxy.corp");
    EXPECT_EQ(set.port, "3128");
    EXPECT_EQ(set.authServerUrl, "https://idp.example/realms/x");
}

TEST_F(ConfigurationsServiceTest, ServiceNeedsThePkiEnvironment) {
    properties["pki.environment"] = "";
    EXPECT_THROW(MervaneConfigurationsService(logger, users->session, settings->repository, messages,
                                              *configurator, settings->proxyManager),
                 MervaneConfigurationException);
}

}  // namespace
}  // namespace mervane::configuration

// Two complete compositions in one process, each on a data directory of its own, serve side by
// side and do not see each other: settings, users, the login session, the audit columns, the
// proxy choice, the outbound trust and the pending alerts all stay with the composition that made
// them, and one composition ending leaves the other serving.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "certificates/control/importing/certificates_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/tls_trust.hpp"
#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/proxy_manager.hpp"
#include "configuration/settings_components.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "testing/db_fixtures.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using wired::Answer;
using wired::httpsCall;

// One server with everything it owns. Its data and log folders are settings of its own
// configurator, over the process's common settings.
struct Server {
    mervane::testing::TemporaryDirectory directory;
    logs::LogBackend backend;
    SecretHolder secrets;
    std::unique_ptr<Application> application;
    std::unique_ptr<MervaneComponents> components;

    Server() {
        const std::map<std::string, std::string, std::less<>> own{
            {"program.data.path", (directory.path() / "data").string() + "/"},
            {"log.path.prefix", (directory.path() / "logs").string()},
        };
        auto sources = configuration::SettingsSources::fromProcess();
        sources.systemProperty = [own, process = sources.systemProperty](std::string_view key) {
            if (auto it = own.find(key); it != own.end()) return std::optional<std::string>(it->second);
            return process(key);
        };
        auto configurator = std::make_shared<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(std::move(sources)));
        secrets.setSecret(common::control::Secret("Abcdefghijklmnopqrstuvwxyz012345"));
        configurator->setSecretSource(secrets.source());
        application = std::make_unique<Application>(std::move(configurator), backend);
        ComponentsOptions options;
        options.generalPropertiesFile = directory.path() / "mervane-general.properties";
        options.exitProcess = [](int) {};
        components = std::make_unique<MervaneComponents>(*application, secrets, options);
        components->users().session.setApplicationStarted(true);
        application->setStartupHook([this] { components->start(); });
        application->start();
    }
    ~Server() {
        application->requestShutdown();
        application->waitForShutdown();
        components.reset();
        application.reset();
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = {}) {
        return httpsCall(application->port(), method, path, body);
    }
    users::UsersComponents& users() { return components->users(); }
    configuration::MervaneProxySelector& proxy() { return components->settings().proxyManager.selector(); }
};

class TwoCompositions : public ::testing::Test {
protected:
    void SetUp() override {
        using configuration::SystemProperties;
        SystemProperties::clear();
        SystemProperties::set("server.https.port", "0");
        SystemProperties::set("server.ssl.key-store-password", "test-password");
        SystemProperties::set("datasource.password", "0123456789abcdefFEDCBA9876543210");
        SystemProperties::set("runtime.secret.file.key", "Qwertzuiop1234567890asdfghjklyxc");
        first = std::make_unique<Server>();
        second = std::make_unique<Server>();
    }
    void TearDown() override {
        first.reset();
        second.reset();
        configuration::SystemProperties::clear();
    }

    std::unique_ptr<Server> first;
    std::unique_ptr<Server> second;
};

TEST_F(TwoCompositions, ServeSideBySideWithoutSeeingEachOther) {
    ASSERT_NE(first->application->port(), second->application->port());

    // A setting changed on one server only.
    const std::string rowsBefore = second->call("GET", "/configurations/maxRowsPerPage").body;
    ASSERT_EQ(first->call("POST", "/configurations/maxRowsPerPage", "42").status, 204);
    EXPECT_EQ(first->call("GET", "/configurations/maxRowsPerPage").body, "42");
    EXPECT_EQ(second->call("GET", "/configurations/maxRowsPerPage").body, rowsBefore);

    // A user registered and logged in on the first server: the second has no such user and its
    // session stays with its default user.
    const std::string password = common::control::Base64::encode(std::string_view("Secret#Pass1"));
    auto user = std::make_shared<users::MervaneUser>();
    user->setUserName(std::string("alice"));
    user->setOrganisation(std::string("Workshop"));
    user->setUserPassword(password);
    first->users().service.registerUser(user);
    ASSERT_TRUE(
        first->users().service.login(users::UserLoginRequest{"alice", password}).state.isAuthenticated());
    EXPECT_EQ(first->users().session.getUserId(), "alice");
    EXPECT_FALSE(first->users().session.isDefaultUser());
    EXPECT_TRUE(second->users().session.isDefaultUser());
    EXPECT_NE(second->users().session.getUserId(), "alice");
    EXPECT_FALSE(second->users().session.userExists("alice"));

    // What the second server writes meanwhile names its own current user, not the first's.
    auto bob = std::make_shared<users::MervaneUser>();
    bob->setUserName(std::string("bob"));
    bob->setOrganisation(std::string("Workshop"));
    bob->setUserPassword(password);
    second->users().service.registerUser(bob);
    const auto stored = second->users().repository.findUserByName("bob");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->getCreateUser(), second->users().session.getUserId());
    EXPECT_NE((*stored)->getCreateUser(), "alice");
    EXPECT_FALSE(first->users().session.userExists("bob"));

    // The proxy chosen on one server is not the other's.
    first->components->settings().proxyManager.setProxyTypeFromInput({"DIRECT"});
    EXPECT_FALSE(first->proxy().systemProxiesEnabled());
    EXPECT_TRUE(second->proxy().systemProxiesEnabled());
    EXPECT_FALSE(second->proxy().currentProxy());

    // Each has its own outbound trust.
    EXPECT_NE(&first->components->outboundTls(), &second->components->outboundTls());

    // An alert of one server's certificate model is listed by that server alone, and dismissed
    // there alone.
    const std::string clockAlert(AlertMessage::SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI);
    first->components->modelEnvironment().raiseAlert(clockAlert);
    second->components->modelEnvironment().raiseAlert("SECOND_ONLY");
    EXPECT_EQ(first->call("GET", "/system/alertMessages").body, "[\"" + clockAlert + "\"]");
    EXPECT_EQ(second->call("GET", "/system/alertMessages").body, "[\"SECOND_ONLY\"]");
    EXPECT_EQ(second->call("DELETE", "/system/alertMessages").body, "[]");
    EXPECT_EQ(first->call("GET", "/system/alertMessages").body, "[\"" + clockAlert + "\"]");
    // The certificate checks of each read their own server's settings.
    EXPECT_EQ(&first->components->certificates().environment, &first->components->modelEnvironment());
    EXPECT_EQ(&second->components->certificates().environment, &second->components->modelEnvironment());

    // The first ends; the second keeps serving what it holds.
    first.reset();
    EXPECT_EQ(second->call("GET", "/configurations/maxRowsPerPage").body, rowsBefore);
    EXPECT_TRUE(second->users().session.userExists("bob"));
    EXPECT_TRUE(second->users().session.isDefaultUser());
    second->components->modelEnvironment().raiseAlert("AFTER_THE_FIRST");
    EXPECT_EQ(second->call("GET", "/system/alertMessages").body, "[\"AFTER_THE_FIRST\"]");
}

}  // namespace
}  // namespace mervane::system

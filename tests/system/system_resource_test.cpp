/*
 * Checks parts of the system package directly, with no server running: the alert list, the
 * installation details and their secret key filter, the client home page address and the PKI HTTP
 * timeouts. The home page tests steer the code through SystemProperties, whose values outlast a
 * single test, so they set and remove the sign-on host themselves. The timeout test builds its
 * settings, properties manager and logger anew for each row, so the warnings it counts belong to
 * that row alone.
 */
#include "system/system_resource.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "configuration/general_properties_manager.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;

TEST(AlertMessages, RemovedIdsAreNeverAcceptedAgainAndDuplicatesAreListedOnce) {
    AlertMessage alerts;
    alerts.addMessageId("A");
    alerts.addMessageId("A");
    alerts.addMessageId("B");
    EXPECT_EQ(alerts.messageIds(), (std::vector<std::string>{"A", "B"}));
    alerts.removeFirstMessageId();
    // The list has to remember more than it shows: "A" is no longer in it, yet adding it again
    // changes nothing, so a dismissed alert does not come back.
    alerts.addMessageId("A");
    EXPECT_EQ(alerts.messageIds(), std::vector<std::string>{"B"});
    alerts.removeFirstMessageId();
    // The line before took out "B", the last id, so this call meets an empty list and must leave
    // it empty without failing.
    alerts.removeFirstMessageId();
    EXPECT_TRUE(alerts.messageIds().empty());
}

TEST(InstallationDetails, SourcesOverrideAndSecretKeys) {
    InstallationDetailsController controller([] {
        InstallationDetailsController::Sources sources;
        // Later entries of `ordered` win over earlier ones: "A" occurs in all three and ends as
        // "file". The feature flag is the exception, since its first "true" has to survive the
        // later "false".
        sources.ordered = {{{"A", "process"}, {"feature.certificate.chain.exchange", "true"}},
                           {{"A", "environment"}, {"B", "environment"}},
                           {{"A", "file"}, {"feature.certificate.chain.exchange", "false"}, {"C", "file"}}};
        // Process properties outrank the ordered sources, so "B" turns from "environment" into
        // "process".
        sources.processProperties = {{"B", "process"}};
        // The override file replaces the value of a key known from elsewhere, as with "C", but
        // adds no key of its own, so "ONLY_FILE" must stay out of the result.
        sources.overrideFile = std::map<std::string, std::string>{{"C", "override"}, {"ONLY_FILE", "x"}};
        return sources;
    });
    const auto details = controller.extractInstallationDetails();
    EXPECT_EQ(details.at("A"), "file");
    EXPECT_EQ(details.at("B"), "process");
    EXPECT_EQ(details.at("C"), "override");
    EXPECT_EQ(details.at("feature.certificate.chain.exchange"), "true");
    EXPECT_EQ(details.count("ONLY_FILE"), 0u);

    // The keys mix dotted, dashed, underscored and camel case spellings, because a filter that
    // knew one style only would let the others through.
    for (const char* key :
         {"datasource.password", "secret.x", "PKCS12_PACKAGE_PASSWORD", "jwt.private.key", "JWT_KEY",
          "access.token", "credentials.file", "security.client-id", "TEST_OIDC_CLIENT_ID", "clientId"}) {
        EXPECT_TRUE(InstallationDetailsController::isSecretKey(key)) << key;
    }
    // These keys guard against a filter that is too broad: "client.name" stays visible although
    // "clientId" is hidden.
    for (const char* key : {"program.data.path", "LOGGING_LEVEL", "pki.base.url", "client.name"}) {
        EXPECT_FALSE(InstallationDetailsController::isSecretKey(key)) << key;
    }
}

TEST(NodeServerHome, HomePageAddress) {
    // The property is global to the process, so a value left by other code would change the
    // localhost fallback checked first.
    SystemProperties::remove(node_server::SIGN_ON_HOST_PROPERTY);
    common::boundary::HttpRequest request;
    request.setTarget("GET", "/login");
    EXPECT_EQ(node_server::getClientHomepage(request, 61000),
              "https://localhost:61000/#/mervane/ui/certificates");
    SystemProperties::set(node_server::SIGN_ON_HOST_PROPERTY, "sso.example:8443");
    EXPECT_EQ(node_server::getClientHomepage(request, 61000),
              "https://sso.example:8443/#/mervane/ui/certificates");
    // A sign-on host without a port takes the port passed in, here 61000, while "sso.example:8443"
    // above keeps its own.
    SystemProperties::set(node_server::SIGN_ON_HOST_PROPERTY, "sso.example");
    EXPECT_EQ(node_server::getClientHomepage(request, 61000),
              "https://sso.example:61000/#/mervane/ui/certificates");
    // The port must be a number. A service name such as "https" is refused with an exception and
    // not replaced by the default port.
    SystemProperties::set(node_server::SIGN_ON_HOST_PROPERTY, "sso.example:https");
    EXPECT_THROW(node_server::getClientHomepage(request, 61000), std::invalid_argument);
    SystemProperties::remove(node_server::SIGN_ON_HOST_PROPERTY);
    EXPECT_TRUE(node_server::isDevServer(std::string("http://localhost:3000/#/x")));
    EXPECT_FALSE(node_server::isDevServer(std::nullopt));
}

TEST(NodeServerHome, DevelopmentServerReferrerGetsItsOwnHomePage) {
    SystemProperties::set(node_server::SIGN_ON_HOST_PROPERTY, "sso.example:8443");
    common::boundary::HttpRequest request;
    request.setTarget("GET", "/login");
    // The sign-on host is set as well, so this shows that the development referrer takes
    // precedence. Its scheme, host and port are kept and only the route changes, from login to
    // certificates.
    request.headers.emplace("Referer", "http://localhost:3000/#/mervane/ui/login");
    EXPECT_EQ(node_server::getClientHomepage(request, 61000),
              "http://localhost:3000/#/mervane/ui/certificates");
    SystemProperties::remove(node_server::SIGN_ON_HOST_PROPERTY);
}

TEST(PkiHttpClient, TimeoutsAreWholeMillisecondsOrTheDefaults) {
    struct Case {
        std::string connect;
        std::string read;
        long expectedConnect;
        long expectedRead;
        bool warned;
    };
    // The two timeouts stand or fall together: one unusable text puts both back to 10000 and
    // 15000. A unit suffix, a negative number and a leading space each count as unusable.
    const Case cases[] = {
        {"10000", "15000", 10000, 15000, false}, {"2500", "7000", 2500, 7000, false},
        {"10s", "7000", 10000, 15000, true},  // the valid read text alone is not kept
        {"2500", "-1", 10000, 15000, true},      {"2500", " 7000", 10000, 15000, true},
    };
    testing::TemporaryDirectory directory;
    for (const auto& c : cases) {
        testing::FixedSettings settings(
            {{"PKI_HTTP_CONNECTION_TIMEOUT", c.connect}, {"PKI_HTTP_READ_TIMEOUT", c.read}});
        auto configurator = settings.configurator(std::make_shared<std::optional<std::string>>());
        testing::RecordingLogger logger;
        configuration::MervaneGeneralPropertiesManager properties(
            logger, *configurator, directory.path() / "mervane-general.properties");
        const PkiHttpTimeouts timeouts = RestTemplateConfig(properties, logger).createRestTemplate();
        EXPECT_EQ(timeouts.connect.count(), c.expectedConnect) << c.connect << " " << c.read;
        EXPECT_EQ(timeouts.read.count(), c.expectedRead) << c.connect << " " << c.read;
        const auto warnings = logger.withCode("000379X");
        // The fatal check keeps warnings[0] below from reading an empty list.
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.connect << " " << c.read;
        if (c.warned) {
            EXPECT_EQ(warnings[0].level, common::control::Level::WARNING);
            EXPECT_EQ(warnings[0].message,
                      "Mervane found invalid PKI HTTP timeouts configuration. Defaults will be used");
        }
    }
}

}  // namespace
}  // namespace mervane::system

// The PKI client as the composition wires it: the outbound trust of the test CA setting, the
// settings' time-outs and endpoints, the header set, the login session's token and the event
// that drops the backend login when a token cannot be refreshed.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "certificates/integration/pki_components.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/system_properties.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "users/user_exceptions.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

namespace doubles = mervane::testing::doubles;

class PkiWiring : public wired::WiredComposition {
protected:
    void setProperties() override {
        using configuration::SystemProperties;
        SystemProperties::set("pki.base.url", backend.baseUrl());
        SystemProperties::set("security.test.trusted.ca.file",
                              tls.writeCaFile(caDirectory.path() / "test-ca.pem").string());
    }

    doubles::TestTls tls;
    doubles::PkiBackendDouble backend{tls};
    doubles::test::TempDir caDirectory;
};

TEST_F(PkiWiring, TheClientReachesTheBackendWithTheSessionsTokenAndTheHeaderSet) {
    auto& client = components->pki().provider.provide();
    EXPECT_EQ(&components->pki().provider.provide(), &client);
    components->users().session.setToken(std::string("wired-token"));

    // No update runs in this composition: the checking forms stay silent.
    EXPECT_TRUE(client.getPermissions().empty());
    EXPECT_TRUE(backend.http().requests().empty());

    const auto identifiers = client.getBackendIdentifiersInternal(false, std::nullopt);
    EXPECT_EQ(identifiers.size(), backend.pki().allCas().size());
    const auto seen = backend.http().requestsTo(doubles::paths::identifiers);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bearerToken(), "wired-token");
    const std::string agent = seen[0].header("User-Agent").value_or("");
    EXPECT_EQ(agent.rfind("Mervane/0.1.0 (", 0), 0u) << agent;
    EXPECT_EQ(agent.substr(agent.size() - 5), "; rd)") << agent;
    EXPECT_EQ(seen[0].header("x-machine-id").value_or("").size(), 64u);
    EXPECT_EQ(components->pki().http.settings().readTimeout, std::chrono::milliseconds(15000));
}

TEST_F(PkiWiring, ARefusedTokenRefreshDropsTheBackendLoginOfTheSession) {
    auto& client = components->pki().provider.provide();
    auto& session = components->users().session;
    session.setToken(std::string("expired"));
    backend.setTokenCheck([](const std::string&) { return std::nullopt; });
    // This composition has no identity provider, so the refresh fails.
    try {
        client.getBackendIdentifiersInternal(false, std::nullopt);
        FAIL() << "no error";
    } catch (const users::InvalidTokenException& e) {
        EXPECT_STREQ(e.what(), "Navigate to offline");
    }
    components->eventBus().drain();
    EXPECT_FALSE(session.getToken()) << "the session handled applicationInvalidState";
}

}  // namespace
}  // namespace mervane::system

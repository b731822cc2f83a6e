// The update endpoints for a user who may start an update: the run happens on the request and
// the answer comes once it has ended; the metrics, read afterwards, show it over.

#include <gtest/gtest.h>

#include "certificates_boundary_fixture.hpp"
#include "configuration/system_properties.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::boundary {
namespace {

using nlohmann::json;
using testing::CertificatesServer;
namespace doubles = mervane::testing::doubles;

class UpdateEndpoints : public CertificatesServer {
protected:
    void setProperties() override {
        using configuration::SystemProperties;
        SystemProperties::set("pki.base.url", pki.baseUrl());
        SystemProperties::set("security.test.trusted.ca.file",
                              tls.writeCaFile(caDirectory.path() / "test-ca.pem").string());
    }

    // A registered user who holds a backend token.
    void signIn() {
        const json registration{
            {"userName", "ERIN"},
            {"organisation", "SUPPLIER"},
            {"userPassword", common::control::Base64::encode(std::string_view("Secret#Pass1"))}};
        ASSERT_EQ(post("/users/register", registration.dump()).status, 201);
        const json login{{"userName", "ERIN"}, {"userPassword", registration["userPassword"]}};
        const auto loggedIn = post("/users/login", login.dump());
        ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
        components->users().session.setToken(std::string("wired-token"));
        pki.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
            return token == "wired-token" ? std::optional<std::string>("ERIN") : std::nullopt;
        });
        pki.addPermission("ERIN", doubles::seed::permission(doubles::role::DIAGNOSTIC, pki.pki().backend()));
    }

    doubles::TestTls tls;
    doubles::PkiBackendDouble pki{tls};
    doubles::test::TempDir caDirectory;
};

TEST_F(UpdateEndpoints, AnUpdateAnswersOnceItHasEnded) {
    signIn();
    struct Case {
        const char* path;
        const char* message;
    };
    const std::vector<Case> cases{
        {"/v3/certificates/update/differential", "differential update started"},
        {"/certificates/update/full", "full update started"},
    };
    for (const auto& c : cases) {
        const auto reply =
            send({"POST", c.path, "", "de", "application/json", {"X-Client-ID: MervaneClient"}});
        ASSERT_EQ(reply.status, 200) << c.path << " " << reply.body;
        EXPECT_EQ(reply.json(),
                  (json{{"message", c.message}, {"monitoring", "/certificates/update/metrics"}}));
        EXPECT_FALSE(reply.cacheControl);
        const auto metrics = get("/v3/certificates/update/metrics").json();
        EXPECT_FALSE(metrics["running"].get<bool>()) << metrics.dump();
    }
    EXPECT_FALSE(pki.issued().empty()) << "the runs got a certificate issued";
    // The diagnostic certificate the update brought is in the store when the answer comes.
    bool diagnostic = false;
    for (const auto& row : get("/v3/certificates").json())
        diagnostic = diagnostic || row["type"] == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE";
    EXPECT_TRUE(diagnostic);
    EXPECT_TRUE(events->withCode("000523").empty());
}

TEST_F(UpdateEndpoints, WithoutTokenTheBrowsersClientGetsTheServicesRefusalAndOthersA401) {
    signIn();
    components->users().session.setToken(std::nullopt);
    const auto browser = send({"POST",
                               "/v3/certificates/update/full",
                               "",
                               std::nullopt,
                               "application/json",
                               {"X-Client-ID: MervaneClient"}});
    EXPECT_EQ(browser.status, 400) << browser.body;
    const auto tool = send({"POST",
                            "/v3/certificates/update/full",
                            "",
                            std::nullopt,
                            "application/json",
                            {"X-Client-ID: Tool"}});
    EXPECT_EQ(tool.status, 401) << tool.body;
    EXPECT_EQ(tool.json()["message"], "full update not started: UNAUTHORIZED");
    EXPECT_TRUE(pki.http().requests().empty());
}

}  // namespace
}  // namespace mervane::certificates::boundary

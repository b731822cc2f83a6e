// The update endpoints for a user who may start an update: the run happens on the request and
// the answer comes once it has ended; the metrics, read afterwards, show it over.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates_boundary_fixture.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::certificates::boundary {
namespace {

using nlohmann::json;
namespace doubles = mervane::testing::doubles;
namespace forge = mervane::testing::forge;

class UpdateEndpoints : public testing::SignedInServer {};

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

// A backend's renewal period too large for any clock: each text is refused as "Invalid Renewal."
// before a number overflows, the update goes on with the permission that is valid and brings
// its certificate, and the server answers as before.
TEST_F(UpdateEndpoints, APermissionWhoseRenewalOverflowsIsRefusedAndTheUpdateGoesOn) {
    signIn();
    for (const char* renewal :
         {"PT55555555555555555555S", "P99999999999999999999D", "PT-9223372036854775809S"}) {
        auto overflowing = doubles::seed::permission(doubles::role::DIAGNOSTIC, pki.pki().backend());
        overflowing.renewal = std::string(renewal);
        pki.addPermission("ERIN", overflowing);
    }
    const auto reply = send({"POST",
                             "/v3/certificates/update/full",
                             "",
                             std::nullopt,
                             "application/json",
                             {"X-Client-ID: MervaneClient"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto refusals = events->withCode("000317X");
    ASSERT_EQ(refusals.size(), 3u);
    for (const auto& refusal : refusals)
        EXPECT_NE(refusal.find("Invalid Renewal."), std::string::npos) << refusal;
    bool diagnostic = false;
    for (const auto& row : get("/v3/certificates").json())
        diagnostic = diagnostic ||
                     (row["type"] == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE" && row["state"] == "ISSUED");
    EXPECT_TRUE(diagnostic) << "the valid permission's certificate";
    EXPECT_FALSE(get("/v3/certificates/update/metrics").json()["running"].get<bool>());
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

// The diagnostic lookups find what the update brought: by backend, by serial, and as the one
// the automatic selection answers.
TEST_F(UpdateEndpoints, TheDiagnosticLookupsFindTheCertificateTheUpdateBrought) {
    signIn();
    for (const char* path : {"/v3/certificates/update/differential", "/v3/certificates/update/full"}) {
        ASSERT_EQ(
            send({"POST", path, "", std::nullopt, "application/json", {"X-Client-ID: MervaneClient"}}).status,
            200);
    }
    json diagnostic;
    for (const auto& row : get("/v3/certificates").json()) {
        if (row["type"] == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE" && row["state"] == "ISSUED")
            diagnostic = row;
    }
    ASSERT_FALSE(diagnostic.is_null());
    const std::string backend =
        q(common::control::hex::hexToBase64(diagnostic["authorityKeyIdentifier"].get<std::string>()));
    const std::string serial =
        q(common::control::hex::hexToBase64(diagnostic["serialNo"].get<std::string>()));

    const auto selected = get("/v3/certificates/search/diag?BackendCert-Subject-KeyIdentifier=" + backend);
    ASSERT_EQ(selected.status, 200) << selected.body;
    EXPECT_FALSE(selected.json()["certificateData"].get<std::string>().empty());
    EXPECT_EQ(common::control::hex::base64ToHex(selected.json()["serialNumber"].get<std::string>()),
              diagnostic["serialNo"].get<std::string>());

    const auto role = get("/certificates/search/diag/role?BackendCert-Subject-KeyIdentifier=" + backend +
                          "&SerialNumber=" + serial);
    ASSERT_EQ(role.status, 200) << role.body;
    EXPECT_EQ(role.json()["userRoleNumber"], "5");

    const auto active =
        get("/v3/certificates/search/diag/active?BackendCert-Subject-KeyIdentifier=" + backend +
            "&DiagCertSerialNumber=" + serial);
    ASSERT_EQ(active.status, 200) << active.body;
    EXPECT_EQ(active.json(), true);
}

// A SecOC-IS download the PKI refuses: its status passes on where HTTP can carry it, the
// blacklist's 9xx codes go out as 502 with the blacklist text; nothing half stored remains.
TEST_F(UpdateEndpoints, ASecOcDownloadRefusedByThePkiAnswersWithItsStatus) {
    signIn();
    // The first run brings the backend's chain, the second the diagnostic certificate under it.
    for (const char* path : {"/v3/certificates/update/differential", "/v3/certificates/update/full"}) {
        ASSERT_EQ(
            send({"POST", path, "", std::nullopt, "application/json", {"X-Client-ID: MervaneClient"}}).status,
            200);
    }
    std::string diagnosticSerial, backendKey;
    for (const auto& row : get("/v3/certificates").json()) {
        if (row["type"] == "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE" && row["state"] == "ISSUED") {
            diagnosticSerial = row["serialNo"];
            backendKey = row["authorityKeyIdentifier"];
        }
    }
    ASSERT_FALSE(diagnosticSerial.empty()) << get("/v3/certificates").body;
    ASSERT_FALSE(backendKey.empty());
    auto ecuOptions = forge::forRole(forge::Role::ECU);
    const auto ecu = forge::forgeX509(ecuOptions);
    const json request{{"ecuCertificate", base64(ecu.der)},
                       {"backendCertSubjKeyId", common::control::hex::hexToBase64(backendKey)},
                       {"diagCertSerialNumber", common::control::hex::hexToBase64(diagnosticSerial)},
                       {"targetECU", "0x1A"},
                       {"targetVIN", "WDD12345678901234"}};
    const json pkiError{
        {"message", "Certificate refused"}, {"code", "E42"}, {"statusCode", 0}, {"correlationId", "c-1"}};
    struct Case {
        int pkiStatus;
        int answered;
        bool blacklisted;
    };
    const std::vector<Case> cases{{404, 404, false}, {902, 502, true}, {400, 400, false}};
    for (const auto& c : cases) {
        pki.http().script({"POST", std::string(doubles::paths::secocisCertificates)},
                          doubles::script::status(c.pkiStatus, pkiError.dump()));
        const auto reply = post("/v3/certificates/search/secOCISCert", request.dump());
        EXPECT_EQ(reply.status, c.answered) << c.pkiStatus << " " << reply.body;
        EXPECT_EQ(reply.cacheControl.value_or(""), "no-cache, no-store");
        if (c.blacklisted) {
            EXPECT_EQ(reply.body,
                      "Blacklist Error: The SKI for requested secocis certificate is blacklisted.");
        } else {
            // The PKI client's text of the refusal.
            EXPECT_EQ(reply.body.rfind(std::to_string(c.pkiStatus), 0), 0u) << reply.body;
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::boundary

// The PKI client routed through the Dravik double, which relays to the PKI backend double: each
// operation sends one line, answers become the same records, scripted replies give the frame's
// error kinds, access errors of the socket are retried by an update, and the ETM ECU request and
// the content-server files still go over HTTPS.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/integration/dravik/mervane_dravik_pki_esi.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/pki_fixture.hpp"
#include "certificates/integration/pki_json.hpp"
#include "common/control/base64.hpp"
#include "common/control/http_client_exception.hpp"
#include "testing/doubles/dravik_socket_double.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration::test {
namespace {

using namespace std::chrono_literals;
namespace paths = doubles::paths;
using certificates::integration::CertificatesUpdateException;
using common::control::Custom9xxHttpException;
using common::control::HttpStatusCodeException;
using doubles::DravikSocketDouble;
using dravik::DravikSettings;
using dravik::MervaneDravikPkiESI;

// Puts the route in front of the base fixture's backend. A line without a scripted reply is
// relayed to that backend by the double, so a test can compare the line sent with the request that
// arrived; a scripted line never reaches the backend.
class DravikRouteTest : public PkiClientFixture {
protected:
    void SetUp() override {
        PkiClientFixture::SetUp();
        // Both the client's usual token and the double's relay token stand for TESTUSER, so data
        // seeded for that user is found through Dravik too. Other tokens are turned down.
        backend.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
            if (token == "first-token" || token == DravikSocketDouble::relayToken())
                return std::string("TESTUSER");
            return std::nullopt;
        });
        // Has to exist before the route is made, because the route is given the double's port.
        dravikDouble = std::make_unique<DravikSocketDouble>(&backend);
        route = makeRoute(dravikDouble->port());
        // Sets the first back-off step: the retry test expects pauses of 1000 ms and then 2000 ms
        // from it.
        update.intervalMillis = 1000;
    }

    // Undoes SetUp in reverse: the route goes before the double it connects to, and the double
    // before the base fixture whose backend it points at.
    void TearDown() override {
        route.reset();
        dravikDouble.reset();
        PkiClientFixture::TearDown();
    }

    // The port is a parameter so that a test can also build a route to a port where nobody
    // listens. The short time-out at the end is waited out in full whenever the double stays
    // silent.
    std::unique_ptr<MervaneDravikPkiESI> makeRoute(int port) {
        return std::make_unique<MervaneDravikPkiESI>(
            PkiCollaborators{*http, logger, messages, update, users->session, bus, *cdnHandler, *entities,
                             pause},
            *settings, *statusChanger, certificates->factory, "false",
            DravikSettings{"127.0.0.1", port, "RAS"}, 500ms);
    }

    // Declared ahead of the route, so that implicit destruction, which runs in reverse order,
    // would also remove the route first.
    std::unique_ptr<DravikSocketDouble> dravikDouble;
    std::unique_ptr<MervaneDravikPkiESI> route;
};

TEST_F(DravikRouteTest, PermissionsTakeOneLineToTheBaseAddressAlsoOutsideAnUpdate) {
    backend.addPermission("TESTUSER",
                          doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend()));
    // Whatever host the operation's URL names, the endpoint sent is the base address.
    settings->setPkiPermissionsUrl("https://elsewhere.example" + std::string(paths::permissions));

    // No update has been started at this point, so the call shows that the route does not depend
    // on one.
    const auto permissions = route->getPermissions();
    ASSERT_EQ(permissions.size(), 1u);
    const auto lines = dravikDouble->received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].destination, "RAS");
    EXPECT_EQ(lines[0].method, "GET");
    EXPECT_EQ(lines[0].endpoint, settings->getPkiBaseUrl());
    EXPECT_EQ(lines[0].resource, paths::permissions);
    // The body member is kept as raw JSON text, so an empty body shows up as two quote characters
    // and not as an empty string.
    EXPECT_EQ(lines[0].body, "\"\"");
    const auto relayed = backend.http().requestsTo(paths::permissions);
    ASSERT_EQ(relayed.size(), 1u);
    // Authentication towards the backend is done by the double, with its own token.
    EXPECT_EQ(relayed[0].bearerToken(), DravikSocketDouble::relayToken()) << "no token of ours travels";
    EXPECT_EQ(route->getToken(), std::string());
}

TEST_F(DravikRouteTest, QueryParametersFollowThePathOnlyWhenGiven) {
    const std::string ski = backend.pki().backend().ski();
    const auto one = route->getBackendIdentifiersInternal(true, ski);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].subjectKeyIdentifier, ski);
    // Without a filter the three seeded identifiers come back; the filtered call above returned
    // just the one whose key identifier was asked for.
    EXPECT_EQ(route->getBackendIdentifiersInternal(true, std::nullopt).size(), 3u);
    // The separators are removed before the values enter the query: 0A-1B is sent as 0A1B. The
    // answer is ignored, as only the line matters here.
    route->downloadLinkCertificates(std::string("0A-1B"), std::string("2C-3D"), false);
    const auto lines = dravikDouble->received();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].resource, std::string(paths::identifiers) + "?caId=" + ski);
    EXPECT_EQ(lines[1].resource, paths::identifiers);
    EXPECT_EQ(lines[2].resource, std::string(paths::linkCertificates) + "?sourceCa=0A1B&targetCa=2C3D");
}

TEST_F(DravikRouteTest, SigningRequestsTravelAsTheirJsonArrayAndComeBackIssued) {
    const std::string csr = diagnosticCsrText();
    auto request = std::make_shared<PKICertificateRequest>(csr, backend.pki().backend().ski(),
                                                           std::string("TIME_CERTIFICATE"));
    // Ties the request to a stored signing request, as its answer is to be matched to one.
    request->internalCSRId = storeSigningRequest();
    update.run();
    // Registered as pending by hand, so that the empty list further down shows that the download
    // itself takes answered requests out.
    update.pending = {request};

    const auto answer = route->downloadCertificates({request});
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(backend.issued().size(), 1u);
    EXPECT_EQ(answer[0].certificate, common::control::base64::encode(backend.issued()[0].certificate));
    EXPECT_TRUE(update.pendingRequests().empty());
    const auto lines = dravikDouble->received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].method, "POST");
    // Compared as parsed JSON, so member order and spacing do not matter. The search in the raw
    // line below then makes sure that the array was not sent as a quoted string.
    EXPECT_EQ(
        nlohmann::json::parse(lines[0].body),
        nlohmann::json::parse(pki_json::writeList(std::vector<PKICertificateRequest>{*request}).dump()));
    EXPECT_NE(lines[0].raw.find(R"("BODY":[{)"), std::string::npos) << "the array goes in unquoted";
}

// The reply code decides only what is logged, the payload what is raised: code 9 with an empty
// array is recorded and still answers an empty list, while code 6 fails because of the httpstate
// in its payload.
TEST_F(DravikRouteTest, ScriptedRepliesGiveTheFramesErrorKindsAndRecords) {
    const struct {
        const char* why;
        std::string reply;
        std::string error;  // "" when the call returns an empty list
        int status = 0;
        // The audit log ids expected in this order; an empty list means that nothing may be
        // audited.
        std::vector<std::string> codes;
    } cases[] = {
        {"code 5 without a second colon: the empty payload", "RETURN:5", "", 0, {"000423X"}},
        {"no data", "RETURN:5:", "", 0, {"000423X"}},
        {"an empty array", "RETURN:0:[]", "", 0, {}},
        {"the payload is cut at an embedded RETURN:", R"(RETURN:0:[]RETURN:6:{"httpstate":500})", "", 0, {}},
        {"a payload that does not map answers empty", R"(RETURN:0:{"unexpected":1})", "", 0, {}},
        {"a refusal is a status error, not repeated",
         R"(RETURN:4:{"httpstate":401,"message":"Invalid token"})",
         "HttpStatusCodeException",
         401,
         {"000423X"}},
        {"a server error",
         R"(RETURN:6:{"httpstate":503,"message":"down"})",
         "HttpStatusCodeException",
         503,
         {"000423X"}},
        {"a 9xx status",
         R"(RETURN:6:{"httpstate":950,"message":"custom"})",
         "Custom9xxHttpException",
         950,
         {"000423X"}},
        {"an unknown reply code is only logged", "RETURN:9:[]", "", 0, {"000423X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Logger and refresh counter live as long as the fixture, so without a reset a row would
        // see the records of the rows before it.
        logger.clear();
        refreshes = 0;
        dravikDouble->scriptReply(c.reply);
        std::string error;
        int status = 0;
        // Starts with one element, so that the later check for an empty list proves that the call
        // returned one. When the call throws, the element stays, which is why the check is skipped
        // for error rows.
        std::vector<Permission> permissions{Permission{}};
        try {
            permissions = route->getPermissions();
        } catch (const Custom9xxHttpException& e) {
            error = "Custom9xxHttpException";
            status = e.getRawStatusCode();
        } catch (const HttpStatusCodeException& e) {
            error = "HttpStatusCodeException";
            status = e.getStatusCode();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(status, c.status);
        if (c.error.empty()) {
            EXPECT_TRUE(permissions.empty());
        }
        EXPECT_EQ(refreshes.load(), 0) << "no token refresh in this route";
        std::vector<std::string> seen;
        for (const auto& r : logger.audit()) seen.push_back(r.logId);
        EXPECT_EQ(seen, c.codes);
    }
    // Also shows that no row was sent twice: a repeated line would find no script left and be
    // relayed to the backend.
    EXPECT_TRUE(backend.http().requests().empty()) << "every line was answered by its script";
}

// During an update, a 401 with the text Invalid token surfaces as InvalidTokenException, not as
// the plain status error that getPermissions passes on. No refresh is tried, since the route has
// no token to renew.
TEST_F(DravikRouteTest, AnInvalidTokenFromDravikEndsTheIdentifierDownload) {
    dravikDouble->scriptReply(R"(RETURN:4:{"httpstate":401,"message":"Invalid token"})");
    update.run();
    EXPECT_THROW(route->getBackendIdentifiersInternal(true, std::nullopt), users::InvalidTokenException);
    EXPECT_EQ(refreshes.load(), 0);
}

TEST_F(DravikRouteTest, AccessErrorsOfTheSocketAreRetriedWithTheBackOffDuringAnUpdate) {
    update.run(5, 0);
    // Scripts are used up in order: the first attempt gets a time-out payload, the second gets no
    // answer until the client's own limit, and the third finds no script and is relayed. Both
    // failures count as access errors, hence two pauses, the second twice as long as the first,
    // and two 000234 records.
    dravikDouble->scriptTimeoutReply("PKI too slow");
    dravikDouble->scriptSilence();
    const auto identifiers = route->getBackendIdentifiersInternal(true, std::nullopt);
    EXPECT_EQ(identifiers.size(), 3u) << "the third line is relayed";
    EXPECT_EQ(dravikDouble->received().size(), 3u);
    EXPECT_EQ(pause.delays, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    EXPECT_EQ(logger.withCode("000234").size(), 2u);
    EXPECT_FALSE(update.didFailAllRetries);

    // Dravik not running at all: the budget is spent like for an unreachable backend.
    auto closed = makeRoute([] {
        // Opening and stopping a double yields a port number that was free a moment ago, so
        // connecting to it is refused.
        DravikSocketDouble gone(nullptr);
        const int port = gone.port();
        gone.stop();
        return port;
    }());
    // The recorder still holds the two pauses of the first half.
    pause.delays.clear();
    // Starting at 3 of 5 leaves room for two more pauses, 5 - 3 = 2, before the update gives up.
    update.run(5, 3);
    try {
        closed->getBackendIdentifiersInternal(true, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const CertificatesUpdateException& e) {
        // The exception that ends the update wraps the last socket error, so its text is searched
        // and not compared.
        EXPECT_NE(std::string(e.what()).find("Cannot start connection with Dravik"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(pause.delays.size(), 2u);
    EXPECT_TRUE(update.didFailAllRetries);
}

TEST_F(DravikRouteTest, TheEtmEcuRequestAndTheContentServerStayOnHttps) {
    settings->setPkiETMEcuCertificatesUrl(url(paths::etmEcuCertificate));
    ETMECURequest request;
    request.csr = "Q1NS";
    request.aki = backend.pki().backend().ski();
    // Answers the POST directly on the HTTPS backend; the double needs no script, as it should see
    // no line.
    backend.http().script(
        {"POST", std::string(paths::etmEcuCertificate)},
        doubles::script::answer(doubles::HttpResponse::json(200, R"({"id":"1","certificate":"Qw=="})")));
    EXPECT_TRUE(route->downloadETMEcuCertificatesWithoutRetryNoSession(request));
    const auto sent = backend.http().requestsTo(paths::etmEcuCertificate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(backend.baseUrl().starts_with("https://"));
    // The route has no token of its own (Dravik holds the backend login), also for this request.
    EXPECT_EQ(sent[0].bearerToken(), "");

    const auto manifest = cdn.publishSignedManifest(backend.pki(), backend.pki().backend(), "ECU_INSTANCE_1");
    // The file is fetched by the hash from the manifest, and its body has to equal the published
    // certificate.
    EXPECT_EQ(route->fetchCertificateFromCDN(manifest.hash).body, manifest.certificate);
    EXPECT_EQ(cdn.http().requests().size(), 1u);
    // Covers both operations above: neither of them may open a connection to Dravik.
    EXPECT_TRUE(dravikDouble->received().empty());
}

// The constructor itself throws, so a wrong address is noticed when the route is built and not at
// the first request. The commas inside the braces do not split the macro's arguments, because the
// constructor's parentheses enclose them.
TEST_F(DravikRouteTest, AnAddressOffThisMachineIsRefused) {
    EXPECT_THROW(MervaneDravikPkiESI(PkiCollaborators{*http, logger, messages, update, users->session, bus,
                                                      *cdnHandler, *entities, pause},
                                     *settings, *statusChanger, certificates->factory, "false",
                                     DravikSettings{"192.0.2.7", 9204, "RAS"}),
                 common::control::KAVROException);
}

}  // namespace
}  // namespace mervane::certificates::integration::test

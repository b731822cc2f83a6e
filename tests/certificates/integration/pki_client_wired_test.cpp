// The request frame and the reading operations of the PKI client against the PKI backend
// double: the header set, the checking forms, the one token repeat, the table of failures with
// their errors, records and retries, the chain union, and the content-server files.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/pki_fixture.hpp"
#include "common/control/base64.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/web_exception.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration::test {
namespace {

using namespace std::chrono_literals;
namespace paths = doubles::paths;
namespace script = doubles::script;
using certificates::integration::CertificatesUpdateException;
using users::InvalidTokenException;

// Gives the digest as lower-case hex, two characters a byte with the high half first: the byte
// 0xAF becomes "af", and the 32 bytes of SHA-256 become 64 characters. It works out the expected
// machine id header independently of the client.
std::string sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The element type must stay unsigned: with a signed char a byte from 0x80 up would shift to a
    // negative index into hex.
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Sets the subject key identifier alone and leaves the other members at their defaults. The chain
// requests below carry nothing but this value in their query.
BackendIdentifier identifier(const std::string& ski) {
    BackendIdentifier id;
    id.subjectKeyIdentifier = ski;
    return id;
}

// Adds nothing to the shared fixture and only gives this suite its name. GoogleTest builds a new
// fixture object for each test, so scripts, the token and the retry count set in one test do not
// reach the next.
class PkiClientTest : public PkiClientFixture {};

TEST_F(PkiClientTest, RequestsCarryTheHeaderSetAndAnswersBecomeRecords) {
    auto seed = doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend());
    seed.services =
        std::vector<doubles::EnhancedRightsPermissionSeed>{doubles::seed::enhancedRights({"0x31"})};
    // A member the client has no field for, with an object nested in it, must not stop the rest of
    // the permission from being read.
    seed.extraMembers = {{"notKnownToTheClient", {{"deep", 1}}}};
    backend.addPermission("TESTUSER", seed);
    update.run();

    // This call is one of the checking forms, so without the running update above it would return
    // an empty list and send nothing.
    const auto permissions = client->getPermissions();
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0].enrollmentId, seed.enrollmentId);
    EXPECT_EQ(permissions[0].validCAs, seed.validCAs);
    EXPECT_EQ(permissions[0].services->at(0).serviceIds, (std::vector<std::string>{"0x31"}));
    EXPECT_EQ(db::toMillis(*permissions[0].validity), *seed.validity);
    EXPECT_TRUE(permissions[0].isValid());

    const auto seen = backend.http().requestsTo(paths::permissions);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer first-token");
    EXPECT_EQ(seen[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(seen[0].header("User-Agent"), "Mervane/0.1.0 (Linux; rd)");
    // The header carries the digest of the machine name, not the name itself.
    EXPECT_EQ(seen[0].header("x-machine-id"), sha256Hex("WORKSTATION-7"));
}

TEST_F(PkiClientTest, CheckingFormsSendNothingOutsideAnUpdate) {
    // The fake session starts as not running and this test never calls run(). An empty result
    // alone could also come from an empty answer, so the check that the backend saw no request is
    // what proves the point.
    EXPECT_TRUE(client->getPermissions().empty());
    EXPECT_TRUE(client->getBackendIdentifiersInternal(true, std::nullopt).empty());
    EXPECT_TRUE(client->getCertificatesChain({identifier(backend.pki().root().ski())}).empty());
    EXPECT_TRUE(backend.http().requests().empty());

    // The form without the check, and the body-carrying forms, send all the same.
    EXPECT_EQ(client->getBackendIdentifiersInternal(false, std::nullopt).size(), 3u);
    const auto identifiers = backend.http().requestsTo(paths::identifiers);
    ASSERT_EQ(identifiers.size(), 1u);
    EXPECT_TRUE(identifiers[0].query.empty()) << "an absent CA id sends no parameter";
    // The result is ignored: what counts is that the request went out with no update running.
    client->downloadVsmCertificates(
        VsmCertificateRequest{backend.pki().backend().ski(), std::nullopt, "VIN1"}, true);
    EXPECT_EQ(backend.http().requestsTo(paths::vsmCertificates).size(), 1u);
}

TEST_F(PkiClientTest, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeatedWithTheNewOne) {
    update.run();
    // A script without a count serves one request. The 401 is used up by the first attempt, and
    // the repeat gets the double's ordinary answer.
    backend.http().script({"GET", std::string(paths::identifiers)},
                          script::answer(doubles::pkiError(401, "Invalid token", "UNAUTHORIZED")));
    const auto identifiers = client->getBackendIdentifiersInternal(true, backend.pki().backend().ski());
    ASSERT_EQ(identifiers.size(), 1u);
    EXPECT_EQ(identifiers[0].subjectKeyIdentifier, backend.pki().backend().ski());

    const auto seen = backend.http().requestsTo(paths::identifiers);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bearerToken(), "first-token");
    EXPECT_EQ(seen[1].bearerToken(), "second-token");
    // The target is compared as a whole, so a repeat that lost or changed the caId parameter would
    // fail here.
    EXPECT_EQ(seen[1].target, seen[0].target) << "the same query again";
    EXPECT_EQ(seen[1].queryValue("caId"), backend.pki().backend().ski());
    EXPECT_EQ(refreshes.load(), 1);
    // The new token must also stay in the user's session, or the next operation would start with
    // the expired one again.
    EXPECT_EQ(users->session.getToken(), "second-token");
    // The error was logged with the backend's correlation id before the repeat.
    const auto records = logger.withCode("000718");
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 tests for a prefix. The second bracket opens the list of correlation
    // ids; a failure without ids is logged with a single pair, as the correlation id test below
    // shows.
    EXPECT_EQ(records[0].message.rfind("errorCallingPki[[", 0), 0u) << records[0].message;
    EXPECT_EQ(records[0].className, "MervanePublicKeyInfrastructureEsi");
}

TEST_F(PkiClientTest, AFailedRefreshSendsTheApplicationOfflineOnce) {
    update.run();
    refuseRefresh = true;
    // Only one request is scripted to fail. If the client repeated it in spite of the refused
    // refresh, the repeat would get an ordinary answer and the test would end at FAIL.
    backend.http().script({"GET", std::string(paths::permissions)}, script::invalidToken());
    try {
        client->getPermissions();
        FAIL() << "no error";
    } catch (const InvalidTokenException& e) {
        EXPECT_STREQ(e.what(), "Navigate to offline");
    }
    bus.drain();
    // Comparing the whole list checks the reason and the number together: a second offline event
    // would fail it.
    EXPECT_EQ(offlineEvents, std::vector<std::string>{"InvalidToken"});
    EXPECT_EQ(backend.http().requestsTo(paths::permissions).size(), 1u) << "no repeat without a new token";
}

// One table over the identifier request in a running update: what the backend answers, what the
// caller sees, how many requests went out, and what the update's retry budget shows.
TEST_F(PkiClientTest, ScriptedAnswersGiveThePartsErrorsRecordsAndRetries) {
    struct Case {
        const char* why;
        // A function and not a ready answer, because the loop must first clear what the case
        // before left and only then install this script.
        std::function<void()> script;
        std::size_t requests;
        std::size_t records;
        std::string error;  // "" for none; else the exception's type and message
        int refreshes;
        std::vector<std::string> codes;  // audit record codes in order
    };
    // Asking for one CA id makes an ordinary answer hold one record, which is why the cases that
    // recover expect 1.
    const std::string ski = backend.pki().backend().ski();
    const std::string route = std::string(paths::identifiers);
    const Case cases[] = {
        {"401 twice: one refresh, the repeat's 401 is the operation's invalid token",
         [&] {
             // The count of 2 covers the first request and its repeat. The pair leaves a single
             // 000718, and the list lacks the 000575 that ends the status 500 cases below.
             backend.http().script({"GET", route}, script::invalidToken(), 2);
         },
         2,
         0,
         "InvalidTokenException: Invalid token",
         1,
         {"000718", "000628X", "000646X"}},
        {"403 with the token text counts as an expired token",
         [&] {
             // The text decides here, not the status alone: the request is refreshed and repeated
             // as after a 401, and since the repeat succeeds only 000718 remains in the log.
             backend.http().script({"GET", route}, script::answer(doubles::pkiError(
                                                       403, "Invalid Authorization token for this")));
         },
         2,
         1,
         "",
         1,
         {"000718"}},
        {"500 with the backend's JSON: its message",
         [&] {
             // A status error is an answer, so it uses none of the retry budget: one request, no
             // 000234 record, and the operation ends.
             backend.http().script({"GET", route},
                                   script::answer(doubles::pkiError(500, "Backend is broken")));
         },
         1,
         0,
         "CertificatesUpdateException: Backend is broken",
         0,
         {"000718", "000628X", "000646X", "000575"}},
        {"500 without JSON: the body itself",
         [&] {
             backend.http().script({"GET", route},
                                   script::answer(doubles::HttpResponse::text(500, "<h1>oops</h1>")));
         },
         1,
         0,
         "CertificatesUpdateException: <h1>oops</h1>",
         0,
         {"000718", "000628X", "000646X", "000575"}},
        {"500 with a JSON body that has no message",
         [&] {
             // The body has line breaks and the expected message has none: they are dropped, not
             // turned into spaces, so the three lines become {"code": 5}.
             backend.http().script({"GET", route}, script::status(500, "{\n\"code\": 5\n}"));
         },
         1,
         0,
         "CertificatesUpdateException: Invalid error payload received: {\"code\": 5}",
         0,
         {"000718", "000628X", "000646X", "000575"}},
        {"901: the program's own status error, with its status text",
         [&] {
             // The HTTP client treats only 400 to 599 as errors and hands 901 back as an answer.
             // The error arises later in the request frame, so no 000718 record comes first.
             backend.http().script({"GET", route}, script::answer(doubles::HttpResponse::text(901, "x")));
         },
         1,
         0,
         "CertificatesUpdateException: Http status 901 with response body x",
         0,
         {"000628X", "000646X", "000575"}},
        {"empty 200: no records",
         [&] {
             // An empty body counts as no identifiers and not as unreadable JSON, so nothing is
             // logged and nothing is thrown.
             backend.http().script({"GET", route}, script::emptyBody(200));
         },
         1,
         0,
         "",
         0,
         {}},
        {"non-JSON 200: the parsing error's text",
         [&] {
             backend.http().script({"GET", route}, script::answer(doubles::HttpResponse::text(200, "hello")));
         },
         1,
         0,
         "CertificatesUpdateException: Http status: 200 OK. Invalid error payload received: hello",
         0,
         {"000628X", "000646X", "000575"}},
        {"a JSON 200 of the wrong shape is unreadable too",
         [&] {
             // The text parses as JSON, but ski is a number where a string is needed. The failure
             // must be reported like the non-JSON one, with the body quoted.
             backend.http().script({"GET", route}, script::status(200, R"([{"ski": 5}])"));
         },
         1,
         0,
         "CertificatesUpdateException: Http status: 200 OK. Invalid error payload received: [{\"ski\": 5}]",
         0,
         {"000628X", "000646X", "000575"}},
        {"an answer over the client's limit is unreadable",
         [&] {
             // The body is valid JSON, an empty array padded with spaces, so only its size can
             // fail it: 70 * 1024 + 2 = 71682 bytes against the limit of 65536.
             backend.http().script({"GET", route},
                                   script::status(200, "[" + std::string(70 * 1024, ' ') + "]"));
         },
         1,
         0,
         "CertificatesUpdateException: Http status: 200 OK. Invalid error payload received: The answer "
         "exceeds "
         "65536 bytes",
         0,
         {"000628X", "000646X", "000575"}},
        {"dropped twice, then answered: two waits of the back-off",
         [&] {
             // Each drop logs the access error 000312X and then the retry 000234. The third
             // request finds no script left and is answered, so the codes come in two pairs and
             // nothing is thrown.
             backend.http().script({"GET", route}, script::drop(), 2);
         },
         3,
         1,
         "",
         0,
         {"000312X", "000234", "000312X", "000234"}},
    };
    // The cases share one backend, logger, session and update, so each round first puts back what
    // the checks read. Requests, scripts or records left by one case would be counted in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        backend.http().clearRequests();
        backend.http().clearScripts();
        logger.clear();
        refreshes = 0;
        // The cases with a refresh leave the new token in the session; every case has to start
        // from the first one.
        users->session.setToken(std::string("first-token"));
        // Sets the retry count back to 0, which the case with drops raises to 2. run() leaves the
        // failure flags and the endpoint list of the fake as they are, and the checks in this loop
        // do not read them.
        update.run(5, 0);
        c.script();
        std::string error;
        std::vector<BackendIdentifier> records;
        try {
            // An exception of another type than the two caught here leaves the loop, and
            // GoogleTest reports it as a failure of the test.
            records = client->getBackendIdentifiersInternal(true, ski);
        } catch (const InvalidTokenException& e) {
            error = std::string("InvalidTokenException: ") + e.what();
        } catch (const CertificatesUpdateException& e) {
            error = std::string("CertificatesUpdateException: ") + e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(records.size(), c.records);
        EXPECT_EQ(backend.http().requestsTo(paths::identifiers).size(), c.requests);
        EXPECT_EQ(refreshes.load(), c.refreshes);
        std::vector<std::string> seen;
        for (const auto& r : logger.audit())
            if (r.logId != "000717" && r.logId != "000714") seen.push_back(r.logId);  // the session's own
        // The lists are compared whole, so an added, absent or reordered record fails the case.
        EXPECT_EQ(seen, c.codes);
    }
}

TEST_F(PkiClientTest, AnUnreachableBackendIsRetriedWithinTheBudgetOnlyDuringAnUpdate) {
    settings->setPkiBackendIdentifiersUrlV2(unreachableUrl(std::string(paths::identifiers)));
    // Outside an update: nothing waits and nothing fails.
    EXPECT_TRUE(client->getBackendIdentifiersInternal(false, std::nullopt).empty());
    EXPECT_TRUE(pause.delays.empty());
    // Outside an update the failure is swallowed for the caller but still leaves its record.
    EXPECT_EQ(logger.withCode("000312X").size(), 1u);

    // Inside one, with two retries left of five: two waits, then the budget is spent.
    update.run(5, 3);
    // The delays expected below are worked out from this interval, so the two must change
    // together.
    update.intervalMillis = 10000;
    try {
        client->getBackendIdentifiersInternal(true, std::nullopt);
        FAIL() << "no error";
    } catch (const CertificatesUpdateException& e) {
        EXPECT_NE(std::string(e.what()).find("I/O error on GET request for"), std::string::npos) << e.what();
    }
    // The count starts at 3. The first failure raises it to 4 and waits 10 s * 2^3 = 80 s, the
    // second to 5 and waits 10 s * 2^4 = 160 s. The third finds the count at the maximum of 5 and
    // gives up without a wait.
    EXPECT_EQ(pause.delays, (std::vector<std::chrono::milliseconds>{80000ms, 160000ms}));
    EXPECT_EQ(update.currentRetry(), 5);
    EXPECT_TRUE(update.didFailAllRetries);
    ASSERT_EQ(logger.withCode("000576").size(), 1u);
    const auto retries = logger.withCode("000234");
    ASSERT_EQ(retries.size(), 2u);
    // The number in the text is the count after it was raised, 4 for the first retry here, and the
    // seconds are the delay really passed to the pause.
    EXPECT_EQ(retries[0].message, "Retry no. 4 will be performed in 80 seconds for endpoint: " +
                                      settings->getPkiBackendIdentifiersUrlV2());
    // The retry record carries the full dotted class name, while the access record below carries a
    // short one.
    EXPECT_EQ(retries[0].className,
              "com.quenfar.kavro.mervane.certificates.integration.PublicKeyInfrastructureEsi");
    const auto access = logger.withCode("000312X");
    EXPECT_EQ(access.back().className, "CertificatesUpdateException");
    // The searched text ends in a space after the URL, so a longer URL that merely begins with
    // this one does not match.
    EXPECT_NE(access.back().message.find("Exception while accessing PKI URI " +
                                         settings->getPkiBackendIdentifiersUrlV2() + " "),
              std::string::npos);

    // The permissions share the rule: with the budget spent the first failure ends the operation.
    settings->setPkiPermissionsUrl(unreachableUrl(std::string(paths::permissions)));
    // The update is still running with 5 of 5 retries used. Clearing the delays makes the check
    // below speak of the permissions call alone.
    pause.delays.clear();
    EXPECT_THROW(client->getPermissions(), CertificatesUpdateException);
    EXPECT_TRUE(pause.delays.empty());
}

TEST_F(PkiClientTest, AWaitEndedByTheShutdownStopsTheOperation) {
    settings->setPkiPermissionsUrl(unreachableUrl(std::string(paths::permissions)));
    update.run();
    // The recording pause notes the delay first and then throws, so the interrupted wait still
    // counts as one delay below.
    pause.interruptNext = true;
    try {
        client->getPermissions();
        FAIL() << "no error";
    } catch (const CertificatesUpdateException& e) {
        // The text of the interruption becomes the message of the operation's error, and the
        // 000313X record repeats it after its own words.
        EXPECT_STREQ(e.what(), "sleep interrupted");
    }
    const auto interrupted = logger.withCode("000313X");
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(interrupted[0].message, "Task interrupted sleep interrupted");

    // Outside an update the wait returns at once and counts nothing.
    update.stop();
    client->waitForNextRetry("endpoint");
    // Both counts of one stem from the interrupted wait. The pause is still set to throw, so a
    // direct call that reached it would have raised an exception as well.
    EXPECT_EQ(pause.delays.size(), 1u);
    EXPECT_EQ(update.endpoints.size(), 1u);
}

TEST_F(PkiClientTest, TheChainIsTheUnionOfOneRequestPerIdentifierAndARetryRepeatsThemAll) {
    update.run();
    // With an update running, an empty list gives an empty chain because there is nothing to ask
    // for, not because of the status check.
    EXPECT_TRUE(client->getCertificatesChain({}).empty());
    EXPECT_TRUE(backend.http().requests().empty());

    const auto& pki = backend.pki();
    const std::vector<BackendIdentifier> identifiers{identifier(pki.root().ski()),
                                                     identifier(pki.backend().ski())};
    const auto chain = client->getCertificatesChain(identifiers);
    // The order is checked too: certificates stand in the order they were first met, so the root
    // from the first answer comes before the backend's own.
    EXPECT_EQ(chain, (std::vector<std::string>{pki.root().base64(), pki.backend().base64()}))
        << "the root both answers hold comes once";
    auto seen = backend.http().requestsTo(paths::chain);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].query, (doubles::NameValues{{"ski", pki.root().ski()}}));
    EXPECT_EQ(seen[1].query, (doubles::NameValues{{"ski", pki.backend().ski()}}));

    // The second request fails for lack of an answer: after the wait both are sent again.
    backend.http().clearRequests();
    // Scripts for one route are used up in order: the first request gets an empty array, the
    // second is dropped, and the two of the next round get ordinary answers.
    backend.http().script({"GET", std::string(paths::chain)},
                          script::answer(doubles::HttpResponse::json(200, "[]")));
    backend.http().script({"GET", std::string(paths::chain)}, script::drop());
    EXPECT_EQ(client->getCertificatesChain(identifiers).size(), 2u);
    // Two requests in each of two rounds. Four shows that the round starts over; repeating only
    // the dropped request would give three.
    EXPECT_EQ(backend.http().requestsTo(paths::chain).size(), 4u);
    EXPECT_EQ(pause.delays.size(), 1u);

    // A status error ends the whole operation with the backend's message.
    backend.http().script({"GET", std::string(paths::chain)},
                          script::answer(doubles::pkiError(500, "No chain today")));
    try {
        client->getCertificatesChain(identifiers);
        FAIL() << "no error";
    } catch (const CertificatesUpdateException& e) {
        EXPECT_STREQ(e.what(), "No chain today");
    }
    // A failed chain is closed with 000577, where a failed identifier request ends with 000575.
    ASSERT_EQ(logger.withCode("000577").size(), 1u);
    EXPECT_EQ(logger.withCode("000577")[0].message, "No chain today");
    EXPECT_EQ(logger.withCode("000628X").back().message,
              "Error in PKI request on url: " + settings->getPkiCertificatesChainUrl());
}

TEST_F(PkiClientTest, TheCorrelationIdsOfAFailedRequestAreLoggedAsAList) {
    update.run();
    auto twoIds = doubles::HttpResponse::json(404, R"({"message":"gone"})");
    // The assignment replaces all headers of the answer. The same name stands twice, so both
    // values must be kept for the log.
    twoIds.headers = {{"x-velmora-correlation-id", "a"}, {"x-velmora-correlation-id", "b"}};
    backend.http().script({"GET", std::string(paths::permissions)}, script::answer(twoIds));
    // The second answer has no correlation id header, which the log shows as null in one pair of
    // brackets instead of a list in two.
    backend.http().script({"GET", std::string(paths::permissions)},
                          script::status(404, R"({"message":"gone"})"));
    // For the permissions a status error reaches the caller as the HTTP exception itself, while
    // the identifier and chain requests turn it into a CertificatesUpdateException.
    EXPECT_THROW(client->getPermissions(), common::control::HttpStatusCodeException);
    EXPECT_THROW(client->getPermissions(), common::control::HttpStatusCodeException);
    const auto records = logger.withCode("000718");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "errorCallingPki[[a, b]]");
    EXPECT_EQ(records[1].message, "errorCallingPki[null]");
}

TEST_F(PkiClientTest, ManifestFilesComeFromTheContentServerWithoutAToken) {
    const auto manifest = cdn.publishSignedManifest(backend.pki(), backend.pki().backend(), "ECU_INSTANCE_1");
    update.run();
    EXPECT_EQ(client->fetchCertificateFromCDN(manifest.hash).body, manifest.certificate);
    EXPECT_EQ(client->fetchSignatureFromCDN(manifest.hash).body, manifest.signature);
    const auto seen = cdn.http().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/manifest-certs/" + manifest.hash + "/manifest.cer");
    EXPECT_EQ(seen[1].path, "/manifest-certs/" + manifest.hash + "/manifest.sig");
    // The session does hold a token during this test, so its absence here shows that it is not
    // sent to the content server.
    EXPECT_FALSE(seen[0].header("Authorization"));
    EXPECT_EQ(seen[0].header("User-Agent"), "Mervane/0.1.0 (Linux; rd)");

    // Turns the web error a fetch throws into "status body", so that both can be compared in one
    // string, and gives "none" if nothing is thrown. Other exception types pass through and fail
    // the test.
    auto webError = [&](const std::function<void()>& fetch) -> std::string {
        try {
            fetch();
        } catch (const common::control::WebApplicationException& e) {
            return std::to_string(e.getResponse()->status) + " " + e.getResponse()->body;
        }
        return "none";
    };
    // The id is valid hexadecimal, so the request is sent, and it is the server's 404 that becomes
    // the program's own error body.
    EXPECT_EQ(webError([&] { client->fetchCertificateFromCDN("ffff"); }),
              R"(404 {"errorCode":"CDN_ERROR","errorMessage":"Manifest not found on CDN.","details":null})");
    // Only an unknown manifest and an unreachable server become web errors; another status, such
    // as this 500, reaches the caller as the HTTP exception.
    cdn.http().script({"GET", "*"}, script::status(500, "broken"));
    EXPECT_THROW(client->fetchSignatureFromCDN(manifest.hash), common::control::HttpStatusCodeException);

    // An identifier that is no hash never reaches the path.
    cdn.http().clearRequests();
    try {
        client->fetchCertificateFromCDN("../../etc/passwd");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error Calling CDN The manifest id is not hexadecimal");
    }
    // The recorded requests were cleared before the call, so an empty list proves the id was
    // refused before anything was sent.
    EXPECT_TRUE(cdn.http().requests().empty());

    // A stopped server also yields status 404, so only the error message tells it from an unknown
    // manifest.
    cdn.http().stop();
    EXPECT_EQ(
        webError([&] { client->fetchCertificateFromCDN(manifest.hash); }),
        R"(404 {"errorCode":"CDN_ERROR","errorMessage":"CDN is down or not available.","details":null})");
    // Failures of both servers are logged under 000718; the start of the message tells the content
    // server from the PKI backend.
    EXPECT_EQ(logger.withCode("000718").back().message.rfind("errorCallingCdn", 0), 0u);
}

}  // namespace
}  // namespace mervane::certificates::integration::test

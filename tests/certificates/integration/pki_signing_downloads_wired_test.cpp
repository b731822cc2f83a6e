// The downloads for stored signing requests against the PKI backend double: certificates,
// enhanced rights, time and SecOC-IS, with and without retry. Each situation is read back from
// what the backend saw, what the client answered or threw, the records it wrote, the stored
// signing requests' statuses (and how often each changed) and the update's pending list.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/pki_fixture.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration::test {
namespace {

using namespace std::chrono_literals;
namespace paths = doubles::paths;
namespace script = doubles::script;
using certificates::entity::CertificateNotFoundException;
using certificates::integration::CertificatesUpdateException;
using certificates::integration::CertificatesUpdateNoSessionException;
using certificates::integration::DownloadRightsException;
namespace base64 = common::control::base64;
using users::InvalidTokenException;

// "Type: message" of what the call threw, "" when it returned.
template <class Call>
std::string thrown(Call&& call) {
    // Handlers are tried from top to bottom, so where one of these types derives from another, the
    // derived one has to stay first or its extra details would be lost from the text. A type that
    // is not listed here passes through and fails the test.
    try {
        call();
        return "";
    } catch (const InvalidTokenException& e) {
        return std::string("InvalidTokenException: ") + e.what();
    } catch (const DownloadRightsException& e) {
        return "DownloadRightsException(" + std::to_string(e.getStatus()) + "): " + e.what();
    } catch (const CertificatesUpdateNoSessionException& e) {
        // Status and message of the PKI go into the parentheses, so a 409 reads
        // "CertificatesUpdateNoSessionException(409, Conflicting request): " followed by what().
        // The expectation tables build the same shape by hand, so a change here has to be made
        // there too.
        return "CertificatesUpdateNoSessionException(" + e.getPkiStatusCode() + ", " +
               e.getPkiErrorMessage() + "): " + e.what();
    } catch (const CertificatesUpdateException& e) {
        return std::string("CertificatesUpdateException: ") + e.what();
    } catch (const CertificateNotFoundException& e) {
        return std::string("CertificateNotFoundException: ") + e.what();
    }
}

// Builds the JSON array the backend double answers with: {"B", "A"} becomes
// [{"certificate":"B"},{"certificate":"A"}], and an empty vector becomes [].
std::string certificatesAnswer(const std::vector<std::string>& certificates) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : certificates) list.push_back({{"certificate", c}});
    return list.dump();
}

// Adds to the common client fixture a way to create a stored signing request together with its
// request object, and a way to count how often the stored row was written. Status alone could not
// tell one write from two, or a bulk change from a single one.
class PkiSigningDownloadsTest : public PkiClientFixture {
protected:
    // The base set-up runs first, and only then is the retry interval set. The expected pauses of
    // 1000 ms and 2000 ms in the retry test rest on this value.
    void SetUp() override {
        PkiClientFixture::SetUp();
        update.intervalMillis = 1000;
    }

    // A stored signing request and the request object that stands for it; `csr` a real one the
    // backend can issue for, or just a text.
    std::shared_ptr<PKICertificateRequest> request(bool enhanced, std::optional<std::string> csr = {}) {
        // Each call stores a new row, so the status and change count that a test reads later
        // belong to this request alone.
        const std::string id = storeSigningRequest();
        std::shared_ptr<PKICertificateRequest> r;
        if (enhanced)
            r = std::make_shared<PKIEnhancedCertificateRequest>(
                csr.value_or("Q1NS"), backend.pki().backend().ski(), std::string("SECOCIS_CERTIFICATE"),
                std::string("SE9MREVS"));
        else
            r = std::make_shared<PKICertificateRequest>(csr.value_or("Q1NS"), backend.pki().backend().ski(),
                                                        std::string("TIME_CERTIFICATE"));
        // This id is the only tie between the request object and its row; the checks dereference
        // it to look up status and version.
        r->internalCSRId = id;
        return r;
    }

    // How often the unit of work changed the stored row (a bulk change leaves the version alone).
    long changes(const std::string& id) {
        // Reads the optimistic locking version straight from the table, past the client. The tests
        // expect 0 for a row that was just stored, 1 after one change and 2 where the status was
        // written twice.
        auto lease = database->acquire();
        auto statement =
            lease->prepare("SELECT F_OPTIMISTIC_LOCKING_VERSION FROM R_CERTIFICATE WHERE F_ID = ?1");
        statement.bind(1, id);
        // EXPECT rather than ASSERT, because the fatal macros of gtest return without a value and
        // so do not compile in a function that returns long.
        EXPECT_TRUE(statement.step());
        return static_cast<long>(statement.getInt64(0));
    }
};

// One download with retry, as the update calls it.
struct RetryOperation {
    // Used for the trace text only, so a failure names the operation it came from.
    const char* name;
    std::string_view path;
    bool enhanced;           // the request objects, and the rule of stateChangeEnhanced
    const char* rightsKind;  // 000320X on a client error, or null
    // The client is a parameter because the table is built at namespace scope, before a fixture
    // and its client exist.
    std::function<std::vector<PKICertificateResponse>(MervanePublicKeyInfrastructureEsi&, const PkiRequests&)>
        call;
};

// The same situations run against each row. A null rights kind means that no 000320X record may
// appear, even for a client error. The enhanced rights call passes true here, the mode that
// retries and clears the pending list; the mode with false has its own test below.
const RetryOperation retryOperations[] = {
    {"downloadCertificates", paths::certificates, false, nullptr,
     [](auto& c, const auto& r) { return c.downloadCertificates(r); }},
    {"downloadEnhancedRightsCertificates", paths::enhancedRights, true, nullptr,
     [](auto& c, const auto& r) { return c.downloadEnhancedRightsCertificates(r, true); }},
    {"downloadTimeCertificatesWithRetry", paths::timeCertificates, false, "TIME",
     [](auto& c, const auto& r) { return c.downloadTimeCertificatesWithRetry(r); }},
    {"downloadSecOCISCertificatesWithRetry", paths::secocisCertificates, true, "SECOCIS",
     [](auto& c, const auto& r) { return c.downloadSecOCISCertificatesWithRetry(r); }},
};

// Runs each of the four operations through each of the ten situations, 40 passes within one
// fixture. Logger, recorded requests, pauses and update state therefore have to be reset at the
// top of each pass, or a pass would see the traces of the one before.
TEST_F(PkiSigningDownloadsTest, DownloadsWithRetryOverEverySituation) {
    struct Situation {
        const char* why;
        std::function<void(doubles::HttpDouble&, const std::string& route)> script;
        bool updateRunning;
        // Number of POSTs that reach the double, with the first send and all repeats counted: 2
        // for a rejected token, 3 for one send and two retries.
        std::size_t sent;
        std::vector<std::string> answer;  // certificates returned
        // Compared with the result of thrown(). A trailing "*" asks for a matching beginning only,
        // and an empty string means the call has to return normally.
        std::string error;
        // The stored statuses of the two requests, and of the third one only pending.
        std::function<std::string(const RetryOperation&)> status;
        // Status of the third request, which is pending but not handed to the call. It shows
        // whether a failure stays with the requests that were sent or reaches the whole pending
        // list.
        std::string otherStatus;
        // Depends on the operation because a 403 writes the row twice for enhanced requests and
        // once for the others.
        std::function<long(const RetryOperation&)> changes;  // of each of the two
        bool leftPending;                                    // the two requests, after the call
        bool clientError;                                    // 000320X for time and SecOC-IS
    };
    const std::string unparsable(StatusChanger::UNPARSABLE_PAYLOAD);
    // Both helpers capture by value, since the returned function outlives the parameter of the
    // helper that made it.
    auto fixed = [](std::string s) { return [s](const RetryOperation&) { return s; }; };
    auto times = [](long n) { return [n](const RetryOperation&) { return n; }; };
    const Situation situations[] = {
        {"200: the records in answer order, both requests answered",
         [](doubles::HttpDouble& http, const std::string& route) {
             // "B" before "A" is deliberate: a client that sorted the records would return a
             // different order and fail.
             http.script({"POST", route},
                         script::answer(doubles::HttpResponse::json(200, certificatesAnswer({"B", "A"}))));
         },
         true,
         1,
         {"B", "A"},
         "",
         fixed("0"),
         "0",
         times(0),
         false,
         false},
        {"400 whose body says the token is invalid, still so after the frame's repeat",
         [](doubles::HttpDouble& http, const std::string& route) {
             // Scripted twice because the frame repeats the request after a token refusal; the
             // second answer is the one the client reports. The text of the body ends up as the
             // status, unlike a 401, which gives "3".
             http.script({"POST", route}, script::answer(doubles::pkiError(400, "Invalid token")), 2);
         },
         true,
         2,
         {},
         "InvalidTokenException: Invalid token",
         fixed("Invalid token"),
         "0",
         times(1),
         false,
         true},
        {"401 after the frame's repeat: no permission, then the invalid token",
         [](doubles::HttpDouble& http, const std::string& route) {
             // Two 401 answers use up the frame's repeat. The rows get the no-permission status
             // "3" before the exception leaves the call, so the status change must not be lost
             // when the call throws.
             http.script({"POST", route}, script::invalidToken(), 2);
         },
         true,
         2,
         {},
         "InvalidTokenException: Invalid token",
         fixed("3"),
         "0",
         times(1),
         false,
         true},
        {"403: no permission; the enhanced rule stores the PKI's text first",
         [](doubles::HttpDouble& http, const std::string& route) {
             // For the enhanced operations the row goes from "0" to "Not yours" and then to "3",
             // which makes two changes. The others go straight to "3". The final status is the
             // same, so only the change count tells them apart.
             http.script({"POST", route}, script::answer(doubles::pkiError(403, "Not yours")));
         },
         true,
         1,
         {},
         "",
         fixed("3"),
         "0",
         [](const RetryOperation& o) { return o.enhanced ? 2L : 1L; },
         false,
         true},
        {"409: the PKI's text",
         [](doubles::HttpDouble& http, const std::string& route) {
             http.script({"POST", route}, script::answer(doubles::pkiError(409, "Conflicting request")));
         },
         true,
         1,
         {},
         "",
         fixed("Conflicting request"),
         "0",
         times(1),
         false,
         true},
        {"500 with the backend's JSON: its message",
         [](doubles::HttpDouble& http, const std::string& route) {
             http.script({"POST", route}, script::answer(doubles::pkiError(500, "Backend down")));
         },
         true,
         1,
         {},
         "",
         fixed("Backend down"),
         "0",
         times(1),
         false,
         false},
        {"500 without JSON: the text of an unreadable payload",
         [](doubles::HttpDouble& http, const std::string& route) {
             // The body is not JSON, so there is no message to take from it and the fixed text of
             // StatusChanger is stored instead.
             http.script({"POST", route}, script::answer(doubles::HttpResponse::text(500, "<h1>oops</h1>")));
         },
         true,
         1,
         {},
         "",
         fixed(unparsable),
         "0",
         times(1),
         false,
         false},
        {"950: the program's own status error is a 409",
         [](doubles::HttpDouble& http, const std::string& route) {
             // 950 lies outside the client error range, yet it is handled as a 409. That is why
             // clientError is true here and the time and SecOC-IS downloads are expected to write
             // a rights record.
             http.script({"POST", route}, script::answer(doubles::HttpResponse::text(950, "odd")));
         },
         true,
         1,
         {},
         "",
         fixed(unparsable),
         "0",
         times(1),
         false,
         true},
        {"unreachable in a running update: two retries, then every pending request times out",
         [](doubles::HttpDouble& http, const std::string& route) {
             // One drop for the first send and one for each of the two retries allowed by run(2).
             // The third request gets "2" as well although it was not in the call, and the change
             // count stays 0 because the time-out is written as a bulk change.
             http.script({"POST", route}, script::drop(), 3);
         },
         true,
         3,
         {},
         "CertificatesUpdateException: *",
         fixed("2"),
         "2",
         times(0),
         true,
         false},
        {"unreachable outside an update: nothing changes",
         [](doubles::HttpDouble& http, const std::string& route) {
             // A single drop is enough, because without a running update there is no retry. The
             // call returns an empty list, and both rows and pending list stay as they were.
             http.script({"POST", route}, script::drop());
         },
         false,
         1,
         {},
         "",
         fixed("0"),
         "0",
         times(0),
         true,
         false},
    };
    for (const auto& operation : retryOperations) {
        for (const auto& s : situations) {
            SCOPED_TRACE(std::string(operation.name) + ": " + s.why);
            // Several checks below count records by code, so what an earlier pass logged has to go
            // first.
            logger.clear();
            backend.http().clearRequests();
            pause.delays.clear();
            // Cleared by hand because the pass with the exhausted retries sets it, and the passes
            // after that expect it to be false.
            update.didFailAllRetries = false;
            // run(2) allows two retries. The stop() branch is needed as well, since an earlier
            // pass has left the update running.
            if (s.updateRunning)
                update.run(2);
            else
                update.stop();
            const auto first = request(operation.enhanced);
            const auto second = request(operation.enhanced);
            const auto other = request(operation.enhanced);
            // All three are pending but only two are sent, so the checks can tell the removal of
            // the sent requests from a clearing of the whole list.
            update.pending = {first, second, other};
            s.script(backend.http(), std::string(operation.path));

            // Declared outside the lambda so that it stays an empty list when the call throws,
            // which is what those situations expect.
            std::vector<PKICertificateResponse> answer;
            const std::string error = thrown([&] { answer = operation.call(*client, {first, second}); });

            // Cuts the "*" off before comparing: "CertificatesUpdateException: *" accepts any text
            // that begins with "CertificatesUpdateException: ".
            if (s.error.ends_with("*"))
                EXPECT_TRUE(error.starts_with(s.error.substr(0, s.error.size() - 1))) << error;
            else
                EXPECT_EQ(error, s.error);
            std::vector<std::string> certificates;
            // A record without a certificate shows up as "-", so it cannot pass for one of the
            // expected values.
            for (const auto& r : answer) certificates.push_back(r.certificate.value_or("-"));
            EXPECT_EQ(certificates, s.answer);

            const auto sent = backend.http().requestsTo(operation.path);
            // Fatal, because the next lines read sent[0]. On failure it ends the whole test, not
            // just this pass.
            ASSERT_EQ(sent.size(), s.sent);
            for (const auto& r : sent) EXPECT_EQ(r.body, sent[0].body) << "every repeat sends the same list";
            const auto body = nlohmann::json::parse(sent[0].body);
            ASSERT_EQ(body.size(), 2u);
            // Only the enhanced request objects write a holderCertificate key, so this shows that
            // the right kind reached the wire.
            EXPECT_EQ(body[0].contains("holderCertificate"), operation.enhanced);

            for (const auto& r : {first, second}) {
                EXPECT_EQ(storedStatus(*r->internalCSRId), s.status(operation));
                EXPECT_EQ(changes(*r->internalCSRId), s.changes(operation));
            }
            EXPECT_EQ(storedStatus(*other->internalCSRId), s.otherStatus);
            // True where the PKI answered with an error status. With 403 one request was sent,
            // nothing is left pending and no certificate came back, so two records are expected,
            // one for each request. The 200 drops out because it has certificates, the unreachable
            // cases because the requests are still pending.
            const bool statusError = s.sent != 0 && !s.leftPending && s.answer.empty();
            EXPECT_EQ(logger.withCode("000311X").size(), statusError ? 2u : 0u);
            if (statusError) {
                const auto failed = logger.withCode("000311X");
                EXPECT_EQ(failed[0].className, "KAVROException");
                EXPECT_TRUE(
                    failed[0].message.starts_with("PKI Request failed. Payload: " + first->toString() + " "))
                    << failed[0].message;
            }
            const auto rights = logger.withCode("000320X");
            // The record is expected only where the call returns normally. For the 400 and 401
            // with an invalid token clientError is true too, but the call throws and no rights
            // record may be written.
            if (operation.rightsKind && s.clientError && s.error.empty()) {
                ASSERT_EQ(rights.size(), 1u);
                EXPECT_EQ(rights[0].message,
                          "User does not have permissions for downloading  certificate of type: " +
                              std::string(operation.rightsKind));
            } else {
                EXPECT_TRUE(rights.empty());
            }
            // Sent requests leave the list on success and on an error status alike; only a lost
            // connection keeps them.
            const auto pending = update.pendingRequests();
            if (s.leftPending)
                EXPECT_EQ(pending, (PkiRequests{first, second, other}));
            else
                EXPECT_EQ(pending, (PkiRequests{other})) << "the very objects leave, others stay";

            // Three sends occur only in the situation that is unreachable during a running update,
            // so the count serves as its mark.
            if (s.sent == 3) {
                // The pause grows with the attempt: 1 x 1000 ms before the first retry, 2 x 1000
                // ms before the second. There is none after the last failure.
                EXPECT_EQ(pause.delays, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
                EXPECT_TRUE(update.didFailAllRetries);
                ASSERT_EQ(logger.withCode("000586").size(), 1u);
                EXPECT_EQ(logger.withCode("000586")[0].className, "MervanePublicKeyInfrastructureEsi");
            } else {
                EXPECT_TRUE(pause.delays.empty());
                EXPECT_FALSE(update.didFailAllRetries);
            }
            // Every scripted answer has to be used up, otherwise it would be served to the next
            // pass.
            EXPECT_EQ(backend.http().pendingScripts(), 0u);
        }
    }
}

TEST_F(PkiSigningDownloadsTest, IssuedCertificatesComeBackInRequestOrder) {
    update.run();
    // Real signing requests are needed here, because the double issues certificates for them
    // instead of playing a scripted answer.
    const auto first = request(false, diagnosticCsrText());
    const auto second = request(false, diagnosticCsrText());
    update.pending = {first, second};
    const auto answer = client->downloadCertificates({first, second});
    const auto issued = backend.issued();
    ASSERT_EQ(answer.size(), 2u);
    ASSERT_EQ(issued.size(), 2u);
    // The client hands on the certificate as base64 text, while the double keeps the raw bytes, so
    // the expected side is encoded first.
    EXPECT_EQ(answer[0].certificate, base64::encode(issued[0].certificate));
    EXPECT_EQ(answer[1].certificate, base64::encode(issued[1].certificate));
    EXPECT_TRUE(update.pendingRequests().empty());
    // Compares the exact text and not parsed JSON, which also fixes the key order and the explicit
    // null for a missing enrollmentId.
    EXPECT_EQ(backend.http().requestsTo(paths::certificates).at(0).body,
              R"([{"enrollmentId":null,"csr":")" + *first->csr + R"(","caIdentifier":")" +
                  backend.pki().backend().ski() + R"("},{"enrollmentId":null,"csr":")" + *second->csr +
                  R"(","caIdentifier":")" + backend.pki().backend().ski() + R"("}])");
}

TEST_F(PkiSigningDownloadsTest, EnhancedRightsOutsideTheUpdateLeaveThePendingListAndNeverRetry) {
    // The update runs and would allow two retries. That no pause follows is therefore due to the
    // false argument and not to a stopped update.
    update.run(2);
    const auto first = request(true);
    update.pending = {first};
    backend.http().script({"POST", std::string(paths::enhancedRights)},
                          script::answer(doubles::HttpResponse::json(200, certificatesAnswer({"A"}))));
    EXPECT_EQ(client->downloadEnhancedRightsCertificates({first}, false).size(), 1u);
    // Even a successful download leaves the request in the list in this mode; with true it would
    // have been removed.
    EXPECT_EQ(update.pendingRequests(), PkiRequests{first});

    // The same request can be used again, because the successful download left its status at "0".
    backend.http().script({"POST", std::string(paths::enhancedRights)}, script::drop());
    EXPECT_TRUE(client->downloadEnhancedRightsCertificates({first}, false).empty());
    EXPECT_TRUE(pause.delays.empty());
    EXPECT_EQ(storedStatus(*first->internalCSRId), "0");
    EXPECT_EQ(update.pendingRequests(), PkiRequests{first});
    // The logger is not cleared between the two calls, so this also shows that the successful one
    // wrote no such record.
    EXPECT_EQ(logger.withCode("000312X").size(), 1u);
}

TEST_F(PkiSigningDownloadsTest, ABodyThatCannotBeWrittenIsNeverSent) {
    update.run();
    // These two bytes are not valid UTF-8, which JSON text requires, so the body cannot be built.
    const auto broken = request(false, std::string("\xff\xfe"));
    update.pending = {broken};
    // Both the retrying and the no-session variant return an empty list here instead of throwing,
    // and each leaves one warning.
    EXPECT_TRUE(client->downloadCertificates({broken}).empty());
    EXPECT_TRUE(client->downloadTimeCertificatesWithoutRetryNoSession({broken}).empty());
    const auto warnings = logger.withCode("000257X");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].message.starts_with(
        "Could not create request for downloading user certificates. Reason: "))
        << warnings[0].message;
    EXPECT_EQ(warnings[0].className, "MervanePublicKeyInfrastructureEsi");
    // The failure comes before anything is sent, so it says nothing about the PKI's opinion of the
    // request: the row stays at "0" and the request stays pending.
    EXPECT_TRUE(backend.http().requests().empty());
    EXPECT_EQ(storedStatus(*broken->internalCSRId), "0");
    EXPECT_EQ(update.pendingRequests(), PkiRequests{broken});
}

// Runs the time and the SecOC-IS download without session through the same situations. In contrast
// to the retrying calls, each error status and each lost connection has to reach the caller as an
// exception, and the pending list stays untouched. The two kinds differ in error text, change
// count and record code, hence the paired expectations.
TEST_F(PkiSigningDownloadsTest, DownloadsWithoutRetryRaiseEveryFailure) {
    auto certificate = std::make_shared<entity::MervaneCertificate>();
    // Only the SecOC-IS download takes this certificate. Its two targets reappear in the text of
    // the 000719 record checked below.
    certificate->extensions.targetVIN = std::string("WVW1234567890ABCD");
    certificate->extensions.targetECU = std::string("0A1B2C");
    struct Operation {
        const char* name;
        std::string_view path;
        bool secOcIs;
    };
    const Operation operations[] = {{"time", paths::timeCertificates, false},
                                    {"SecOC-IS", paths::secocisCertificates, true}};
    struct Situation {
        const char* why;
        std::function<void(doubles::HttpDouble&, const std::string&)> script;
        std::string status;  // of both stored signing requests
        long changesTime, changesSecOcIs;
        std::string errorTime, errorSecOcIs;
        std::vector<std::string> codes;  // of the operation's own records, time first
        std::vector<std::string> codesSecOcIs;
    };
    const std::string unparsable(StatusChanger::UNPARSABLE_PAYLOAD);
    // Together with message this gives the form that thrown() produces, with status and PKI text
    // placed between the two parts.
    const std::string cause = "CertificatesUpdateNoSessionException(";
    const std::string message = std::string(": ") + CertificatesUpdateNoSessionException::DEFAULT_MESSAGE;
    const Situation situations[] = {
        {"200: the records",
         [](doubles::HttpDouble& http, const std::string& route) {
             http.script({"POST", route},
                         script::answer(doubles::HttpResponse::json(200, certificatesAnswer({"A"}))));
         },
         "0",
         0,
         0,
         "",
         "",
         {},
         {}},
        {"403: no permission and the rights error with the PKI's message",
         [](doubles::HttpDouble& http, const std::string& route) {
             // SecOC-IS requests are enhanced ones, so the row is written twice, first with "Not
             // yours" and then with "3". The time download writes it once.
             http.script({"POST", route}, script::answer(doubles::pkiError(403, "Not yours")));
         },
         "3",
         1,
         2,
         "DownloadRightsException(403): Not yours",
         "DownloadRightsException(403): Not yours",
         {"000320X"},
         {"000320X"}},
        {"401 after the frame's repeat: no token check of its own",
         [](doubles::HttpDouble& http, const std::string& route) {
             // No InvalidTokenException here, unlike the retrying calls: the second 401 becomes an
             // ordinary rights error that carries the status 401.
             http.script({"POST", route}, script::invalidToken(), 2);
         },
         "3",
         1,
         1,
         "DownloadRightsException(401): Invalid token",
         "DownloadRightsException(401): Invalid token",
         {"000320X"},
         {"000320X"}},
        {"400 with the token text after the repeat: an ordinary refusal",
         [](doubles::HttpDouble& http, const std::string& route) {
             // The time error carries the message from the body, the SecOC-IS error the status
             // line "400 Bad Request". The stored status is the body's message for both.
             http.script({"POST", route}, script::answer(doubles::pkiError(400, "Invalid token")), 2);
         },
         "Invalid token",
         1,
         1,
         cause + "400, Invalid token)" + message,
         cause + "400, 400 Bad Request)" + message,
         {"000234X"},
         {"000234X"}},
        {"409: SecOC-IS names the certificate's targets",
         [](doubles::HttpDouble& http, const std::string& route) {
             // Only a 409 makes SecOC-IS write 000719 in place of 000234X; the time download keeps
             // 000234X.
             http.script({"POST", route}, script::answer(doubles::pkiError(409, "Conflicting request")));
         },
         "Conflicting request",
         1,
         1,
         cause + "409, Conflicting request)" + message,
         cause + "409, 409 Conflict)" + message,
         {"000234X"},
         {"000719"}},
        {"500 with the backend's JSON",
         [](doubles::HttpDouble& http, const std::string& route) {
             http.script({"POST", route}, script::answer(doubles::pkiError(500, "Backend down")));
         },
         "Backend down",
         1,
         1,
         cause + "500, Backend down)" + message,
         cause + "500, 500 Internal Server Error)" + message,
         {"000234X"},
         {"000234X"}},
        {"500 without a body",
         [](doubles::HttpDouble& http, const std::string& route) {
             // With no body the time error has an empty message, which leaves "500, " before the
             // closing parenthesis. SecOC-IS is not affected, since it reports the status line.
             http.script({"POST", route}, script::emptyBody(500));
         },
         unparsable,
         1,
         1,
         cause + "500, )" + message,
         cause + "500, 500 Internal Server Error)" + message,
         {"000234X"},
         {"000234X"}},
        {"950: a 409 that keeps the received status",
         [](doubles::HttpDouble& http, const std::string& route) {
             // The exception keeps the received 950 as its status, while the SecOC-IS text begins
             // with 409 and the record is 000719, as for a real 409.
             http.script({"POST", route}, script::answer(doubles::HttpResponse::text(950, "odd")));
         },
         unparsable,
         1,
         1,
         cause + "950, )" + message,
         cause + "950, 409 Http status 950 with response body odd)" + message,
         {"000234X"},
         {"000719"}},
        {"unreachable: time-out state at once, no retry even in an update",
         [](doubles::HttpDouble& http, const std::string& route) {
             // The status "2" comes with no counted change, as in the bulk time-out of the
             // retrying calls, but here after a single attempt.
             http.script({"POST", route}, script::drop());
         },
         "2",
         0,
         0,
         "CertificateNotFoundException: No Time Certificate was found matching the filter criteria. A CSR is "
         "available instead. Reason: *",
         "CertificateNotFoundException: *",
         {},
         {}},
    };
    for (const auto& operation : operations) {
        for (const auto& s : situations) {
            SCOPED_TRACE(std::string(operation.name) + ": " + s.why);
            logger.clear();
            backend.http().clearRequests();
            // Retries are allowed by the update on purpose, so the empty list of pauses below
            // shows that these calls do not make use of them.
            update.run(2);
            const auto first = request(operation.secOcIs);
            const auto second = request(operation.secOcIs);
            update.pending = {first, second};
            s.script(backend.http(), std::string(operation.path));

            const std::string error = thrown([&] {
                if (operation.secOcIs)
                    client->downloadSecOCISCertificatesWithoutRetryNoSession({first, second}, *certificate);
                else
                    client->downloadTimeCertificatesWithoutRetryNoSession({first, second});
            });
            const std::string& expected = operation.secOcIs ? s.errorSecOcIs : s.errorTime;
            if (expected.ends_with("*"))
                EXPECT_TRUE(error.starts_with(expected.substr(0, expected.size() - 1))) << error;
            else
                EXPECT_EQ(error, expected);
            for (const auto& r : {first, second}) {
                EXPECT_EQ(storedStatus(*r->internalCSRId), s.status);
                EXPECT_EQ(changes(*r->internalCSRId), operation.secOcIs ? s.changesSecOcIs : s.changesTime);
            }
            std::vector<std::string> codes;
            // 000311X is let through the filter although no situation lists it, so a record of
            // that code would fail the comparison. Records with other codes are ignored.
            for (const auto& r : logger.audit())
                if (r.logId == "000320X" || r.logId == "000234X" || r.logId == "000719" ||
                    r.logId == "000311X")
                    codes.push_back(r.logId);
            EXPECT_EQ(codes, operation.secOcIs ? s.codesSecOcIs : s.codes);
            // Checks the text only where such a record exists; whether one has to exist was
            // settled by the list of codes above.
            for (const auto& r : logger.withCode("000719"))
                EXPECT_EQ(r.message,
                          "Secosis request failed with target VIN WVW1234567890ABCD and target SKI 0A1B2C");
            EXPECT_EQ(update.pendingRequests(), (PkiRequests{first, second}))
                << "the pending list is not touched";
            EXPECT_TRUE(pause.delays.empty());
            EXPECT_EQ(backend.http().pendingScripts(), 0u);
        }
    }
}

TEST_F(PkiSigningDownloadsTest, TheRefusalTextsNameTheKindAndTheStatus) {
    const auto first = request(false);
    // Without a body the record falls back to the name of the status, here INTERNAL_SERVER_ERROR.
    backend.http().script({"POST", std::string(paths::timeCertificates)}, script::emptyBody(500));
    EXPECT_THROW(client->downloadTimeCertificatesWithoutRetryNoSession({first}),
                 CertificatesUpdateNoSessionException);
    const auto severe = logger.withCode("000234X");
    ASSERT_EQ(severe.size(), 1u);
    EXPECT_EQ(severe[0].message,
              "Http error in requesting TIME certificates with status: 500 INTERNAL_SERVER_ERROR");
    EXPECT_EQ(severe[0].level, common::control::Level::SEVERE);

    // A body is the text itself; rights refusals word the kind with two blanks.
    logger.clear();
    backend.http().script({"POST", std::string(paths::secocisCertificates)},
                          script::answer(doubles::pkiError(403, "Not yours")));
    // No targets are set, as the 403 path does not name them; only the 409 record does.
    auto certificate = std::make_shared<entity::MervaneCertificate>();
    EXPECT_THROW(client->downloadSecOCISCertificatesWithoutRetryNoSession({request(true)}, *certificate),
                 DownloadRightsException);
    EXPECT_EQ(logger.withCode("000320X").at(0).message,
              "User does not have permissions for downloading  certificate of type: SECOCIS");
}

TEST_F(PkiSigningDownloadsTest, TheTimeTextOfAnUnreachableBackendIsInTheCallersLanguage) {
    // Opened before the locale is set and alive until the end of the test, so that the setting and
    // the download happen in the same request scope.
    common::control::MetadataManager::RequestScope scope;
    messages.setLocale("de");
    backend.http().script({"POST", std::string(paths::timeCertificates)}, script::drop());
    const std::string error =
        thrown([&] { client->downloadTimeCertificatesWithoutRetryNoSession({request(false)}); });
    // The sentence is translated but the " Reason: " part stays as in the English text, so both
    // are checked separately and the technical cause after it is left open.
    EXPECT_TRUE(error.starts_with("CertificateNotFoundException: Es wurde kein Time Zertifikat gefunden") &&
                error.find(" Reason: ") != std::string::npos)
        << error;
}

}  // namespace
}  // namespace mervane::certificates::integration::test

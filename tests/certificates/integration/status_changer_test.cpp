#include "certificates/integration/status_changer.hpp"

#include <gtest/gtest.h>

#include "certificates/integration/pki_fixture.hpp"
#include "common/control/http_client_exception.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::integration::test {
namespace {

using common::control::HttpStatusCodeException;

class StatusChangerTest : public StoreFixture {};

// What the PKI's answer body makes of a signing request's status.
TEST_F(StatusChangerTest, ThePkiErrorTextBecomesTheStatus) {
    struct Case {
        std::string body;
        std::string status;
        const char* why;
    };
    const Case cases[] = {
        {R"({"message":"Enrollment revoked","code":"X","statusCode":400,"correlationId":"c"})",
         "Enrollment revoked", "the backend's error object"},
        {R"([{"message":"From a list","code":"X"}])", "From a list", "the first object of a list"},
        {R"({"message":"Known","more":{"nested":true}})", "Known", "further members are skipped"},
        {"<html>502</html>", "Unable to parse PKI error payload", "not JSON"},
        {R"({"code":"X"})", "Unable to parse PKI error payload", "no message"},
        {R"({"message":5})", "Unable to parse PKI error payload", "a message that is no text"},
        {"", "Unable to parse PKI error payload", "no body"},
        {R"({"message":")" + std::string(300, 'e') + "\"}", std::string(256, 'e'),
         "cut to the column's width"},
        {R"({"message":")" + std::string(255, 'e') + "\u00e9\u00e9\"}", std::string(255, 'e') + "\u00e9",
         "cut by characters, never inside one"},
    };
    for (const auto& c : cases) {
        const std::string id = storeSigningRequest();
        statusChanger->moveCSRToPKIErrorCase(HttpStatusCodeException(400, "Bad Request", c.body), id);
        EXPECT_EQ(storedStatus(id), c.status) << c.why;
    }
}

TEST_F(StatusChangerTest, NoPermissionsTimeOutAndTheBulkForm) {
    const std::string a = storeSigningRequest("CN=a");
    const std::string b = storeSigningRequest("CN=b");
    const std::string c = storeSigningRequest("CN=c");
    statusChanger->moveCSRToNoPermissionsCase(a);
    statusChanger->moveCSRToPKITimeoutState(b);
    EXPECT_EQ(storedStatus(a), "3");
    EXPECT_EQ(storedStatus(b), "2");
    EXPECT_EQ(storedStatus(c), "0");

    statusChanger->moveAllCSRToPKITimeoutState({a, c, a, "no-such-id"});
    EXPECT_EQ(storedStatus(a), "2");
    EXPECT_EQ(storedStatus(c), "2");

    // Unknown ids and an empty list change nothing and do not fail.
    const std::string d = storeSigningRequest("CN=d");
    EXPECT_NO_THROW(statusChanger->moveCSRToPKITimeoutState("no-such-id"));
    EXPECT_NO_THROW(statusChanger->moveCSRToNoPermissionsCase("no-such-id"));
    EXPECT_NO_THROW(statusChanger->moveCSRToPKIErrorCase(HttpStatusCodeException(500, "Server Error", "{}"),
                                                         "no-such-id"));
    EXPECT_NO_THROW(statusChanger->moveAllCSRToPKITimeoutState({}));
    EXPECT_EQ(storedStatus(d), "0");
}

TEST_F(StatusChangerTest, EveryChangeSurvivesTheCallersRollback) {
    const std::string a = storeSigningRequest("CN=a");
    const std::string b = storeSigningRequest("CN=b");
    const std::string c = storeSigningRequest("CN=c");
    const std::string d = storeSigningRequest("CN=d");
    const std::string e = storeSigningRequest("CN=e");
    {
        db::TransactionScope callers(*transactions);
        // The caller's own change, written only if it committed.
        auto own = certificates->repository.findCertificate<entity::MervaneCertificate>(e).value();
        own->x509.subject = std::string("CN=changed");
        statusChanger->moveCSRToPKIErrorCase(HttpStatusCodeException(500, "x", R"({"message":"kept"})"), a);
        statusChanger->moveCSRToNoPermissionsCase(b);
        statusChanger->moveCSRToPKITimeoutState(c);
        statusChanger->moveAllCSRToPKITimeoutState({d});
        // Committed already: seen from outside before the caller ends.
        EXPECT_EQ(storedStatus(a), "kept");
        // Ended without commit: the caller's work is rolled back, the changes stay.
    }
    EXPECT_EQ(storedStatus(a), "kept");
    EXPECT_EQ(storedStatus(b), "3");
    EXPECT_EQ(storedStatus(c), "2");
    EXPECT_EQ(storedStatus(d), "2");
    auto lease = database->acquire();
    auto subject = lease->prepare("SELECT F_SUBJECT FROM R_CERTIFICATE WHERE F_ID = ?1");
    subject.bind(1, e);
    ASSERT_TRUE(subject.step());
    EXPECT_EQ(subject.getOptionalText(0), "CN=e") << "the caller's own change was rolled back";
}

TEST(StatusChangerReadingTest, ErrorPayloadAndMessage) {
    const auto payload =
        StatusChanger::getErrorPayload(R"({"message":"m","code":"C","statusCode":409,"correlationId":"id"})");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->message, "m");
    EXPECT_EQ(payload->code, "C");
    EXPECT_EQ(payload->statusCode, 409);
    EXPECT_EQ(payload->correlationId, "id");
    EXPECT_FALSE(StatusChanger::getErrorPayload("[]"));
    EXPECT_EQ(StatusChanger::getPKIErrorMessage(R"({"message":"m"})"), "m");
    EXPECT_EQ(StatusChanger::getPKIErrorMessage("plain text"), "plain text");
}

}  // namespace
}  // namespace mervane::certificates::integration::test

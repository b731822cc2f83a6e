// The frame's pure helpers: the invalid-token test, the wording of backend errors, the query of
// a request, reading an answer, and the back-off wait.

#include <gtest/gtest.h>

#include <thread>

#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_answers.hpp"
#include "certificates/integration/public_key_infrastructure_esi.hpp"
#include "common/control/http_client_exception.hpp"

namespace mervane::certificates::integration {
namespace {

using namespace std::chrono_literals;
using common::control::Custom9xxHttpException;
using common::control::HttpStatusCodeException;
using common::control::PkiPayloadParsingException;
using Frame = PublicKeyInfrastructureEsi;

// Shows that two separate rules lead to the verdict. A 401 counts with an empty body, whereas the
// 403 and the 400 count through the text of their body. The reason phrase is "x" throughout, so it
// cannot influence a result.
TEST(PkiFrameTest, WhatCountsAsAnInvalidToken) {
    struct Case {
        int status;
        std::string body;
        bool unauthorized;
        const char* why;
    };
    const Case cases[] = {
        {401, "", true, "the status alone"},
        {403, R"({"message":"Invalid token"})", true, "the text in any error"},
        {400, "Invalid Authorization token for user", true, "the second text, with its blank"},
        {400, "Invalid Authorization token", false, "the second text needs its trailing blank"},
        {400, "invalid token", false, "letter case counts"},
        {500, "Server Error", false, "any other error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Frame::isUnauthorized(HttpStatusCodeException(c.status, "x", c.body)), c.unauthorized)
            << c.why;
}

TEST(PkiFrameTest, BackendErrorsAreWordedFromTheirBody) {
    // The body wins when there is one; without it the reason phrase is used. A status in the 9xx
    // range has its own exception, which composes a text from the number and the body.
    EXPECT_EQ(Frame::getExceptionMessage(HttpStatusCodeException(500, "Internal Server Error", "body")),
              "body");
    EXPECT_EQ(Frame::getExceptionMessage(HttpStatusCodeException(500, "Internal Server Error")),
              "Internal Server Error");
    EXPECT_EQ(Frame::getExceptionMessage(Custom9xxHttpException(901, "x")),
              "Http status 901 with response body x");

    using O = std::optional<std::string>;
    struct Case {
        O text;
        O message;
        const char* why;
    };
    // There are three outcomes. JSON with a "message" member yields that member, or nothing if it
    // is not a text. JSON without it is quoted behind a prefix with its line breaks removed but
    // its blanks kept, which is why two blanks remain before "code". Text that does not parse
    // comes back untouched; 1e999 exceeds a double, so that body falls in this group although it
    // has a message.
    const Case cases[] = {
        {R"({"message":"Not allowed"})", "Not allowed", "the member's text"},
        {R"({"message":7})", std::nullopt, "a member that is no text gives nothing"},
        {"{\n  \"code\": 1\r\n}", "Invalid error payload received: {  \"code\": 1}",
         "no member: on one line"},
        {"[1]", "Invalid error payload received: [1]", "JSON of another kind has no member either"},
        {"<html>\n</html>", "<html>\n</html>", "not JSON: unchanged"},
        {R"({"message":"m","limit":1e999})", R"({"message":"m","limit":1e999})",
         "a number beyond any range is not read as JSON either"},
        {"", "", "empty stays empty"},
        {std::nullopt, std::nullopt, "absent stays absent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Frame::getErrorMessageFromHttpExceptionBody(c.text), c.message) << c.why;

    // Absent and empty input share one placeholder. Otherwise carriage returns and line feeds are
    // dropped: the six characters of "a\r\nb\nc" become three. The length has no limit, whatever
    // the name suggests.
    EXPECT_EQ(Frame::getTrunkOfMaximumChs(std::nullopt), "Empty payload");
    EXPECT_EQ(Frame::getTrunkOfMaximumChs(""), "Empty payload");
    EXPECT_EQ(Frame::getTrunkOfMaximumChs("a\r\nb\nc"), "abc");
    EXPECT_EQ(Frame::getTrunkOfMaximumChs(std::string(5000, 'x')).size(), 5000u) << "nothing is shortened";
}

// Values of one name are written together at the place where the name was first added, so the
// second "b" moves ahead of "a". Encoding works on UTF-8 bytes: the two bytes C3 A4 become %C3%A4.
// The plus sign is escaped as %2B, since a server may read a bare one as a blank.
TEST(PkiFrameTest, TheQueryKeepsMapOrderRepeatsNamesAndEncodesUtf8) {
    QueryParams params;
    params.add("b", "1");
    params.add("a", "x y&z=");
    params.add("b", "2");
    params.add("caId", "\xc3\xa4+/");
    EXPECT_EQ(withQuery("https://pki/api/ids", params),
              "https://pki/api/ids?b=1&b=2&a=x%20y%26z%3D&caId=%C3%A4%2B%2F");
    // An address that already has a query is continued with "&" instead of a second "?".
    EXPECT_EQ(
        withQuery("https://pki/api/ids?fixed=1", QueryParamFactory::createCertChainParam(std::string("ab"))),
        "https://pki/api/ids?fixed=1&ski=ab");
    // The address itself is escaped too, but its colon and slashes stay.
    EXPECT_EQ(withQuery("https://pki/a b\xc3\xa4", {}), "https://pki/a%20b%C3%A4")
        << "what a URI cannot hold";

    // An empty identifier is treated like an absent one, so the address never ends in a bare
    // "caId=".
    EXPECT_TRUE(QueryParamFactory::createRootAndBackendIdentifierParam(std::string()).empty());
    EXPECT_TRUE(QueryParamFactory::createRootAndBackendIdentifierParam(std::nullopt).empty());
    EXPECT_EQ(withQuery("u", QueryParamFactory::createRootAndBackendIdentifierParam(std::string("CA"))),
              "u?caId=CA");
    EXPECT_EQ(withQuery("u", QueryParamFactory::createLinkCertParam(std::string("S"), std::string("T"))),
              "u?sourceCa=S&targetCa=T");
    // Each side is dropped on its own; an empty source does not suppress the target.
    EXPECT_EQ(withQuery("u", QueryParamFactory::createLinkCertParam(std::string(), std::string("T"))),
              "u?targetCa=T");
    EXPECT_EQ(withQuery("u", QueryParamFactory::createLinkCertParam(std::string("0A-1B"), std::nullopt)),
              "u?sourceCa=0A-1B")
        << "the factory takes the values as given";
}

TEST(PkiFrameTest, ReadingAnAnswer) {
    // Just the status and the body vary; the remaining fields of the answer stay empty.
    auto reply = [](int status, std::string body) { return HttpAnswer{status, "", {}, std::move(body)}; };
    ListAnswer<BackendIdentifier> list;
    Frame::deserializePKIResponse(reply(200, R"([{"ski":"a"},{"ski":"b"}])"), list);
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.records[1].subjectKeyIdentifier, "b");

    // An empty body is a valid answer without records, the same as an empty array.
    ListAnswer<BackendIdentifier> empty;
    Frame::deserializePKIResponse(reply(200, ""), empty);
    Frame::deserializePKIResponse(reply(200, "[]"), empty);
    EXPECT_TRUE(empty.records.empty());

    // The body "x" is no JSON either, yet the 9xx exception is the one that arrives: the status is
    // judged before the body is parsed.
    try {
        Frame::deserializePKIResponse(reply(901, "x"), empty);
        FAIL() << "no error";
    } catch (const Custom9xxHttpException& e) {
        EXPECT_EQ(e.getRawStatusCode(), 901);
        EXPECT_EQ(e.getStatusText(), "Http status 901 with response body x");
    }
    // With a good status the unreadable body is the error, and the text carries both.
    try {
        Frame::deserializePKIResponse(reply(200, "no json"), empty);
        FAIL() << "no error";
    } catch (const PkiPayloadParsingException& e) {
        EXPECT_EQ(e.getStatusText(), "Http status: 200 OK. Invalid error payload received: no json");
    }
    EXPECT_THROW(Frame::deserializePKIResponse(reply(200, R"({"ski":"a"})"), empty),
                 PkiPayloadParsingException)
        << "an object where a list is expected";

    // The last argument names the member that holds the record; an empty name takes the whole
    // body.
    RecordAnswer<ETMECUResponse> whole;
    Frame::deserializePKIETMResponse(reply(200, R"({"id":"1","certificate":"C"})"), whole, "");
    EXPECT_EQ(whole.record->certificate, "C");
    RecordAnswer<entity::RootReplacementPackageDetailsResult> under;
    Frame::deserializePKIETMResponse(reply(200, R"({"data":{"ehrCert":"E"}})"), under, "data");
    EXPECT_EQ(under.record->ehrCert, "E");
    // Neither a missing member nor an empty body throws. The record just stays unset, so callers
    // have to check it before use.
    RecordAnswer<entity::RootReplacementPackageDetailsResult> missing;
    Frame::deserializePKIETMResponse(reply(200, R"({"other":{}})"), missing, "data");
    Frame::deserializePKIETMResponse(reply(200, ""), missing, "data");
    EXPECT_FALSE(missing.record);
    EXPECT_THROW(Frame::deserializePKIETMResponse(reply(200, R"({"id":"1","x":2})"), whole, ""),
                 PkiPayloadParsingException)
        << "the ETM answer refuses unknown members";
}

// The stored "0a1b" matches "0A-1B", so letter case and hyphens do not count, while a differing
// digit still does.
TEST(PkiFrameTest, BackendsOfADownloadAreFoundByTheirKeyIdentifier) {
    BackendIdentifier identifier;
    identifier.subjectKeyIdentifier = "0a1b";
    entity::DownloadBackendsResult<BackendIdentifier> result({}, {identifier});
    EXPECT_TRUE(result.getBackendIdentifierBasedOnSki("0A-1B"));
    EXPECT_FALSE(result.getBackendIdentifierBasedOnSki("0A-1C"));
}

// The wait of 60 s is broken off after about 50 ms. The bound of 30 s leaves room for a slow
// machine and still proves that the wait did not run to its end. The second sleep starts after the
// interruption is over and throws as well, so the interruption is remembered. A pause that nobody
// interrupts returns normally.
TEST(RetryPauseTest, TheShutdownEndsAWaitAtOnceAndEveryLaterOne) {
    RetryPause pause;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        pause.interrupt();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(pause.sleep(60s), RetryInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    stopper.join();
    EXPECT_THROW(pause.sleep(60s), RetryInterrupted);

    RetryPause calm;
    EXPECT_NO_THROW(calm.sleep(1ms));
}

}  // namespace
}  // namespace mervane::certificates::integration

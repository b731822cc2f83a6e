// The request line, the reply-code records, the payload cut and the error payloads, without a
// socket.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/integration/dravik/dravik_client.hpp"
#include "certificates/integration/pki_answers.hpp"
#include "certificates/integration/dravik/dravik_request.hpp"
#include "certificates/integration/pki_records.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::integration::dravik {
namespace {

using common::control::Custom9xxHttpException;
using common::control::HttpStatusCodeException;
using common::control::KAVROException;
using common::control::Level;
using common::control::ResourceAccessException;
using nlohmann::json;

// toRawData writes SEND, the destination and a JSON object whose members stand in a fixed order.
// Method, endpoint and resource are escaped as JSON strings, while the body is pasted in verbatim,
// so a caller has to pass finished JSON text; an empty body becomes a pair of quotes to keep the
// object parseable. In the last row the literals are split after \x9f because the e that follows
// is a hex digit and would be read into the escape.
TEST(DravikRequestTest, TheLineHoldsTheFourMembersAndTheBodyUnquoted) {
    const struct {
        const char* why;
        // Filled by position: destination, method, endpoint, resource, body. Two swapped values
        // would still compile, because each row passes string literals for them.
        DravikRequest request;
        std::string line;
    } cases[] = {
        {"a GET without body sends the JSON text of the empty string",
         {"RAS", "GET", "https://pki", "/api/gateway/v2/ops/permissions", ""},
         R"(SEND:RAS:{"METHOD":"GET","ENDPOINT":"https://pki","RESOURCE":"/api/gateway/v2/ops/permissions","BODY":""})"},
        {"a JSON array body goes in as it is",
         {"RAS", "POST", "https://pki", "/csr", "[]"},
         R"(SEND:RAS:{"METHOD":"POST","ENDPOINT":"https://pki","RESOURCE":"/csr","BODY":[]})"},
        {"an object body is not quoted either",
         {"OTHER", "POST", "https://pki", "/csr", R"([{"csr":"Q1NS"}])"},
         R"(SEND:OTHER:{"METHOD":"POST","ENDPOINT":"https://pki","RESOURCE":"/csr","BODY":[{"csr":"Q1NS"}]})"},
        {"a double quote in the resource cannot close the member and add another",
         {"RAS", "GET", "https://pki", R"(/x","BODY":{"evil":1},"Y":")", ""},
         R"(SEND:RAS:{"METHOD":"GET","ENDPOINT":"https://pki","RESOURCE":"/x\",\"BODY\":{\"evil\":1},\"Y\":\"","BODY":""})"},
        {"a line break in the resource is escaped, so no second command starts",
         {"RAS", "GET", "https://pki", "/x\r\nSEND:RAS:{}", ""},
         R"(SEND:RAS:{"METHOD":"GET","ENDPOINT":"https://pki","RESOURCE":"/x\r\nSEND:RAS:{}","BODY":""})"},
        {"a quote in the method and the endpoint is escaped too",
         {"RAS", "G\"ET", "https://pki\"", "/", ""},
         R"(SEND:RAS:{"METHOD":"G\"ET","ENDPOINT":"https://pki\"","RESOURCE":"/","BODY":""})"},
        {"non-ASCII text stays UTF-8",
         {"RAS", "GET", "https://pki",
          "/Gr\xc3\xbc\xc3\x9f"
          "e",
          ""},
         "SEND:RAS:{\"METHOD\":\"GET\",\"ENDPOINT\":\"https://pki\",\"RESOURCE\":\"/Gr\xc3\xbc\xc3\x9f"
         "e\","
         "\"BODY\":\"\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.request.toRawData(), c.line) << c.why;
        // A line end closes the command on the wire, so a raw CR or LF would cut the request
        // short. The row with the line break in its resource passes because the two control
        // characters leave as the escapes \r and \n.
        EXPECT_EQ(c.request.toRawData().find_first_of("\r\n"), std::string::npos) << c.why;
    }
}

// The cut starts at the prefix, wherever it stands, and ends before a second RETURN: if there is
// one. A payload that follows the prefix directly is kept whole: RETURN:{"a":1} gives {"a":1} and
// is not cut at the colon inside the object. Digits without a closing colon count as a code, so
// RETURN:5 leaves the empty text.
TEST(DravikReplyTest, TheReplyCodeIsCutOffAtItsColon) {
    const struct {
        const char* why;
        std::string reply;
        std::string payload;
    } cases[] = {
        {"code 0 with an array", "RETURN:0:[1,2]", "[1,2]"},
        {"an object payload", R"(RETURN:6:{"httpstate":404})", R"({"httpstate":404})"},
        {"no code, an array", "RETURN:[1]", "[1]"},
        {"no code, an object", R"(RETURN:{"a":1})", R"({"a":1})"},
        {"no second colon: the empty payload", "RETURN:5", ""},
        {"only the prefix", "RETURN:", ""},
        {"a code and nothing after it", "RETURN:0:", ""},
        {"a payload holding RETURN: is cut before it", R"(RETURN:0:["a"]RETURN:1:["b"])", R"(["a"])"},
        {"text before the prefix is dropped", "noise RETURN:0:[3]", "[3]"},
        {"a reply without the prefix is itself the payload", "[4]", "[4]"},
        {"the payload may hold colons", R"(RETURN:0:{"url":"https://x:1"})", R"({"url":"https://x:1"})"},
    };
    // Called on the class, so the cut can depend on neither a logger nor a connection.
    for (const auto& c : cases) EXPECT_EQ(DravikClient::removeReturnCodeInfo(c.reply), c.payload) << c.why;
}

// errorCheck takes the whole reply, code included, and only writes records: even code 6 with a
// payload returns normally here. Raising errors is left to handleActualObject, which looks at the
// payload and not at the code.
TEST(DravikReplyTest, EachReplyCodeWritesItsRecords) {
    const struct {
        std::string reply;
        // An empty optional means that no audit record may be written, which differs from a record
        // with an empty text.
        std::optional<std::string> audit;  // the 000423X text; none for code 0
    } cases[] = {
        {"RETURN:0:[]", std::nullopt},
        {"RETURN:1:[]", "Unknown error from Dravik: RETURN:1:[]"},
        {"RETURN:2:{}", "Dravik error: Backend timeout"},
        {"RETURN:3:{}", "Dravik error: Authorization of client denied"},
        {"RETURN:4:{}", "Dravik error: Authorization of user denied"},
        {"RETURN:5:", "Dravik error: No data returned"},
        {"RETURN:6:{}", "Dravik, HTTP Error"},
        {"RETURN:7:{}", "Dravik Error: Reserved"},
        {"RETURN:8:{}", "Unknown error from Dravik: RETURN:8:{}"},
        {"RETURN:[1]", "Unknown error from Dravik: RETURN:[1]"},
        {"[1]", "Unknown error from Dravik: [1]"},
    };
    for (const auto& c : cases) {
        // A fresh logger for each row keeps the counts below per reply; with a shared one the
        // second row would already find two file records.
        testing::RecordingLogger logger;
        DravikClient client(logger);
        client.errorCheck(c.reply);
        const auto audit = logger.audit();
        const auto file = logger.fileOnly();
        // Code 0 and the failures alike leave exactly one file-only record. The assertion also
        // guards the index on the next line, and ends the whole test, not just the row, when it
        // fails.
        ASSERT_EQ(file.size(), 1u) << c.reply;
        EXPECT_EQ(file[0].className, DravikClient::LOGGER_NAME) << c.reply;
        if (!c.audit) {
            EXPECT_TRUE(audit.empty()) << c.reply;
            EXPECT_EQ(file[0].level, Level::INFO);
            EXPECT_EQ(file[0].message, "Reponse ok from Dravik");
            // The remaining checks read audit[0] and dereference c.audit, and for code 0 neither
            // exists.
            continue;
        }
        ASSERT_EQ(audit.size(), 1u) << c.reply;
        EXPECT_EQ(audit[0].level, Level::WARNING);
        EXPECT_EQ(audit[0].logId, "000423X");
        EXPECT_EQ(audit[0].className, "DravikClient");
        // Known codes give a fixed text without the payload. For the others the complete reply is
        // quoted, so RETURN:8:{} can be recognised from the log alone.
        EXPECT_EQ(audit[0].message, *c.audit);
        EXPECT_EQ(file[0].level, Level::WARNING);
        // The file record repeats the audit text word for word, so both logs can be matched by
        // message.
        EXPECT_EQ(file[0].message, *c.audit);
    }
}

// handleActualObject decides in a fixed order: timeout is looked at before httpstate, so a payload
// with both ends as an access error and its 404 is dropped. Both members are read leniently, "401"
// as 401 and 1 as true, and a status that cannot be read counts as 0, which raises nothing. Only
// the top level of an object is examined; the same members inside an array pass.
TEST(DravikReplyTest, ErrorPayloadsRaiseTheFramesErrorKinds) {
    // One value per outcome, so that a row expecting no error and a row expecting another kind
    // both fail with a readable comparison.
    enum class Raised { Nothing, Access, Status, Custom9xx };
    const struct {
        const char* why;
        std::string payload;
        Raised raised;
        // Compared only in the two status handlers; rows that raise an access error or nothing
        // leave it at 0.
        int status = 0;
        std::string text;  // access error message, status text or 9xx raw body
    } cases[] = {
        {"timeout true", R"({"timeout":true,"message":"late"})", Raised::Access, 0,
         "Timeout from Dravik to PKI:late"},
        {"timeout as the text true", R"({"timeout":"true","message":"m"})", Raised::Access, 0,
         "Timeout from Dravik to PKI:m"},
        {"timeout as a non-zero number", R"({"timeout":1,"message":"m"})", Raised::Access, 0,
         "Timeout from Dravik to PKI:m"},
        {"timeout without message", R"({"timeout":true})", Raised::Access, 0, "Timeout from Dravik to PKI:"},
        {"timeout false", R"({"timeout":false,"message":"m"})", Raised::Nothing, 0, ""},
        {"timeout zero", R"({"timeout":0})", Raised::Nothing, 0, ""},
        {"timeout wins over httpstate", R"({"timeout":true,"httpstate":404,"message":"m"})", Raised::Access,
         0, "Timeout from Dravik to PKI:m"},
        {"404 is a client status error", R"({"httpstate":404,"message":"not here"})", Raised::Status, 404,
         "not here"},
        {"a status as text", R"({"httpstate":"401","message":"Invalid token"})", Raised::Status, 401,
         "Invalid token"},
        {"503 is a server status error", R"({"httpstate":503,"message":"down"})", Raised::Status, 503,
         "down"},
        {"200 stays a server status error", R"({"httpstate":200,"message":"odd"})", Raised::Status, 200,
         "odd"},
        {"950 is the 9xx error", R"({"httpstate":950,"message":"custom"})", Raised::Custom9xx, 950, "custom"},
        {"99 is no known status", R"({"httpstate":99,"message":"m"})", Raised::Nothing, 0, ""},
        {"an unknown 4xx is no error", R"({"httpstate":499,"message":"m"})", Raised::Nothing, 0, ""},
        {"text that is no number reads as 0", R"({"httpstate":"four","message":"m"})", Raised::Nothing, 0,
         ""},
        {"a number beyond the integer range reads as 0", R"({"httpstate":1e300,"message":"m"})",
         Raised::Nothing, 0, ""},
        {"an array passes whatever it holds", R"([{"httpstate":500,"timeout":true}])", Raised::Nothing, 0,
         ""},
        {"a plain object passes", R"({"message":"hello"})", Raised::Nothing, 0, ""},
        {"a text passes", R"("RETURN")", Raised::Nothing, 0, ""},
    };
    testing::RecordingLogger logger;
    DravikClient client(logger);
    for (const auto& c : cases) {
        // Parsed outside the try block, so a typing mistake in a row surfaces as a JSON error
        // instead of being taken for an outcome of the client.
        const json tree = json::parse(c.payload);
        // Handlers are tried from the top. The 9xx handler has to stay ahead of the general status
        // handler, so that a 9xx error is still told apart if it can be caught as a status error
        // too.
        try {
            client.handleActualObject(tree);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.raised, Raised::Nothing) << c.why;
        } catch (const Custom9xxHttpException& e) {
            EXPECT_EQ(c.raised, Raised::Custom9xx) << c.why;
            EXPECT_EQ(e.getRawStatusCode(), c.status) << c.why;
            // Containment is enough for the 9xx error, whose status text may carry more than the
            // message; the ordinary status error below has to match exactly.
            EXPECT_NE(std::string(e.getStatusText()).find(c.text), std::string::npos) << c.why;
        } catch (const HttpStatusCodeException& e) {
            EXPECT_EQ(c.raised, Raised::Status) << c.why;
            EXPECT_EQ(e.getStatusCode(), c.status) << c.why;
            EXPECT_EQ(e.getStatusText(), c.text) << c.why;
            // The error is built from httpstate and message alone, so code that handles it must
            // not count on a response body or headers.
            EXPECT_TRUE(e.getResponseBodyAsString().empty()) << c.why;
            EXPECT_FALSE(e.getResponseHeaders()) << c.why;
        } catch (const ResourceAccessException& e) {
            EXPECT_EQ(c.raised, Raised::Access) << c.why;
            EXPECT_EQ(std::string(e.what()), c.text) << c.why;
        }
    }
}

// The two readObject forms treat a mismatch differently. Without a root name, valid JSON that does
// not map returns false and leaves the answer empty; with a root name, a missing root returns
// false, but a root that is present and does not map throws. Text that is no JSON throws, while an
// empty payload returns false in both forms.
TEST(DravikReplyTest, PayloadsThatDoNotMapAreAbsentAndUnreadableOnesFail) {
    testing::RecordingLogger logger;
    DravikClient client(logger);

    ListAnswer<NonVsmIdentifier> list;
    EXPECT_TRUE(client.readObject(R"([{"ski":"AA"}])", list));
    ASSERT_EQ(list.records.size(), 1u);

    // An unknown member in a record that refuses them: absent, two FINER records.
    ListAnswer<NonVsmIdentifier> unknown;
    EXPECT_FALSE(client.readObject(R"([{"notAMember":1}])", unknown));
    EXPECT_TRUE(unknown.records.empty());
    // The logger is shared with the successful read above, so the count of two also shows that a
    // read that maps writes no file-only record.
    const auto finer = logger.fileOnly();
    ASSERT_EQ(finer.size(), 2u);
    EXPECT_EQ(finer[0].level, Level::FINER);
    EXPECT_EQ(finer[0].message, R"(Message: [{"notAMember":1}])");
    EXPECT_TRUE(finer[1].message.starts_with("Message is not error payload and could not be parsed: "));

    // The status 99 raises nothing in handleActualObject, so such an object can get as far as the
    // list mapping, where it has to count as absent.
    ListAnswer<NonVsmIdentifier> object, empty;
    EXPECT_FALSE(client.readObject(R"({"httpstate":99})", object)) << "an object is no list";
    EXPECT_FALSE(client.readObject("", empty)) << "no content";
    try {
        // Reusing the answer from the call before is fine, because that call returned false
        // without adding a record.
        client.readObject("[not json", empty);
        ADD_FAILURE() << "a payload that is no JSON must fail";
    } catch (const KAVROException& e) {
        EXPECT_EQ(e.getMessage(), "Cannot parse response: [not json");
    }

    // The third argument names the member to unwrap: the record is read from the value of data,
    // not from the outer object.
    RecordAnswer<ETMECUResponse> record;
    EXPECT_TRUE(client.readObject(R"({"data":{"id":"7","certificate":"Qw=="}})", record, "data"));
    EXPECT_EQ(record.record->id, std::string("7"));
    RecordAnswer<ETMECUResponse> missing;
    EXPECT_FALSE(client.readObject(R"({"other":{}})", missing, "data"));
    EXPECT_FALSE(client.readObject("", missing, "data"));
    // Covers both calls above and has to come before the next one, which reuses the same answer.
    EXPECT_FALSE(missing.record);
    try {
        client.readObject(R"({"data":{"unknownMember":1}})", missing, "data");
        ADD_FAILURE() << "a root member that does not map must fail";
    } catch (const KAVROException& e) {
        // The quoted payload is the complete text with its outer object, not just the root's
        // value. What follows "as: " is left open here.
        EXPECT_TRUE(e.getMessage().starts_with(R"(Cannot parse response: {"data":{"unknownMember":1}} as: )"))
            << e.getMessage();
    }
}

// extractResource keeps the path exactly as encoded and drops scheme, host, port, query and
// fragment, so ?caId=1#top disappears. Parameters are therefore passed separately to
// extractResourceWithQuery and not inside the URL.
TEST(DravikReplyTest, ResourcesAreThePathOfTheUrlWithTheEncodedQuery) {
    testing::RecordingLogger logger;
    DravikClient client(logger);
    EXPECT_EQ(client.extractResource("https://pki.example:8443/api/v2/ids?caId=1#top"), "/api/v2/ids");
    EXPECT_EQ(client.extractResource("https://pki.example/api/rrp/a%2Fb"), "/api/rrp/a%2Fb")
        << "an encoded segment stays one segment";
    const auto fine = logger.fileOnly();
    // Stops the test before fine[0] is read from an empty list. Index 0 belongs to the first of
    // the two calls above.
    ASSERT_FALSE(fine.empty());
    EXPECT_EQ(fine[0].level, Level::FINE);
    EXPECT_EQ(fine[0].message,
              "Extracted resource: /api/v2/ids from URL: https://pki.example:8443/api/v2/ids?caId=1#top");
    EXPECT_THROW(client.extractResource("not a url"), KAVROException);

    QueryParams none;
    // Without parameters no question mark is appended.
    EXPECT_EQ(client.extractResourceWithQuery("https://pki/api/ids", none), "/api/ids");
    QueryParams params;
    params.add("sourceCa", "0A1B");
    params.add("targetCa", "x&y=1");
    // A repeated name is kept as a second pair, and the pairs come out in the order they were
    // added.
    params.add("targetCa", "2");
    EXPECT_EQ(client.extractResourceWithQuery("https://pki/api/links", params),
              "/api/links?sourceCa=0A1B&targetCa=x%26y%3D1&targetCa=2")
        << "values are percent-encoded, so they cannot add parameters";
}

// The check accepts the name localhost, IPv4 addresses throughout the 127 range and the IPv6
// loopback.
TEST(DravikAddressTest, OnlyLoopbackAddressesAreAccepted) {
    for (const char* address : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_NO_THROW(requireLoopbackAddress(address)) << address;
    // Refused as well are the wildcard address, an IPv6 form that wraps an outside IPv4 address,
    // and the empty text, so a missing setting does not fall back to a default.
    for (const char* address : {"192.0.2.1", "10.0.0.1", "::ffff:192.0.2.1", "2001:db8::1", "0.0.0.0", ""})
        EXPECT_THROW(requireLoopbackAddress(address), KAVROException) << address;
}

}  // namespace
}  // namespace mervane::certificates::integration::dravik

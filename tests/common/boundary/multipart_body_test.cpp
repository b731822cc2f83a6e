// The multipart reader of uploads: what it takes apart, and every malformed body it refuses.

#include "common/boundary/multipart_body.hpp"

#include <gtest/gtest.h>

#include "common/control/web_exception.hpp"

namespace mervane::common::boundary {
namespace {

// Runs readMultipartBody over two tables of hand-written bodies, one that must be read and one
// that must be refused. Both tests turn a row into a request with upload, so a row differs from
// the next only in its content type and raw bytes. Accepted bodies are compared as ordered pairs
// of name and content; refused ones by the status of the WebApplicationException and, for a 400,
// by the text of its response.
HttpRequest upload(std::string contentType, std::string body) {
    HttpRequest request;
    request.setTarget("POST", "/upload");
    // An empty type leaves the header out altogether, so the "no type" row tests a missing
    // Content-Type and not a blank one.
    if (!contentType.empty()) request.headers.emplace("Content-Type", std::move(contentType));
    request.body = std::move(body);
    return request;
}

TEST(MultipartBody, TakesApartWellFormedBodies) {
    struct Case {
        const char* contentType;
        std::string body;
        std::vector<std::pair<std::string, std::string>> parts;  // name, body
        const char* why;
    };
    // The length is given because the bytes begin with a NUL: built from the pointer alone, the
    // string would end there and be empty. The line break followed by --Y resembles the start of a
    // delimiter for boundary X.
    const std::string binary("\x00\xff\r\n--Y\r\n-", 9);
    const Case cases[] = {
        {"multipart/form-data; boundary=X",
         "--X\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.pem\"\r\n\r\nPEM\r\n--X--\r\n",
         {{"files", "PEM"}},
         "one part"},
        {"multipart/form-data; boundary=X",
         "--X\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\n" + binary +
             "\r\n--X\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n\r\n--X--",
         {{"files", binary}, {"other", ""}},
         "binary bytes that look like a delimiter but are not one, and an empty part"},
        {"Multipart/Form-Data; charset=UTF-8; BOUNDARY=\"a b\"",
         "preamble\r\n--a b \t\r\n\r\nno headers\r\n--a b--epilogue",
         {{"", "no headers"}},
         "type and parameter names in any case, quoted boundary, preamble, padding, epilogue"},
        {"multipart/form-data; boundary=X", "--X--", {}, "no part at all"},
        {"multipart/form-data; boundary=X",
         "--X\r\nContent-Disposition: form-data; filename=\"x\"; name=files\r\n\r\nA\r\n--X--",
         {{"files", "A"}},
         "an unquoted name after the file name; filename= is not name="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parts = readMultipartBody(upload(c.contentType, c.body));
        std::vector<std::pair<std::string, std::string>> got;
        // Only name and body are kept, so a wrong file name would not fail a row. The order of the
        // parts does count.
        for (const auto& part : parts) got.emplace_back(part.name, part.body);
        EXPECT_EQ(got, c.parts);
    }
}

TEST(MultipartBody, RefusesMalformedBodiesAndOtherTypes) {
    struct Case {
        const char* contentType;
        std::string body;
        int status;
        const char* why;
    };
    std::string manyHeaders = "--X\r\n";
    // The loop includes its upper bound and so writes MAX_PART_HEADERS + 1 lines, one over the
    // limit. The rest of the body is well formed, which leaves the number of headers as the reason
    // for the refusal.
    for (std::size_t i = 0; i <= MAX_PART_HEADERS; ++i) manyHeaders += "H" + std::to_string(i) + ": v\r\n";
    manyHeaders += "\r\nbody\r\n--X--";
    // A wrong or missing type is 415, a multipart type with a bad boundary or body is 400. The
    // body "----" is what a closing delimiter would look like with an empty boundary, so those
    // rows would pass as bodies without parts if the empty boundary were let through.
    const Case cases[] = {
        {"", "--X--", 415, "no type"},
        {"application/json", "{}", 415, "another type"},
        {"multipart/form-data", "--X--", 400, "no boundary"},
        {"multipart/form-data; boundary=\"\"", "----", 400, "an empty boundary"},
        {"multipart/form-data; boundary=", "----", 400, "an empty boundary without quotes"},
        {"multipart/form-data; "
         "boundary=XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
         "x", 400, "a boundary of 71 characters"},
        {"multipart/form-data; boundary=X", "", 400, "an empty body"},
        {"multipart/form-data; boundary=X", "no delimiter at all", 400, "no opening delimiter"},
        {"multipart/form-data; boundary=X", "--X\r\n\r\nbody", 400, "no closing delimiter"},
        {"multipart/form-data; boundary=X", "--X\r\nContent-Disposition: form-data\r\nbody\r\n--X--", 400,
         "headers that never end"},
        {"multipart/form-data; boundary=X", "--X\r\nno colon here\r\n\r\nbody\r\n--X--", 400,
         "a header line without a name"},
        {"multipart/form-data; boundary=X", "--Xjunk\r\n\r\nbody\r\n--X--", 400,
         "text right after a delimiter"},
        {"multipart/form-data; boundary=X", manyHeaders, 400, "too many header lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            readMultipartBody(upload(c.contentType, c.body));
            ADD_FAILURE() << "accepted";
        } catch (const control::WebApplicationException& refused) {
            EXPECT_EQ(refused.getStatus(), c.status);
            if (c.status == 400) {
                // ASSERT leaves the test at once, because the next line dereferences the response.
                // A 415 is checked by its status alone.
                ASSERT_TRUE(refused.hasResponseWithBody());
                EXPECT_NE(refused.getResponse()->body.find("Malformed multipart body"), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace mervane::common::boundary

// The answer to a SecOC-IS download the PKI refused, by the status the PKI sent.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/boundary/mervane_certificates_resource_v4.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"

namespace mervane::certificates::boundary {
namespace {

TEST(SecOcFailureAnswer, ThePkiStatusIsPassedOnWhereHttpCanCarryIt) {
    const std::string blacklisted(MervaneCertificatesResourceV3::SECOC_BLACKLISTED);
    struct Case {
        const char* why;
        std::string status;
        int answered;
        std::string body;
    };
    const std::vector<Case> cases{
        {"no status: nothing to say", "", 204, ""},
        {"blank status", "  ", 204, ""},
        {"a refusal the PKI explains", "404", 404, "backend text"},
        {"a bad request", "400", 400, "backend text"},
        {"a server error", "503", 503, "backend text"},
        // The blacklist's codes are above what HTTP can send: the gateway status carries the text.
        {"blacklisted", "902", 502, blacklisted},
        {"blacklisted, first code", "900", 502, blacklisted},
        {"a code below HTTP's range", "42", 502, "backend text"},
        {"no number", "abc", 502, "backend text"},
        {"a number too long", "99999999999", 502, "backend text"},
    };
    for (const auto& c : cases) {
        const integration::CertificatesUpdateNoSessionException failure(
            std::string(integration::CertificatesUpdateNoSessionException::DEFAULT_MESSAGE), "backend text",
            c.status);
        const auto answer = MervaneCertificatesResourceV3::secOcFailureAnswer(failure);
        EXPECT_EQ(answer.status, c.answered) << c.why;
        EXPECT_EQ(answer.body, c.body) << c.why;
        EXPECT_EQ(answer.header("Cache-Control").value_or(""), "no-cache, no-store") << c.why;
    }
}

// Version 4 reads the status from the PKI's error record; what the record cannot give, or gives
// as no HTTP status, goes out as 502 with the record as read.
TEST(SecOcFailureAnswer, VersionFourAnswersWithTheStatusOfThePkisErrorRecord) {
    const std::string list = R"(: [{"message":"m","code":"C","statusCode":403,"correlationId":"id"}])";
    struct Case {
        const char* why;
        std::string status;  // as the PKI client passes it on
        std::string text;    // the PKI's error text
        int answered;
        int pkiStatusCode;
    };
    const std::vector<Case> cases{
        {"the record's status", "400", "400 Bad Request" + list, 403, 403},
        {"401 whatever the text", "401", "401 Unauthorized" + list, 401, 401},
        {"no status text: the record still counts", "", "x" + list, 403, 403},
        {"no separator: nothing to read", "500", "500 Internal Server Error", 502, 0},
        {"a record that is no list", "500", R"(500 x: {"statusCode":403})", 502, 0},
        {"a status text that is no number", "abc", "x: []", 502, 0},
    };
    for (const auto& c : cases) {
        const integration::CertificatesUpdateNoSessionException failure(
            std::string(integration::CertificatesUpdateNoSessionException::DEFAULT_MESSAGE), c.text,
            c.status);
        const auto answer = MervaneCertificatesResourceV4::secOcEtmFailureAnswer(failure);
        EXPECT_EQ(answer.status, c.answered) << c.why;
        EXPECT_EQ(nlohmann::json::parse(answer.body)["pkiStatusCode"], c.pkiStatusCode) << c.why;
        EXPECT_EQ(answer.header("Cache-Control").value_or(""), "no-cache, no-store") << c.why;
    }
}

// A manifest the store cannot provide: the manifest service's reason, or the failure's own text.
TEST(SecOcFailureAnswer, AMissingManifestIsAnsweredWithTheReason) {
    struct Case {
        const char* why;
        std::string message;
        std::optional<std::string> key;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"the manifest service's form", "NOT_FOUND", "Invalid hash/signature.", "Invalid hash/signature."},
        {"a text with its message key", "Certificate not found.", "certificateNotFound",
         "Certificate not found."},
        {"no reason given", "NOT_FOUND", std::nullopt, "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        const auto answer = MervaneCertificatesResourceV4::manifestNotFoundAnswer(
            entity::CertificateNotFoundException(c.message, c.key));
        EXPECT_EQ(answer.status, 404) << c.why;
        const auto body = nlohmann::json::parse(answer.body);
        EXPECT_EQ(body["message"], c.detail) << c.why;
        EXPECT_EQ(body["pkiMessage"], c.detail) << c.why;
        EXPECT_EQ(body["pkiStatusCode"], 404) << c.why;
    }
}

}  // namespace
}  // namespace mervane::certificates::boundary

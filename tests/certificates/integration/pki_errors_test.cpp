#include "certificates/integration/pki_errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_error_answers.hpp"
#include "common/control/error_answers.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::integration {
namespace {

TEST(PkiErrors, SubtypesKeepTheirBaseAndFields) {
    const CertificateNotFoundOnDownloadException download("m", "pki says no", "403");
    EXPECT_NE(dynamic_cast<const entity::CertificateNotFoundException*>(&download), nullptr);
    EXPECT_EQ(download.getPkiErrorMessage(), "pki says no");
    EXPECT_EQ(download.getPkiStatusCode(), "403");
    const CertificatesUpdateNoSessionException noSession(
        CertificatesUpdateNoSessionException::DEFAULT_MESSAGE, "e", "500");
    EXPECT_NE(dynamic_cast<const CertificatesUpdateException*>(&noSession), nullptr);
    const ETMCertificateNotFound etm(409, ETMCertificateNotFound::DEFAULT_MESSAGE, "body", "corr");
    EXPECT_STREQ(etm.what(), "Could not get certificate from PKI.");
    EXPECT_EQ(etm.getStatusCode(), 409);
    EXPECT_EQ(DownloadRightsException("no", 403).getStatus(), 403);
}

TEST(PkiErrorAnswers, UpdateFailureIsAnnouncedAfterItsAnswer) {
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    common::control::ErrorAnswers answers;
    std::string announced;
    addErrorAnswers(answers, [&](const std::string& message) { announced = message; });
    const CertificatesUpdateNoSessionException error("step failed", "pki", "502");
    const common::control::SystemClock clock;
    const common::control::ErrorAnswerContext context(std::make_exception_ptr(error), nullptr, logger,
                                                      messages, clock, "https://localhost:61000/", answers);
    // The subtype keeps its own answer; the announcement belongs to the base's.
    const auto own = answers.answer(error, context);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 500);
    EXPECT_EQ(announced, "");
    const auto base = answers.answer(CertificatesUpdateException("step failed"), context);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->body, R"({"errorMessage":"step failed"})");
    EXPECT_EQ(announced, "step failed");
}

}  // namespace
}  // namespace mervane::certificates::integration

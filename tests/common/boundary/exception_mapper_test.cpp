#include "common/boundary/exception_mapper.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/control/kavro_exception.hpp"
#include "common/control/web_exception.hpp"
#include "testing/logs_fixtures.hpp"

// The mapper's own rules; the whole table of answers, with every feature's registered, is
// tests/system/error_mapping_test.cpp.
namespace mervane::common::boundary {
namespace {

using namespace mervane::common::control;
using nlohmann::json;

// A feature's error, as a feature would declare and answer it.
MERVANE_KAVRO_ERROR(QuotaException, KAVROException)

class Mapper : public ::testing::Test {
protected:
    testing::RecordingLogger logger;
    MetadataManager messages;
    common::control::SystemClock clock;
    MervaneExceptionMapper mapper{logger, messages, clock, "https://localhost:61000"};
    const RequestInfo request{"/v3/x", std::nullopt};

    HttpResponse answer(const std::exception_ptr& error) { return mapper.toResponse(error, &request); }
};

TEST_F(Mapper, AFeatureAnswerAddedAfterConstructionIsUsed) {
    // Before: the family's runtime answer.
    EXPECT_EQ(answer(std::make_exception_ptr(QuotaException("over"))).status, 400);
    mapper.answers().add<QuotaException>(
        [](const QuotaException& e, const ErrorAnswerContext& c) { return c.result(429, e.message()); });
    const auto response = answer(std::make_exception_ptr(QuotaException("over")));
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(response.body), (json{{"errorMessage", "over"}}));
}

// An error that carries its answer is sent as it is, whatever its type's answer.
TEST_F(Mapper, ACarriedAnswerGoesOutUnchanged) {
    const auto carried = std::make_exception_ptr(
        WebApplicationException(WebResponse{409, "text/csv", {{"X-Reason", "kept"}}, "a,b"}));
    const auto response = answer(carried);
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(response.header("Content-Type"), "text/csv");
    EXPECT_EQ(response.header("X-Reason"), "kept");
    EXPECT_EQ(response.body, "a,b");
    // Without a body the type's answer applies: the 404 error page.
    EXPECT_EQ(answer(std::make_exception_ptr(NotFoundException())).header("Location"),
              "https://localhost:61000/#/mervane/ui/error/404");
}

TEST_F(Mapper, ARedirectResolvesTheErrorPageAgainstTheBaseAddress) {
    const auto response = answer(std::make_exception_ptr(InternalServerErrorException()));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.header("Location"), "https://localhost:61000/#/mervane/ui/error/500");
    EXPECT_EQ(response.header("Content-Type"), std::nullopt);
    EXPECT_EQ(response.body, "");
}

TEST_F(Mapper, NoErrorAtAllGetsTheRuntimeAnswer) {
    const auto response = answer(nullptr);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(json::parse(response.body)["error"], "BAD_REQUEST");
}

}  // namespace
}  // namespace mervane::common::boundary

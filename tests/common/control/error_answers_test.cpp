#include "common/control/error_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::common::control {
namespace {

// A small hierarchy as features build them: a feature's error, its subtype, and the subtype's.
MERVANE_KAVRO_ERROR(StoreError, KAVROException)
MERVANE_KAVRO_ERROR(StoreReadError, StoreError)
MERVANE_KAVRO_ERROR(StoreChecksumError, StoreReadError)
// Beside it, with no answer of its own anywhere.
MERVANE_KAVRO_ERROR(OtherError, KAVROException)

// Each registration answers with its own status, so the answer shows which one was chosen.
using Registration = std::function<void(ErrorAnswers&)>;
template <class E>
Registration answersWith(int status) {
    return [status](ErrorAnswers& answers) {
        answers.add<E>([status](const E&, const ErrorAnswerContext& c) { return c.result(status, "x"); });
    };
}

class Answering : public ::testing::Test {
protected:
    testing::RecordingLogger logger;
    MetadataManager messages;
    ErrorAnswers answers;
    SystemClock clock;
    ErrorAnswerContext context{nullptr, nullptr, logger, messages, clock, "https://localhost:61000/",
                               answers};

    std::optional<int> statusOf(const std::exception& error) const {
        const auto answer = answers.answer(error, context);
        return answer ? std::optional<int>(answer->status) : std::nullopt;
    }
};

// Registration order must not matter: every order of the three answers gives each error the
// answer of its own type, and a type without one the answer of its nearest registered base.
TEST_F(Answering, MostDerivedRegisteredTypeWinsInEveryRegistrationOrder) {
    std::array<Registration, 3> registrations{answersWith<StoreError>(500), answersWith<StoreReadError>(404),
                                              answersWith<StoreChecksumError>(409)};
    std::array<int, 3> order{0, 1, 2};
    do {
        ErrorAnswers fresh;
        for (int i : order) registrations[i](fresh);
        const ErrorAnswerContext freshContext(nullptr, nullptr, logger, messages, clock,
                                              "https://localhost:61000/", fresh);
        auto status = [&](const std::exception& e) { return fresh.answer(e, freshContext).value().status; };
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        EXPECT_EQ(status(StoreError("e")), 500);
        EXPECT_EQ(status(StoreReadError("e")), 404);
        EXPECT_EQ(status(StoreChecksumError("e")), 409);
        EXPECT_FALSE(fresh.answer(OtherError("e"), freshContext));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Answering, ATypeWithoutAnswerTakesItsNearestBase) {
    answersWith<KAVROException>(400)(answers);
    answersWith<StoreReadError>(404)(answers);
    EXPECT_EQ(statusOf(StoreChecksumError("e")), 404);
    EXPECT_EQ(statusOf(StoreError("e")), 400);
    EXPECT_EQ(statusOf(OtherError("e")), 400);
    EXPECT_EQ(statusOf(std::runtime_error("e")), std::nullopt);
}

TEST_F(Answering, ASecondAnswerForATypeReplacesTheFirst) {
    answersWith<StoreError>(500)(answers);
    answersWith<StoreError>(503)(answers);
    EXPECT_EQ(statusOf(StoreReadError("e")), 503);
}

// A feature's subtype of a common error answers differently, and the common error keeps its own.
TEST_F(Answering, AFeatureSubtypeOfACommonErrorHasItsOwnAnswer) {
    addErrorAnswers(answers);
    struct RefusedRole : InvalidInputException {
        using InvalidInputException::InvalidInputException;
    };
    answersWith<RefusedRole>(412)(answers);
    EXPECT_EQ(statusOf(RefusedRole("no")), 412);
    EXPECT_EQ(statusOf(InvalidInputException("no")), 400);
}

TEST_F(Answering, ErrorsKnownByTheirTextAnswerWhereverTheyWereWrapped) {
    addErrorAnswers(answers);
    answers.addForMessage("QuotaExceeded",
                          [](const ErrorAnswerContext& c) { return c.result(429, "quota"); });
    EXPECT_EQ(statusOf(std::runtime_error("quotaexceeded")), 429);
    EXPECT_EQ(statusOf(KAVROException(std::string("QUOTAEXCEEDED"))), 429);
    EXPECT_EQ(statusOf(std::runtime_error("QuotaExceeded!")), 400);
    answers.addForMessage("quotaexceeded",
                          [](const ErrorAnswerContext& c) { return c.result(503, "later"); });
    EXPECT_EQ(statusOf(std::runtime_error("QuotaExceeded")), 503);
}

// Features are wired while the server may already answer (start-up answers 503 meanwhile).
TEST_F(Answering, AddingWhileAnsweringIsSafe) {
    answersWith<StoreError>(500)(answers);
    std::atomic<bool> done{false};
    std::thread answering([&] {
        while (!done) ASSERT_TRUE(statusOf(StoreChecksumError("e")));
    });
    for (int i = 0; i < 200; ++i) {
        answersWith<StoreReadError>(400 + i % 2)(answers);
        answers.addForMessage("m" + std::to_string(i),
                              [](const ErrorAnswerContext& c) { return c.result(400, ""); });
    }
    done = true;
    answering.join();
    EXPECT_EQ(statusOf(StoreChecksumError("e")), 401);
}

}  // namespace
}  // namespace mervane::common::control

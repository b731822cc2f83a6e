/*
 * Requests are sent through a real dispatcher to see what the filters do to the logging context
 * and to old entry URLs. The first filter puts the correlation id and the user into the context,
 * the handler sees them, and they are gone after the answer. The context belongs to the thread, so
 * the later tests check how mdc_async copies it to a pool thread along with the request's
 * language. Tests that use the context clear it first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/logging_context.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "configuration/rest_log_provider.hpp"
#include "configuration/url_mapping_filter.hpp"

namespace mervane::configuration {
namespace {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::boundary::RequestDispatcher;
using common::control::LoggingContext;

// The form of a random UUID, version 4: the third group starts with 4 and the fourth with 8, 9, a
// or b. Only lower-case digits match.
const std::regex UUID_FORM("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The REST filters around a handler that records the logging context it saw.
class RestLogProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests share one thread, so values left by an earlier one would otherwise show up here.
        LoggingContext::clear();
        dispatcher.addRequestFilter(std::make_shared<RestLogProviderBefore>(
            [this](std::string_view id) {
                // Noted before the check, so a refused id is recorded as well. Throwing is how
                // this function refuses an id, here one with a space.
                handedId = std::string(id);
                if (id.find(' ') != std::string_view::npos)
                    throw std::invalid_argument("Invalid correlation id");
            },
            [] { return std::optional<std::string>("Default User"); }));
        dispatcher.addResponseFilter(std::make_shared<RestLogProviderAfter>());
        dispatcher.router().get("/x", [this](const HttpRequest&) {
            // A copy is needed because the values are removed again before dispatch() returns.
            seen = LoggingContext::copy();
            return HttpResponse::empty(204);
        });
    }

    // Without a value no header is sent at all; an empty string sends the header with nothing in
    // it.
    HttpResponse call(std::optional<std::string> correlationId) {
        HttpRequest request;
        request.setTarget("GET", "/x");
        if (correlationId) request.headers.emplace("X-Correlation-ID", *correlationId);
        return dispatcher.dispatch(request);
    }

    RequestDispatcher dispatcher;
    LoggingContext::Snapshot seen;
    std::string handedId;
};

TEST_F(RestLogProviderTest, MissingOrEmptyHeaderGetsAFreshUuid) {
    std::set<std::string> ids;
    for (const auto& header : {std::optional<std::string>(), std::optional<std::string>("")}) {
        call(header);
        ASSERT_TRUE(seen.count("correlationId"));
        EXPECT_TRUE(std::regex_match(seen.at("correlationId"), UUID_FORM)) << seen.at("correlationId");
        EXPECT_EQ(handedId, seen.at("correlationId"));
        EXPECT_EQ(seen.at("userId"), "Default User");
        ids.insert(seen.at("correlationId"));
    }
    // Two requests must give two different ids, so a constant in the right form would not pass.
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(RestLogProviderTest, GivenIdIsUsedAndEverythingIsRemovedAfterTheAnswer) {
    LoggingContext::put("logId", "kept");
    call("abc-123");
    EXPECT_EQ(seen.at("correlationId"), "abc-123");
    EXPECT_FALSE(LoggingContext::get("correlationId").has_value());
    EXPECT_FALSE(LoggingContext::get("userId").has_value());
    // Only the filters' own two entries are removed; what the caller had in the context stays.
    EXPECT_EQ(LoggingContext::get("logId"), "kept");
}

TEST_F(RestLogProviderTest, RejectedIdFailsTheRequestAndIsStillRemoved) {
    const HttpResponse response = call("bad id");
    // The exception does not leave dispatch(); it turns into an answer with another status than
    // the handler's 204.
    EXPECT_NE(response.status, 204);
    EXPECT_TRUE(seen.empty()) << "the handler never ran";
    EXPECT_FALSE(LoggingContext::get("correlationId").has_value());
}

TEST(URLMappingFilterTest, RedirectsExactlyTheEntryRoutes) {
    RequestDispatcher dispatcher;
    dispatcher.addHttpFilter(std::make_shared<URLMappingFilter>());
    // Catches all paths that the filter lets through, so "passed" proves that no redirect took
    // place.
    dispatcher.router().get("/*", [](const HttpRequest&) { return HttpResponse::text(200, "passed"); });
    struct Case {
        const char* path;
        const char* location;  // empty: not redirected
    };
    // The whole path must match, with case and final slash: "/mervane/ui/logging" is redirected,
    // "/mervane/ui/logging/" is not. A query does not take part in the match and is missing from
    // the new location.
    const Case cases[] = {
        {"/mervane", "/#/mervane/ui/certificates"},
        {"/mervane/", "/#/mervane/ui/certificates"},
        {"/mervane/ui/index.html", "/#/mervane/ui/certificates"},
        {"/mervane/ui/certificates?x=1", "/#/mervane/ui/certificates"},
        {"/mervane/ui/logging", "/#/mervane/ui/logging"},
        {"/mervane/ui/configurations", "/#/mervane/ui/configurations"},
        {"/mervane/ui/environment", "/#/mervane/ui/environment"},
        {"/error/401", "/#/mervane/ui/error/401"},
        {"/error/500", "/#/mervane/ui/error/500"},
        {"/mervane/ui/Logging", ""},
        {"/mervane/ui/logging/", ""},
        {"/error/404", ""},
        {"/mervane/ui/index.htm", ""},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.setTarget("GET", c.path);
        const HttpResponse response = dispatcher.dispatch(request);
        // Tests the first character, which is the terminating zero for an empty location.
        if (*c.location) {
            EXPECT_EQ(response.status, 302) << c.path;
            EXPECT_EQ(response.header("Location"), c.location) << c.path;
        } else {
            EXPECT_EQ(response.body, "passed") << c.path;
        }
    }
}

TEST(MdcDecoratorTest, WorkCarriesTheCallersContextOntoThePool) {
    common::control::ThreadPool pool({.threads = 2});
    LoggingContext::clear();
    LoggingContext::put("correlationId", "req-1");
    LoggingContext::put("userId", "alice");
    auto future = mdc_async::supplyAsync(
        [] {
            return LoggingContext::get("correlationId").value_or("") + "/" +
                   LoggingContext::get("userId").value_or("");
        },
        pool);
    EXPECT_EQ(future.get(), "req-1/alice");

    // The copy was taken at the call: a later change on the caller is not seen.
    auto copy = mdc_async::supplyAsync([] { return LoggingContext::get("userId"); }, pool);
    LoggingContext::put("userId", "bob");
    // The work may run before or after the change to "bob"; the result is "alice" either way.
    EXPECT_EQ(copy.get(), "alice");
    LoggingContext::clear();
}

// A text built on the pool is in the language of the request that handed the work over, not
// in the language another request set last (the application-wide one the pool read before).
TEST(MdcDecoratorTest, WorkSpeaksTheLanguageOfTheRequestThatStartedIt) {
    // With a single worker, all work runs on the same thread. The last check therefore also shows
    // that the German of the request does not stick to it.
    common::control::ThreadPool pool({.threads = 1});
    common::control::MetadataManager messages;
    auto textOnThePool = [&] {
        // Waits for the result right here, so the objects captured by reference and the request's
        // scope are still alive while the work runs.
        return mdc_async::supplyAsync(
                   [&] {
                       return std::pair(messages.getMessage("certificateNotFound"),
                                        messages.getCorrelationId());
                   },
                   pool)
            .get();
    };
    std::optional<std::pair<std::string, std::string>> german;
    {
        common::control::MetadataManager::RequestScope request({"/certificates/import/files", "de"});
        messages.setLocale("de");
        messages.setCorrelationId("german-request");
        {
            // Another request meanwhile: the application-wide language becomes English.
            std::thread other([&] {
                common::control::MetadataManager::RequestScope english({"/v3/certificates", "en"});
                messages.setLocale("en");
            });
            // Waiting for the other thread makes sure English is set before the German text is
            // built.
            other.join();
        }
        german = textOnThePool();
    }
    EXPECT_EQ(german->first, messages.getMessage("certificateNotFound", {}, "de"));
    // Shows that the two languages have different texts for this key; if they were equal, the
    // check above would prove nothing.
    EXPECT_NE(german->first, messages.getMessage("certificateNotFound", {}, "en"));
    EXPECT_EQ(german->second, "german-request");
    // Work from outside a request keeps the application-wide language.
    EXPECT_EQ(textOnThePool().first, messages.getMessage("certificateNotFound", {}, "en"));
}

TEST(MdcDecoratorTest, FailuresArriveThroughTheFutureAndEmptyContextsKeepTheWorkers) {
    // One worker, so the second piece of work is sure to meet what the first one left.
    common::control::ThreadPool pool({.threads = 1});
    LoggingContext::clear();
    LoggingContext::put("correlationId", "first");
    mdc_async::supplyAsync([] { return 0; }, pool).get();
    LoggingContext::clear();
    // An empty copy changes nothing on the worker thread: it keeps what the last work left.
    auto leftOver = mdc_async::supplyAsync([] { return LoggingContext::get("correlationId"); }, pool);
    EXPECT_EQ(leftOver.get(), "first");

    // The return type is written out because the body only throws and would otherwise give a
    // future without a value.
    auto failing = mdc_async::supplyAsync([]() -> int { throw std::runtime_error("boom"); }, pool);
    EXPECT_THROW(failing.get(), std::runtime_error);

    pool.stop();
    // On a stopped pool the call itself throws, so the caller gets no future to wait for.
    EXPECT_THROW(mdc_async::supplyAsync([] { return 1; }, pool), std::runtime_error);
}

TEST(LoggingContextTest, ScopeReplacesAndRestoresAndFormatIsSorted) {
    LoggingContext::clear();
    LoggingContext::put("b", "2");
    LoggingContext::put("a", "1");
    EXPECT_EQ(LoggingContext::format(), "a=1, b=2");
    {
        LoggingContext::Scope scope(LoggingContext::Snapshot{{"c", "3"}});
        // The scope replaces the whole context and does not add to it: "a" and "b" are out of
        // sight until the block ends.
        EXPECT_EQ(LoggingContext::format(), "c=3");
    }
    EXPECT_EQ(LoggingContext::format(), "a=1, b=2");
    LoggingContext::clear();
    EXPECT_TRUE(LoggingContext::empty());
}

}  // namespace
}  // namespace mervane::configuration

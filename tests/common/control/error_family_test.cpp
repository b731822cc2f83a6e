/*
 * Covers the error types and several small services around them. Most tests provoke a failure and
 * then look at three things: the exception that comes out, the records left in a recording logger,
 * and the state that remains, such as a free permit or a registry's size. Threads are steered by
 * promises and a stop token where order matters. Start-up texts are built from replaceable sources
 * with fixed answers, so they can be compared literally.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/http_session_registry.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/operation_synchronizer_lock.hpp"
#include "common/control/request_params_util.hpp"
#include "common/control/start_up_info.hpp"
#include "common/control/web_exception.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::common::control {
namespace {

using namespace std::chrono_literals;

// ---- error family ----

// A feature's errors, declared as features declare theirs.
MERVANE_KAVRO_ERROR(RecordNotFoundException, KAVROException)
MERVANE_KAVRO_ERROR(RecordImportException, KAVROException)
MERVANE_KAVRO_ERROR(TokenException, KAVROException)

TEST(KAVROExceptionTest, CarriesMessageKeyAndCause) {
    // Equal exception pointers refer to the same exception object, so the comparison below shows
    // that the cause is handed on as it was given.
    const auto cause = std::make_exception_ptr(std::runtime_error("io"));
    const RecordNotFoundException error("Certificate not found.", "certificateNotFound", cause);
    EXPECT_STREQ(error.what(), "Certificate not found.");
    EXPECT_EQ(error.message(), "Certificate not found.");
    EXPECT_EQ(error.getMessageKey(), "certificateNotFound");
    EXPECT_EQ(error.getCause(), cause);
    // An absent message is told apart through hasMessage, while what() still yields an empty text
    // that callers can print.
    const KAVROException withoutText;
    EXPECT_FALSE(withoutText.hasMessage());
    EXPECT_STREQ(withoutText.what(), "");
}

TEST(KAVROExceptionTest, HasCauseWalksTheChain) {
    // An empty pointer ends the walk at once and counts as no match.
    EXPECT_FALSE(KAVROException::hasCause<KAVROException>(std::exception_ptr()));
    const auto deep = std::make_exception_ptr(RecordNotFoundException("x"));
    const auto middle = std::make_exception_ptr(std::runtime_error("pool"));
    // Two levels down: a worker-pool failure wrapping a store error wrapping the not-found error.
    const auto wrapped = std::make_exception_ptr(RecordImportException(
        "import", std::nullopt, std::make_exception_ptr(NullParamException("p", deep))));
    EXPECT_TRUE(KAVROException::hasCause<RecordNotFoundException>(wrapped));
    EXPECT_TRUE(
        KAVROException::hasCause<KAVROException>(std::make_exception_ptr(NullParamException("p", deep))));
    // The type exists in the same family but occurs nowhere in this chain, so belonging to the
    // family is not enough.
    EXPECT_FALSE(KAVROException::hasCause<TokenException>(wrapped));
    EXPECT_FALSE(KAVROException::hasCause<KAVROException>(middle));
    // std::nested_exception chains are followed too.
    std::exception_ptr nested;
    // throw_with_nested stores the exception being handled, so it has to be called inside the
    // inner handler. The result is a runtime_error that carries the TokenException within it.
    try {
        try {
            throw TokenException("token");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_TRUE(KAVROException::hasCause<TokenException>(nested));
    // The error itself counts as part of its chain: this one has no cause and still matches. The
    // call also shows that an exception object can be passed in place of a pointer.
    EXPECT_TRUE(KAVROException::hasCause<KAVROException>(RecordImportException("x")));
}

// A status outside the usual range is reported as 409 by getStatusCode, and what() starts with
// that number. Code that needs the 901 has to ask getRawStatusCode or read the status text. The
// body is found in the status text alone.
TEST(HttpClientErrors, Custom9xxKeepsTheRawStatus) {
    const Custom9xxHttpException error(901, "{}");
    EXPECT_EQ(error.getRawStatusCode(), 901);
    EXPECT_EQ(error.getStatusCode(), 409);
    EXPECT_EQ(error.getStatusText(), "Http status 901 with response body {}");
    EXPECT_STREQ(error.what(), "409 Http status 901 with response body {}");
    EXPECT_EQ(error.getResponseBodyAsString(), "");
    EXPECT_FALSE(error.getResponseHeaders());
}

TEST(HttpClientErrors, PayloadParsingNamesTheStatus) {
    const PkiPayloadParsingException error(400, "<html/>");
    EXPECT_EQ(error.getStatusCode(), 400);
    EXPECT_EQ(error.getStatusText(), "Http status: 400 BAD_REQUEST. Invalid error payload received: <html/>");
    // what() is the numeric status, a blank and the status text, the same form as for the 9xx
    // error above.
    EXPECT_STREQ(error.what(), "400 Http status: 400 BAD_REQUEST. Invalid error payload received: <html/>");
    // The unreadable text is in the status text only, so an error worded from the body takes it.
    EXPECT_EQ(error.getResponseBodyAsString(), "");
    EXPECT_FALSE(error.getResponseHeaders());
    EXPECT_EQ(error.getRawStatusCode(), 400);
}

// ---- content-server failures ----

class CdnHandling : public ::testing::Test {
protected:
    testing::RecordingLogger logger;
    MetadataManager messages;
    // Built from the two members above it, so it has to stay declared after them.
    CDNExceptionHandler handler{logger, messages};

    // Turns the outcome into a value: the exception that left the handler, or null if it returned
    // normally. Tests can then compare it with the original or rethrow it to look inside.
    std::exception_ptr handled(std::exception_ptr error) {
        try {
            handler.handleException(error, "PublicKeyInfrastructureEsi");
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

TEST_F(CdnHandling, MissingManifestBecomesA404WithPayload) {
    auto result = handled(std::make_exception_ptr(HttpStatusCodeException(404, "Not Found")));
    try {
        std::rethrow_exception(result);
    } catch (const WebApplicationException& e) {
        // Guards the reads through getResponse below.
        ASSERT_TRUE(e.hasResponseWithBody());
        EXPECT_EQ(e.getResponse()->status, 404);
        EXPECT_EQ(e.getResponse()->mediaType, "application/json");
        // The body is parsed before comparing, so key order and spacing do not matter.
        const auto body = nlohmann::json::parse(e.getResponse()->body);
        EXPECT_EQ(body["errorCode"], "CDN_ERROR");
        EXPECT_EQ(body["errorMessage"], "Manifest not found on CDN.");
    }
    // Turning the error into a web answer does not replace the audit record: exactly one is
    // written, under the class name passed to the handler.
    ASSERT_EQ(logger.audit().size(), 1u);
    EXPECT_EQ(logger.audit()[0].logId, "000718");
    EXPECT_EQ(logger.audit()[0].level, common::control::Level::WARNING);
    EXPECT_EQ(logger.audit()[0].message, "errorCallingCdn");
    EXPECT_EQ(logger.audit()[0].className, "PublicKeyInfrastructureEsi");
}

// Comparing pointers checks identity, so a new exception with equal content would fail. The audit
// record is written even though the error itself is not changed.
TEST_F(CdnHandling, OtherStatusErrorsPassUnchanged) {
    const auto original = std::make_exception_ptr(HttpStatusCodeException(500, "Server Error"));
    EXPECT_EQ(handled(original), original);
    EXPECT_EQ(logger.audit().at(0).message, "errorCallingCdn");
}

// No HTTP status exists here, yet the caller gets the same 404 as for a missing manifest. The two
// situations differ in the errorMessage.
TEST_F(CdnHandling, RefusedConnectionMeansCdnIsDown) {
    auto result = handled(std::make_exception_ptr(ResourceAccessException("Connection refused")));
    try {
        std::rethrow_exception(result);
    } catch (const WebApplicationException& e) {
        EXPECT_EQ(e.getResponse()->status, 404);
        EXPECT_EQ(nlohmann::json::parse(e.getResponse()->body)["errorMessage"],
                  "CDN is down or not available.");
    }
    EXPECT_EQ(logger.audit().size(), 1u);
}

TEST_F(CdnHandling, AnythingElseCarriesTheErrorsMessage) {
    auto result = handled(std::make_exception_ptr(std::logic_error("bad manifest id")));
    try {
        // The input is a logic_error, which is not a runtime_error. If it were passed on unchanged
        // it would not be caught here, and the test would fail.
        std::rethrow_exception(result);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error Calling CDN bad manifest id");
    }
    // In contrast to status errors and refused connections, this path leaves no audit record.
    EXPECT_TRUE(logger.audit().empty());
}

// ---- deletion lock ----

TEST(OperationSynchronizerTest, DeletionsRunOneAfterTheOther) {
    OperationSynchronizer deletions;
    std::atomic<int> running{0};
    std::atomic<int> highest{0};
    // Each run notes how many deletions are active, itself included. Two overlapping runs would
    // make one of them see 2, and the sleep makes such an overlap likely if the lock did not
    // prevent it.
    auto deletion = [&] {
        const int now = ++running;
        highest = std::max(highest.load(), now);
        std::this_thread::sleep_for(20ms);
        --running;
        return std::vector<int>{now};
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { deletions.synchronizeWithList(deletion); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(highest, 1);
    // The permit must be back once the last of the four deletions has ended.
    EXPECT_TRUE(deletions.available());
}

TEST(OperationSynchronizerTest, FailureGivesThePermitBack) {
    OperationSynchronizer deletions;
    // The lambda names its return type because its body only throws, and the deduced type would be
    // void. The exception has to reach the caller unchanged.
    EXPECT_THROW(
        deletions.synchronizeWithList([]() -> std::vector<int> { throw RecordNotFoundException("none"); }),
        RecordNotFoundException);
    EXPECT_TRUE(deletions.available());
    // Shows that the permit can really be taken again, and that the operation's list comes back as
    // the call's result.
    EXPECT_EQ(deletions.synchronizeWithList([] { return std::vector<int>{7}; }), std::vector<int>{7});
}

TEST(OperationSynchronizerTest, InterruptedWaitGivesModificationsNotAllowed) {
    OperationSynchronizer deletions;
    // The first promise reports that the holder has the permit, the second lets the holder finish.
    std::promise<void> holding;
    std::promise<void> finish;
    std::thread holder([&] {
        deletions.synchronizeWithList([&] {
            holding.set_value();
            finish.get_future().wait();
            return std::vector<int>{};
        });
    });
    // Without this wait the second thread could take the permit first, and there would be nothing
    // to interrupt.
    holding.get_future().wait();
    std::stop_source stop;
    std::string message;
    std::thread waiter([&] {
        try {
            deletions.synchronizeWithList([] { return std::vector<int>{1}; }, stop.get_token());
        } catch (const StoreModificationNotAllowed& e) {
            // Read by the test after the join, so the plain string needs no lock.
            message = e.what();
        }
    });
    // Gives the second thread time to block on the permit before the stop is requested.
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(message, "Modifications not allowed");
    EXPECT_FALSE(deletions.available());  // still held by the first deletion
    // Must come before the join, as the holder waits for it inside its operation.
    finish.set_value();
    holder.join();
    EXPECT_TRUE(deletions.available());
}

// ---- session registry ----

class FakeSession : public HttpSession {
public:
    FakeSession(std::string id, bool alreadyInvalid = false, bool broken = false)
        : id_(std::move(id)), invalid_(alreadyInvalid), broken_(broken) {}
    std::string getId() const override { return id_; }
    // The broken case is checked first, so such a session fails with a plain runtime_error even if
    // it is also invalid. An already invalid session throws its own type, which the holder treats
    // differently.
    void invalidate() override {
        if (broken_) throw std::runtime_error("server gone");
        if (invalid_) throw SessionAlreadyInvalidatedException("invalidate: Session already invalidated");
        invalid_ = true;
    }
    bool invalid() const { return invalid_; }

private:
    std::string id_;
    bool invalid_;
    bool broken_;
};

TEST(MervaneSessionHolderTest, EmptyRegistryDoesNothing) {
    testing::RecordingLogger logger;
    MervaneSessionHolder holder(logger);
    holder.destroySessions();
    EXPECT_TRUE(logger.records().empty());
}

TEST(MervaneSessionHolderTest, InvalidatesEverySessionAndSkipsInvalidOnes) {
    testing::RecordingLogger logger;
    MervaneSessionHolder holder(logger);
    // The test keeps its own pointers, so the sessions can still be examined after the registry
    // has dropped them.
    auto live = std::make_shared<FakeSession>("A1");
    auto stale = std::make_shared<FakeSession>("B2", true);
    holder.registerSession(live);
    holder.registerSession(stale);
    // A null session is ignored: it neither throws nor adds an audit record.
    holder.invalidateSession(nullptr);
    holder.destroySessions();
    EXPECT_TRUE(live->invalid());
    // The stale session is removed as well. Its failure is recorded, and the walk goes on.
    EXPECT_EQ(holder.size(), 0u);
    ASSERT_EQ(logger.audit().size(), 1u);
    EXPECT_EQ(logger.audit()[0].logId, "000366");
    EXPECT_EQ(logger.audit()[0].level, common::control::Level::FINEST);
    EXPECT_EQ(logger.audit()[0].message,
              "HTTP Session: + B2 was already invalidated, it can not be invalidated again");
    EXPECT_EQ(logger.audit()[0].className, "MervaneSessionHolder");
    EXPECT_EQ(logger.fileOnly().size(), 1u);
}

// An exception other than the already-invalidated one reaches the caller, and the session stays
// registered.
TEST(MervaneSessionHolderTest, OtherFailureStopsAndKeepsTheRegistry) {
    testing::RecordingLogger logger;
    MervaneSessionHolder holder(logger);
    holder.registerSession(std::make_shared<FakeSession>("X", false, true));
    EXPECT_THROW(holder.destroySessions(), std::runtime_error);
    EXPECT_EQ(holder.size(), 1u);
}

// ---- request parameters ----

TEST(RequestParamsUtilTest, FirstValueOfEachName) {
    // Each name can hold several values, and the result keeps the first: a and b under type give
    // a.
    const request_params::QueryParameters query{{"type", {"a", "b"}}, {"status", {"1"}}};
    EXPECT_EQ(request_params::getAllRequestParamsMap(query),
              (std::map<std::string, std::string>{{"status", "1"}, {"type", "a"}}));
    EXPECT_TRUE(request_params::getAllRequestParamsMap(request_params::QueryParameters{}).empty());
    // A null argument is refused with an exception, unlike an empty map, which gives an empty
    // result.
    EXPECT_THROW(request_params::getAllRequestParamsMap(nullptr), std::invalid_argument);
}

// ---- start-up texts ----

// 2025-12-21 16:04:56 UTC.
const mervane::testing::ManualClock knownTime(std::chrono::system_clock::from_time_t(1766333096));

// Each source is a function, so a test can replace a single one with a missing, empty or throwing
// answer. The pid is absent by default, which leaves the PID part out of the expected message.
StartupInfoBuilder::Sources knownSources() {
    StartupInfoBuilder::Sources s;
    s.buildVersion = [] { return std::optional<std::string>("1.2.3"); };
    s.hostName = [] { return std::optional<std::string>("ws-01"); };
    s.osName = [] { return std::optional<std::string>("Windows 10"); };
    s.pid = [] { return std::optional<std::string>(); };
    s.userName = [] { return std::optional<std::string>("tester"); };
    s.workingDirectory = [] { return std::optional<std::string>("C:\\mervane"); };
    s.runtimeVersion = [] { return std::optional<std::string>("12"); };
    s.runtimeVendor = [] { return std::optional<std::string>("GNU"); };
    s.runtimeName = [] { return std::optional<std::string>("libstdc++"); };
    s.startupArguments = [] { return std::vector<std::string>(); };
    // The builder gets a pointer, so the clock has to outlive it, which the namespace-level object
    // does.
    s.clock = &knownTime;
    return s;
}

TEST(StartupInfoBuilderTest, StartupMessageParts) {
    EXPECT_EQ(StartupInfoBuilder("Mervane", knownSources()).getStartupMessage(),
              "Started Mervane v1.2.3 on ws-01 using OS: Windows 10 ( started by tester in C:\\mervane)");
    auto s = knownSources();
    s.pid = [] { return std::optional<std::string>("4711"); };
    // A source that throws is treated like one without a value: the "started by" part disappears
    // and the message is still built.
    s.userName = []() -> std::optional<std::string> { throw std::runtime_error("no user"); };
    // An empty host name also counts as missing, so no dangling "on" remains.
    s.hostName = [] { return std::optional<std::string>(""); };
    EXPECT_EQ(StartupInfoBuilder(std::nullopt, s).getStartupMessage(),
              "Started application v1.2.3 using OS: Windows 10 with PID 4711 (in C:\\mervane)");
    // With neither user nor directory, the brackets stay and only their content is gone.
    s.workingDirectory = [] { return std::optional<std::string>(); };
    EXPECT_EQ(StartupInfoBuilder("Mervane", s).getContext(), " ()");
}

TEST(StartupInfoBuilderTest, ConfigurationSummary) {
    const std::string text = StartupInfoBuilder("Mervane", knownSources()).getConfigurationsInfo();
    // The expected start stops before the system time, whose value is not compared. The UTC line
    // below is checked in full because the clock is fixed.
    EXPECT_THAT(text,
                ::testing::StartsWith("\r\nMervane will start with following user configurations:\n"
                                      " Runtime Version: 12\n Runtime Vendor: GNU\n Runtime Name: libstdc++\n"
                                      " OS Version: Windows 10\n System Time: "));
    EXPECT_THAT(text, ::testing::HasSubstr("\n UTC Time: 2025-12-21 16:04:56\n"));
    EXPECT_THAT(text, ::testing::EndsWith(" Startup arguments:\n"));
}

// The value is masked when the property name contains secret, key, password or token, whatever the
// case, as LOGS_KEY and db.Password show. Name and order stay visible, and arguments without such
// a word appear unchanged.
TEST(StartupInfoBuilderTest, StartupArgumentsWithSecretsMasked) {
    auto s = knownSources();
    s.startupArguments = [] {
        return std::vector<std::string>{"-Dspring.profiles.active=rd",
                                        "-Dsecret.db=hunter2",
                                        "-DLOGS_KEY=abc",
                                        "-Ddb.Password=pw",
                                        "-Dsso.token=t",
                                        "-Xmx512m"};
    };
    const std::string text = StartupInfoBuilder("Mervane", s).getConfigurationsInfo();
    EXPECT_THAT(text, ::testing::EndsWith(
                          " Startup arguments:\n    -Dspring.profiles.active=rd\n    -Dsecret.db=****\n"
                          "    -DLOGS_KEY=****\n    -Ddb.Password=****\n    -Dsso.token=****\n"
                          "    -Xmx512m\n"));
    // Searches the whole text, so a value leaking outside the argument list would be found too.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("hunter2")));
}

}  // namespace
}  // namespace mervane::common::control

namespace mervane::common::control {
namespace {

// The position of a name in the list equals the number of its enumerator, so both must be extended
// in the same order. Adding or removing a property also changes the expected count.
TEST(KAVROPropertyTest, NamesAreTheKeyTextsInDeclarationOrder) {
    EXPECT_EQ(KAVRO_PROPERTY_NAMES.size(), 50u);
    EXPECT_EQ(name(KAVROProperty::VALIDATE_CERTS), "VALIDATE_CERTS");
    EXPECT_EQ(name(KAVROProperty::TURN_OFF_DOWNLOAD_VSM_NONVSM_ECU_CERTS),
              "TURN_OFF_DOWNLOAD_VSM_NONVSM_ECU_CERTS");
    // Checks the round trip for each entry: looking up the name at index i must give the
    // enumerator with value i.
    for (std::size_t i = 0; i < KAVRO_PROPERTY_NAMES.size(); ++i) {
        EXPECT_EQ(kavroPropertyOf(KAVRO_PROPERTY_NAMES[i]), static_cast<KAVROProperty>(i));
    }
    // The lookup is case-sensitive, and an unknown name gives an empty result.
    EXPECT_FALSE(kavroPropertyOf("validate_certs"));
}

}  // namespace
}  // namespace mervane::common::control

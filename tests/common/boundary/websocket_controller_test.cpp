// The push channel's payload texts and senders, read off the in-process bus by a consumer of
// each address, and the SockJS frame texts.

#include "common/boundary/websocket_controller.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>

#include "common/boundary/sockjs.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::common::boundary {
namespace {

using ::testing::ElementsAre;

// What a progress entry of the update looks like to the JSON writer.
struct Details {
    std::string step;
    std::string message;
    // Without a value the member is still written, as a JSON null, which differs from an empty
    // array.
    std::optional<std::vector<std::string>> messageArguments;
    bool error = false;
};
// The JSON library finds this function by the argument's type. Its default object sorts members by
// name, so the text comes out as error, message, messageArguments, step, whatever order is used
// here. Both arms of the conditional are wrapped in json because they need one common type.
void to_json(nlohmann::json& out, const Details& details) {
    out = nlohmann::json{
        {"step", details.step},
        {"message", details.message},
        {"messageArguments",
         details.messageArguments ? nlohmann::json(*details.messageArguments) : nlohmann::json(nullptr)},
        {"error", details.error}};
}

// A value the JSON writer refuses.
struct Unwritable {};
// The type satisfies the writer when compiled and fails only when a value is written, which lets a
// test reach the error path of a sender.
void to_json(nlohmann::json&, const Unwritable&) { throw std::runtime_error("no writer"); }

// Every text sent to the watched addresses, in order.
class PushRecorder {
public:
    // Registers one consumer for each address. The bus hands a handler the text alone, so the
    // handler carries its own copy of the address to record the pair. It also captures this, so a
    // recorder must stay where it was built.
    explicit PushRecorder(control::EventBus& bus) : bus_(bus) {
        for (auto address : WebsocketController::ADDRESSES) {
            subscriptions_.push_back(bus.consumer<std::string>(
                std::string(address), [this, address = std::string(address)](const std::string& text) {
                    std::lock_guard guard(mutex_);
                    sent_.emplace_back(address, text);
                }));
        }
    }
    // The drain comes before the lock because the handlers take the same mutex; draining with it
    // held would block them. The result is a copy of everything recorded so far, and nothing is
    // cleared, so a second call returns the earlier messages again.
    std::vector<std::pair<std::string, std::string>> sent() {
        bus_.drain();
        std::lock_guard guard(mutex_);
        return sent_;
    }

private:
    control::EventBus& bus_;
    std::vector<control::EventBus::Subscription> subscriptions_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> sent_;
};

// The fixed logged-in user of these tests. ALICE_DATA spells out the same values as text, so the
// two have to change together.
UserDetailsWithSession loggedIn() {
    return UserDetailsWithSession{.userName = "alice",
                                  .defaultUser = false,
                                  .newUser = false,
                                  .checkLocalPassword = false,
                                  .authenticationAgainstBackend = true,
                                  .transitionValid = true,
                                  .remainingSessionSeconds = 3599};
}

// The members for loggedIn() without the surrounding braces, so that a test can use them alone or
// after other members. Flags and numbers are quoted, as in "3599", and the separator is a comma
// with a blank.
constexpr std::string_view ALICE_DATA =
    R"("displayName":"alice", "userName":"alice", "checkLocalPw":"false", "isDefaultUser":"false", )"
    R"("isNewUser":"false", "isAuthenticatedAgainstBackend":"true", "isAuthenticated":"true", )"
    R"("remainingSessionSeconds":"3599")";

// The members are built in the order of declaration: the bus and the logger exist before the
// controller that takes them, and the recorder subscribes before a test body sends anything. The
// controller gets a callback that reads current when called, so a test may assign another user
// after construction.
class WebsocketControllerTest : public ::testing::Test {
protected:
    control::EventBus bus;
    testing::RecordingLogger logger;
    UserDetailsWithSession current = loggedIn();
    WebsocketController push{bus, logger, [this] { return current; }};
    PushRecorder recorder{bus};
};

TEST_F(WebsocketControllerTest, EachSenderWritesItsAddressAndPayloadText) {
    const Details step{"CREATE_CSRS", "updateCertificatesStepCreateCSRs", std::nullopt, false};
    // The nested object has no blanks after its commas, while the payload around it separates
    // members with ", ". Both spellings are part of the expected texts.
    const std::string stepJson =
        R"({"error":false,"message":"updateCertificatesStepCreateCSRs","messageArguments":null,"step":"CREATE_CSRS"})";
    push.triggerClientUpdate();
    push.startCertificatesUpdate();
    push.newCertificatesUpdateStep(&step, "FULL");
    push.certsUpdateRetry(&step, 2, 5, "pki.time.certificate.end-user.url", 1797847210000);
    // This payload ends with the data of the current user, which the controller obtains through
    // the fixture's callback rather than from an argument.
    push.stopCertificatesUpdate(&step, "DIFFERENTIAL", true);
    push.progressOfPreSupplyVins(1, 3);
    push.login({{"authenticated", "true"}, {"message", "Success: User logged in successfully."}});
    // The same user details go out twice; the flag alone moves the message from "/topic/logout" to
    // "/topic/ssoLogout".
    push.logout(loggedIn(), false);
    push.logout(loggedIn(), true);
    push.timerResetEvent();

    using Sent = std::pair<std::string, std::string>;
    // ElementsAre compares count and order too: ten calls must give exactly these ten messages, in
    // the order of the calls although the addresses differ.
    EXPECT_THAT(
        recorder.sent(),
        ElementsAre(
            Sent{"/topic/triggerUpdate", R"({"message":"Client should update data"})"},
            Sent{"/topic/certsUpdateStarted", R"({"message":"Certificates update process started"})"},
            Sent{"/topic/newCertsUpdateStep", R"({"details":)" + stepJson + R"(, "type":"FULL"})"},
            // Numbers arrive as texts, except inside the nested object.
            Sent{
                "/topic/certsUpdateRetry",
                R"({"details":)" + stepJson +
                    R"(, "currentRetry":"2", "maxRetries":"5", "endpoint":"pki.time.certificate.end-user.url", )"
                    R"("nextRetryTimestamp":"1797847210000"})"},
            Sent{"/topic/certsUpdateStopped", R"({"details":)" + stepJson +
                                                  R"(, "type":"DIFFERENTIAL", "didFailAllRetries":"true", )" +
                                                  std::string(ALICE_DATA) + "}"},
            Sent{"/topic/progressOfPreSupplyVins",
                 R"({"numberOfRequestsCompleted":"1", "totalNumberOfRequests":"3"})"},
            Sent{"/topic/login",
                 R"({"authenticated":"true", "message":"Success: User logged in successfully."})"},
            Sent{"/topic/logout", "{" + std::string(ALICE_DATA) + "}"},
            Sent{"/topic/ssoLogout", "{" + std::string(ALICE_DATA) + "}"},
            Sent{"/topic/sessionTimerReset", "{" + std::string(ALICE_DATA) + "}"}));
}

TEST_F(WebsocketControllerTest, AbsentValuesArriveAsTheTextNull) {
    // The pointer is null but typed, so the calls below use the senders in the same way as with
    // real details.
    const Details* none = nullptr;
    // A timestamp of 0 is a value and is sent as "0"; only the missing details and endpoint turn
    // into "null".
    push.certsUpdateRetry(none, 1, 5, std::nullopt, 0);
    push.stopCertificatesUpdate(none, std::nullopt, false);
    const auto sent = recorder.sent();
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0].second,
        R"({"details":"null", "currentRetry":"1", "maxRetries":"5", "endpoint":"null", "nextRetryTimestamp":"0"})");
    // Only the start is compared, because the user's data follows it.
    EXPECT_THAT(sent[1].second,
                ::testing::StartsWith(R"({"details":"null", "type":"null", "didFailAllRetries":"false", )"));
}

TEST_F(WebsocketControllerTest, TheDefaultUserGetsNoTimerResetAndLogoutNamesTheUserWhoLeft) {
    current = UserDetailsWithSession{.userName = "mervane", .defaultUser = true};
    push.timerResetEvent();
    // The logout carries the details taken before the session fell back to the default user.
    push.logout(loggedIn(), false);
    const auto sent = recorder.sent();
    // Two calls but one message: the timer reset was skipped because the current user is the
    // default user.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "/topic/logout");
    // The current user has defaultUser set to true, so "false" can only come from the details
    // passed to logout.
    EXPECT_THAT(sent[0].second, ::testing::HasSubstr(R"("isDefaultUser":"false")"));
    EXPECT_THAT(sent[0].second, ::testing::HasSubstr(R"("isAuthenticated":"true")"));
}

TEST_F(WebsocketControllerTest, ADetailsObjectTheWriterRefusesSendsNothingAndRaises) {
    const Unwritable details;
    try {
        push.newCertificatesUpdateStep(&details, "FULL");
        FAIL() << "no error";
    } catch (const control::KAVROException& error) {
        // The message holds the fully qualified name of the type, so renaming Unwritable or moving
        // it to another namespace changes this text.
        EXPECT_STREQ(
            error.what(),
            "Cannot part class mervane::common::boundary::(anonymous namespace)::Unwritableobject to Json");
    }
    // The details are turned into text before anything is handed to the bus, so a failure leaves
    // no partial message behind.
    EXPECT_TRUE(recorder.sent().empty());
}

TEST_F(WebsocketControllerTest, OneMessageReachesOneOfTheRegisteredConsumersInTurn) {
    std::mutex mutex;
    std::vector<int> receivers;
    // Declared after the mutex and the vector that the handlers refer to, so the subscriptions are
    // destroyed first.
    std::vector<control::EventBus::Subscription> tabs;
    for (int tab = 0; tab < 2; ++tab) {
        tabs.push_back(bus.consumer<std::string>("/topic/login", [&, tab](const std::string&) {
            std::lock_guard guard(mutex);
            receivers.push_back(tab);
        }));
    }
    // Three messages meet three consumers: the recorder takes n=0, tab 0 takes n=1 and tab 1 takes
    // n=2. Hence receivers holds 0 and 1, and the recorder has a single entry.
    for (int i = 0; i < 3; ++i) push.login({{"n", std::to_string(i)}});
    // Has to come before receivers is read, as that read takes no lock.
    bus.drain();
    // The recorder is the first consumer of the address, the two tabs follow.
    EXPECT_THAT(receivers, ElementsAre(0, 1));
    EXPECT_EQ(recorder.sent().size(), 1u);
}

struct PayloadCase {
    const char* why;
    Payload payload;
    std::string text;
};

TEST(PayloadText, MembersAreJoinedAndEscapedAsTheChannelSendsThem) {
    // A default PayloadValue stands for an absent value and is written as the quoted text null.
    // The second argument true marks a text as finished JSON, which goes in without quotes or
    // escaping.
    const std::vector<PayloadCase> cases{
        {"no member", {}, "{}"},
        {"one member", {{"message", PayloadValue::of("x")}}, R"({"message":"x"})"},
        {"flags and numbers are texts",
         {{"a", PayloadValue::of(true)}, {"b", PayloadValue::of(std::int64_t{-7})}},
         R"({"a":"true", "b":"-7"})"},
        {"an absent value is the text null", {{"endpoint", PayloadValue{}}}, R"({"endpoint":"null"})"},
        {"quotes, backslashes and control characters are escaped",
         {{"message", PayloadValue::of("a\"b\\c\n\x01")}},
         R"({"message":"a\"b\\c\n\u0001"})"},
        {"a nested object is written as it is",
         {{"details", PayloadValue{R"({"error":true})", true}}},
         R"({"details":{"error":true}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebsocketController::convertMapWithStream(c.payload), c.text) << c.why;
    }
}

TEST(SockJsFrames, ClientFramesAndMessageFrames) {
    EXPECT_EQ(sockJsMessageFrame({"{\"type\":\"rec\"}", "\xC3\xA4"}), R"(a["{\"type\":\"rec\"}","\u00e4"])");
    struct FrameCase {
        const char* why;
        std::string frame;
        // No value means the frame is refused. An empty vector is different: "[]" is a valid frame
        // that carries no message.
        std::optional<std::vector<std::string>> messages;
    };
    // The deep case is 65,536 opening brackets. It must end in a refusal like the other malformed
    // frames, and not exhaust the stack.
    const std::vector<FrameCase> cases{
        {"an array of texts", R"(["a","b"])", std::vector<std::string>{"a", "b"}},
        {"one text", R"("a")", std::vector<std::string>{"a"}},
        {"an empty array", "[]", std::vector<std::string>{}},
        {"not JSON", "[\"a\"", std::nullopt},
        {"an array holding a number", "[\"a\",1]", std::nullopt},
        {"an object", R"({"type":"ping"})", std::nullopt},
        {"texts with escapes and blanks around", " [ \"a\\\"b\" , \"\\u00e4\" ] ",
         std::vector<std::string>{"a\"b", "\xC3\xA4"}},
        {"an array inside the array", R"([["a"]])", std::nullopt},
        {"as deep as a frame's size allows", std::string(64 * 1024, '['), std::nullopt},
        {"an object inside the array", R"(["a",{"b":"c"}])", std::nullopt},
        {"a second value after the array", R"(["a"]["b"])", std::nullopt},
        {"two texts", R"("a" "b")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSockJsClientFrame(c.frame), c.messages) << c.why;
}

}  // namespace
}  // namespace mervane::common::boundary

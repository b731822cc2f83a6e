/*
 * Checks how a logger sends one record to two places, the appenders of a back end and an audit
 * sink, each with its own level setting. The text written to the sink takes user and correlation
 * from a context kept per thread, while the record's creating user comes from a hook. The fixture
 * replaces both ends with collectors, so a test logs something and then compares what arrived on
 * each side. Further tests cover the sink that buffers records until a store is connected, the
 * printed form of error chains, and loggers used from several threads.
 */
#include "logs/mervane_logger.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "common/control/logging_context.hpp"
#include "common/control/metadata_manager.hpp"
#include "logs/audit_logging.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"

using mervane::common::control::KAVROException;
using mervane::common::control::Level;
using mervane::common::control::LoggingContext;
using mervane::logs::AuditSink;
using mervane::logs::KAVROLog;
using mervane::logs::LogBackend;
using mervane::logs::LoggerHooks;
using mervane::logs::MervaneLogger;
using mervane::logs::PendingAuditSink;
using mervane::testing::CapturingAppender;

namespace {

// Keeps records in arrival order without a lock, so it suits tests in which one thread logs at a
// time.
class CollectingSink : public AuditSink {
public:
    void add(KAVROLog record) override { records.push_back(std::move(record)); }
    std::vector<KAVROLog> records;
};

class MervaneLoggerTest : public ::testing::Test {
protected:
    MervaneLoggerTest() {
        backend.addAppender(file);
        // The context belongs to the thread and outlives a test, so values left by an earlier test
        // would show up in the expected texts. The destructor clears it for the tests that follow.
        LoggingContext::clear();
    }
    ~MervaneLoggerTest() override { LoggingContext::clear(); }

    // The pattern pads the level to five characters, which is why INFO appears as "[INFO ]" while
    // longer names fill or exceed the width. The last part adds the error lines when an event has
    // an error.
    std::vector<std::string> fileLines() const { return file->lines("[%-5p] [%C] [%M] %s%e"); }
    std::vector<std::string> stored() const {
        std::vector<std::string> texts;
        for (const auto& r : sink->records) texts.push_back(*r.getType() + " " + *r.getMessage());
        return texts;
    }

    // The order of these members matters: the back end refers to the clock, and the logger at the
    // end is built from the hooks, sink and back end above it.
    mervane::testing::ManualClock clock;
    LogBackend backend{clock};
    std::shared_ptr<CapturingAppender> file = std::make_shared<CapturingAppender>();
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
    LoggerHooks hooks{[](std::string_view key, const std::vector<std::string>& args) {
                          std::string text = "text of " + std::string(key);
                          for (const auto& a : args) text += " " + a;
                          return text;
                      },
                      [] { return std::optional<std::string>("session-user"); }};
    MervaneLogger logger{"INFO", "MERVANE", hooks, sink, backend};
};

}  // namespace

TEST_F(MervaneLoggerTest, InfoGoesToFileAndStoreFineGoesNowhere) {
    logger.log(Level::INFO, "000218", "hello", "HostUtil");
    logger.log(Level::FINE, "000219", "quiet", "HostUtil");

    // The method name is that of the calling test body, although the call does not pass it. The
    // FINE record is missing here as well as in the sink.
    ASSERT_EQ(fileLines(), (std::vector<std::string>{"[INFO ] [HostUtil] [TestBody] hello"}));
    ASSERT_EQ(sink->records.size(), 1u);
    const auto& record = sink->records[0];
    // This user comes from the hook. The user shown in the message text comes from the context,
    // which is empty here.
    EXPECT_EQ(record.getCreateUser(), "session-user");
    EXPECT_EQ(record.getType(), "INFO");
    // The text is user, code and correlation, with a space behind each, then a colon and the
    // message. A missing value is written as " - ", which explains the double spaces around the
    // code.
    EXPECT_EQ(record.getMessage(), " -  MERVANE000218  -  : hello");
    // The logger leaves the id at 0; the store numbers records when it takes them in.
    EXPECT_EQ(record.getId(), 0);
    // The record and the line carry the time of the back end's clock.
    EXPECT_EQ(record.getCreateTimestamp(), clock.epochMillis());
    EXPECT_EQ(file->events().at(0).time, clock.wallNow());
}

TEST_F(MervaneLoggerTest, LogIdIsInTheContextOnlyWhileTheRecordIsWritten) {
    LoggingContext::put("plantId", "p");
    LoggingContext::put("userId", "user1");
    logger.log(Level::WARNING, "000626X", "w", "Foo");
    const auto events = file->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].context, (std::vector<std::pair<std::string, std::string>>{
                                     {"logId", "MERVANE000626X"}, {"plantId", "p"}, {"userId", "user1"}}));
    // The logger puts the log id into the context for the event and takes it out again. The plant
    // id goes with it, while the user id stays for later records of the same thread.
    EXPECT_FALSE(LoggingContext::get("logId").has_value());
    EXPECT_FALSE(LoggingContext::get("plantId").has_value());
    EXPECT_EQ(LoggingContext::get("userId"), "user1");
}

TEST_F(MervaneLoggerTest, StoredTextCarriesUserCodeAndCorrelation) {
    LoggingContext::put("userId", "user1");
    LoggingContext::put("correlationId", "c1");
    logger.log(Level::INFO, "000158", "m", "Foo");
    // A blank code is treated like a missing one and shows as " - ", without the prefix in front
    // of it.
    logger.log(Level::INFO, " ", "blank code", "Foo");
    // An empty correlation counts as missing too, so the next record shows " - " in that place.
    LoggingContext::put("correlationId", "");
    logger.log(Level::SEVERE, "000626X", "no correlation", "Foo");
    std::string background;
    // The new thread begins with an empty context of its own and does not inherit user1. Joining
    // at once also keeps the unlocked sink to one thread at a time.
    std::thread([&] { logger.log(Level::INFO, "", "job", "Job"); }).join();
    EXPECT_EQ(stored(), (std::vector<std::string>{
                            "INFO user1 MERVANE000158 c1 : m", "INFO user1  -  c1 : blank code",
                            "SEVERE user1 MERVANE000626X  -  : no correlation", "INFO  -   -   -  : job"}));
}

TEST_F(MervaneLoggerTest, ThresholdTableDecidesWhatIsStored) {
    const std::vector<Level> all{Level::SEVERE, Level::WARNING, Level::INFO,  Level::CONFIG,
                                 Level::FINE,   Level::FINER,   Level::FINEST};
    struct Case {
        std::string configured;
        std::vector<Level> stored;
    };
    // A configured level stores itself and the more severe ones, but FINER and FINEST are not
    // stored even when configured. Names must match in upper case: "info" stores nothing, not even
    // SEVERE.
    const Case cases[] = {
        {"FINEST", {Level::SEVERE, Level::WARNING, Level::INFO, Level::CONFIG, Level::FINE}},
        {"FINER", {Level::SEVERE, Level::WARNING, Level::INFO, Level::CONFIG, Level::FINE}},
        {"FINE", {Level::SEVERE, Level::WARNING, Level::INFO, Level::CONFIG, Level::FINE}},
        {"CONFIG", {Level::SEVERE, Level::WARNING, Level::INFO, Level::CONFIG}},
        {"INFO", {Level::SEVERE, Level::WARNING, Level::INFO}},
        {"WARNING", {Level::SEVERE, Level::WARNING}},
        {"SEVERE", {Level::SEVERE}},
        {"info", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        logger.setConfigLoggingLevel(c.configured);
        for (Level level : all) {
            const bool expected = std::find(c.stored.begin(), c.stored.end(), level) != c.stored.end();
            // The configured name and the level are added to the failure text, since one assertion
            // serves the whole table.
            EXPECT_EQ(logger.shouldLogToPersistentStores(level), expected)
                << c.configured << " / " << mervane::common::control::levelName(level);
        }
    }
}

TEST_F(MervaneLoggerTest, AtFinestFineIsStoredAndFinerFinestStayInTheFile) {
    // This level opens the way to the appenders and accepts lower case. The one set on the next
    // line governs the store and needs the exact name.
    logger.setLoggersLogLevel("finest", {""});
    logger.setConfigLoggingLevel("FINEST");
    logger.log(Level::FINE, "1", "fine", "Foo");
    logger.log(Level::FINER, "2", "finer", "Foo");
    logger.log(Level::FINEST, "3", "finest", "Foo");
    EXPECT_EQ(file->events().size(), 3u);
    // Three events reached the appender but one record reached the sink, so the two settings
    // decide independently.
    EXPECT_EQ(stored(), (std::vector<std::string>{"FINE  -  MERVANE1  -  : fine"}));
}

TEST_F(MervaneLoggerTest, SetLoggersLogLevelRefusesUnknownLevelsBeforeChangingAny) {
    logger.setLoggersLogLevel("fine", {"A", "B"});
    EXPECT_EQ(backend.configuredLevel("A"), Level::FINE);
    // The name is checked before the first logger is touched, so a refused call cannot leave some
    // loggers changed and others not.
    EXPECT_THROW(logger.setLoggersLogLevel("LOUD", {"A", "B"}), std::invalid_argument);
    EXPECT_EQ(backend.configuredLevel("B"), Level::FINE);
    // A level can also be given as a number. 850 lies between INFO at 800 and WARNING at 900, so
    // warnings pass and infos do not.
    logger.setLoggersLogLevel("850", {"A"});
    EXPECT_TRUE(backend.isLoggable("A", Level::WARNING));
    EXPECT_FALSE(backend.isLoggable("A", Level::INFO));
}

TEST_F(MervaneLoggerTest, TranslationForms) {
    logger.logWithTranslation(Level::WARNING, "000221X", "unableToRetrieveHostName", {"boom"}, "HostUtil");
    logger.logWithTranslation(Level::INFO, "000218", "hostNameTakenFromInetAddr", {}, "HostUtil");
    EXPECT_EQ(stored(), (std::vector<std::string>{
                            "WARNING  -  MERVANE000221X  -  : text of unableToRetrieveHostName boom",
                            "INFO  -  MERVANE000218  -  : text of hostNameTakenFromInetAddr"}));

    // Returns a callable and logs nothing yet. The message key comes from the exception's second
    // argument, and the arguments are those given here.
    auto supplier = logger.logWithTranslationSupplier(
        Level::SEVERE, "000045X", KAVROException(std::string("Not found"), std::string("configNotFound")),
        {"k"});
    EXPECT_EQ(sink->records.size(), 2u);  // nothing until the action runs
    // Running it writes the record and hands back the exception, so a caller can log and throw in
    // one expression.
    const KAVROException raised = supplier();
    EXPECT_STREQ(raised.what(), "Not found");
    EXPECT_EQ(stored().back(), "SEVERE  -  MERVANE000045X  -  : text of configNotFound k");
    // No logger name was passed, so the class name of the exception serves as one.
    EXPECT_EQ(file->events().back().loggerName, "KAVROException");
}

TEST_F(MervaneLoggerTest, ExceptionForms) {
    const std::runtime_error failure("disk gone");
    // The exception is handed back as a reference of its own type, so the caller can go on using
    // it after logging.
    const std::runtime_error& same = logger.logWithException("000100X", "could not write", failure);
    EXPECT_STREQ(same.what(), "disk gone");
    // These two forms take no message and use the exception's own text. The level is fixed by the
    // method that is called.
    logger.logWithExceptionByInfo("000101", KAVROException(std::string("info text")));
    logger.logWithExceptionByWarning("000102X", std::logic_error("warn text"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"SEVERE  -  MERVANE000100X  -  : could not write",
                                                  "INFO  -  MERVANE000101  -  : info text",
                                                  "WARNING  -  MERVANE000102X  -  : warn text"}));
    const auto events = file->events();
    // The names leave out the namespace: std::runtime_error gives "runtime_error".
    EXPECT_EQ(events[0].loggerName, "runtime_error");
    EXPECT_EQ(events[1].loggerName, "KAVROException");
    EXPECT_EQ(events[2].loggerName, "logic_error");
}

TEST_F(MervaneLoggerTest, FileOnlyFormsNeverReachTheStore) {
    // Both levels are opened as far as they go, so it is the choice of method, not a threshold,
    // that keeps these records out of the store.
    logger.setLoggersLogLevel("FINEST", {""});
    logger.setConfigLoggingLevel("FINEST");
    try {
        try {
            throw std::runtime_error("inner");
        } catch (...) {
            // Wraps the inner error in the outer one, so that the output has a cause to follow.
            // The thrown type is the library's own wrapper, whose name appears in the expected
            // lines.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::exception& e) {
        logger.logToFileOnly("SSLValidation", "Enabling internal SSL truststore failed", e);
        logger.logExceptionOnFinest(e, "LogCryptoEngine");
    }
    logger.logToFile(Level::FINEST, "HostUtil", "lookup failed");
    EXPECT_TRUE(sink->records.empty());
    // The first call prints its own message at INFO, the second uses the error's text at FINEST.
    // Both then add the error with its cause; the third has no error and stays on one line.
    EXPECT_EQ(fileLines(),
              (std::vector<std::string>{
                  "[INFO ] [SSLValidation] [TestBody] Enabling internal SSL truststore failed\n"
                  "std::_Nested_exception<std::runtime_error>: outer\nCaused by: std::runtime_error: inner",
                  "[FINEST] [LogCryptoEngine] [TestBody] outer\n"
                  "std::_Nested_exception<std::runtime_error>: outer\nCaused by: std::runtime_error: inner",
                  "[FINEST] [HostUtil] [TestBody] lookup failed"}));
}

TEST_F(MervaneLoggerTest, EntryAndExitTraceOnlyAtFiner) {
    // The default level lets no FINER events through, so the trace call leaves nothing behind.
    logger.logEnteringToFile("LogsResource", "getLogs");
    EXPECT_TRUE(file->events().empty());

    logger.setLoggersLogLevel("FINER", {"LogsResource"});
    // Opened fully so that the empty sink at the end shows that trace lines stay out of the store
    // whatever is configured.
    logger.setConfigLoggingLevel("FINEST");
    logger.logEnteringToFile("LogsResource", "getLogs");
    logger.logExitingToFile("LogsResource", "getLogs");
    // Each call writes two lines, a bare marker and one with the method name. The method column
    // shows the name that was passed, not the test body.
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"[FINER] [LogsResource] [getLogs] ENTRY",
                                                     "[FINER] [LogsResource] [getLogs] getLogs ENTRY",
                                                     "[FINER] [LogsResource] [getLogs] RETURN",
                                                     "[FINER] [LogsResource] [getLogs] getLogs EXITING"}));
    EXPECT_TRUE(sink->records.empty());
}

TEST_F(MervaneLoggerTest, MissingMessageSourceAnswersWithTheKey) {
    MervaneLogger bare("INFO", "MERVANE", LoggerHooks{}, sink, backend);
    // Without a translation hook the key itself becomes the message and the arguments are dropped.
    // Without a user hook the record has no creating user.
    bare.logWithTranslation(Level::INFO, "1", "someKey", {"a"}, "Foo");
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0].getMessage(), " -  MERVANE1  -  : someKey");
    EXPECT_FALSE(sink->records[0].getCreateUser().has_value());
}

TEST(PendingAuditSinkTest, BuffersInOrderUntilConnected) {
    PendingAuditSink pending(3);
    // The buffer holds three records, so adding 0 to 4 pushes out the oldest two, 0 and 1, and
    // leaves 2, 3 and 4.
    for (int i = 0; i < 5; ++i) pending.add(KAVROLog("u", "INFO", std::to_string(i), i));
    EXPECT_EQ(pending.dropped(), 2u);
    auto store = std::make_shared<CollectingSink>();
    // Connecting first hands over the waiting records in order. Record 5 then goes straight
    // through, which gives the store four records beginning with 2.
    pending.connect(store);
    pending.add(KAVROLog("u", "INFO", "5", 5));
    ASSERT_EQ(store->records.size(), 4u);
    EXPECT_EQ(store->records[0].getMessage(), "2");
    EXPECT_EQ(store->records[3].getMessage(), "5");
    EXPECT_TRUE(pending.pending().empty());
    // After disconnecting, new records are buffered again, so a store may come and go without the
    // logger noticing.
    pending.disconnect();
    pending.add(KAVROLog("u", "INFO", "6", 6));
    EXPECT_EQ(pending.pending().size(), 1u);
}

TEST(AuditLoggingTest, EnglishTextsComeFromTheMessageApiAndRecordsWaitForTheStore) {
    const mervane::common::control::SystemClock clock;
    LogBackend backend(clock);
    const mervane::common::control::MetadataManager messages;
    mervane::logs::LogSettings settings;
    // No store is connected to the result, so the records stay in the pending sink, where the test
    // reads them.
    auto audit = mervane::logs::createAuditLogging(
        settings, messages, [] { return std::optional<std::string>("Default User"); }, backend);
    audit.logger->logWithTranslation(Level::INFO, "000218", "hostNameTakenFromInetAddr", {}, "HostUtil");
    audit.logger->logWithTranslation(Level::WARNING, "000221X", "unableToRetrieveHostName", {""}, "HostUtil");
    const auto pending = audit.pending->pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].getMessage(), " -  MERVANE000218  -  : Host name taken from internet address.");
    EXPECT_EQ(pending[1].getMessage(), " -  MERVANE000221X  -  : Unable to retrieve host name. .");
    // The supplier's user ends up in the record's own field, while the text above still shows " -
    // " because the context names nobody.
    EXPECT_EQ(pending[0].getCreateUser(), "Default User");
}

TEST(ErrorLinesTest, FollowsTheCauseChainOfTheErrorFamily) {
    std::exception_ptr cause;
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        cause = std::current_exception();
    }
    // The cause is given as an exception pointer, not by nesting as in the logger test above. The
    // printed chain must follow this form too.
    const KAVROException error(std::string("Could not write"), std::nullopt, cause);
    EXPECT_EQ(mervane::common::control::errorLines(error),
              (std::vector<std::string>{"mervane::common::control::KAVROException: Could not write",
                                        "Caused by: std::runtime_error: disk full"}));
    // The short name drops the namespace that the error lines keep.
    EXPECT_EQ(mervane::common::control::simpleClassName(error), "KAVROException");
}

TEST(MervaneLoggerThreadsTest, ConcurrentRecordsKeepTheirOwnUserAndCode) {
    // Eight threads call this sink at once, so unlike the collecting sink it needs a lock around
    // the push.
    struct LockedSink : AuditSink {
        void add(KAVROLog record) override {
            std::lock_guard lock(mutex);
            texts.push_back(*record.getMessage());
        }
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    const mervane::common::control::SystemClock clock;
    LogBackend backend(clock);
    auto events = std::make_shared<CapturingAppender>();
    backend.addAppender(events);
    auto sink = std::make_shared<LockedSink>();
    MervaneLogger logger("INFO", "MERVANE", {}, sink, backend);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&logger, t] {
            // Each thread sets a user with its own number and logs a code ending in the same
            // digit. Thread 3, for example, pairs user3 with MERVANE000003, so any mixing between
            // threads becomes visible.
            LoggingContext::put("userId", "user" + std::to_string(t));
            for (int i = 0; i < 200; ++i) logger.log(Level::INFO, "00000" + std::to_string(t), "m", "Foo");
            LoggingContext::clear();
        });
    }
    // Once the threads have been joined, the texts can be read without the lock.
    for (auto& thread : threads) thread.join();
    // Eight threads with 200 records each make 1600; a smaller number would mean lost records.
    ASSERT_EQ(sink->texts.size(), 1600u);
    for (const auto& text : sink->texts) {
        // Index 4 is the digit behind "user". It works because the thread numbers have one digit.
        const char t = text[4];  // "userN MERVANE00000N  -  : m"
        EXPECT_EQ(text, std::string("user") + t + " MERVANE00000" + t + "  -  : m");
    }
    // The events must hold the context of the logging thread at the time of the call, since those
    // threads cleared theirs before they ended.
    for (const auto& event : events->events()) {
        std::string user, code;
        for (const auto& [key, value] : event.context) {
            if (key == "userId") user = value;
            if (key == "logId") code = value;
        }
        // User and log id both end in the thread's digit, so comparing the last characters shows
        // whether they belong together.
        EXPECT_EQ(user.back(), code.back());
    }
}

// A value from outside never starts a line of the text log or of its console twin. Whichever value
// of a record carries CR LF and a record header (the message, the user, the correlation id, the
// thread or class name, the attached error or its cause), the log file read line by line holds the
// one record and its error's own two lines, and the forged header lies inside the record.

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/control/kavro_exception.hpp"
#include "common/control/logging_context.hpp"
#include "logs/logging_setup.hpp"
#include "logs/mervane_logger.hpp"

namespace fs = std::filesystem;
using mervane::common::control::KAVROException;
using mervane::common::control::LoggingContext;

namespace {

// What a request could carry: text, CR LF, then a whole record header of the file format, of a
// day no real record has.
const std::string kForged =
    "x\r\n[00-00 00:00:00.000] [correlationId=FORGED] [main] [INFO ] [Forged] [forged}] y";
const std::string kForgedShown =
    "x\\r\\n[00-00 00:00:00.000] [correlationId=FORGED] [main] [INFO ] [Forged] [forged}] y";
// A thread name has at most 15 bytes.
const std::string kForgedThread = "w\r\n[00-00 00:0";
const std::string kForgedThreadShown = "w\\r\\n[00-00 00:0";

struct Values {
    std::string message = "Invalid format for the given ID";
    std::string userId = "USER1";
    std::string correlationId = "5f0c2b8e-61a4-4d0e-9a57-2f1c3e4d5b6a";
    std::string threadName = "worker-1";
    std::string className = "MervaneCertificatesResource";
    std::string error = "The certificate cannot be read";
    std::string cause = "bad input";
};

struct Case {
    const char* name;
    std::function<void(Values&)> forge;
    const std::string& shown;  // how the forged text appears inside the record
    bool wholeOnConsole;       // the console shows all of the value (not cut to a width, or left out)
};

const Case kCases[] = {
    {"Message", [](Values& v) { v.message = kForged; }, kForgedShown, true},
    {"UserId", [](Values& v) { v.userId = kForged; }, kForgedShown, true},
    {"CorrelationId", [](Values& v) { v.correlationId = kForged; }, kForgedShown, false},
    {"ThreadName", [](Values& v) { v.threadName = kForgedThread; }, kForgedThreadShown, false},
    {"ClassName", [](Values& v) { v.className = kForged; }, kForgedShown, false},
    {"Error", [](Values& v) { v.error = kForged; }, kForgedShown, true},
    {"Cause", [](Values& v) { v.cause = kForged; }, kForgedShown, true},
};

class TextLogLines : public ::testing::TestWithParam<Case> {
protected:
    TextLogLines() {
        directory = fs::temp_directory_path() / ("text-log-" + std::string(GetParam().name));
        fs::remove_all(directory);
    }
    ~TextLogLines() override { fs::remove_all(directory); }

    // Writes one record with an attached error and its cause through the logger, as the server's
    // text log and console are set up, on a thread of its own (which carries the context).
    void writeRecord(const Values& values) {
        mervane::logs::LogSettings settings;
        settings.logPathPrefix = directory.string();
        const mervane::common::control::SystemClock clock;
        mervane::logs::LogBackend backend(clock);
        mervane::logs::LoggingSystem logging(settings, backend, &console);
        mervane::logs::MervaneLogger logger("INFO", "MERVANE", {}, nullptr, backend);
        std::thread writer([&] {
            ASSERT_EQ(pthread_setname_np(pthread_self(), values.threadName.c_str()), 0);
            LoggingContext::put(LoggingContext::USER_ID, values.userId);
            LoggingContext::put(LoggingContext::CORRELATION_ID, values.correlationId);
            const auto cause = std::make_exception_ptr(std::runtime_error(values.cause));
            logger.logToFileOnly(values.className, values.message,
                                 KAVROException(values.error, std::nullopt, cause));
            LoggingContext::clear();
        });
        writer.join();
    }

    std::string fileText() const {
        std::ifstream in(directory / "mervane.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path directory;
    std::ostringstream console;
};

TEST_P(TextLogLines, AForgedHeaderStaysInsideItsRecord) {
    Values values;
    GetParam().forge(values);
    writeRecord(values);

    struct Log {
        const char* name;
        std::string text;
        std::regex recordStart;  // how the record's first line begins
    };
    const Log logs[] = {
        {"mervane.log", fileText(), std::regex(R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[.*)")},
        {"console", console.str(), std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  INFO \d+ \[.*)")},
    };
    for (const Log& log : logs) {
        SCOPED_TRACE(log.name);
        for (char c : log.text)
            EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) << log.text;
        std::vector<std::string> lines;
        std::istringstream in(log.text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << "the record and its error's two lines:\n" << log.text;
        EXPECT_TRUE(std::regex_match(lines[0], log.recordStart)) << lines[0];
        EXPECT_EQ(lines[1].rfind("mervane::common::control::KAVROException: ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("Caused by: std::runtime_error: ", 0), 0u) << lines[2];
        bool inside = false;
        for (const auto& line : lines) {
            EXPECT_NE(line.rfind("[00-00", 0), 0u) << line;
            inside = inside || line.find(GetParam().shown) != std::string::npos;
        }
        if (std::string_view(log.name) == "mervane.log" || GetParam().wholeOnConsole) {
            EXPECT_TRUE(inside) << log.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachValue, TextLogLines, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

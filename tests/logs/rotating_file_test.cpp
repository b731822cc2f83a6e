/*
 * Drives the rotating log appender and the logging set-up against real files in a temporary
 * directory and compares names, sizes and contents with exact expectations. The fixture gives each
 * test its own directory and a clock fixed to one day, so rotated files get known names. Tests
 * append events, then list the directory or unpack the zip archives to see where the lines went.
 * Wherever a whole logging system or several writer threads are involved, the files are read only
 * after the writing objects have gone out of scope.
 */
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "logs/log_appenders.hpp"
#include "logs/logging_setup.hpp"
#include "logs/mervane_logger.hpp"
#include "testing/manual_clock.hpp"

namespace fs = std::filesystem;
using mervane::common::control::Level;
using mervane::logs::LogBackend;
using mervane::logs::LogEvent;
using mervane::logs::LogPattern;
using mervane::logs::RotatingFileAppender;

namespace {

class RotatingFileTest : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run in parallel processes apart. The
    // directory is only cleared here, not created, so a test that places files in it beforehand
    // has to create it first.
    RotatingFileTest() {
        dir = fs::temp_directory_path() / ("mervane-logs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    ~RotatingFileTest() override { fs::remove_all(dir); }

    // The event carries the real time while the expected archive names carry the manual clock's
    // day, so the date in a name must come from the clock and not from the event.
    static LogEvent line(const std::string& text) {
        LogEvent e;
        e.time = std::chrono::system_clock::now();
        e.message = text;
        return e;
    }

    // Binary mode keeps the bytes as written, so sizes can be compared. A file that cannot be
    // opened reads as an empty string, not as an error.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a list.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir;
    // A fixed day keeps the archive names predictable.
    mervane::testing::ManualClock clock{mervane::testing::localTime(2026, 3, 1, 12)};
};

}  // namespace

TEST_F(RotatingFileTest, RotatesIntoDatedZipArchivesAndKeepsTheConfiguredNumber) {
    RotatingFileAppender file(LogPattern("%s%n"), dir, "mervane", 100, 3, clock);
    for (int i = 0; i < 50; ++i)
        file.append(line("line " + std::string(20, static_cast<char>('a' + i % 26))));

    EXPECT_EQ(names(),
              (std::vector<std::string>{"mervane.log", "mervane.log-2026-03-01.13.zip",
                                        "mervane.log-2026-03-01.14.zip", "mervane.log-2026-03-01.15.zip"}));
    EXPECT_LE(fs::file_size(dir / "mervane.log"), 100u);

    // 26-byte lines, three to a file: 16 rotations. The newest archive holds whole lines.
    std::ifstream zip(dir / "mervane.log-2026-03-01.15.zip", std::ios::binary);
    Poco::Zip::Decompress unzip(zip, Poco::Path((dir / "unpacked").string()));
    unzip.decompressAllFiles();
    // The entry inside the archive is named like the archive without its .zip ending.
    const std::string unpacked = read(dir / "unpacked" / "mervane.log-2026-03-01.15");
    EXPECT_EQ(unpacked.size(), 3u * 26);
    EXPECT_EQ(unpacked.substr(0, 5), "line ");
    EXPECT_EQ(unpacked.back(), '\n');
}

TEST_F(RotatingFileTest, FirstArchiveOfADayHasNoIndexAndStartDoesNotRotate) {
    fs::create_directories(dir);
    { std::ofstream(dir / "mervane.log") << std::string(500, 'x') << "\n"; }
    // The existing file has 501 bytes, already over the limit of 100. Opening it leaves it alone;
    // the first append moves it to an archive before writing, so the live file then holds only the
    // new line.
    RotatingFileAppender file(LogPattern("%s%n"), dir, "mervane", 100, 30, clock);
    EXPECT_EQ(names(), (std::vector<std::string>{"mervane.log"}));  // no rotation at start
    file.append(line("next"));
    EXPECT_EQ(names(), (std::vector<std::string>{"mervane.log", "mervane.log-2026-03-01.zip"}));
    EXPECT_EQ(read(dir / "mervane.log"), "next\n");
}

TEST_F(RotatingFileTest, ArchiveNamesAreParsedStrictly) {
    using R = RotatingFileAppender;
    // Index 0 stands for a name without an index, the first archive of its day.
    EXPECT_EQ(R::parseArchiveName("mervane", "mervane.log-2026-03-01.zip"),
              std::make_pair(std::string("2026-03-01"), 0ul));
    EXPECT_EQ(R::parseArchiveName("mervane", "mervane.log-2026-03-01.7.zip"),
              std::make_pair(std::string("2026-03-01"), 7ul));
    // Near misses: the live log itself, an extra ending, another prefix, a one-digit month, an
    // empty index and an index that is no number.
    for (const char* other :
         {"mervane.log", "mervane.log-2026-03-01.zip.bak", "other.log-2026-03-01.zip",
          "mervane.log-2026-3-01.zip", "mervane.log-2026-03-01..zip", "mervane.log-2026-03-01.x.zip"}) {
        EXPECT_FALSE(R::parseArchiveName("mervane", other).has_value()) << other;
    }
}

TEST_F(RotatingFileTest, LoggingSystemWritesFormattedLinesUnderTheLogDirectory) {
    mervane::logs::LogSettings settings;
    settings.logPathPrefix = dir.string();
    settings.consoleEnabled = false;
    LogBackend backend(clock);
    {
        // The inner block destroys the logger and then the system before the file is read, while
        // the backend outlives both.
        mervane::logs::LoggingSystem system(settings, backend);
        mervane::logs::MervaneLogger logger("INFO", "MERVANE", {}, nullptr, backend);
        logger.log(Level::INFO, "000001", "started", "EntryPoint");
        // FINE lies below the logger's INFO threshold, so this text must not reach the file.
        logger.log(Level::FINE, "000002", "hidden", "EntryPoint");
    }
    const std::string text = read(dir / "mervane.log");
    EXPECT_NE(text.find("] [logId=MERVANE000001] ["), std::string::npos) << text;
    // TestBody is the function TEST_F defines around this code, so the record names the function
    // that called the logger.
    EXPECT_NE(text.find("] [INFO ] [EntryPoint] [TestBody}] started\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.front(), '[');
}

TEST(LogSettingsTest, ReadsTheSettingsAndExpandsHome) {
    const auto settings =
        mervane::logs::LogSettings::fromLookup([](std::string_view key) -> std::optional<std::string> {
            if (key == "LOGGING_LEVEL") return "FINER";
            if (key == "log.path.prefix") return "~/logs";
            if (key == "SERVER_LOG_FILENAME") return "server";
            return std::nullopt;
        });
    EXPECT_EQ(settings.loggingLevel, "FINER");
    // The lookup has no value for the prefix, so this is the default.
    EXPECT_EQ(settings.prefix, "MERVANE");
    const char* home = std::getenv("HOME");
    // The tilde becomes the value of HOME, or nothing when HOME is unset, and .log is added to the
    // configured name.
    EXPECT_EQ(settings.logFile(), fs::path(std::string(home ? home : "") + "/logs") / "server.log");
    EXPECT_EQ(mervane::logs::parseSize("30M"), 30u * 1024 * 1024);
    EXPECT_EQ(mervane::logs::parseSize("512"), 512u);
    EXPECT_THROW(mervane::logs::parseSize("M"), std::invalid_argument);
    EXPECT_THROW(mervane::logs::parseSize("3X"), std::invalid_argument);
}

TEST_F(RotatingFileTest, UnusableLogDirectoryStopsTheSetUpAndLeavesNoAppender) {
    // A server without its text log would leave no trace of what it did.
    fs::create_directories(dir);
    { std::ofstream(dir / "blocker") << "a file where the log directory should be"; }
    mervane::logs::LogSettings settings;
    // A directory below a regular file cannot be created even by root, which a test based on
    // permissions could not rely on.
    settings.logPathPrefix = (dir / "blocker" / "logs").string();
    std::ostringstream console;
    LogBackend backend(clock);
    try {
        mervane::logs::LoggingSystem system(settings, backend, &console);
        FAIL() << "a log directory below a file cannot be used";
    } catch (const std::runtime_error& e) {
        // Filesystem errors are runtime errors too, so the text is checked to tell the intended
        // failure from others.
        EXPECT_NE(std::string(e.what()).find("Cannot write the log file " + settings.logFile().string()),
                  std::string::npos)
            << e.what();
    }
    // A constructor that throws gets no destructor call, so an appender attached before the
    // failure would stay on the backend. Logging through the same backend shows that none writes
    // to the console.
    mervane::logs::MervaneLogger logger("INFO", "MERVANE", {}, nullptr, backend);
    logger.log(Level::INFO, "000001", "after the failure", "EntryPoint");
    EXPECT_EQ(console.str().find("after the failure"), std::string::npos);
}

TEST_F(RotatingFileTest, ConcurrentWritersLoseNoLineAcrossRotations) {
    constexpr int threads = 8;
    constexpr int perThread = 300;
    {
        // The 2400 lines make about 90,000 bytes, so a limit of 4096 forces over twenty rotations
        // while the threads write. Keeping up to 1000 archives means none is deleted and every
        // line can be counted.
        RotatingFileAppender file(LogPattern("%s%n"), dir, "mervane", 4096, 1000, clock);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&file, t] {
                for (int i = 0; i < perThread; ++i) {
                    file.append(
                        line("t" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::string(30, 'x')));
                }
            });
        }
        for (auto& writer : writers) writer.join();
    }
    std::string all = read(dir / "mervane.log");
    int archives = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Also skips the unpacked directories this loop creates in the directory it is iterating,
        // should the iterator reach them.
        if (!RotatingFileAppender::parseArchiveName("mervane", name)) continue;
        ++archives;
        std::ifstream zip(entry.path(), std::ios::binary);
        const fs::path out = dir / ("unpacked-" + name);
        Poco::Zip::Decompress unzip(zip, Poco::Path(out.string() + "/"));
        unzip.decompressAllFiles();
        for (const auto& unpacked : fs::directory_iterator(out)) all += read(unpacked.path());
    }
    EXPECT_GT(archives, 10);
    std::istringstream lines(all);
    std::set<std::string> seen;
    for (std::string text; std::getline(lines, text);) {
        // Each line ends in thirty x characters, so a line cut short or mixed with another
        // thread's shows up here.
        EXPECT_EQ(text.size() > 30 ? text.substr(text.size() - 30) : "", std::string(30, 'x')) << text;
        seen.insert(text);
    }
    // Thread and counter make each line unique, so a lost line leaves the set smaller than 8 * 300
    // = 2400.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
}

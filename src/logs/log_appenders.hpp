#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/log_backend.hpp"
#include "logs/log_pattern.hpp"

namespace mervane::logs {

class ConsoleAppender : public LogAppender {
public:
    explicit ConsoleAppender(LogPattern pattern, std::ostream* out = nullptr);
    void append(const LogEvent& event) override;
    void flush() override;

private:
    LogPattern pattern_;
    std::ostream* out_;
    std::mutex mutex_;
};

// Writes <directory>/<baseName>.log. A line that would take the file past maxFileSize first
// moves the file into <baseName>.log-yyyy-MM-dd.zip (then .1.zip, .2.zip, ... on the same day)
// and starts a new file; only the newest maxArchives archives are kept. The file is never
// rotated at start, however large it already is.
class RotatingFileAppender : public LogAppender {
public:
    // The archives are named after the local date of `clock`.
    RotatingFileAppender(LogPattern pattern, std::filesystem::path directory, std::string baseName,
                         std::uintmax_t maxFileSize, std::size_t maxArchives,
                         const common::control::Clock& clock);
    ~RotatingFileAppender() override;

    void append(const LogEvent& event) override;
    void flush() override;

    const std::filesystem::path& filePath() const { return file_; }

    // The archives of baseName in the directory, oldest first.
    std::vector<std::filesystem::path> archives() const;

    // Parses "<base>.log-yyyy-MM-dd[.N].zip": the date text and the index (0 without one).
    static std::optional<std::pair<std::string, unsigned long>> parseArchiveName(std::string_view baseName,
                                                                                 std::string_view fileName);

private:
    void openFile();
    void rotate();
    void pruneArchives();

    LogPattern pattern_;
    std::filesystem::path directory_;
    std::string baseName_;
    std::filesystem::path file_;
    std::uintmax_t maxFileSize_;
    std::size_t maxArchives_;
    const common::control::Clock& clock_;

    std::mutex mutex_;
    std::ofstream stream_;
    std::uintmax_t size_ = 0;
};

}  // namespace mervane::logs

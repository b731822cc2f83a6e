/*
 * Writes formatted log lines to a stream or to a file that is rotated into ZIP archives by size.
 * Both appenders format a line before locking, so the mutex covers only the output. In the file
 * appender, append compares size_ with the limit and calls rotate, which moves the file away,
 * reopens it, compresses the moved text and prunes old archives. openFile, rotate and
 * pruneArchives take no lock themselves: after construction they rely on append holding the mutex,
 * which is not recursive.
 */
#include "logs/log_appenders.hpp"

#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "common/control/decimal.hpp"

namespace mervane::logs {

namespace fs = std::filesystem;

// A null stream selects std::cout. A given stream is not owned and must outlive the appender.
ConsoleAppender::ConsoleAppender(LogPattern pattern, std::ostream* out)
    : pattern_(std::move(pattern)), out_(out ? out : &std::cout) {}

void ConsoleAppender::append(const LogEvent& event) {
    const std::string line = pattern_.format(event);
    std::lock_guard lock(mutex_);
    *out_ << line;
    out_->flush();
}

void ConsoleAppender::flush() {
    std::lock_guard lock(mutex_);
    out_->flush();
}

// file_ is built from the members, not the parameters, which have been moved from by then; this
// relies on directory_ and baseName_ being declared before it.
RotatingFileAppender::RotatingFileAppender(LogPattern pattern, fs::path directory, std::string baseName,
                                           std::uintmax_t maxFileSize, std::size_t maxArchives,
                                           const common::control::Clock& clock)
    : pattern_(std::move(pattern)),
      directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      file_(directory_ / (baseName_ + ".log")),
      maxFileSize_(maxFileSize),
      maxArchives_(maxArchives),
      clock_(clock) {
    fs::create_directories(directory_);
    openFile();
    if (!stream_) throw std::runtime_error("Cannot open log file " + file_.string());
}

RotatingFileAppender::~RotatingFileAppender() {
    std::lock_guard lock(mutex_);
    stream_.flush();
}

void RotatingFileAppender::openFile() {
    stream_.close();
    // Closing a stream that is not open sets its fail bit, which is cleared here along with
    // earlier errors.
    stream_.clear();
    stream_.open(file_, std::ios::out | std::ios::app | std::ios::binary);
    std::error_code error;
    // Append mode keeps existing text, so counting starts at the present size, or at 0 if it
    // cannot be read.
    const auto size = fs::file_size(file_, error);
    size_ = error ? 0 : size;
}

void RotatingFileAppender::append(const LogEvent& event) {
    const std::string line = pattern_.format(event);
    std::lock_guard lock(mutex_);
    // With a limit of 100 and 90 bytes written, a line of 10 still fits and one of 11 rotates. An
    // empty file is never rotated, so an overlong line is written whole.
    if (size_ > 0 && size_ + line.size() > maxFileSize_) rotate();
    // Tries again on each line if an earlier open failed.
    if (!stream_.is_open()) openFile();
    stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_.flush();
    size_ += line.size();
}

void RotatingFileAppender::flush() {
    std::lock_guard lock(mutex_);
    stream_.flush();
}

void RotatingFileAppender::rotate() {
    const std::string date = LogPattern::formatDate("yyyy-MM-dd", clock_.wallNow());
    const std::string stem = baseName_ + ".log-" + date;
    // Past the highest index of the day, so that the newest archive always sorts last even
    // after older ones of the same day were pruned.
    std::optional<unsigned long> highest;
    for (const auto& existing : archives()) {
        const auto parsed = parseArchiveName(baseName_, existing.filename().string());
        if (parsed && parsed->first == date) highest = std::max(highest.value_or(0), parsed->second);
    }
    // The first archive of a day has no index. If the day's highest is 1, the next gets .2; the
    // unindexed one counts as 0.
    std::string entry = highest ? stem + "." + std::to_string(*highest + 1) : stem;
    fs::path archive = directory_ / (entry + ".zip");

    stream_.close();
    const fs::path moved = directory_ / (entry + ".rotating");
    std::error_code error;
    fs::rename(file_, moved, error);
    // Reopens in either case: a new file after the move, or the old one at its full size if the
    // rename failed, so the next append tries to rotate again.
    openFile();
    if (error) return;  // keep writing into the old file rather than lose lines

    try {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        Poco::Zip::Compress zip(out, true);
        zip.addFile(Poco::Path(moved.string()), Poco::Path(entry));
        zip.close();
        out.close();
        fs::remove(moved, error);
    } catch (const std::exception&) {
        // The rotated text stays beside the archive; nothing of it is lost.
        fs::remove(archive, error);
    }
    pruneArchives();
}

// For base "app", "app.log-2024-05-01.3.zip" gives the date 2024-05-01 and index 3.
std::optional<std::pair<std::string, unsigned long>> RotatingFileAppender::parseArchiveName(
    std::string_view baseName, std::string_view fileName) {
    const std::string head = std::string(baseName) + ".log-";
    // Leaves room for a date of 10 characters and ".zip", so the fixed positions read below exist.
    if (fileName.size() < head.size() + 10 + 4 || fileName.substr(0, head.size()) != head)
        return std::nullopt;
    std::string_view rest = fileName.substr(head.size());
    const std::string_view date = rest.substr(0, 10);
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) return std::nullopt;
    }
    rest.remove_prefix(10);
    if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".zip") return std::nullopt;
    rest.remove_suffix(4);
    unsigned long index = 0;
    if (!rest.empty()) {
        // The length includes the dot, so an index has 1 to 9 digits and fits even a 32-bit
        // unsigned long.
        if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
        const auto number = common::control::decimal::parseDigits<unsigned long>(rest.substr(1));
        if (!number) return std::nullopt;
        index = *number;
    }
    return std::make_pair(std::string(date), index);
}

std::vector<fs::path> RotatingFileAppender::archives() const {
    struct Found {
        std::string date;
        unsigned long index;
        fs::path path;
    };
    std::vector<Found> found;
    std::error_code error;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        if (auto parsed = parseArchiveName(baseName_, it->path().filename().string())) {
            found.push_back({parsed->first, parsed->second, it->path()});
        }
    }
    // Dates in this form sort correctly as text, but indexes are compared as numbers, since as
    // text .10 would come before .9.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.date != b.date ? a.date < b.date : a.index < b.index;
    });
    std::vector<fs::path> paths;
    for (auto& f : found) paths.push_back(std::move(f.path));
    return paths;
}

void RotatingFileAppender::pruneArchives() {
    auto all = archives();
    std::error_code error;
    // The size test comes first because the unsigned subtraction would wrap with fewer archives
    // than the limit. With 5 archives and a limit of 3, the two oldest go.
    for (std::size_t i = 0; all.size() > maxArchives_ && i < all.size() - maxArchives_; ++i) {
        fs::remove(all[i], error);
    }
}

}  // namespace mervane::logs

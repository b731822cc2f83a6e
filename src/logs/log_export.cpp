// The exports of the log service: the XML document of audit records and the ZIP archive of
// everything support needs (store records, log file and archives, installation details and the
// certificate list), each made piece by piece while it is sent.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/control/metadata_manager.hpp"
#include "logs/log_service.hpp"
#include "logs/log_storage_exception.hpp"
#include "logs/log_xml_document.hpp"
#include "logs/zip_writer.hpp"

namespace mervane::logs {

using common::control::Level;

namespace {

constexpr std::string_view kClass = "LogService";
// What one step copies of a file into the archive.
constexpr std::size_t kFileStep = 64 * 1024;

// What was written into the text since the last call.
std::string takeText(std::ostringstream& text) {
    std::string part = std::move(*text.rdbuf()).str();
    text.str(std::string());
    return part;
}

}  // namespace

// The ZIP archive in the order of its entries, made a step at a time until a piece is full: the
// records a batch at a time from one snapshot, the files a run of blocks at a time.
class LogArchive final : public ExportPieces {
public:
    LogArchive(LogService& service, LogStoreQueries::Cursor records, bool consistent)
        : service_(service),
          correlation_(service.metadata_.getCorrelationId()),
          records_(std::move(records)),
          consistent_(consistent),
          archives_(service.getLogArchives()) {}

    ~LogArchive() override {
        if (settled_) return;
        try {
            failed("The archive ended before it was sent");
        } catch (...) {
        }
    }

    std::optional<std::string> next() override {
        while (step_ != Step::DONE && static_cast<std::size_t>(out_.tellp()) < EXPORT_PIECE_BYTES) {
            try {
                advance();
            } catch (const std::exception& e) {
                // The archive ends here, closed as far as it got.
                try {
                    zip_.close();
                } catch (...) {
                }
                step_ = Step::DONE;
                warn("failedWriteLogsToZidAndOutputStream", "000002X", e.what());
                incomplete_ = true;
            }
        }
        std::string piece = takeText(out_);
        if (piece.empty()) return std::nullopt;
        return piece;
    }

    void delivered() override {
        if (settled_) return;
        settled_ = true;
        // Only an archive that was made and written whole counts as archived.
        if (step_ == Step::DONE && !incomplete_) service_.archived();
    }

    void failed(std::string_view reason) override {
        if (settled_) return;
        settled_ = true;
        if (!incomplete_) warn("failedWriteLogsToZidAndOutputStream", "000002X", reason);
    }

private:
    enum class Step { RECORDS, LOG_FILE, ARCHIVES, DETAILS, CERTIFICATES, CLOSE, DONE };

    void warn(std::string_view key, std::string_view code, std::string_view reason) {
        service_.fileLog(
            Level::WARNING, kClass,
            correlation_ + " " + service_.english(key, {std::string(code), std::string(reason)}));
    }

    void advance() {
        switch (step_) {
            case Step::RECORDS:
                // 1: every stored record as XML.
                if (!document_) {
                    document_.emplace(consistent_);
                    entry_ = &zip_.beginEntry(std::string(LogService::DATABASE_LOGS_ENTRY));
                }
                if (const auto batch = records_.next(); !batch.empty()) {
                    for (const auto& record : batch) document_->add(record);
                } else {
                    document_->end(errorsAsString(service_.repository_.integrityErrors()));
                    step_ = Step::LOG_FILE;
                }
                *entry_ << document_->take();
                if (step_ != Step::RECORDS) zip_.endEntry();
                break;
            case Step::LOG_FILE:
                // 2: the current log file; a missing one gives no entry.
                if (copy(service_.settings_.diskLogFile, "failedToCloseOutputStreamAfterWriteLogFileToZip",
                         "000162X")) {
                    step_ = Step::ARCHIVES;
                }
                break;
            case Step::ARCHIVES:
                // 3: the rotated archives, one entry each.
                if (archive_ == archives_.size()) {
                    step_ = Step::DETAILS;
                } else if (copy(archives_[archive_], "failedToCloseOutputStreamAfterWriteLogArchivesToZip",
                                "000163X")) {
                    ++archive_;
                }
                break;
            case Step::DETAILS: {
                // 4: installation details as one JSON object, secrets left out by their source.
                nlohmann::ordered_json details = nlohmann::ordered_json::object();
                if (service_.settings_.installationDetails) {
                    for (const auto& [name, value] : service_.settings_.installationDetails()) {
                        details[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
                    }
                }
                zip_.beginEntry(std::string(LogService::ENVIRONMENT_ENTRY))
                    << details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                zip_.endEntry();
                step_ = Step::CERTIFICATES;
                break;
            }
            case Step::CERTIFICATES:
                // 5: the current user's certificate list.
                if (service_.settings_.certificateListFileName && service_.settings_.exportCertificates) {
                    service_.settings_.exportCertificates(
                        zip_.beginEntry(service_.settings_.certificateListFileName()));
                    zip_.endEntry();
                }
                step_ = Step::CLOSE;
                break;
            case Step::CLOSE:
                zip_.close();
                step_ = Step::DONE;
                break;
            case Step::DONE:
                break;
        }
    }

    // Copies up to a step's worth of the file, in blocks of 1024 bytes, into its entry; true
    // once the file is done. A file that cannot be opened gives no entry; one whose reading
    // fails keeps the entry as far as it was copied. Either goes to the file log.
    bool copy(const std::filesystem::path& path, std::string_view key, std::string_view code) {
        try {
            if (!file_.is_open()) {
                file_.clear();
                file_.open(path, std::ios::binary);
                if (!file_) throw std::ios_base::failure(path.string() + " (No such file or directory)");
                fileEntry_ = &zip_.beginEntry(path.filename().string());
            }
            char block[1024];
            std::size_t copied = 0;
            while (copied < kFileStep && (file_.read(block, sizeof block) || file_.gcount() > 0)) {
                fileEntry_->write(block, file_.gcount());
                copied += static_cast<std::size_t>(file_.gcount());
                if (file_.eof()) break;
            }
            if (!file_.eof() && !file_.bad()) return false;
            const bool readFailed = file_.bad();
            file_.close();
            zip_.endEntry();
            if (readFailed) throw std::ios_base::failure(path.string() + " cannot be read");
        } catch (const std::ios_base::failure& e) {
            if (file_.is_open()) {
                file_.close();
                zip_.endEntry();
            }
            warn(key, code, e.what());
        }
        return true;
    }

    LogService& service_;
    const std::string correlation_;
    LogStoreQueries::Cursor records_;
    const bool consistent_;
    const std::vector<std::filesystem::path> archives_;
    std::size_t archive_ = 0;
    std::ostringstream out_;
    ZipWriter zip_{out_, service_.clock_};
    Step step_ = Step::RECORDS;
    std::optional<LogXmlDocument> document_;
    std::ostream* entry_ = nullptr;
    std::ifstream file_;
    std::ostream* fileEntry_ = nullptr;
    // A step failed and the archive was closed early: never reported archived.
    bool incomplete_ = false;
    bool settled_ = false;
};

void LogService::init() {
    const std::string& name = settings_.serverLogFilename;
    // The configured archive names (mervane-2026-03-01.1.log.zip) and the names that the
    // rotation of the file log gives its archives (mervane.log-2026-03-01.1.zip).
    archivePattern_ = UserPattern::compile("(" + name + "-)\\d\\d\\d\\d(-)\\d\\d(-)\\d\\d(.)\\d(.log.zip)|" +
                                               name + "\\.log-\\d{4}-\\d{2}-\\d{2}(?:\\.\\d+)?\\.zip",
                                           false, false);
}

std::vector<std::filesystem::path> LogService::getLogArchives() const {
    std::vector<std::filesystem::path> archives;
    if (!archivePattern_) return archives;
    std::error_code error;
    const auto folder = settings_.logFilenamePattern.parent_path();
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;
        try {
            if (archivePattern_->matchWhole(it->path().filename().string())) archives.push_back(it->path());
        } catch (const std::invalid_argument&) {
        }
    }
    return archives;
}

bool LogService::writeDatabaseLogsToOutputStream(const std::vector<KAVROLog>& logs, std::ostream& out) {
    LogXmlDocument document(isLoggingConsistent(logs));
    const std::string additionalErrors = errorsAsString(repository_.integrityErrors());
    try {
        for (const auto& record : logs) {
            document.add(record);
            out << document.take();
        }
        document.end(additionalErrors);
        out << document.take();
        out.flush();
        // A stream without exceptions only tells by its state (a full disk shows at the flush).
        if (!out) throw std::ios_base::failure("The output stream failed");
        return true;
    } catch (const std::exception& e) {
        fileLog(Level::SEVERE, kClass,
                metadata_.getCorrelationId() + english("failedLogsToOutputStream", {"000082X", e.what()}),
                &e);
        return false;
    }
}

void LogService::writeAll(ExportPieces& pieces, std::ostream& out) {
    try {
        while (auto piece = pieces.next()) {
            out.write(piece->data(), static_cast<std::streamsize>(piece->size()));
            if (!out) break;
        }
        out.flush();
    } catch (const std::ios_base::failure&) {
        // A stream that throws says as much by its state below.
    }
    // A stream without exceptions only tells by its state (a full disk shows at the flush).
    if (out) {
        pieces.delivered();
    } else {
        pieces.failed("The output stream failed");
    }
}

void LogService::writeLastDatabaseLogsToOutputStream(std::ostream& out) {
    const auto download = beginDownload();
    writeAll(*download, out);
}

std::unique_ptr<ExportPieces> LogService::beginArchive() {
    auto records = queries_.readLogs();
    bool consistent = false;
    try {
        consistent = !records.holdsInvalid();
    } catch (const LogStorageException&) {
        // A text that is no record: reading it ends the archive in its first entry.
    }
    return std::make_unique<LogArchive>(*this, std::move(records), consistent);
}

void LogService::writeAllLogsToZipToOutputStream(std::ostream& out) {
    const auto archive = beginArchive();
    writeAll(*archive, out);
}

}  // namespace mervane::logs

// The exports of the log service: the XML document of audit records and the ZIP archive of
// everything support needs (store records, log file and archives, installation details and the
// certificate list).

#include <Poco/SAX/AttributesImpl.h>
#include <Poco/XML/XMLWriter.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/control/metadata_manager.hpp"
#include "logs/log_service.hpp"
#include "logs/xml_text.hpp"
#include "logs/zip_writer.hpp"

namespace mervane::logs {

using common::control::Level;

namespace {

constexpr std::string_view kClass = "LogService";

// Any text: what XML 1.0 cannot carry is escaped (xml_text.hpp), so no record can make the
// writer fail or the document end early.
void element(Poco::XML::XMLWriter& writer, const std::string& name, std::string_view text) {
    const XmlText content = xmlText(text);
    if (content.escaped) {
        Poco::XML::AttributesImpl attributes;
        attributes.addAttribute("", "", std::string(XML_ESCAPED_ATTRIBUTE), "CDATA", "true");
        writer.startElement("", "", name, attributes);
    } else {
        writer.startElement("", "", name);
    }
    // An empty text keeps the element empty (<additionalErrors/>).
    if (!content.markup.empty()) writer.rawCharacters(content.markup);
    writer.endElement("", "", name);
}

// Copies the file in blocks of 1024 bytes into a new entry. A file that cannot be opened gives
// no entry; one whose reading fails keeps the entry as far as it was copied.
void copyFile(ZipWriter& zip, const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::ios_base::failure(path.string() + " (No such file or directory)");
    std::ostream& entry = zip.beginEntry(path.filename().string());
    char block[1024];
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        entry.write(block, file.gcount());
        if (file.eof()) break;
    }
    const bool readFailed = file.bad();
    zip.endEntry();
    if (readFailed) throw std::ios_base::failure(path.string() + " cannot be read");
}

}  // namespace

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
    const std::string additionalErrors = errorsAsString(repository_.integrityErrors());
    const bool consistent = isLoggingConsistent(logs);
    try {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
        Poco::XML::XMLWriter writer(out, Poco::XML::XMLWriter::PRETTY_PRINT);
        writer.setNewLine("\n");
        writer.setIndent("    ");
        writer.startDocument();
        writer.startElement("", "", "logs");
        element(writer, "consistent", consistent ? "true" : "false");
        for (const auto& record : logs) {
            writer.startElement("", "", "logs");
            if (record.getCreateUser()) element(writer, "createUser", *record.getCreateUser());
            if (record.getType()) element(writer, "type", *record.getType());
            if (record.getMessage()) element(writer, "message", *record.getMessage());
            if (record.getChecksum()) element(writer, "checksum", *record.getChecksum());
            element(writer, "createTimestamp", std::to_string(record.getCreateTimestamp()));
            element(writer, "valid", record.isValid() ? "true" : "false");
            writer.endElement("", "", "logs");
        }
        element(writer, "additionalErrors", additionalErrors);
        writer.endElement("", "", "logs");
        writer.endDocument();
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

void LogService::writeLastDatabaseLogsToOutputStream(std::ostream& out) {
    inTransaction([&] {
        const auto fetch = readSinceLastFetch();
        // Records count as downloaded only once their document reached the stream: after a
        // failed write the next download delivers them again.
        if (!writeDatabaseLogsToOutputStream(fetch.logs, out)) return;
        rememberFetch(fetch);
        logger_.log(Level::INFO, "000458", english("successfullyWroteLogFiles", {}), kClass);
    });
}

void LogService::writeAllLogsToZipToOutputStream(std::ostream& out) {
    inTransaction([&] {
        const std::string correlation = metadata_.getCorrelationId();
        ZipWriter zip(out, clock_);
        try {
            // 1: every stored record as XML; an archive without all of them is no archive.
            if (!writeDatabaseLogsToOutputStream(getAllDatabaseLogs(),
                                                 zip.beginEntry(std::string(DATABASE_LOGS_ENTRY)))) {
                throw std::ios_base::failure("Writing the records into the archive failed");
            }
            zip.endEntry();
            // 2: the current log file; a missing one gives no entry.
            try {
                copyFile(zip, settings_.diskLogFile);
            } catch (const std::ios_base::failure& e) {
                fileLog(
                    Level::WARNING, kClass,
                    correlation + " " +
                        english("failedToCloseOutputStreamAfterWriteLogFileToZip", {"000162X", e.what()}));
            }
            // 3: the rotated archives, one entry each.
            for (const auto& archive : getLogArchives()) {
                try {
                    copyFile(zip, archive);
                } catch (const std::ios_base::failure& e) {
                    fileLog(Level::WARNING, kClass,
                            correlation + " " +
                                english("failedToCloseOutputStreamAfterWriteLogArchivesToZip",
                                        {"000163X", e.what()}));
                }
            }
            // 4: installation details as one JSON object, secrets left out by their source.
            {
                nlohmann::ordered_json details = nlohmann::ordered_json::object();
                if (settings_.installationDetails) {
                    for (const auto& [name, value] : settings_.installationDetails()) {
                        details[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
                    }
                }
                zip.beginEntry(std::string(ENVIRONMENT_ENTRY))
                    << details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                zip.endEntry();
            }
            // 5: the current user's certificate list.
            if (settings_.certificateListFileName && settings_.exportCertificates) {
                settings_.exportCertificates(zip.beginEntry(settings_.certificateListFileName()));
                zip.endEntry();
            }
            zip.close();
            out.flush();
            if (!out) throw std::ios_base::failure("Writing the ZIP archive failed");
            // Only an archive that was written whole counts as archived.
            logger_.log(Level::INFO, "000458", english("successfullyWroteLogFiles", {}), kClass);
        } catch (const std::exception& e) {
            try {
                zip.close();
            } catch (...) {
            }
            fileLog(
                Level::WARNING, kClass,
                correlation + " " + english("failedWriteLogsToZidAndOutputStream", {"000002X", e.what()}));
        }
    });
}

}  // namespace mervane::logs

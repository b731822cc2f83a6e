#pragma once

// The tab-separated list of the current user's certificates, written only into the log export
// archive. The list is a separator hint line ("sep=" and a tab, in double quotes), a header of
// 16 texts and one row per certificate, oldest first; lines end in a line feed, cells are
// separated by tabs and never enclosed in quotes, a double quote inside a cell is doubled.
// Dates are written as " yyyy-MM-dd ZZZ+hhmm HH:mm:ss" in the local time zone.
//
//   CertificateToCSVExporter exporter(session, certificates, logger, clock, statusLabels);
//   transactions.run([&] { exporter.exportCertificates(entry); });   // in a transaction
//
// The store is read in pages of 20 and the stream flushed after each page, so a large store is
// never held at once. The stream is not closed: the caller ends its archive entry. A failing
// stream stops the list with a WARNING in the log file and a KAVROException; what was flushed
// stays written.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/status_name_mapper.hpp"

namespace mervane::common::control {
class Clock;
class Logger;
}  // namespace mervane::common::control
namespace mervane::certificates::repository {
class CertificateRepository;
}
namespace mervane::users {
class Session;
}

namespace mervane::certificates::control::csv {

// The line, quoting, date and file-name rules of the list; a subclass gives the header and rows.
class AbstractMervaneCSV {
public:
    explicit AbstractMervaneCSV(common::control::Logger& logger) : logger_(logger) {}
    virtual ~AbstractMervaneCSV() = default;

    // The separator line, then the header line.
    void createHeader(std::ostream& out);
    void writeTabSeparator(std::ostream& out);
    // One row per summary, then a flush.
    void writeData(std::ostream& out, const std::vector<entity::MervaneCertificateSummary>& summaries);
    // The values joined by the separator (a blank means tab), each enclosed in the quote unless
    // it is a blank; ended by a line feed.
    static void writeContentLine(std::ostream& out, const std::vector<std::string>& values, char separator,
                                 char quote);
    // Every double quote doubled; nothing for an absent value.
    static std::string followCVSformat(const std::optional<std::string>& value);
    static std::string convertLongToDateUIFormat(std::int64_t millis);
    // "certificates_" + the local time as "yyyy-MM-dd HH-mm-ss" + ".csv".
    static std::string generateFileName(std::chrono::system_clock::time_point now);

protected:
    virtual void writeColumnHeader(std::ostream& out) = 0;
    virtual void processEntry(std::ostream& out, const entity::MervaneCertificateSummary& summary) = 0;

private:
    // Raises when the stream has failed; the WARNING goes to the log file first.
    void checkStream(std::ostream& out);
    template <class F>
    void guarded(std::ostream& out, F&& write);

    common::control::Logger& logger_;
};

class MervaneCSV : public AbstractMervaneCSV {
public:
    static constexpr const char* CLASS_NAME = "MervaneCSV";
    // The status column shows the installation's labels.
    MervaneCSV(common::control::Logger& logger, const entity::StatusNameMapper& statusLabels)
        : AbstractMervaneCSV(logger), statusLabels_(statusLabels) {}

protected:
    void writeColumnHeader(std::ostream& out) override;
    void processEntry(std::ostream& out, const entity::MervaneCertificateSummary& summary) override;

private:
    const entity::StatusNameMapper& statusLabels_;
};

class CertificateToCSVExporter {
public:
    static constexpr std::int32_t PAGE_SIZE = 20;

    CertificateToCSVExporter(users::Session& session, repository::CertificateRepository& certificates,
                             common::control::Logger& logger, const common::control::Clock& clock,
                             entity::StatusNameMapper statusLabels);

    // The whole list of the session's current user; needs a running transaction.
    void exportCertificates(std::ostream& out);
    // The list's name with the local time of the clock.
    std::string getFileName() const;

private:
    users::Session& session_;
    repository::CertificateRepository& certificates_;
    common::control::Logger& logger_;
    const common::control::Clock& clock_;
    entity::StatusNameMapper statusLabels_;
};

}  // namespace mervane::certificates::control::csv

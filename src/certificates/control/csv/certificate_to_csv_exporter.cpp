/*
 * Writes the current user's certificates as text rows, page by page, to a stream the caller owns.
 * The exporter counts the matching certificates, has the writer put out the header, then loads
 * each page, converts it to summaries and passes these on. The abstract writer supplies the line
 * format and the stream checks, while MervaneCSV fills in the header and the cells of a row. The
 * header must come first, and both it and each page run through the same guard, so a failed stream
 * ends the export at that point.
 */
#include "certificates/control/csv/certificate_to_csv_exporter.hpp"

#include <ctime>
#include <ios>

#include "certificates/entity/certificate.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/clock.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "users/session.hpp"

namespace mervane::certificates::control::csv {

namespace {

constexpr char TAB = '\t';
// Only a marker: a blank passed as the quote means that none is written.
constexpr char NO_QUOTE = ' ';

// The order must match the cells built in processEntry, since header and rows are tied by position
// alone. A column added, moved or removed here needs the same change there.
const std::vector<std::string>& headerTexts() {
    static const std::vector<std::string> texts{"Authority Key Identifier",
                                                "Certificate Type",
                                                "ID",
                                                "Issuer",
                                                "Nonce",
                                                "Serial No",
                                                "Target ECU",
                                                "Target VIN",
                                                "Subject",
                                                "User Role",
                                                "Valid From",
                                                "Valid To",
                                                "Status",
                                                "PKI State",
                                                "ZK Number",
                                                "ECU Package Ts"};
    return texts;
}

// localtime_r fills the caller's own structure, so concurrent calls do not overwrite each other's
// result as they could with the static one of localtime.
std::tm localTime(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// The result has to fit in 96 bytes with its terminator; otherwise strftime returns 0 and the text
// comes out empty.
std::string formatted(const std::tm& local, const char* pattern) {
    char buffer[96];
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

// Java-like floor division, so times before 1970 land on the second they belong to.
std::time_t secondsOf(std::int64_t millis) {
    // Integer division rounds toward zero, so a negative remainder needs one second less: -1500
    // gives -1 with remainder -500 and becomes -2, while -1000 leaves no remainder and stays -1.
    std::int64_t seconds = millis / 1000;
    if (millis % 1000 < 0) --seconds;
    return static_cast<std::time_t>(seconds);
}

// An absent date stays absent here and ends up as an empty cell, which keeps the later columns in
// place.
std::optional<std::string> dateCell(const std::optional<std::int64_t>& millis) {
    if (!millis) return std::nullopt;
    return AbstractMervaneCSV::convertLongToDateUIFormat(*millis);
}

}  // namespace

// ---------------------------------------------------------------- AbstractMervaneCSV

void AbstractMervaneCSV::checkStream(std::ostream& out) {
    if (out) return;
    const std::string message = "The certificate list could not be written to its output stream";
    logger_.logToFile(common::control::Level::WARNING, MervaneCSV::CLASS_NAME, message);
    throw common::control::KAVROException(message);
}

// Covers both ways a stream reports failure. One set to throw raises ios_base::failure, which is
// logged and turned into a KAVROException; one that only sets its error state is caught by
// checkStream afterwards. Other exceptions from the callback pass through unchanged.
template <class F>
void AbstractMervaneCSV::guarded(std::ostream& out, F&& write) {
    try {
        write();
    } catch (const std::ios_base::failure& error) {
        logger_.logToFile(common::control::Level::WARNING, MervaneCSV::CLASS_NAME, error.what());
        throw common::control::KAVROException(std::string(error.what()));
    }
    checkStream(out);
}

void AbstractMervaneCSV::createHeader(std::ostream& out) {
    guarded(out, [&] {
        writeTabSeparator(out);
        writeColumnHeader(out);
    });
}

void AbstractMervaneCSV::writeTabSeparator(std::ostream& out) { out << "\"sep=" << TAB << "\"\n"; }

void AbstractMervaneCSV::writeData(std::ostream& out,
                                   const std::vector<entity::MervaneCertificateSummary>& summaries) {
    guarded(out, [&] {
        for (const auto& summary : summaries) processEntry(out, summary);
        // Flushing inside the guard lets an error that only shows when buffered data is written
        // out be noticed for this page, before the next one is loaded.
        out.flush();
    });
}

void AbstractMervaneCSV::writeContentLine(std::ostream& out, const std::vector<std::string>& values,
                                          char separator, char quote) {
    // With a blank separator and the quote ', the values a and b give 'a', a tab and 'b'. Values
    // are written as they are, so doubling quotes is up to the caller. An empty list still
    // produces the line feed.
    const char between = separator == ' ' ? TAB : separator;
    bool first = true;
    for (const std::string& value : values) {
        if (!first) out << between;
        first = false;
        if (quote != NO_QUOTE) {
            out << quote << value << quote;
        } else {
            out << value;
        }
    }
    out << '\n';
}

std::string AbstractMervaneCSV::followCVSformat(const std::optional<std::string>& value) {
    if (!value) return {};
    if (value->find('"') == std::string::npos) return *value;
    std::string doubled;
    // The four extra characters are only a starting reserve; the string grows if the value holds
    // more quotes. For example, a"b becomes a""b.
    doubled.reserve(value->size() + 4);
    for (char c : *value) {
        if (c == '"') doubled += '"';
        doubled += c;
    }
    return doubled;
}

// The leading blank belongs to the format, and milliseconds are dropped. With UTC as the local
// zone, 0 gives " 1970-01-01 UTC+0000 00:00:00".
std::string AbstractMervaneCSV::convertLongToDateUIFormat(std::int64_t millis) {
    return formatted(localTime(secondsOf(millis)), " %Y-%m-%d %Z%z %H:%M:%S");
}

// The time is joined with hyphens because a colon is not allowed in Windows file names.
std::string AbstractMervaneCSV::generateFileName(std::chrono::system_clock::time_point now) {
    const std::tm local = localTime(std::chrono::system_clock::to_time_t(now));
    return "certificates_" + formatted(local, "%Y-%m-%d %H-%M-%S") + ".csv";
}

// ---------------------------------------------------------------- MervaneCSV

void MervaneCSV::writeColumnHeader(std::ostream& out) { writeContentLine(out, headerTexts(), TAB, NO_QUOTE); }

void MervaneCSV::processEntry(std::ostream& out, const entity::MervaneCertificateSummary& s) {
    const std::optional<std::string> pkiState =
        s.pkiState ? std::optional<std::string>(std::string(entity::getValue(*s.pkiState))) : std::nullopt;
    // Same order as headerTexts. The cells stay optional until followCVSformat turns an absent one
    // into empty text, so each row keeps its 16 columns.
    const std::vector<std::optional<std::string>> cells{s.authorityKeyIdentifier,
                                                        s.certificateType,
                                                        s.id,
                                                        s.issuer,
                                                        s.nonce,
                                                        s.serialNo,
                                                        s.targetECU,
                                                        s.targetVIN,
                                                        s.subject,
                                                        s.userRole,
                                                        dateCell(s.validFrom),
                                                        dateCell(s.validTo),
                                                        statusLabels_.getMappedStatus(s.status),
                                                        pkiState,
                                                        s.zkNo,
                                                        s.ecuPackageTs};
    std::vector<std::string> values;
    values.reserve(cells.size());
    for (const auto& cell : cells) values.push_back(followCVSformat(cell));
    writeContentLine(out, values, TAB, NO_QUOTE);
}

// ---------------------------------------------------------------- CertificateToCSVExporter

CertificateToCSVExporter::CertificateToCSVExporter(users::Session& session,
                                                   repository::CertificateRepository& certificates,
                                                   common::control::Logger& logger,
                                                   const common::control::Clock& clock,
                                                   entity::StatusNameMapper statusLabels)
    : session_(session),
      certificates_(certificates),
      logger_(logger),
      clock_(clock),
      statusLabels_(std::move(statusLabels)) {}

void CertificateToCSVExporter::exportCertificates(std::ostream& out) {
    const users::UserPtr user = session_.getCurrentUser();
    db::AttributeMap map;
    map.equal("user", db::Value(user->getEntityId().value_or(std::string())));
    const std::int64_t count = certificates_.countWithQuery<entity::MervaneCertificate>(map);

    // The writer keeps references to the logger and the status labels, so both must outlive it;
    // here they belong to the exporter or its caller.
    MervaneCSV writer(logger_, statusLabels_);
    writer.createHeader(out);
    // The count is taken once, before the first page, and fixes the number of reads: 45
    // certificates are read at offsets 0, 20 and 40. With a count of 0 the loop is skipped and the
    // list holds just the separator and header lines.
    for (std::int64_t first = 0; first < count; first += PAGE_SIZE) {
        const auto page = certificates_.findWithQuery<entity::MervaneCertificate>(
            map, PAGE_SIZE, static_cast<std::int32_t>(first));
        std::vector<entity::MervaneCertificateSummary> summaries;
        summaries.reserve(page.size());
        // Each entity is dereferenced without a check, so the page must not contain null pointers.
        for (const auto& certificate : page) summaries.emplace_back(*certificate);
        writer.writeData(out, summaries);
    }
}

std::string CertificateToCSVExporter::getFileName() const {
    return AbstractMervaneCSV::generateFileName(clock_.wallNow());
}

}  // namespace mervane::certificates::control::csv

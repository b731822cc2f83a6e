/*
 * Checks the tab-separated certificate list: its exact text, its paging and flushing, its
 * behaviour on a failing stream, and its file name. The fixture stores certificates through the
 * repository, and the exporter writes those of the session's user to a stream inside a
 * transaction. Expected dates rest on the process-wide time zone, which ScopedTimeZone sets and
 * later restores. The last test calls the static formatting helpers directly and needs no store.
 */
#include "certificates/control/csv/certificate_to_csv_exporter.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "certificates/entity/certificate.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/kavro_exception.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::control::csv {
namespace {

using entity::CertificateType;

// The dates of the list are local time; here the zone is CET (UTC+1, no daylight saving).
class ScopedTimeZone {
public:
    // POSIX zone strings count westwards, so "CET-1" is one hour ahead of UTC. The old value is
    // copied into a string because setenv() may invalidate the pointer that getenv() returned.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* before = std::getenv("TZ")) before_ = before;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        // An unset variable is kept apart from one that was set, so the environment ends up as it
        // was found; instances may therefore nest.
        if (before_)
            setenv("TZ", before_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> before_;
};

// Accepts `limit` characters, then fails every write (as a full disk or a closed socket does).
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t limit) : limit_(limit) {}
    std::string written;

protected:
    // No put area is ever set up, so every character arrives here singly. Returning eof makes the
    // ostream set its badbit, and written keeps exactly what was accepted before that.
    int_type overflow(int_type c) override {
        if (written.size() >= limit_) return traits_type::eof();
        written += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t limit_;
};

// Two lines open every list: the "sep=" hint, which tells spreadsheet programs that tab is the
// delimiter, and the 16 column names. "Target " and "VIN" are adjacent literals that join into one
// name.
const std::string kHeader =
    "\"sep=\t\"\n"
    "Authority Key Identifier\tCertificate Type\tID\tIssuer\tNonce\tSerial No\tTarget ECU\tTarget "
    "VIN\tSubject\t"
    "User Role\tValid From\tValid To\tStatus\tPKI State\tZK Number\tECU Package Ts\n";

class CsvExportTest : public users::testing::UsersFixture {
protected:
    void SetUp() override {
        UsersFixture::SetUp();
        owner = start();
        certificates = std::make_unique<repository::CertificateRepository>(*transactions);
        exporter = std::make_unique<CertificateToCSVExporter>(*session, *certificates, logger, clock,
                                                              entity::StatusNameMapper(nullptr));
    }
    void TearDown() override {
        // The exporter was built on the repository, and the repository on the base fixture's
        // transactions, so they are released in that order.
        exporter.reset();
        certificates.reset();
        UsersFixture::TearDown();
    }

    // Creates the certificate in a transaction of its own. Fields that a test changes on the
    // returned object afterwards need a further update() in another transaction.
    entity::MervaneCertificatePtr stored(const users::UserPtr& user, std::string subject) {
        auto c = std::make_shared<entity::MervaneCertificate>();
        c->setUser(user);
        c->store.storedType = CertificateType::ECU_CERTIFICATE;
        c->store.storedState = entity::CertificateState::ISSUED;
        c->x509.subject = std::move(subject);
        c->workstation.storedStatus = "1";
        c->x509.validFrom = db::fromMillis(1709298309000);  // 2024-03-01 13:05:09 UTC
        c->x509.validTo = db::fromMillis(1740834309000);    // 2025-03-01 13:05:09 UTC
        transactions->run([&] { certificates->create(c); });
        return c;
    }

    std::string exported() {
        std::ostringstream out;
        transactions->run([&] { exporter->exportCertificates(out); });
        return out.str();
    }

    // As a member it is in force before SetUp() and until after TearDown().
    ScopedTimeZone zone{"CET-1"};
    users::UserPtr owner;
    std::unique_ptr<repository::CertificateRepository> certificates;
    std::unique_ptr<CertificateToCSVExporter> exporter;
};

TEST_F(CsvExportTest, AnEmptyStoreGivesTheSeparatorAndTheHeaderOnly) { EXPECT_EQ(exported(), kHeader); }

TEST_F(CsvExportTest, GoldenRowWithQuotesDoubledAndAbsentValuesEmpty) {
    // A backend CA certificate: the model reports the ECU package timestamp of backends only.
    auto c = stored(owner, "CN=ECU \"one\"");
    c->store.storedType = CertificateType::BACKEND_CA_CERTIFICATE;
    c->x509.storedAuthorityKeyIdentifier = "AA-BB";
    c->x509.issuer = "CN=Backend";
    c->extensions.nonce = "N1";
    c->x509.serialNo = "0A-0B";
    c->extensions.targetECU = "ECU1, ECU2";
    c->extensions.targetVIN = "VIN\t1";
    c->extensions.userRole = "Workshop";
    c->store.pkiState = entity::CertificatePKIState::PREACTIVE;
    c->extensions.storedZkNo = "ZK1";
    c->extensions.storedEcuPackageTs = "2024-01-01";
    transactions->run([&] { certificates->update(c); });
    auto bare = stored(owner, "CN=bare");
    bare->workstation.storedStatus = "4711 pki error";
    transactions->run([&] { certificates->update(bare); });

    // The store assigns the ids, so the expected text has to be built around them.
    const std::string id = *c->getEntityId();
    const std::string expected =
        kHeader + "AA-BB\tBackend CA Certificate\t" + id +
        "\tCN=Backend\tN1\t0A-0B\tECU1, ECU2\tVIN\t1\tCN=ECU \"\"one\"\"\tWorkshop\t 2024-03-01 CET+0100 "
        "14:05:09\t "
        "2025-03-01 CET+0100 14:05:09\tCERTIFICATE\tpreactivation\tZK1\t2024-01-01\n" +
        // No PKI state: column 14 is empty; a status that is no code is shown as stored.
        "\tECU Certificate\t" + *bare->getEntityId() +
        "\t\t\t\t\t\tCN=bare\t\t 2024-03-01 CET+0100 14:05:09\t 2025-03-01 CET+0100 14:05:09\t4711 pki "
        "error\t\t\t\n";
    // Status "1" comes out as CERTIFICATE because the fixture's mapper has no label source, and
    // 13:05:09 UTC appears as 14:05:09 in CET. The blank before each date is part of the date
    // format.
    EXPECT_EQ(exported(), expected);
}

// "STATUS_1" set to "Issued": the list shows the installation's label, as the table does.
TEST_F(CsvExportTest, TheStatusColumnShowsTheConfiguredLabels) {
    exporter = std::make_unique<CertificateToCSVExporter>(
        *session, *certificates, logger, clock, entity::StatusNameMapper([](std::string_view key) {
            return key == "STATUS_1" ? std::string("Issued") : std::string();
        }));
    stored(owner, "CN=issued");
    // The tabs on both sides make this match a whole column; the subject "CN=issued" can't satisfy
    // it.
    EXPECT_NE(exported().find("\tIssued\t"), std::string::npos) << exported();
}

TEST_F(CsvExportTest, TwentyOneCertificatesComeInTwoPagesInCreationOrderAndOnlyTheCurrentUsers) {
    std::vector<std::string> ids;
    for (int i = 0; i < 21; ++i) ids.push_back(*stored(owner, "CN=c" + std::to_string(i))->getEntityId());
    auto other = registered("other");
    stored(other, "CN=not mine");

    // Each page is flushed on its own: count the flushes through a buffer that records them.
    struct CountingBuffer : std::stringbuf {
        int syncs = 0;
        // ostream::flush() ends up here, so syncs counts flushes, not characters or lines.
        int sync() override {
            ++syncs;
            return std::stringbuf::sync();
        }
    } buffer;
    std::ostream out(&buffer);
    transactions->run([&] { exporter->exportCertificates(out); });

    std::istringstream lines(buffer.str());
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    // Fatal on a mismatch, because the loop below indexes into rows. The other user's certificate
    // would make it 24.
    ASSERT_EQ(rows.size(), 23u) << "separator, header and 21 rows";
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        // The first two lines are the separator and the header, so certificate i is on line i + 2.
        const std::string& row = rows[static_cast<std::size_t>(i) + 2];
        EXPECT_NE(row.find("\t" + ids[static_cast<std::size_t>(i)] + "\t"), std::string::npos);
        // Without the closing tab, "CN=c1" would also be found in the row of "CN=c10".
        EXPECT_NE(row.find("\tCN=c" + std::to_string(i) + "\t"), std::string::npos);
    }
    // With 20 rows to a page, 21 certificates give one page of 20 and one of 1; the header causes
    // no flush of its own.
    EXPECT_EQ(buffer.syncs, 2) << "pages at 0 and 20";
}

TEST_F(CsvExportTest, AFailingStreamStopsTheListWithAWarningAndKeepsWhatWasWritten) {
    for (int i = 0; i < 3; ++i) stored(owner, "CN=c" + std::to_string(i));
    // Room for the whole header and ten characters more, so the failure falls inside the first
    // certificate's row.
    FailingBuffer buffer(kHeader.size() + 10);
    std::ostream out(&buffer);
    EXPECT_THROW(transactions->run([&] { exporter->exportCertificates(out); }),
                 common::control::KAVROException);
    EXPECT_EQ(buffer.written.substr(0, kHeader.size()), kHeader);
    bool warned = false;
    for (const auto& r : logger.fileOnly())
        warned |= r.level == common::control::Level::WARNING && r.className == "MervaneCSV";
    EXPECT_TRUE(warned);
}

// The list is named after the local time of the exporter's clock.
TEST_F(CsvExportTest, TheFileNameCarriesTheClocksLocalTime) {
    ScopedTimeZone zone("CET-1");
    // The clock is set after the exporter was built, so the name must come from the time at the
    // call: 13:05:09 UTC gives 14-05-09.
    clock.setWallTime(std::chrono::system_clock::from_time_t(1709298309));
    EXPECT_EQ(exporter->getFileName(), "certificates_2024-03-01 14-05-09.csv");
}

TEST(CsvFormTest, QuotingDatesAndFileName) {
    ScopedTimeZone zone("CET-1");
    EXPECT_EQ(AbstractMervaneCSV::followCVSformat(std::nullopt), "");
    // Each quotation mark is doubled on its own: the three in the input become six.
    EXPECT_EQ(AbstractMervaneCSV::followCVSformat("a\"b\"\""), "a\"\"b\"\"\"\"");
    EXPECT_EQ(AbstractMervaneCSV::followCVSformat("tab\there\nline"), "tab\there\nline");
    EXPECT_EQ(AbstractMervaneCSV::convertLongToDateUIFormat(0), " 1970-01-01 CET+0100 01:00:00");
    // One millisecond before the epoch belongs to the second before it; rounding towards zero
    // would show 01:00:00.
    EXPECT_EQ(AbstractMervaneCSV::convertLongToDateUIFormat(-1), " 1970-01-01 CET+0100 00:59:59");
    EXPECT_EQ(AbstractMervaneCSV::generateFileName(std::chrono::system_clock::from_time_t(1709298309)),
              "certificates_2024-03-01 14-05-09.csv");

    std::ostringstream out;
    // A blank stands for "not given": as separator it falls back to tab, and as quote character it
    // leaves the values unquoted.
    AbstractMervaneCSV::writeContentLine(out, {"a", "b"}, ' ', '\'');
    AbstractMervaneCSV::writeContentLine(out, {"a", "b"}, ';', ' ');
    EXPECT_EQ(out.str(), "'a'\t'b'\na;b\n");
}

}  // namespace
}  // namespace mervane::certificates::control::csv

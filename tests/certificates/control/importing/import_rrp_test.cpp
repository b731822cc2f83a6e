/*
 * Checks how CertificatesImporter::importRRP sorts root replacement packages into refused and
 * stored ones. SetUp swaps in an importer whose RrpImportServices are lambdas: they look up the
 * diagnostic certificate by serial, build an Rrp from it, refuse it by content or by format, or
 * store it and record the id. The ids badContent and badFormat choose the refusal, and stored
 * keeps what got through, in order.
 */
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "import_fixture.hpp"

namespace mervane::certificates::control::importing::test {
namespace {

namespace base64 = common::control::base64;

// Root replacement packages checked against the user's diagnostic certificates, with the
// replacement-package engine replaced by a recorder.
class ImportRrpTest : public ImportFixture {
protected:
    // The importer handles this as an opaque Package pointer and the lambdas of SetUp cast it back
    // unchecked, so packages must come from build alone.
    struct Rrp {
        std::string packageId;
        std::string diagnosticSerial;
    };

    void SetUp() override {
        ImportFixture::SetUp();
        diagnostic = std::make_shared<entity::MervaneCertificate>();
        // This text, the one in findDiagnosticBySerialNo and the bytes 0A 0B of the test must
        // agree: the importer turns the decoded serial into dashed hex before it asks.
        diagnostic->x509.serialNo = std::string("0A-0B");
        RrpImportServices rrp;
        rrp.findDiagnosticBySerialNo = [this](const UserPtr&, const std::string& serialHex) {
            return serialHex == "0A-0B" ? chain::CertificateList{diagnostic} : chain::CertificateList{};
        };
        // Both dereferences rely on the id from rrp() and the serial set above. The cast to void
        // keeps the deleter of Rrp, which shared_ptr fixed when it was made.
        rrp.build = [](const entity::ImportRRP& r, const CertificatePtr& parent, const UserPtr&) {
            return std::static_pointer_cast<void>(
                std::make_shared<Rrp>(Rrp{*r.packageId, *parent->x509.serialNo}));
        };
        // A content refusal is thrown and a format refusal further down is returned as a row, so
        // the test covers both ways out of the checks.
        rrp.validateETMRRPDetail = [this](const RrpImportServices::Package& p) {
            if (static_cast<const Rrp*>(p.get())->packageId == badContent)
                throw certificates::entity::InvalidETMRRPDetailException(std::string("content refused"));
        };
        rrp.isValidRRPFormat =
            [this](const RrpImportServices::Package& p) -> std::optional<entity::RRPImportResult> {
            const auto* r = static_cast<const Rrp*>(p.get());
            if (r->packageId != badFormat) return std::nullopt;
            entity::RRPImportResult row;
            row.id = r->packageId;
            row.message = std::string("format refused");
            return row;
        };
        rrp.createRRPWithDetails = [this](const RrpImportServices::Package& p) {
            const auto* r = static_cast<const Rrp*>(p.get());
            stored.push_back(r->packageId);
            entity::RRPImportResult row;
            row.id = r->packageId;
            row.isSuccess = true;
            row.message = std::string("stored");
            return row;
        };
        rrp.describe = [](const RrpImportServices::Package& p) {
            entity::RRPImportResult row;
            row.serialNumberHolderCert = static_cast<const Rrp*>(p.get())->diagnosticSerial;
            row.backendSubjectKeyIdentifierKavro = std::string("SIGNING-BACKEND");
            return row;
        };
        // The engine made by ImportFixture::SetUp was given the earlier importer and is not built
        // again, so tests of this class call importer directly.
        importer = std::make_unique<CertificatesImporter>(ImporterServices{logger,
                                                                           messages,
                                                                           *factory,
                                                                           policy,
                                                                           chain,
                                                                           {},
                                                                           nullptr,
                                                                           {},
                                                                           validation,
                                                                           [this] { return user; },
                                                                           rrp});
    }

    static entity::ImportRRP rrp(const std::string& id, const Bytes& serial) {
        entity::ImportRRP r;
        r.packageId = id;
        r.diagCertSerialNumber = base64::encode(serial);
        return r;
    }
    entity::EncryptedPKCSETMPackageInput package(std::optional<std::vector<entity::ImportRRP>> rrps) {
        entity::EncryptedPKCSETMPackageInput p;
        p.backendSubjectKeyIdentifier = base64::encode(Bytes{0x0A, 0x1B});
        p.importRrp = std::move(rrps);
        return p;
    }

    entity::MervaneCertificatePtr diagnostic;
    std::string badContent = "bad-content", badFormat = "bad-format";
    std::vector<std::string> stored;
};

TEST_F(ImportRrpTest, RefusalsComeFirstThenTheStoredPackagesInTheirOrder) {
    const Bytes known{0x0A, 0x0B}, unknown{0x0C};
    const auto rows = importer->importRRP(
        user, {package(std::nullopt), package(std::vector<entity::ImportRRP>{}),
               package(std::vector<entity::ImportRRP>{rrp("first", unknown), rrp("second", known)}),
               package(std::vector<entity::ImportRRP>{rrp(badContent, known), rrp(badFormat, known),
                                                      rrp("third", known)})});
    // Five rows from five requests: the packages with no list and with an empty one add none. The
    // refused first, badContent and badFormat lead, then second and third, although second was
    // given before two of the refusals.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].id, "first");
    EXPECT_EQ(rows[0].serialNumberHolderCert, "0C");
    // With no diagnostic parent there is nothing to build, so this is the identifier of the outer
    // package, decoded from base64 and written as hex; the next row gets its backend from
    // describe.
    EXPECT_EQ(rows[0].backendSubjectKeyIdentifierKavro, "0A-1B");
    EXPECT_EQ(rows[0].message,
              "Diagnostic Certificate with serial no : 0C not found when importing ETM RRP with id: first");
    EXPECT_FALSE(rows[0].isSuccess);
    // The content refusal names the diagnostic parent and no record id: it was never stored.
    EXPECT_FALSE(rows[1].id.has_value());
    EXPECT_EQ(rows[1].serialNumberHolderCert, "0A-0B");
    EXPECT_EQ(rows[1].backendSubjectKeyIdentifierKavro, "SIGNING-BACKEND");
    EXPECT_EQ(rows[1].message, "content refused");
    EXPECT_FALSE(rows[1].isSuccess);
    EXPECT_EQ(rows[2].message, "format refused");
    EXPECT_EQ(rows[3].id, "second");
    EXPECT_EQ(rows[4].id, "third");
    EXPECT_TRUE(rows[3].isSuccess && rows[4].isSuccess);
    EXPECT_EQ(stored, (std::vector<std::string>{"second", "third"}));
    // Three refusals leave only one record with this code.
    EXPECT_EQ(logger.withCode("000710X").size(), 1u);
}

}  // namespace
}  // namespace mervane::certificates::control::importing::test

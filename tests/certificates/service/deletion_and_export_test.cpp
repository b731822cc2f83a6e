// Deletion, export, the public key and the integrity report through the store service, over a
// temporary encrypted database with forged stores of two users: which hook each deletion form
// takes, ZK numbers in deletion models, export of the user's issued certificates only, and
// streams that refuse bytes.

#include <gtest/gtest.h>

#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;

// A stream buffer that takes nothing, or that fails when flushed.
class RefusingBuffer : public std::streambuf {
public:
    explicit RefusingBuffer(bool refuseWrites) : refuseWrites_(refuseWrites) {}
    std::string taken;

protected:
    int overflow(int c) override {
        if (refuseWrites_) return traits_type::eof();
        taken.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (refuseWrites_) return 0;
        taken.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override { return refuseWrites_ ? 0 : -1; }

private:
    bool refuseWrites_;
};

class DeletionAndExportTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        mine = storeTree(defaultUser, "Mine");
        theirs = storeTree(userNamed("stranger"), "Theirs");
    }

    std::string ecuUnder(const Tree& tree, const users::UserPtr& owner, bool vsm) {
        auto options = forge::forRole(forge::Role::ECU, &tree.backend);
        options.subject = vsm ? "CN=VSM ECU" : "CN=Plain ECU";
        if (vsm) options.privateExtensions.specialEcu = Bytes{1};
        return store(forge::forgeX509(options), owner, tree.backendId);
    }
    void setBackend(const std::string& id, const std::optional<std::string>& zkNo, const std::string& ecuTs) {
        auto c = database->acquire();
        auto st = c->prepare("UPDATE R_CERTIFICATE SET F_ZK_NO = ?, F_ECU_PACKAGE_TS = ? WHERE F_ID = ?");
        if (zkNo)
            st.bind(1, *zkNo);
        else
            st.bindNull(1);
        st.bind(2, ecuTs);
        st.bind(3, id);
        st.execute();
    }
    std::optional<std::string> ecuTs(const std::string& id) {
        return column("SELECT F_ECU_PACKAGE_TS FROM R_CERTIFICATE WHERE F_ID = ?", id);
    }
    std::int64_t rows(const std::string& id) {
        return count("SELECT count(*) FROM R_CERTIFICATE WHERE F_ID = ?", id);
    }

    Tree mine, theirs;
};

TEST_F(DeletionAndExportTest, IdentifierDeletionResetsTheBackendOfANonVsmEcuRequestDeletionDoesNot) {
    setBackend(mine.backendId, std::string("0009079999"), "1700000000000");
    const std::string plain = ecuUnder(mine, defaultUser, false);
    const std::string vsm = ecuUnder(mine, defaultUser, true);

    // The VSM ECU certificate leaves the backend's package time alone.
    auto result = service->deletionAndExport.deleteCertificatesAdditionalLogging({vsm});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(ecuTs(mine.backendId), "1700000000000");
    EXPECT_TRUE(logger.withCode("000623").empty());

    result = service->deletionAndExport.deleteCertificatesAdditionalLogging(
        {plain, "0f0f0f0f-0000-0000-0000-000000000000"});
    ASSERT_EQ(result.size(), 2u) << "one row per identifier";
    EXPECT_EQ(rows(plain), 0);
    EXPECT_FALSE(ecuTs(mine.backendId)) << "the non-VSM ECU's backend forgets its package time";
    EXPECT_EQ(logger.withCode("000623").size(), 2u);

    // The request form takes no hook: the package time stays.
    setBackend(mine.backendId, std::string("0009079999"), "1700000000001");
    const std::string another = ecuUnder(mine, defaultUser, false);
    const auto ecu = forge::forgeX509(forge::forRole(forge::Role::ECU, &mine.backend));
    entity::DeleteCertificates request;
    request.pairs = std::vector<entity::DeleteCertificateModel>{};
    transactions->run([&] {
        auto record = *certificates->repository.findCertificate(another);
        request.pairs->push_back({base64::encode(mine.backend.key.keyIdentifier),
                                  base64::encode(hex::hexToBytesUnchecked(*record->x509.serialNo))});
        return 0;
    });
    service->deletionAndExport.deleteCertificates(request);
    EXPECT_EQ(rows(another), 0);
    EXPECT_EQ(ecuTs(mine.backendId), "1700000000001");
}

TEST_F(DeletionAndExportTest, DeletingAllTouchesOnlyTheCurrentUsersStore) {
    entity::DeleteCertificates all;
    all.all = true;
    service->deletionAndExport.deleteCertificates(all);
    EXPECT_EQ(rows(mine.rootId), 0);
    EXPECT_EQ(rows(mine.diagId), 0);
    EXPECT_EQ(rows(theirs.rootId), 1);
    EXPECT_EQ(rows(theirs.diagId), 1);
    // Another user's certificate by identifier is refused and stays.
    EXPECT_THROW(service->deletionAndExport.deleteCertificates(std::vector<std::string>{theirs.diagId}),
                 common::control::KAVROException);
    EXPECT_EQ(rows(theirs.diagId), 1);
}

TEST_F(DeletionAndExportTest, DeletionModelsTakeTheBackendKeyOfAZkNumber) {
    setBackend(mine.backendId, std::string("0009079999"), "1");
    setBackend(theirs.backendId, std::string("0001112223"), "1");
    const std::string serial = base64::encode(Bytes{0x00, 0x11});
    struct Case {
        const char* why;
        std::optional<std::string> identifier;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a ZK number of the user's backend", std::string("0009079999"),
         base64::encode(mine.backend.key.keyIdentifier)},
        {"a Base64 key identifier passes unchanged", base64::encode(Bytes(20, 0x44)),
         base64::encode(Bytes(20, 0x44))},
        {"a ZK number of another user's backend", std::string("0001112223"),
         "error: Can not find BACKEND_CA_CERTIFICATE with ZK Number >0001112223< | BSKI ><."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            const auto model = service->deletionAndExport.getDeleteCertificateModel({c.identifier, serial});
            EXPECT_EQ(model.authorityKeyIdentifier, c.expected);
            EXPECT_EQ(model.serialNo, serial) << "the serial number is never changed";
        } catch (const entity::CertificateNotFoundException& e) {
            EXPECT_EQ("error: " + e.getMessage(), c.expected);
        }
    }
}

TEST_F(DeletionAndExportTest, ExportGivesFiveFormsOfTheUsersIssuedCertificatesOnly) {
    const auto out = service->deletionAndExport.exportInMultipleFormat(mine.rootId);
    const Bytes& der = mine.root.der;
    EXPECT_EQ(out.der, base64::encode(der));
    const std::string pem =
        "-----BEGIN CERTIFICATE-----\n" + base64::encode(der) + "\n-----END CERTIFICATE-----";
    EXPECT_EQ(out.pem, base64::encode(pem));
    std::string lower;
    for (auto b : der) {
        static const char* digits = "0123456789abcdef";
        lower += digits[b >> 4];
        lower += digits[b & 0x0F];
    }
    EXPECT_EQ(out.configurator5, lower);
    EXPECT_EQ(out.CANoe->substr(0, 10), "0x30 0x82 ");
    EXPECT_EQ(out.cArray->rfind("unsigned char DATA[" + std::to_string(der.size()) + "] = ", 0), 0u);
    const auto retrieved = logger.withCode("000044");
    ASSERT_EQ(retrieved.size(), 1u);
    EXPECT_EQ(retrieved[0].className, "com.quenfar.kavro.mervane.certificates.control.CertificatesService");

    // Another user's certificate, a signing request, a text that is no identifier: not found.
    std::string csrId = transactions->run([&] {
        auto csr = std::make_shared<entity::MervaneCertificate>();
        csr->store.storedType = entity::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
        csr->store.storedState = entity::CertificateState::SIGNING_REQUEST;
        csr->x509.subject = std::string("CN=Request");
        csr->setUser(defaultUser);
        csr->setParent(*certificates->repository.findCertificate(mine.backendId));
        certificates->repository.create(csr);
        return *csr->getEntityId();
    });
    for (const std::string& id : {theirs.rootId, csrId, std::string("no id")}) {
        SCOPED_TRACE(id);
        logger.clear();
        try {
            service->deletionAndExport.exportInMultipleFormat(id);
            ADD_FAILURE() << "exported";
        } catch (const entity::CertificateNotFoundException& e) {
            EXPECT_EQ(e.getMessage(), "Certificate not found.");
            EXPECT_EQ(e.getMessageKey(), "certificateNotFound");
        }
        const auto records = logger.withCode("000059X");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].className, "CertificateNotFoundException");
    }
}

TEST_F(DeletionAndExportTest, ExportOfAnExpiredCertificateFollowsTheSwitch) {
    auto options = forge::forRole(forge::Role::BACKEND_CA, &mine.root);
    options.subject = "CN=Expired Backend";
    options.notBefore = forge::daysFromNow(-30);
    options.notAfter = forge::daysFromNow(-2);
    const std::string expired = store(forge::forgeX509(options), defaultUser, mine.rootId);
    EXPECT_EQ(service->validationSwitch.enableExtendedValidation({true}), "ON");
    EXPECT_THROW(service->deletionAndExport.exportInMultipleFormat(expired),
                 entity::CertificateNotFoundException);
    EXPECT_EQ(service->validationSwitch.enableExtendedValidation({false}), "OFF");
    EXPECT_TRUE(service->deletionAndExport.exportInMultipleFormat(expired).der);
    EXPECT_EQ(service->validationSwitch.enableExtendedValidation({true}), "ON");
    EXPECT_THROW(service->listing.getCertificate(expired), entity::CertificateNotFoundException);
}

TEST_F(DeletionAndExportTest, PublicKeyToAStream) {
    transactions->run([&] {
        auto root = *certificates->repository.findCertificate(mine.rootId);
        std::ostringstream out;
        service->deletionAndExport.writePublicKeyToOutputStream(*root, out);
        EXPECT_EQ(out.str(), std::string(mine.root.key.publicKey.begin(), mine.root.key.publicKey.end()));

        entity::MervaneCertificate keyless;
        std::ostringstream none;
        service->deletionAndExport.writePublicKeyToOutputStream(keyless, none);
        EXPECT_TRUE(none.str().empty()) << "no key, no bytes";

        RefusingBuffer refusing(true);
        std::ostream broken(&refusing);
        logger.clear();
        try {
            service->deletionAndExport.writePublicKeyToOutputStream(*root, broken);
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROException& e) {
            EXPECT_EQ(e.getMessageKey(), "writingPublicKeyToFileFailed");
            EXPECT_EQ(e.getMessage().rfind("Writing public key value to file failed. Reason: ", 0), 0u);
        }
        const auto records = logger.withCode("000018X");
        EXPECT_EQ(records.size(), 1u);
        for (const auto& r : records) EXPECT_EQ(r.className, "KAVROException");
        return 0;
    });
}

TEST_F(DeletionAndExportTest, IntegrityReportOnlyBetweenACheckAndTheNextDeletion) {
    EXPECT_FALSE(service->deletionAndExport.isSystemIntegrityLogExistent());
    auto& result = service->deletionAndExport.checkSystemIntegrity();
    EXPECT_EQ(&result, &certificates->integrityResult);
    ASSERT_TRUE(service->deletionAndExport.isSystemIntegrityLogExistent());
    const std::string report = result.getIntegrityCheckXML();

    std::ostringstream out;
    service->deletionAndExport.writeSystemIntegrityReportToOutputStream(out);
    EXPECT_EQ(out.str(), report);

    // A stream that refuses the report: an error the caller answers, not a cut 200.
    RefusingBuffer refusing(true);
    std::ostream broken(&refusing);
    logger.clear();
    try {
        service->deletionAndExport.writeSystemIntegrityReportToOutputStream(broken);
        ADD_FAILURE() << "a refused report passed for written";
    } catch (const common::control::KAVROException& e) {
        EXPECT_EQ(e.getMessage(), "Cannot download the system integrity xml report.");
        EXPECT_EQ(e.getMessageKey(), "cannotDownloadSystemIntegrityReport");
    }
    ASSERT_EQ(logger.withCode("000063X").size(), 1u);
    EXPECT_EQ(logger.withCode("000063X")[0].className, "CertificatesService");

    // A deletion by identifiers clears it.
    service->deletionAndExport.deleteCertificates(std::vector<std::string>{mine.diagId});
    EXPECT_FALSE(service->deletionAndExport.isSystemIntegrityLogExistent());
    std::ostringstream after;
    logger.clear();
    EXPECT_THROW(service->deletionAndExport.writeSystemIntegrityReportToOutputStream(after),
                 entity::SystemIntegrityEmptyReportException);
    EXPECT_TRUE(after.str().empty());
    ASSERT_EQ(logger.withCode("000064X").size(), 1u);
    EXPECT_EQ(logger.withCode("000064X")[0].className, "SystemIntegrityEmptyReportException");
}

TEST_F(DeletionAndExportTest, ClosingAStream) {
    logger.clear();
    service->deletionAndExport.closeStream(nullptr);
    EXPECT_TRUE(logger.records().empty()) << "no stream: nothing done, nothing logged";
    RefusingBuffer failingFlush(false);
    std::ostream stream(&failingFlush);
    stream << "data";
    EXPECT_NO_THROW(service->deletionAndExport.closeStream(&stream));
    const auto records = logger.withCode("000173X");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "cannotCloseStreamOnCertificateOperations");
    EXPECT_EQ(records[0].className, "CertificatesService");
}

}  // namespace
}  // namespace mervane::certificates::service::testing

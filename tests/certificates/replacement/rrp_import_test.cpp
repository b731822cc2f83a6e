#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/replacement/etm_root_replacement_package_dto.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "rrp_forge.hpp"
#include "testing/crypto_fixtures.hpp"
#include "testing/pkcs12_fixtures.hpp"
#include "wired_replacement_fixture.hpp"

namespace mervane::certificates::replacement {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using testing::forgeRrp;
namespace forge = mervane::testing::forge;

common::control::X509Ptr toX509(const Bytes& der) {
    const unsigned char* p = der.data();
    return common::control::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Encrypted signature-module packages imported through the wired import, with the packages'
// ETM root replacement packages stored through the hooks the composition root fills; every
// check reads the committed rows on a connection of its own.
class RrpImportTest : public testing::WiredReplacementFixture {
protected:
    void SetUp() override {
        properties["ECIES_PACKAGE_IV"] = "000102030405060708090a0b0c0d0e0f";
        WiredReplacementFixture::SetUp();
        recipient = mervane::crypto::ec::generate();

        auto r = forge::forRole(forge::Role::ROOT_CA);
        r.subject = "CN=Root";
        root = forge::forgeX509(r);
        auto b = forge::forRole(forge::Role::BACKEND_CA, &root);
        b.subject = "CN=Backend";
        backend = forge::forgeX509(b);
        auto d = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
        d.subject = "CN=Diagnostic";
        d.serial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
        // The standard key identifier lets the PKCS#12 producer match the key to the certificate.
        d.privateKeyIdentifier = false;
        diagnostic = forge::forgeX509(d);
    }

    // The diagnostic certificate with its key, its backend and root, sealed for the recipient.
    entity::EncryptedPKCSETMPackageInput package(std::vector<entity::ImportRRP> rrps) {
        const mervane::common::control::EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(
            EVP_PKEY_ED25519, nullptr, diagnostic.key.secret.data(), diagnostic.key.secret.size()));
        const auto dx = toX509(diagnostic.der), bx = toX509(backend.der), rx = toX509(root.der);
        const Bytes p12 =
            mervane::testing::pkcs12::opensslPkcs12("package-pw", key.get(), dx.get(), {bx.get(), rx.get()});
        const Bytes sealed = mervane::testing::crypto::encryptPackage(
            *recipient.publicKey, p12, mervane::testing::crypto::hex("000102030405060708090a0b0c0d0e0f"));
        entity::EncryptedPKCSETMPackageInput input;
        input.backendSubjectKeyIdentifier = base64::encode(backend.key.keyIdentifier);
        input.encryptedPKCSPackage = base64::encode(sealed);
        input.importRrp = std::move(rrps);
        return input;
    }
    entity::EncryptedPKCSETMImportResult import(std::vector<entity::ImportRRP> rrps) {
        return certificates->engine.importRRPEncryptedPKCSPackages({package(std::move(rrps))},
                                                                   *recipient.privateKey);
    }

    std::optional<std::string> text(const std::string& sql, const std::string& parameter = {}) {
        auto lease = database->acquire();
        auto statement = lease->prepare(sql);
        if (!parameter.empty()) statement.bind(1, db::Value(parameter));
        if (!statement.step()) return std::nullopt;
        return statement.getOptionalText(0);
    }
    long packageRows() { return std::stol(text("SELECT count(*) FROM R_ECUTM_RRP").value_or("0")); }
    std::optional<std::string> diagnosticId() {
        return text("SELECT F_ID FROM R_CERTIFICATE WHERE F_SUBJECT = ?1", "CN=Diagnostic");
    }
    std::string serialHex() const { return hex::bytesToHex(diagnostic.serial); }

    forge::ForgedCertificate root, backend, diagnostic;
    mervane::crypto::KeyPair recipient;
};

TEST_F(RrpImportTest, PackageIsStoredUnderItsHolderAfterTheRowsOfRefusedOnes) {
    auto unknown = forgeRrp(backend, diagnostic, "11111111-2222-3333-4444-555555555555").entry;
    unknown.diagCertSerialNumber = base64::encode(Bytes{0x09, 0x09});
    const auto good = forgeRrp(backend, diagnostic, "cat-good");

    const auto result = import({good.entry, unknown});
    for (const auto& row : result.importResult) EXPECT_TRUE(row->isSuccess) << row->message.value_or("");
    ASSERT_EQ(result.rrpImportResults.size(), 2u);
    const auto& refused = result.rrpImportResults[0];
    EXPECT_FALSE(refused.isSuccess);
    EXPECT_EQ(refused.id, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(refused.serialNumberHolderCert, "09-09");
    EXPECT_EQ(refused.backendSubjectKeyIdentifierKavro, hex::bytesToHex(backend.key.keyIdentifier));
    EXPECT_EQ(refused.message,
              "Diagnostic Certificate with serial no : 09-09 not found when importing ETM RRP with id: "
              "11111111-2222-3333-4444-555555555555");
    const auto& stored = result.rrpImportResults[1];
    EXPECT_TRUE(stored.isSuccess) << stored.message.value_or("");
    EXPECT_EQ(stored.id, "cat-good");
    EXPECT_EQ(stored.serialNumberHolderCert, serialHex());
    EXPECT_EQ(stored.message, "ETM RRP with id : cat-good is imported successfully");
    EXPECT_EQ(result.summary, "4 certificates successfully imported. 1 certificates failed to import.");

    ASSERT_EQ(packageRows(), 1);
    EXPECT_EQ(text("SELECT F_PARENT_ID FROM R_ECUTM_RRP"), diagnosticId());
    EXPECT_EQ(text("SELECT F_USER_ID FROM R_ECUTM_RRP"),
              usersComponents->session.getCurrentUser()->getEntityId());
    EXPECT_EQ(text("SELECT F_TARGET_ETM_ROOT_SIGNATURE FROM R_ECUTM_RRP"),
              hex::bytesToHex(good.rootSignature));

    // The holder lists it, and it shows as a node under the holder.
    transactions->run([&] {
        const auto holder = certificates->repository.find(diagnosticId().value()).value();
        auto& list = holder->getEtmRootReplacementPackageList();
        ASSERT_EQ(list.size(), 1u);
        const auto& p = *list.front();
        const ETMRootReplacementPackageDTO node(
            p.getEntityId(), p.name, p.sourceETMRootSki, p.targetETMRootSki, p.newETMIntermediateSki,
            p.rootReplacementPublicKey, p.kavroSigningBackendSki, p.asnrOfETMTargetRoot,
            p.targetETMRootSignature, p.kavroRrpSignature,
            certificates->factory.getCertificateFromBase64(p.ehrCert.value()), holder);
        EXPECT_EQ(node.display.parentId, holder->getEntityId());
        EXPECT_EQ(node.getAuthorityKeyIdentifier(), holder->getSubjectKeyIdentifier());
    });

    // Imported again: success again, and still the one stored package.
    const auto again = import({good.entry});
    ASSERT_EQ(again.rrpImportResults.size(), 1u);
    EXPECT_TRUE(again.rrpImportResults[0].isSuccess);
    EXPECT_EQ(packageRows(), 1);
}

TEST_F(RrpImportTest, RefusedPackageGivesItsRowAndStoresNothing) {
    const auto rrp = forgeRrp(backend, diagnostic, "cat-1");
    auto flipped = [](Bytes bytes) {
        bytes[3] ^= 0x01;
        return base64::encode(bytes);
    };
    struct Case {
        const char* why;
        std::function<void(entity::ImportRRP&)> change;
        std::string message;
    };
    const std::vector<Case> cases{
        {"tampered target root signature",
         [&](auto& e) { e.targetEtmRootCertSig = flipped(rrp.rootSignature); },
         "Root RRP Signature from ETM RRP response with catalogue id: cat-1 from PKI not verified"},
        {"tampered product signature", [&](auto& e) { e.kavroRrpSignature = flipped(rrp.productSignature); },
         "Kavro RRP Signature from ETM RRP response with catalogue id: cat-1 from PKI not verified"},
        {"malformed EHR profile id", [](auto& e) { e.ehrProfileId = "short"; },
         "Error: Enhanced Right Profile ID's format is invalid"},
        {"signing backend identifier of 19 bytes",
         [](auto& e) { e.kavroSigningBackendSki = base64::encode(Bytes(19, 7)); },
         "Error: KAVRO Signing Backend SKID needs to be 20 bytes (40 Hex characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto entry = rrp.entry;
        c.change(entry);
        const auto result = import({entry});
        ASSERT_EQ(result.rrpImportResults.size(), 1u);
        const auto& row = result.rrpImportResults[0];
        EXPECT_FALSE(row.isSuccess);
        EXPECT_EQ(row.message, c.message);
        EXPECT_FALSE(row.id) << "never stored";
        EXPECT_EQ(row.serialNumberHolderCert, serialHex());
        EXPECT_EQ(packageRows(), 0);
    }
    EXPECT_FALSE(logger.withCode("000710X").empty()) << "the content refusals are recorded";
}

TEST_F(RrpImportTest, UnreadablePackageEntryStoresNothing) {
    auto entry = forgeRrp(backend, diagnostic, "cat-1").entry;
    entry.rootReplacementPublicKey = "not*base64";
    EXPECT_ANY_THROW(import({entry}));
    EXPECT_EQ(packageRows(), 0);
    EXPECT_FALSE(diagnosticId()) << "the import's transaction is rolled back as a whole";
}

}  // namespace
}  // namespace mervane::certificates::replacement

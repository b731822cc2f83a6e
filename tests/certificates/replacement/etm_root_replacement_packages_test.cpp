#include <gtest/gtest.h>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/replacement/etm_root_replacement_package_builders.hpp"
#include "certificates/replacement/etm_root_replacement_package_dto.hpp"
#include "certificates/replacement/etm_rrp_detail_validator.hpp"
#include "certificates/replacement/import_etm_root_replacement_packages_engine.hpp"
#include "certificates/replacement/rrp_validator.hpp"
#include "certificates/repository/repository_fixture.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "rrp_forge.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::replacement {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
using entity::CertificateType;
using repository::testing::RepositoryFixture;
using testing::ForgedRrp;
using testing::forgeRrp;
namespace forge = mervane::testing::forge;

std::string hex(const Bytes& bytes) { return common::control::hex::bytesToHex(bytes); }

// A forged root, backend and diagnostic holder, held as records with their parent links.
struct ForgedHolder {
    ForgedHolder() {
        root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
        auto b = forge::forRole(forge::Role::BACKEND_CA, &root);
        b.subject = "CN=Backend";
        backend = forge::forgeX509(b);
        auto d = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
        d.subject = "CN=Diagnostic";
        d.serial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
        diagnostic = forge::forgeX509(d);
        rootRecord = forge::toRecord(root);
        backendRecord = forge::toRecord(backend);
        backendRecord->setParent(rootRecord);
        holderRecord = forge::toRecord(diagnostic);
        holderRecord->setParent(backendRecord);
        holderRecord->setEntityId("holder-1");
    }
    forge::ForgedCertificate root, backend, diagnostic;
    entity::MervaneCertificatePtr rootRecord, backendRecord, holderRecord;
};

TEST(PackageBuilders, EachFormTakesItsFieldsFromItsSource) {
    ForgedHolder h;
    const ForgedRrp rrp = forgeRrp(h.backend, h.diagnostic);

    const auto fromImport = packageFromImport(rrp.entry, h.holderRecord, nullptr);
    EXPECT_FALSE(fromImport->getEntityId()) << "the identifier comes with the first store";
    EXPECT_EQ(fromImport->catalogueId, rrp.entry.packageId);
    EXPECT_EQ(fromImport->description, rrp.entry.description);
    EXPECT_EQ(fromImport->targetETMRootSki, hex(rrp.targetRoot.key.keyIdentifier));
    EXPECT_EQ(fromImport->rootReplacementPublicKey, hex(rrp.replacementKey.publicKey));
    EXPECT_EQ(fromImport->kavroSigningBackendSki, hex(h.backend.key.keyIdentifier));
    EXPECT_EQ(fromImport->targetETMRootSignature, hex(rrp.rootSignature));
    EXPECT_EQ(fromImport->kavroRrpSignature, hex(rrp.productSignature));
    EXPECT_EQ(fromImport->ehrCert, rrp.entry.ehrCert);
    EXPECT_EQ(fromImport->ehrProfileID, "PROFILE_01");
    EXPECT_EQ(fromImport->getDiagParentId(), "holder-1");
    EXPECT_TRUE(fromImport->visible && fromImport->active);

    // Catalogue: hex in any case and spacing normalised, flags from the entry, certificates as PEM.
    integration::CertificateETMRootReplacementPackageResult entry;
    entry.id = "cat-7";
    entry.name = "Catalogue package";
    entry.sourceEtmRoot = crypto::certificate_crypto::addPEMHeader(base64::encode(rrp.targetRoot.der));
    entry.sourceEtmRootSki = "aa bb-cc";
    entry.targetEtmRootSki = "0a0b";
    entry.newEtmIntermediateSki = "1f";
    entry.kavroSigningBackendSki = "2e-3D";
    entry.ehrProfileId = "PROFILE_02";
    entry.visible = false;
    entry.active = false;
    entity::RootReplacementPackageDetailsResult details;
    details.ehrCert = rrp.entry.ehrCert;
    details.targetEtmRootCert = rrp.entry.targetEtmRootCert;
    details.targetEtmRootCertSig = "ab";
    details.kavroRrpSignature = "cd";
    details.rootReplacementPublicKey = "ef01";
    const auto fromCatalogue = packageFromCatalogue(entry, details, h.holderRecord, nullptr);
    EXPECT_EQ(fromCatalogue->sourceETMRoot, base64::encode(rrp.targetRoot.der));
    EXPECT_EQ(fromCatalogue->sourceETMRootSki, "AA-BB-CC");
    EXPECT_EQ(fromCatalogue->kavroSigningBackendSki, "2E-3D");
    EXPECT_EQ(fromCatalogue->rootReplacementPublicKey, "EF-01");
    EXPECT_EQ(fromCatalogue->targetETMRootSignature, "AB");
    EXPECT_FALSE(fromCatalogue->visible);
    EXPECT_FALSE(fromCatalogue->active) << "an inactive entry is kept inactive";
    entry.newEtmIntermediateSki = "not hex";
    EXPECT_THROW(packageFromCatalogue(entry, details, h.holderRecord, nullptr),
                 common::control::KAVROException);

    // Version 3: root identifiers from the caller, the signing backend is the holder's issuer.
    entity::ImportRRPV3Input v3;
    v3.packageId = "cat-v3";
    v3.name = "V3";
    v3.targetEtmRootCert = rrp.entry.targetEtmRootCert;
    v3.ehrCert = rrp.entry.ehrCert;
    v3.rootReplacementPublicKey = rrp.entry.rootReplacementPublicKey;
    v3.targetEtmRootCertSig = rrp.entry.targetEtmRootCertSig;
    v3.kavroRrpSignature = rrp.entry.kavroRrpSignature;
    const auto fromV3 = packageFromV3Input(v3, "01-02", "03-04", h.holderRecord, nullptr);
    EXPECT_FALSE(fromV3->description);
    EXPECT_FALSE(fromV3->ehrProfileID);
    EXPECT_EQ(fromV3->sourceETMRootSki, "01-02");
    EXPECT_EQ(fromV3->targetETMRootSki, "03-04");
    EXPECT_EQ(fromV3->kavroSigningBackendSki, h.holderRecord->getAuthorityKeyIdentifier());
    EXPECT_TRUE(fromV3->visible && fromV3->active);
}

TEST(PackageBuilders, BadBase64OrCertificateTextBuildsNothing) {
    ForgedHolder h;
    auto entry = forgeRrp(h.backend, h.diagnostic).entry;
    auto badKey = entry;
    badKey.rootReplacementPublicKey = "%%%";
    EXPECT_THROW(packageFromImport(badKey, h.holderRecord, nullptr), std::invalid_argument);
    auto badCertificate = entry;
    badCertificate.ehrCert = "-----BEGIN CERTIFICATE-----\n%%%\n-----END CERTIFICATE-----";
    EXPECT_ANY_THROW(packageFromImport(badCertificate, h.holderRecord, nullptr));
}

TEST(CatalogueEntry, MandatoryMembersMakeItInvalid) {
    auto valid = [] {
        integration::CertificateETMRootReplacementPackageResult e;
        e.id = "id";
        e.created = e.lastUpdated = entity::DateTime{};
        e.sourceEtmRoot = e.ehrProfileId = e.targetEtmRoot = e.name = "x";
        e.sourceEtmRootSki = e.targetEtmRootSki = e.newEtmIntermediateSki = "AA";
        e.rootReplacementPublicKey = e.kavroSigningBackendSki = e.targetEtmRootSignature = "AA";
        return e;
    };
    auto e = valid();
    e.description = "";
    e.asnrOfEtmTargetRoot = "";
    EXPECT_FALSE(e.isInvalid()) << "description and A-SNR may be empty";
    e = valid();
    e.created.reset();
    EXPECT_TRUE(e.isInvalid());
    e = valid();
    e.kavroSigningBackendSki = "";
    EXPECT_TRUE(e.isInvalid());
    e = valid();
    e.id.reset();
    EXPECT_TRUE(e.isInvalid());
}

// Every member a catalogue entry must carry, one at a time: absent, or (a text) empty.
TEST(CatalogueEntry, EachMandatoryMemberAbsentOrEmptyMakesItInvalid) {
    using Entry = integration::CertificateETMRootReplacementPackageResult;
    auto valid = [] {
        Entry e;
        e.setErrorMessage(std::string("m"));
        e.id = "id";
        e.created = e.lastUpdated = entity::DateTime{};
        e.sourceEtmRoot = e.ehrProfileId = e.targetEtmRoot = e.name = e.description = "x";
        e.sourceEtmRootSki = e.targetEtmRootSki = e.newEtmIntermediateSki = "AA";
        e.rootReplacementPublicKey = e.kavroSigningBackendSki = e.targetEtmRootSignature = "AA";
        e.asnrOfEtmTargetRoot = "ASNR";
        return e;
    };
    struct Case {
        const char* member;
        std::optional<std::string> Entry::*text;
        bool mandatory;
    };
    const Case texts[] = {
        {"id", &Entry::id, true},
        {"sourceEtmRoot", &Entry::sourceEtmRoot, true},
        {"ehrProfileId", &Entry::ehrProfileId, true},
        {"targetEtmRoot", &Entry::targetEtmRoot, true},
        {"name", &Entry::name, true},
        {"description", &Entry::description, false},
        {"sourceEtmRootSki", &Entry::sourceEtmRootSki, true},
        {"targetEtmRootSki", &Entry::targetEtmRootSki, true},
        {"newEtmIntermediateSki", &Entry::newEtmIntermediateSki, true},
        {"rootReplacementPublicKey", &Entry::rootReplacementPublicKey, true},
        {"kavroSigningBackendSki", &Entry::kavroSigningBackendSki, true},
        {"asnrOfEtmTargetRoot", &Entry::asnrOfEtmTargetRoot, false},
        {"targetEtmRootSignature", &Entry::targetEtmRootSignature, true},
    };
    ASSERT_FALSE(valid().isInvalid());
    for (const auto& c : texts) {
        auto e = valid();
        e.*c.text = std::nullopt;
        EXPECT_EQ(e.isInvalid(), c.mandatory) << c.member << " absent";
        e = valid();
        e.*c.text = std::string();
        EXPECT_EQ(e.isInvalid(), c.mandatory) << c.member << " empty";
    }
    for (auto date : {&Entry::created, &Entry::lastUpdated}) {
        auto e = valid();
        e.*date = std::nullopt;
        EXPECT_TRUE(e.isInvalid()) << "a date absent";
    }
    auto e = valid();
    e.setErrorMessage(std::nullopt);
    e.active = e.visible = false;
    EXPECT_FALSE(e.isInvalid()) << "neither the message nor the two flags are asked for";
}

TEST(RRPFormat, FirstFailingRuleGivesTheRow) {
    const std::string twenty = hex(Bytes(20, 0xAB));
    auto wellFormed = [&] {
        entity::ETMRootReplacementPackage p;
        p.targetETMRootSignature = "01-02";
        p.rootReplacementPublicKey = "0A-0B";
        p.newETMIntermediateSki = twenty;
        p.kavroSigningBackendSki = twenty;
        p.ehrProfileID = "ABC_12-";
        return p;
    };
    struct Case {
        const char* why;
        std::function<void(entity::ETMRootReplacementPackage&)> change;
        const char* message;  // null: well formed
    };
    const std::vector<Case> cases{
        {"well formed", [](auto&) {}, nullptr},
        {"no root signature", [](auto& p) { p.targetETMRootSignature.reset(); },
         "Error: No valid ETM Root Replacement Authority signature for New ETM Target Root Certificate "
         "submitted"},
        {"odd signature length decodes to nothing", [](auto& p) { p.targetETMRootSignature = "ABC"; },
         "Error: No valid ETM Root Replacement Authority signature for New ETM Target Root Certificate "
         "submitted"},
        {"key of only a dash", [](auto& p) { p.rootReplacementPublicKey = "-"; },
         "Error: Root Replacement Authority Public Key MUST be not empty"},
        {"key with a non-hex pair", [](auto& p) { p.rootReplacementPublicKey = "0G-11"; },
         "Error: Root Replacement Authority Public Key MUST consist of hex characters"},
        {"intermediate of 19 bytes", [&](auto& p) { p.newETMIntermediateSki = hex(Bytes(19, 1)); },
         "Error: SKID of ETM Intermediate Certificates needs to be 20 bytes (40 Hex characters)"},
        {"intermediate of 20 pairs, not hex",
         [&](auto& p) { p.newETMIntermediateSki = std::string(40, 'Z'); },
         "Error: Submitted ETM Intermediate SKID MUST consist of hex characters"},
        {"backend of 21 bytes", [&](auto& p) { p.kavroSigningBackendSki = hex(Bytes(21, 1)); },
         "Error: KAVRO Signing Backend SKID needs to be 20 bytes (40 Hex characters)"},
        {"backend not hex", [&](auto& p) { p.kavroSigningBackendSki = std::string(40, 'x'); },
         "Error: KAVRO Signing Backend SKID MUST consist of hex characters"},
        {"profile id of 6", [](auto& p) { p.ehrProfileID = "ABCDEF"; },
         "Error: Enhanced Right Profile ID's format is invalid"},
        {"profile id of 15", [](auto& p) { p.ehrProfileID = std::string(15, 'A'); },
         "Error: Enhanced Right Profile ID's format is invalid"},
        {"profile id of 14", [](auto& p) { p.ehrProfileID = std::string(14, 'A'); }, nullptr},
        {"profile id with a blank", [](auto& p) { p.ehrProfileID = "ABC DEFG"; },
         "Error: Enhanced Right Profile ID's format is invalid"},
        {"absent profile id", [](auto& p) { p.ehrProfileID.reset(); },
         "Error: Enhanced Right Profile ID's format is invalid"},
        {"two faults: the earlier rule wins",
         [](auto& p) {
             p.rootReplacementPublicKey.reset();
             p.ehrProfileID.reset();
         },
         "Error: Root Replacement Authority Public Key MUST be not empty"},
    };
    for (const auto& c : cases) {
        auto p = wellFormed();
        c.change(p);
        const auto row = rrp_validator::isValidRRPFormat(p);
        if (!c.message) {
            EXPECT_FALSE(row) << c.why;
            continue;
        }
        ASSERT_TRUE(row) << c.why;
        EXPECT_EQ(row->message, c.message) << c.why;
        EXPECT_FALSE(row->isSuccess) << c.why;
        EXPECT_FALSE(row->id) << c.why << ": never stored";
        EXPECT_EQ(row->backendSubjectKeyIdentifierKavro, p.kavroSigningBackendSki) << c.why;
    }
    EXPECT_FALSE(rrp_validator::containsHex(""));
    EXPECT_FALSE(rrp_validator::containsHex("--"));
    EXPECT_TRUE(rrp_validator::containsHex("a-F-0"));
}

class DetailCheckTest : public ::testing::Test {
protected:
    ETMRootReplacementPackagePtr package(const entity::ImportRRP& entry) {
        return packageFromImport(entry, h.holderRecord, nullptr);
    }
    void expectRefused(const ETMRootReplacementPackage& p, const std::string& message) {
        try {
            check.validateETMRRPDetail(p);
            ADD_FAILURE() << "accepted; expected: " << message;
        } catch (const entity::InvalidETMRRPDetailException& e) {
            EXPECT_EQ(e.getMessage(), message);
        }
    }

    ForgedHolder h;
    ForgedRrp rrp = forgeRrp(h.backend, h.diagnostic, "cat-1");
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    provider::pkcs12::ZkNoValidator zkNumbers;
    control::importing::MervaneCertificateFactory factory{logger, messages, [] { return entity::UserPtr(); },
                                                          zkNumbers};
    const common::control::SystemClock clock;
    const entity::EntityEnvironment environment{clock};
    ETMRRPDetailValidator check{messages, factory, environment};
};

TEST_F(DetailCheckTest, ForgedPackagePasses) {
    EXPECT_NO_THROW(check.validateETMRRPDetail(*package(rrp.entry)));
}

TEST_F(DetailCheckTest, EachCheckRefusesItsFault) {
    const auto other = forgeRrp(h.backend, h.diagnostic, "cat-1");
    auto ehrOptions = forge::forEnhancedRights(&h.backend, h.diagnostic);
    ehrOptions.serial = {0x55};
    const std::string otherEhr = base64::encode(forge::forgeAttribute(ehrOptions).der);
    auto flipped = [](const Bytes& b) {
        Bytes out = b;
        out[10] ^= 0x01;
        return base64::encode(out);
    };
    struct Case {
        const char* why;
        std::function<void(entity::ImportRRP&)> change;
        std::string message;
    };
    const std::vector<Case> cases{
        {"tampered root signature", [&](auto& e) { e.targetEtmRootCertSig = flipped(rrp.rootSignature); },
         "Root RRP Signature from ETM RRP response with catalogue id: cat-1 from PKI not verified"},
        {"root signed by another replacement key",
         [&](auto& e) { e.rootReplacementPublicKey = base64::encode(other.replacementKey.publicKey); },
         "Root RRP Signature from ETM RRP response with catalogue id: cat-1 from PKI not verified"},
        {"tampered product signature", [&](auto& e) { e.kavroRrpSignature = flipped(rrp.productSignature); },
         "Kavro RRP Signature from ETM RRP response with catalogue id: cat-1 from PKI not verified"},
        {"another EHR certificate under an intact root signature", [&](auto& e) { e.ehrCert = otherEhr; },
         "Kavro RRP Signature from ETM RRP response with catalogue id: cat-1 from PKI not verified"},
        {"target root that is no certificate",
         [](auto& e) {
             e.targetEtmRootCert = base64::encode(Bytes{1, 2, 3});
         },
         "Root CA Certificate cert from ETM RRP response with catalogue id: cat-1 from PKI is invalid"},
    };
    for (const auto& c : cases) {
        auto entry = rrp.entry;
        c.change(entry);
        SCOPED_TRACE(c.why);
        expectRefused(*package(entry), c.message);
    }
}

TEST_F(DetailCheckTest, ExpiredEhrAndMissingBackendAreRefused) {
    auto ehrOptions = forge::forEnhancedRights(&h.backend, h.diagnostic);
    ehrOptions.notBefore = forge::daysFromNow(-30);
    ehrOptions.notAfter = forge::daysFromNow(-1);
    const auto expired = forge::forgeAttribute(ehrOptions);
    auto entry = rrp.entry;
    entry.ehrCert = base64::encode(expired.der);
    entry.kavroRrpSignature = base64::encode(
        testing::productSignature(h.backend, expired.der, rrp.targetRoot.der, rrp.rootSignature));
    expectRefused(*package(entry),
                  "Enhanced Rights Certificate cert from ETM RRP response with catalogue id: cat-1 from PKI "
                  "is invalid");

    auto orphan = forge::toRecord(h.diagnostic);
    orphan->setEntityId("orphan");
    expectRefused(*packageFromImport(rrp.entry, orphan, nullptr),
                  "Backend cert of diagnostic certificate is null with diagnostic entityId: orphan");
}

TEST_F(DetailCheckTest, FailuresOfTheSignatureCodeBecomeThePackagesError) {
    auto p = package(rrp.entry);
    p->rootReplacementPublicKey = "01-02-03";  // no 32-byte key
    EXPECT_THROW(check.validateRootSignature(*p), entity::InvalidETMRRPDetailException);
    p = package(rrp.entry);
    EXPECT_THROW(check.validateKavroRRPSignature(*p, "30-03-01"), entity::InvalidETMRRPDetailException);
}

TEST(PackageNode, ShowsThePackageUnderItsDiagnosticHolder) {
    ForgedHolder h;
    const auto rrp = forgeRrp(h.backend, h.diagnostic);
    const auto ehr = forge::toRecord(rrp.ehr);
    auto node = [&](const entity::CertificatePtr& linked, const entity::CertificatePtr& holder) {
        return ETMRootReplacementPackageDTO("pkg-1", "Root change", "AA", "BB", "CC", "DD", "EE",
                                            "0123456789", "FF", "11", linked, holder);
    };
    const auto n = node(ehr, h.holderRecord);
    EXPECT_EQ(n.getEntityId(), "pkg-1");
    EXPECT_EQ(n.x509.subject, "Root change");
    EXPECT_EQ(n.getType(), CertificateType::ETM_RRP);
    EXPECT_EQ(n.getState(), entity::CertificateState::ISSUED);
    EXPECT_TRUE(n.hasChildren());
    EXPECT_EQ(n.display.parentId, "holder-1");
    EXPECT_EQ(n.getAuthorityKeyIdentifier(), h.holderRecord->getSubjectKeyIdentifier());
    EXPECT_EQ(n.x509.validFrom, ehr->x509.validFrom);
    EXPECT_EQ(n.x509.validTo, ehr->x509.validTo);
    const auto same = node(ehr, h.holderRecord);
    EXPECT_TRUE(n.equals(&same));
    EXPECT_EQ(n.hashCode(), same.hashCode());

    auto message = [&](const entity::CertificatePtr& linked, const entity::CertificatePtr& holder) {
        try {
            node(linked, holder);
        } catch (const common::control::KAVROCertificateException& e) {
            return e.getMessage();
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(ehr, h.backendRecord), "Parent certificate of RRP must be of type diagnostic");
    EXPECT_EQ(message(h.rootRecord, h.backendRecord),
              "Linked certificate of RRP must be of type Enhanced Rights")
        << "the EHR check comes first";
}

class PackageEngineTest : public RepositoryFixture {
protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        packages = std::make_unique<ETMRootReplacementPackageRepository>(*transactions);
        engine = std::make_unique<ImportETMRootReplacementPackagesEngine>(*transactions, *packages, messages,
                                                                          [this] { return alice; });
        holder = store(certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d1"));
        secondHolder =
            store(certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d2"));
        holder->x509.serialNo = "0A-0B";
    }
    ETMRootReplacementPackagePtr fresh(const entity::CertificatePtr& under, const std::string& description) {
        auto p = std::make_shared<ETMRootReplacementPackage>();
        p->catalogueId = "cat-1";
        p->description = description;
        p->kavroSigningBackendSki = "2B";
        p->setDiagParent(under);
        p->setUser(alice);
        return p;
    }
    long rows() { return std::stol(column("SELECT count(*) FROM R_ECUTM_RRP").value()); }

    common::control::MetadataManager messages;
    std::unique_ptr<ETMRootReplacementPackageRepository> packages;
    std::unique_ptr<ImportETMRootReplacementPackagesEngine> engine;
    entity::CertificatePtr holder, secondHolder;
};

TEST_F(PackageEngineTest, SecondImportUnderTheSameHolderAnswersSuccessAndKeepsTheStoredRecord) {
    const auto first = engine->createRRPWithDetails(fresh(holder, "first"));
    EXPECT_TRUE(first.isSuccess);
    EXPECT_EQ(first.id, "cat-1");
    EXPECT_EQ(first.serialNumberHolderCert, "0A-0B");
    EXPECT_EQ(first.backendSubjectKeyIdentifierKavro, "2B");
    EXPECT_EQ(first.message, "ETM RRP with id : cat-1 is imported successfully");

    const auto again = engine->importRRPWithDetails(fresh(holder, "second"));
    EXPECT_TRUE(again.isSuccess);
    EXPECT_EQ(again.message, first.message);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(column("SELECT F_DESCRIPTION FROM R_ECUTM_RRP"), "first");

    const auto v3 = engine->createRRPV3WithDetails(fresh(secondHolder, "other holder"));
    EXPECT_TRUE(v3.success);
    EXPECT_EQ(v3.packageId, "cat-1");
    EXPECT_EQ(rows(), 2) << "another holder of the same user gets its own row";
}

TEST_F(PackageEngineTest, UpdateStoresTheChangesOfAStoredPackage) {
    auto p = fresh(holder, "before");
    engine->createRRPWithDetails(p);
    p->active = false;
    p->description = "after";
    EXPECT_TRUE(engine->updateRRPWithDetails(p).isSuccess);
    EXPECT_EQ(column("SELECT F_DESCRIPTION FROM R_ECUTM_RRP"), "after");
    EXPECT_EQ(column("SELECT F_ACTIVE FROM R_ECUTM_RRP"), "0");
}

}  // namespace
}  // namespace mervane::certificates::replacement

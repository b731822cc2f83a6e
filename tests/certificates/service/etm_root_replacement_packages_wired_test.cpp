#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/replacement/etm_rrp_detail_validator.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "pki_doubles_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;
using common::control::InvalidInputException;
using entity::CertificateNotFoundException;
using entity::ImportRRPV3Input;
using entity::RRPSearchDetails;
using entity::RRPSearchDetailsByIdInput;
using nlohmann::json;

std::string base64OfHex(const std::string& hex) { return base64::encode(doubles::fromHex(hex)); }

class RrpServiceTest : public PkiDoublesFixture {
protected:
    void SetUp() override {
        PkiDoublesFixture::SetUp();
        alice = switchTo("alice");
        session->setToken(std::string("alice-token"));
        backendId = storeTestChain(alice);
        holderDer = diagnosticUnder(backend.pki().backend(), "CN=Alice Diag");
        holderId = storeDer(holderDer, alice, backendId);
        holderSerialHex =
            column("SELECT F_SERIAL_NO FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(holderId)});
        validator = std::make_unique<replacement::ETMRRPDetailValidator>(messages, certificates->factory,
                                                                         certificates->environment);
        // The catalogue and the package check as the update's task runs them, over the real client.
        updateTasks.catalogue = [this] {
            std::vector<integration::CertificateETMRootReplacementPackageResult> valid;
            for (auto& entry : client->downloadRRPList())
                if (!entry.isInvalid()) valid.push_back(entry);
            return valid;
        };
        updateTasks.validate = [this](const entity::ETMRootReplacementPackage& package) {
            validator->validateETMRRPDetail(package);
        };
        first = backend.addRootReplacementPackage(backend.pki().backend(), "pkg-1");
    }
    void TearDown() override {
        updateTasks.catalogue = nullptr;
        updateTasks.validate = nullptr;
        validator.reset();
        PkiDoublesFixture::TearDown();
    }

    // A diagnostic certificate issued by the CA with a fresh key.
    static Bytes diagnosticUnder(const doubles::CaCertificate& issuer, const std::string& subject) {
        const auto key = doubles::newKeyPair();
        doubles::der::CertificateFields fields;
        fields.issuerName = doubles::der::nameDer(issuer.subject);
        fields.subjectName = doubles::der::nameDer(subject);
        fields.subjectPublicKeyInfo = doubles::der::subjectPublicKeyInfo(key.publicKey, false);
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        fields.notBefore = now - std::chrono::hours(24);
        fields.notAfter = now + std::chrono::hours(24 * 300);
        fields.extensions = {
            doubles::der::subjectKeyIdentifier(doubles::keyIdentifierOf(key.publicKey)),
            doubles::der::authorityKeyIdentifier(issuer.keyIdentifier),
            doubles::der::keyUsage(false),
            doubles::der::octetExtension(doubles::privateOid(101), Bytes{doubles::role::DIAGNOSTIC}),
            doubles::der::octetExtension(doubles::privateOid(102), Bytes{5}),
            doubles::der::octetExtension(doubles::privateOid(107), Bytes{1})};
        return doubles::der::signCertificate(fields, issuer.secret);
    }

    // The search details of a catalogue entry as a tool sends them.
    RRPSearchDetails detailsOf(const doubles::RootReplacementPackageEntry& entry) const {
        return RRPSearchDetails{base64OfHex(entry.catalogue["rootReplacementPublicKey"]),
                                base64OfHex(entry.catalogue["sourceEtmRootSki"]),
                                base64OfHex(entry.catalogue["targetEtmRootSki"]), holderSerialBase64()};
    }
    std::string holderSerialBase64() const {
        return base64::encode(hex::hexToBytesUnchecked(holderSerialHex));
    }
    std::size_t detailRequests(const std::string& id) {
        return backend.http()
            .requestsTo(std::string(doubles::paths::rootReplacementPackages) + "/" + id)
            .size();
    }
    std::string packagesStored() { return column("SELECT count(*) FROM R_ECUTM_RRP"); }

    users::UserPtr alice;
    std::string backendId, holderId, holderSerialHex;
    Bytes holderDer;
    std::unique_ptr<replacement::ETMRRPDetailValidator> validator;
    doubles::RootReplacementPackageEntry first;
};

// ---- lookup by identifier fields

TEST_F(RrpServiceTest, ACataloguePackageIsStoredAndThenFoundInTheDatabase) {
    const auto result = service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first));
    EXPECT_EQ(result.ehrCert, first.details["ehrCert"].get<std::string>());
    EXPECT_EQ(result.targetEtmRootCert, first.details["targetEtmRootCert"].get<std::string>());
    EXPECT_EQ(result.kavroRrpSignature, base64OfHex(first.details["kavroRrpSignature"]));
    EXPECT_EQ(result.rootReplacementPublicKey, base64OfHex(first.details["rootReplacementPublicKey"]));
    EXPECT_EQ(packagesStored(), "1");
    EXPECT_EQ(updateTasks.catalogueDownloads, 1);
    EXPECT_EQ(detailRequests("pkg-1"), 1u);
    // The holder text is Base64 of the holder's PEM.
    const auto sent =
        json::parse(backend.http()
                        .requestsTo(std::string(doubles::paths::rootReplacementPackages) + "/pkg-1")
                        .at(0)
                        .body);
    const auto pem = base64::decode(sent["holder"].get<std::string>());
    EXPECT_EQ(std::string(pem.begin(), pem.end()),
              "-----BEGIN CERTIFICATE-----\n" + base64::encode(holderDer) + "\n-----END CERTIFICATE-----");

    // Found in the database: neither the catalogue nor the details are asked for again.
    const auto again = service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first));
    EXPECT_EQ(again.ehrCert, result.ehrCert);
    EXPECT_EQ(updateTasks.catalogueDownloads, 1);
    EXPECT_EQ(detailRequests("pkg-1"), 1u);
    EXPECT_EQ(packagesStored(), "1");
}

TEST_F(RrpServiceTest, AnAsnrMatchesTheCatalogueUnconvertedAndIgnoringCase) {
    backend.withModel([](doubles::PkiModel& model) {
        model.rootReplacementPackages[0].catalogue["asnrOfEtmTargetRoot"] = "1234567890";
    });
    auto details = detailsOf(first);
    details.targetEtmRootSkiOrAsnr = "1234567890";
    service->etmRootReplacementPackages.getEtmRootReplacementPackage(details);
    EXPECT_EQ(column("SELECT F_ASNR_OF_ETM_TARGET_ROOT FROM R_ECUTM_RRP"), "1234567890");
    // The stored package is found by its A-SNR too.
    service->etmRootReplacementPackages.getEtmRootReplacementPackage(details);
    EXPECT_EQ(updateTasks.catalogueDownloads, 1);
}

TEST_F(RrpServiceTest, OfSeveralMatchingEntriesTheFirstThatAnswersIsStored) {
    // A second listing of the same package under another id, listed first; its details are refused.
    backend.withModel([](doubles::PkiModel& model) {
        auto copy = model.rootReplacementPackages[0];
        copy.catalogue["id"] = "pkg-0";
        model.rootReplacementPackages.insert(model.rootReplacementPackages.begin(), copy);
    });
    backend.http().script({"POST", std::string(doubles::paths::rootReplacementPackages) + "/pkg-0"},
                          doubles::script::answer(doubles::pkiError(404, "gone", "NOT_FOUND")));
    service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first));
    EXPECT_EQ(column("SELECT F_CATALOGUE_ID FROM R_ECUTM_RRP"), "pkg-1");
    EXPECT_EQ(packagesStored(), "1");
}

struct LookupFailure {
    std::string why;
    std::function<RRPSearchDetails(RRPSearchDetails)> details;
    bool asDefaultUser;
    std::string expected;  // "input" or the English not-found text's start
    int catalogueDownloads;
};

TEST_F(RrpServiceTest, FailedLookupsStoreNothing) {
    const std::vector<LookupFailure> cases{
        {"a key that is not Base64 is refused before anything is read",
         [](RRPSearchDetails d) {
             d.rootReplacementPublicKey = "not base64!";
             return d;
         },
         false, "input", 0},
        {"an absent value is refused",
         [](RRPSearchDetails d) {
             d.sourceEtmRootSki.reset();
             return d;
         },
         false, "input", 0},
        {"no diagnostic certificate with the serial number",
         [](RRPSearchDetails d) {
             d.diagCertSerialNumber = base64::encode(Bytes{0x7F, 0x01});
             return d;
         },
         false, "No Diagnostic certificate with given serial number found", 0},
        {"no catalogue entry matches (another source root)",
         [](RRPSearchDetails d) {
             d.sourceEtmRootSki = base64::encode(Bytes(20, 0xAB));
             return d;
         },
         false, "ETM root replacement package not found in PKI catalogue", 1},
        {"an entry without A-SNR and another target root is no match",
         [](RRPSearchDetails d) {
             d.targetEtmRootSkiOrAsnr = base64::encode(Bytes(20, 0xCD));
             return d;
         },
         false, "ETM root replacement package not found in PKI catalogue", 1},
        {"the default user is not sent to the PKI", [](RRPSearchDetails d) { return d; }, true,
         "ETM Root replacement package not found.", 0},
    };
    // The default user holds the same diagnostic certificate.
    storeDer(holderDer, defaultUser, storeTestChain(defaultUser));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.asDefaultUser) {
            users::testing::UsersFixture::service->logout(false);
        } else if (session->isDefaultUser()) {
            switchTo("alice");
            session->setToken(std::string("alice-token"));
        }
        updateTasks.catalogueDownloads = 0;
        const auto details = c.details(detailsOf(first));
        try {
            service->etmRootReplacementPackages.getEtmRootReplacementPackage(details);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInputException&) {
            EXPECT_EQ(c.expected, "input");
        } catch (const CertificateNotFoundException& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith(c.expected));
        }
        EXPECT_EQ(updateTasks.catalogueDownloads, c.catalogueDownloads);
        EXPECT_EQ(packagesStored(), "0");
    }
}

TEST_F(RrpServiceTest, APackageThatFailsItsCheckEndsTheLookup) {
    // The package signature of another backend.
    backend.withModel([](doubles::PkiModel& model) {
        model.rootReplacementPackages[0].details["kavroRrpSignature"] = std::string(128, 'a');
    });
    EXPECT_THROW(service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first)),
                 entity::InvalidETMRRPDetailException);
    EXPECT_EQ(packagesStored(), "0");
}

// A stored package of the first entry whose EHR certificate expired yesterday.
TEST_F(RrpServiceTest, AStoredPackageOutsideItsValidityIsOnlyServedByItsId) {
    const auto key = doubles::newKeyPair();
    doubles::der::CertificateFields fields;
    fields.issuerName = doubles::der::nameDer(backend.pki().root().subject);
    fields.subjectName = doubles::der::nameDer("CN=Expired EHR");
    fields.subjectPublicKeyInfo = doubles::der::subjectPublicKeyInfo(key.publicKey, false);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fields.notBefore = now - std::chrono::hours(24 * 30);
    fields.notAfter = now - std::chrono::hours(24);
    fields.extensions = {
        doubles::der::subjectKeyIdentifier(doubles::keyIdentifierOf(key.publicKey)),
        doubles::der::authorityKeyIdentifier(backend.pki().root().keyIdentifier),
        doubles::der::octetExtension(doubles::privateOid(101), Bytes{doubles::role::BACKEND_CA})};
    const std::string expiredEhr =
        base64::encode(doubles::der::signCertificate(fields, backend.pki().root().secret));
    auto storeExpiredFor = [&](const users::UserPtr& owner, const std::string& holder) {
        transactions->run([&] {
            auto package = std::make_shared<entity::ETMRootReplacementPackage>();
            package->catalogueId = "pkg-1";
            package->name = "stored";
            package->ehrCert = expiredEhr;
            package->targetETMRoot = first.details["targetEtmRootCert"].get<std::string>();
            package->targetETMRootSignature =
                hex::hexStringToSeparatedHexString(first.details["targetEtmRootCertSig"].get<std::string>());
            package->kavroRrpSignature =
                hex::hexStringToSeparatedHexString(first.details["kavroRrpSignature"].get<std::string>());
            package->rootReplacementPublicKey = hex::hexStringToSeparatedHexString(
                first.catalogue["rootReplacementPublicKey"].get<std::string>());
            package->sourceETMRootSki =
                hex::hexStringToSeparatedHexString(first.catalogue["sourceEtmRootSki"].get<std::string>());
            package->targetETMRootSki =
                hex::hexStringToSeparatedHexString(first.catalogue["targetEtmRootSki"].get<std::string>());
            package->active = true;
            package->visible = true;
            package->setUser(repository->findUserById(*owner->getEntityId()).value());
            package->setDiagParent(*certificates->repository.findCertificate(holder));
            certificates->packages.create(package);
            return 0;
        });
    };
    storeExpiredFor(alice, holderId);

    // By id the stored package is the answer, expired or not.
    EXPECT_EQ(service->etmRootReplacementPackages
                  .getEtmRootReplacementPackage(RRPSearchDetailsByIdInput{"pkg-1", holderSerialBase64()})
                  .ehrCert,
              expiredEhr);
    EXPECT_EQ(updateTasks.catalogueDownloads, 0);

    // By identifier fields a registered user gets the PKI's; the older row stays the only one.
    const auto fresh = service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first));
    EXPECT_EQ(fresh.ehrCert, first.details["ehrCert"].get<std::string>());
    EXPECT_EQ(updateTasks.catalogueDownloads, 1);
    EXPECT_EQ(packagesStored(), "1");

    // The default user is told it expired.
    users::testing::UsersFixture::service->logout(false);
    const std::string defaultHolder = storeDer(holderDer, defaultUser, storeTestChain(defaultUser));
    storeExpiredFor(defaultUser, defaultHolder);
    try {
        service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first));
        ADD_FAILURE() << "no error";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "ETM Root replacement package is Expired.");
    }
    EXPECT_EQ(updateTasks.catalogueDownloads, 1);
}

// ---- lookup by package id

TEST_F(RrpServiceTest, ByIdAStoredPackageIsTheAnswerWithoutThePki) {
    service->etmRootReplacementPackages.getEtmRootReplacementPackage(detailsOf(first));
    updateTasks.catalogueDownloads = 0;
    const auto result = service->etmRootReplacementPackages.getEtmRootReplacementPackage(
        RRPSearchDetailsByIdInput{"pkg-1", holderSerialBase64()});
    EXPECT_EQ(result.ehrCert, first.details["ehrCert"].get<std::string>());
    EXPECT_EQ(updateTasks.catalogueDownloads, 0);
    EXPECT_EQ(detailRequests("pkg-1"), 1u);
}

TEST_F(RrpServiceTest, ByIdAListedPackageIsStored) {
    service->etmRootReplacementPackages.getEtmRootReplacementPackage(
        RRPSearchDetailsByIdInput{"pkg-1", holderSerialBase64()});
    EXPECT_EQ(packagesStored(), "1");
    EXPECT_EQ(column("SELECT F_CATALOGUE_ID FROM R_ECUTM_RRP"), "pkg-1");
}

TEST_F(RrpServiceTest, ByIdAnUnlistedPackageIsFetchedByItsIdAndNotStored) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        backend.http().script({"GET", std::string(doubles::paths::rootReplacementPackages)},
                              doubles::script::answer(doubles::HttpResponse::json(200, "[]")));
        const auto result = service->etmRootReplacementPackages.getEtmRootReplacementPackage(
            RRPSearchDetailsByIdInput{"pkg-1", holderSerialBase64()});
        EXPECT_EQ(result.ehrCert, first.details["ehrCert"].get<std::string>());
        EXPECT_EQ(packagesStored(), "0");
        // Not stored, so the next lookup asks again.
        EXPECT_EQ(detailRequests("pkg-1"), static_cast<std::size_t>(round + 1));
    }
}

TEST_F(RrpServiceTest, ByIdAPackageUnknownEverywhereIsNotFound) {
    EXPECT_THROW(service->etmRootReplacementPackages.getEtmRootReplacementPackage(
                     RRPSearchDetailsByIdInput{"pkg-x", holderSerialBase64()}),
                 CertificateNotFoundException);
    users::testing::UsersFixture::service->logout(false);
    EXPECT_THROW(service->etmRootReplacementPackages.getEtmRootReplacementPackage(
                     RRPSearchDetailsByIdInput{"pkg-1", holderSerialBase64()}),
                 CertificateNotFoundException);
    EXPECT_EQ(packagesStored(), "0");
}

// ---- version-3 import

class RrpImportTest : public RrpServiceTest {
protected:
    // The inputs below carry made-up signatures: the check is the lookups' (above); here every
    // package passes unless a test says otherwise.
    void SetUp() override {
        RrpServiceTest::SetUp();
        updateTasks.validate = nullptr;
    }
    // An input for the holder (its EHR certificate names the holder by issuer and serial).
    ImportRRPV3Input inputFor(const Bytes& holder, const std::string& id) {
        const auto root = backend.pki().makeCa("CN=V3 Root " + id, doubles::role::ROOT_CA, nullptr);
        const Bytes ehr = backend.pki().issueAttribute(
            holder, backend.pki().backend(),
            {doubles::der::octetExtension(doubles::privateOid(101), Bytes{doubles::role::ENHANCED_RIGHTS}),
             doubles::der::octetExtension(doubles::privateOid(111), root.keyIdentifier)});
        const std::string some = base64::encode(Bytes(32, 0x11));
        return ImportRRPV3Input{id,
                                backend.pki().root().base64(),
                                root.base64(),
                                some,
                                some,
                                base64::encode(ehr),
                                some,
                                "Package " + id,
                                "1234567890",
                                some};
    }
    std::vector<std::string> storedIds() {
        std::vector<std::string> out;
        transactions->run([&] {
            db::EntityManager::of(*transactions->current())
                .select("SELECT F_CATALOGUE_ID FROM R_ECUTM_RRP ORDER BY 1", {},
                        [&](db::Statement& st) { out.push_back(st.getOptionalText(0).value_or("")); });
            return 0;
        });
        return out;
    }
};

TEST_F(RrpImportTest, FailuresComeFirstThenTheSuccessesInInputOrder) {
    const Bytes stranger = diagnosticUnder(backend.pki().backend(), "CN=Not Stored");
    updateTasks.validate = [](const entity::ETMRootReplacementPackage& package) {
        if (package.catalogueId == "v3-refused")
            throw entity::InvalidETMRRPDetailException(std::string("refused"));
    };
    const auto results = service->etmRootReplacementPackages.importRRPsV3(
        {inputFor(holderDer, "v3-a"), inputFor(stranger, "v3-none"), inputFor(holderDer, "v3-refused"),
         inputFor(holderDer, "v3-b")});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].packageId, "v3-none");
    EXPECT_FALSE(results[0].success);
    EXPECT_THAT(results[0].message.value_or(""),
                ::testing::StartsWith("Diagnostic Certificate with serial no :"));
    EXPECT_EQ(results[1].packageId, "v3-refused");
    EXPECT_EQ(results[1].message, "refused");
    EXPECT_EQ(results[2].packageId, "v3-a");
    EXPECT_TRUE(results[2].success);
    EXPECT_EQ(results[3].packageId, "v3-b");
    EXPECT_TRUE(results[3].success);
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"v3-a", "v3-b"}));
    EXPECT_EQ(column("SELECT F_TARGET_ETM_ROOT_SKI IS NOT NULL AND F_SOURCE_ETM_ROOT_SKI IS NOT NULL FROM "
                     "R_ECUTM_RRP WHERE F_CATALOGUE_ID = 'v3-a'"),
              "1");
    EXPECT_EQ(backupMarks, 1);

    // Imported again: reported as imported, no second row.
    const auto again = service->etmRootReplacementPackages.importRRPsV3({inputFor(holderDer, "v3-a")});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].success);
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"v3-a", "v3-b"}));
}

TEST_F(RrpImportTest, InputsThatEndTheImportLeaveNothing) {
    auto missing = inputFor(holderDer, "v3-missing");
    missing.name = std::string();
    auto undecodable = inputFor(holderDer, "v3-bad");
    undecodable.targetEtmRootCert = base64::encode(std::string("no certificate"));
    for (const auto& bad : {missing, undecodable}) {
        SCOPED_TRACE(bad.packageId.value_or(""));
        EXPECT_ANY_THROW(
            service->etmRootReplacementPackages.importRRPsV3({inputFor(holderDer, "v3-good"), bad}));
        EXPECT_TRUE(storedIds().empty());
    }
}

// ---- nodes of the certificate table

TEST_F(RrpImportTest, ActivePackagesOfTheUserGiveThreeNodesFilteredByColour) {
    ASSERT_TRUE(service->etmRootReplacementPackages
                    .importRRPsV3({inputFor(holderDer, "v3-a"), inputFor(holderDer, "v3-off")})
                    .at(1)
                    .success);
    transactions->run([&] {
        db::EntityManager::of(*transactions->current())
            .execute("UPDATE R_ECUTM_RRP SET F_ACTIVE = 0 WHERE F_CATALOGUE_ID = 'v3-off'", {});
        return 0;
    });
    const std::string packageId = column("SELECT F_ID FROM R_ECUTM_RRP WHERE F_CATALOGUE_ID = 'v3-a'");

    std::vector<entity::CertificatePtr> nodes;
    service->etmRootReplacementPackages.addEtmRrpTo(nodes, {});
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->getType(), entity::CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    EXPECT_EQ(nodes[0]->display.parentId, packageId);
    EXPECT_EQ(nodes[1]->getType(), entity::CertificateType::ETM_RRP);
    EXPECT_EQ(nodes[2]->getType(), entity::CertificateType::ROOT_CA_CERTIFICATE);
    EXPECT_EQ(nodes[2]->display.parentId, packageId);
    for (const auto& node : nodes) EXPECT_EQ(node->display.validityStrengthColor, "green");

    const std::vector<std::pair<std::string, std::size_t>> filters{
        {"green", 3}, {"yellow,green", 3}, {"red", 0}, {"yellow", 0}};
    for (const auto& [colour, expected] : filters) {
        SCOPED_TRACE(colour);
        std::vector<entity::CertificatePtr> filtered;
        service->etmRootReplacementPackages.addEtmRrpTo(filtered, {{"validityStrengthColor", colour}});
        EXPECT_EQ(filtered.size(), expected);
    }

    // Another user's packages add nothing.
    switchTo("bob");
    std::vector<entity::CertificatePtr> bobs;
    service->etmRootReplacementPackages.addEtmRrpTo(bobs, {});
    EXPECT_TRUE(bobs.empty());
}

}  // namespace
}  // namespace mervane::certificates::service::testing

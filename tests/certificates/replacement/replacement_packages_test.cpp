#include "certificates/replacement/replacement_packages.hpp"

#include <gtest/gtest.h>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "certificates/replacement/replacement_target_determination.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/configuration.hpp"
#include "testing/certificate_forge.hpp"
#include "wired_replacement_fixture.hpp"

namespace mervane::certificates::replacement {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
using entity::CertificateNotFoundException;
namespace forge = mervane::testing::forge;
using forge::Role;

// Two roots, three backends (A and B under root one, C under root two), the backend link from
// A to B, the root link from root one to root two, and an ECU under each backend sharing one
// key: the ECU under A is the one presented.
class ReplacementPackagesTest : public testing::WiredReplacementFixture {
protected:
    void SetUp() override {
        WiredReplacementFixture::SetUp();
        rootOne = ca(Role::ROOT_CA, "CN=Root One", nullptr);
        rootTwo = ca(Role::ROOT_CA, "CN=Root Two", nullptr);
        backendA = ca(Role::BACKEND_CA, "CN=Backend A", &rootOne);
        backendB = ca(Role::BACKEND_CA, "CN=Backend B", &rootOne);
        backendC = ca(Role::BACKEND_CA, "CN=Backend C", &rootTwo);
        backendD = ca(Role::BACKEND_CA, "CN=Backend D", &rootOne);
        ecuKey = forge::newKey();
        ecuA = ecu("CN=ECU A", backendA, {"ECU-1", "ECU-2"}, {0x0A});
        ecuB = ecu("CN=ECU B", backendB, {"ECU-2"}, {0x0B});
        ecuC = ecu("CN=ECU C", backendC, {"ECU-1"}, {0x0C});
        linkAB = link(Role::BACKEND_CA_LINK, backendB, backendA);
        linkRoots = link(Role::ROOT_CA_LINK, rootTwo, rootOne);
        store(
            {rootOne, rootTwo, backendA, backendB, backendC, backendD, linkAB, linkRoots, ecuA, ecuB, ecuC});
    }

    forge::ForgedCertificate ca(Role role, const std::string& subject,
                                const forge::ForgedCertificate* issuer) {
        auto o = forge::forRole(role, issuer);
        o.subject = subject;
        o.serial = {static_cast<std::uint8_t>(++serial)};
        return forge::forgeX509(o);
    }
    forge::ForgedCertificate ecu(const std::string& subject, const forge::ForgedCertificate& backend,
                                 std::vector<std::string> ids, Bytes serialBytes,
                                 forge::Seconds notBefore = forge::daysFromNow(-1)) {
        auto o = forge::forRole(Role::ECU, &backend);
        o.subject = subject;
        o.subjectKey = ecuKey;
        o.serial = std::move(serialBytes);
        o.notBefore = notBefore;
        o.privateExtensions.uniqueEcuIds = std::move(ids);
        return forge::forgeX509(o);
    }
    // The link for `target` (its key and name) signed by `source`.
    forge::ForgedCertificate link(Role role, const forge::ForgedCertificate& target,
                                  const forge::ForgedCertificate& source) {
        auto o = forge::forRole(role, &source);
        o.subject = target.subject;
        o.subjectKey = target.key;
        o.serial = {static_cast<std::uint8_t>(++serial), 0x4C};
        return forge::forgeX509(o);
    }
    void store(const std::vector<forge::ForgedCertificate>& forged) {
        std::vector<std::string> list;
        for (const auto& f : forged) list.push_back(base64::encode(f.der));
        const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(list, false, false);
        for (const auto& row : rows) ASSERT_TRUE(row.isSuccess) << row.message.value_or("");
    }

    static std::string b64(const Bytes& bytes) { return base64::encode(bytes); }
    static std::string hex(const Bytes& bytes) { return common::control::hex::bytesToHex(bytes); }

    entity::CertificateReplacementPackageV2Input request(
        const forge::ForgedCertificate& presented, const forge::ForgedCertificate& targetBackend,
        std::optional<ReplacementTarget> target, std::optional<std::string> uniqueEcuId = std::nullopt) {
        entity::CertificateReplacementPackageV2Input r;
        r.certificate = b64(presented.der);
        r.targetBackendCertSubjKeyId = b64(targetBackend.key.keyIdentifier);
        r.target = target;
        r.uniqueEcuId = std::move(uniqueEcuId);
        return r;
    }
    configuration::Configuration selection(const char* value) {
        return {"CERT_SELECTION", std::string(value)};
    }

    // Runs in a transaction of its own, as the store service does.
    template <class F>
    auto inTransaction(F&& body) {
        return transactions->run([&] { return body(); });
    }
    PackageResult automatic(const PackageRequest& r, bool download = false) {
        return inTransaction([&] {
            return replacement->packageFactory.getReplacementPackage(r, selection("automatic"), download);
        });
    }
    // The not-found error's message and the code recorded for it.
    std::pair<std::string, std::string> notFound(const std::function<void()>& call) {
        const auto before = logger.records().size();
        try {
            call();
        } catch (const CertificateNotFoundException& e) {
            const auto records = logger.records();
            std::string code;
            for (auto i = before; i < records.size(); ++i)
                if (!records[i].fileOnly) code = records[i].logId;
            return {e.getMessage(), code};
        }
        return {"no error", ""};
    }
    long rows(const std::string& subject) {
        auto lease = database->acquire();
        auto statement = lease->prepare("SELECT count(*) FROM R_CERTIFICATE WHERE F_SUBJECT = ?1");
        statement.bind(1, db::Value(subject));
        statement.step();
        return std::stol(statement.getOptionalText(0).value_or("0"));
    }
    void setValidateCerts(const char* value) {
        inTransaction([&] {
            for (auto& row : usersComponents->session.getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == "VALIDATE_CERTS") row->setConfigValue(std::string(value));
        });
    }
    void markPkiKnown(const forge::ForgedCertificate& backend) {
        inTransaction([&] {
            auto c = certificates->searchEngine.findCertificate<entity::MervaneCertificate>(
                usersComponents->session.getCurrentUser(), hex(backend.key.keyIdentifier));
            c->workstation.pkiKnown = true;
            return 0;
        });
    }

    std::optional<std::string> subjectOf(
        const std::shared_ptr<entity::ExtendedCertificateWithSnSkiResult>& r) {
        if (!r) return std::nullopt;
        return certificates->factory.getCertificateFromBase64(r->getCertificateData().value())->x509.subject;
    }

    int serial = 0;
    forge::ForgeKey ecuKey;
    forge::ForgedCertificate rootOne, rootTwo, backendA, backendB, backendC, backendD, ecuA, ecuB, ecuC,
        linkAB, linkRoots;
};

TEST_F(ReplacementPackagesTest, TargetIsDeterminedByWhereTheTargetBackendSits) {
    struct Case {
        const char* why;
        const forge::ForgedCertificate* target;
        ReplacementTarget expected;
    };
    const std::vector<Case> cases{
        {"the ECU's own backend", &backendA, ReplacementTarget::ECU},
        {"another backend under the same root", &backendB, ReplacementTarget::BACKEND},
        {"a backend under another root", &backendC, ReplacementTarget::ROOT},
    };
    for (const auto& c : cases) {
        entity::CertificateReplacementPackageV3Input r;
        r.certificate = b64(ecuA.der);
        r.targetBackendCertSubjKeyId = b64(c.target->key.keyIdentifier);
        r.targetVIN = "WDB12345678901234";
        EXPECT_EQ(inTransaction([&] { return replacement->targetDetermination.basedOn(r); }), c.expected)
            << c.why;
    }
    // The recording logger keeps the key and its arguments.
    EXPECT_EQ(logger.withCode("000474").back().message,
              "replacementPackageTargetDetermined[ROOT,WDB12345678901234]");

    entity::CertificateReplacementPackageV3Input unknown;
    unknown.certificate = b64(ecuA.der);
    unknown.targetBackendCertSubjKeyId = b64(Bytes(20, 0x77));
    const auto [message, code] =
        notFound([&] { inTransaction([&] { return replacement->targetDetermination.basedOn(unknown); }); });
    EXPECT_EQ(message,
              "Couldn't find certificate when trying to determine the target for the replacement package.");
    EXPECT_EQ(code, "000475X");
}

TEST_F(ReplacementPackagesTest, AutomaticPackagesCarryTheMembersOfTheirTarget) {
    const auto ecuOnly = automatic(request(ecuA, backendA, ReplacementTarget::ECU));
    EXPECT_EQ(ecuOnly.target, ReplacementTarget::ECU);
    EXPECT_EQ(subjectOf(ecuOnly.ecuCertificate), "CN=ECU A");
    EXPECT_FALSE(ecuOnly.backendCertificate || ecuOnly.rootCertificate || ecuOnly.linkCertificate);

    const auto backend = automatic(request(ecuA, backendB, ReplacementTarget::BACKEND));
    EXPECT_EQ(subjectOf(backend.ecuCertificate), "CN=ECU B");
    EXPECT_EQ(subjectOf(backend.backendCertificate), "CN=Backend B");
    ASSERT_TRUE(backend.linkCertificate);
    EXPECT_EQ(backend.linkCertificate->getCertificateData(), b64(linkAB.der));
    EXPECT_FALSE(backend.rootCertificate);
    EXPECT_EQ(backend.backendCertificate->getSubjectKeyIdentifier(), b64(backendB.key.keyIdentifier));

    const auto root = automatic(request(ecuA, backendC, ReplacementTarget::ROOT));
    EXPECT_EQ(subjectOf(root.ecuCertificate), "CN=ECU C");
    EXPECT_EQ(subjectOf(root.backendCertificate), "CN=Backend C");
    EXPECT_EQ(subjectOf(root.rootCertificate), "CN=Root Two");
    ASSERT_TRUE(root.linkCertificate);
    EXPECT_EQ(root.linkCertificate->getCertificateData(), b64(linkRoots.der));
}

TEST_F(ReplacementPackagesTest, EachMissingCertificateGivesItsCode) {
    // A backend stored without its root, with an ECU under it.
    auto strayRoot = ca(Role::ROOT_CA, "CN=Stray Root", nullptr);
    auto strayBackend = ca(Role::BACKEND_CA, "CN=Stray Backend", &strayRoot);
    auto strayEcu = ecu("CN=Stray ECU", strayBackend, {"ECU-1"}, {0x5E});
    // The search itself refuses a parent that fails the chain check; these lookups must get that far.
    setValidateCerts("false");
    inTransaction([&] {
        auto user = usersComponents->session.getCurrentUser();
        auto backendRecord = forge::toRecord(strayBackend, user);
        backendRecord->store.storedState = entity::CertificateState::ISSUED;
        certificates->repository.create(backendRecord);
        auto ecuRecord = forge::toRecord(strayEcu, user);
        ecuRecord->store.storedState = entity::CertificateState::ISSUED;
        ecuRecord->setParent(backendRecord);
        certificates->repository.create(ecuRecord);
    });
    auto orphanBackend = ca(Role::BACKEND_CA, "CN=Orphan Backend", &strayRoot);
    auto orphanEcu = ecu("CN=Orphan ECU", orphanBackend, {"ECU-1"}, {0x5F});
    const std::string ecuType = "Certificate of type: ECU Certificate not found.";
    const std::string backendType = "Certificate of type: Backend CA Certificate not found.";
    const std::string rootType = "Certificate of type: Root CA Certificate not found.";
    struct Case {
        const char* why;
        entity::CertificateReplacementPackageV2Input request;
        std::string message;
        std::string code;
    };
    const std::vector<Case> cases{
        {"target ECU: target backend", request(ecuA, orphanBackend, ReplacementTarget::ECU), backendType,
         "000310X"},
        {"target BACKEND: current backend", request(orphanEcu, backendB, ReplacementTarget::BACKEND),
         backendType, "000306X"},
        {"target BACKEND: target backend", request(ecuA, orphanBackend, ReplacementTarget::BACKEND),
         backendType, "000307X"},
        {"target ROOT: current backend", request(orphanEcu, backendC, ReplacementTarget::ROOT), backendType,
         "000306X"},
        {"target ROOT: current root", request(strayEcu, backendC, ReplacementTarget::ROOT), rootType,
         "000305X"},
        {"target ROOT: target backend", request(ecuA, orphanBackend, ReplacementTarget::ROOT), backendType,
         "000303X"},
        {"target ROOT: target root", request(ecuA, strayBackend, ReplacementTarget::ROOT), rootType,
         "000304X"},
        {"no backend link from the current backend", request(ecuB, backendA, ReplacementTarget::BACKEND),
         "Certificate of type: Backend CA Link Certificate not found.", "000302X"},
        {"no matching ECU under the target", request(ecuA, backendD, ReplacementTarget::ECU), ecuType,
         "000302X"},
    };
    for (const auto& c : cases) {
        const auto [message, code] = notFound([&] { automatic(c.request); });
        EXPECT_EQ(message, c.message) << c.why;
        EXPECT_EQ(code, c.code) << c.why;
    }
    // A presented certificate that does not parse: an INFO record, no lookup.
    auto garbage = request(ecuA, backendB, ReplacementTarget::BACKEND);
    garbage.certificate = b64(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
    EXPECT_EQ(notFound([&] { automatic(garbage); }).first, ecuType);
    EXPECT_FALSE(logger.withCode("000489X").empty());

    // The input checks come first.
    auto noTarget = request(ecuA, backendB, std::nullopt);
    try {
        automatic(noTarget);
        ADD_FAILURE() << "accepted without target";
    } catch (const common::control::InvalidInputException& e) {
        EXPECT_EQ(e.getMessage(), "The replacement package target value is not valid.");
    }
    auto shortKey = request(ecuA, backendB, ReplacementTarget::BACKEND);
    shortKey.targetBackendCertSubjKeyId = b64(Bytes(19, 1));
    EXPECT_THROW(automatic(shortKey), common::control::KAVROException);
}

TEST_F(ReplacementPackagesTest, EcuCandidatesShareTheKeyAndAnIdThenTheNewestThenTheSmallestSignature) {
    struct Case {
        const char* why;
        std::optional<std::string> requestId;
        bool found;
    };
    const std::vector<Case> cases{
        {"no id in the request", std::nullopt, true},      {"an id both hold", "ECU-2", true},
        {"an id with blanks around it", "  ECU-2 ", true}, {"an id in another letter case", "ecu-2", false},
        {"an id the candidate lacks", "ECU-1", false},
    };
    for (const auto& c : cases) {
        const auto [message, code] =
            notFound([&] { automatic(request(ecuA, backendB, ReplacementTarget::BACKEND, c.requestId)); });
        EXPECT_EQ(message == "no error", c.found) << c.why << ": " << message;
        if (!c.found) {
            EXPECT_EQ(code, "000302X") << c.why;
        }
    }

    // Two more under B: an older one and a newer one; the newest wins.
    auto older = ecu("CN=ECU B older", backendB, {"ECU-9", "ECU-2"}, {0x1B}, forge::daysFromNow(-20));
    auto newer = ecu("CN=ECU B newer", backendB, {"ECU-2"}, {0x2B}, forge::daysFromNow(0));
    store({older, newer});
    EXPECT_EQ(subjectOf(automatic(request(ecuA, backendB, ReplacementTarget::BACKEND)).ecuCertificate),
              "CN=ECU B newer");

    EXPECT_TRUE(AbstractAutomaticReplacementPackage::uniqueEcuIdsListIntersects("A1, B2", "B2"));
    EXPECT_TRUE(AbstractAutomaticReplacementPackage::uniqueEcuIdsListIntersects("A1,B2,", " B2 ,"));
    EXPECT_FALSE(AbstractAutomaticReplacementPackage::uniqueEcuIdsListIntersects("A1, B2", "b2"));
    EXPECT_FALSE(AbstractAutomaticReplacementPackage::uniqueEcuIdsListIntersects(std::nullopt, "B2"));
    EXPECT_FALSE(AbstractAutomaticReplacementPackage::uniqueEcuIdsListIntersects(",", ","));
}

TEST_F(ReplacementPackagesTest, EqualValidFromLetsTheSmallerSignatureWin) {
    const auto when = forge::daysFromNow(-2);
    auto first = ecu("CN=Twin 1", backendD, {"ECU-2"}, {0x31}, when);
    auto second = ecu("CN=Twin 2", backendD, {"ECU-2"}, {0x32}, when);
    store({first, second});
    const auto expected =
        hex(first.x509()->getSignature()) < hex(second.x509()->getSignature()) ? "CN=Twin 1" : "CN=Twin 2";
    const auto result = inTransaction([&] {
        auto r = request(ecuA, backendD, ReplacementTarget::ECU);
        return replacement->ecuPackage.getAutomaticReplacementPackage(r, false);
    });
    EXPECT_EQ(subjectOf(result.ecuCertificate), expected);
}

TEST_F(ReplacementPackagesTest, UnderExtendedValidationALinkThatDoesNotVerifyIsNotTaken) {
    // A link for D from A signed with another key, stored past the import's checks.
    auto o = forge::forRole(Role::BACKEND_CA_LINK, &backendA);
    o.subject = backendD.subject;
    o.subjectKey = backendD.key;
    o.serial = {0x99, 0x4C};
    o.signingSecretOverride = forge::newKey().secret;
    const auto badLink = forge::forgeX509(o);
    store({ecu("CN=ECU D", backendD, {"ECU-1"}, {0x0D})});
    inTransaction([&] {
        const auto user = usersComponents->session.getCurrentUser();
        const auto d = certificates->searchEngine.findCertificateBySkiAndType(
            user, hex(backendD.key.keyIdentifier), entity::CertificateType::BACKEND_CA_CERTIFICATE);
        auto record = forge::toRecord(badLink, user);
        record->store.storedState = entity::CertificateState::ISSUED;
        record->setParent(d);
        certificates->repository.create(record);
    });
    const auto r = request(ecuA, backendD, ReplacementTarget::BACKEND);

    const auto [message, code] = notFound([&] { automatic(r); });
    EXPECT_EQ(message, "Certificate of type: Backend CA Link Certificate not found.")
        << "the default user validates";
    EXPECT_EQ(code, "000302X");

    setValidateCerts("false");
    const auto taken = automatic(r);
    ASSERT_TRUE(taken.linkCertificate);
    EXPECT_EQ(taken.linkCertificate->getCertificateData(), b64(badLink.der))
        << "without the check it is taken";
}

TEST_F(ReplacementPackagesTest, ChainPackageFallsBackToTheRootLinkOnlyAcrossRoots) {
    auto chain = [&](const forge::ForgedCertificate& target, const forge::ForgedCertificate& source) {
        entity::ChainReplacementPackageInput r;
        r.targetBackendCertSubjKeyId = b64(target.key.keyIdentifier);
        r.sourceBackendCertSubjKeyId = b64(source.key.keyIdentifier);
        return inTransaction([&] {
            return replacement->packageFactory.getChainReplacementPackage(r, selection("automatic"));
        });
    };
    const auto direct = chain(backendB, backendA);
    EXPECT_EQ(subjectOf(direct.rootCertificate), "CN=Root One");
    EXPECT_EQ(subjectOf(direct.backendCertificate), "CN=Backend B");
    EXPECT_EQ(direct.linkCertificate->getCertificateData(), b64(linkAB.der));

    const auto acrossRoots = chain(backendC, backendA);
    EXPECT_EQ(subjectOf(acrossRoots.rootCertificate), "CN=Root Two");
    EXPECT_EQ(acrossRoots.linkCertificate->getCertificateData(), b64(linkRoots.der))
        << "the root link instead";

    const auto [message, code] = notFound([&] { chain(backendA, backendB); });
    EXPECT_EQ(message,
              "Could not find Root or Backend Link certificate with BSKI: " + hex(backendA.key.keyIdentifier))
        << "same root, no backend link";
    EXPECT_EQ(code, "000302X");
    EXPECT_EQ(notFound([&] { chain(backendA, backendC); }).first,
              "Could not find Root or Backend Link certificate with BSKI: " + hex(backendA.key.keyIdentifier))
        << "no root link in that direction";
}

TEST_F(ReplacementPackagesTest, ManualPackagesAreTheMarkedCertificates) {
    auto mark = [&](const forge::ForgedCertificate& f, entity::TestingUseCaseType useCase) {
        inTransaction([&] {
            auto c = certificates->searchEngine.findCertificateBySkiAndType(
                usersComponents->session.getCurrentUser(), hex(f.key.keyIdentifier),
                f.der == linkAB.der      ? entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE
                : f.der == linkRoots.der ? entity::CertificateType::ROOT_CA_LINK_CERTIFICATE
                                         : entity::CertificateType::NO_TYPE);
            if (!c)
                c = certificates->searchEngine.findCertificate(usersComponents->session.getCurrentUser(),
                                                               hex(f.key.keyIdentifier));
            c->workstation.activeForTesting = true;
            c->workstation.testingType = useCase;
            return 0;
        });
    };
    mark(ecuA, entity::TestingUseCaseType::RP);  // the three ECUs share a key: the oldest is found
    mark(backendC, entity::TestingUseCaseType::G);
    mark(rootTwo, entity::TestingUseCaseType::G);
    mark(linkRoots, entity::TestingUseCaseType::G);

    // The request's identifiers play no part.
    auto manual = [&](std::optional<ReplacementTarget> target) {
        return inTransaction([&] {
            return replacement->packageFactory.getReplacementPackage(request(ecuA, backendA, target),
                                                                     selection("manual"), true);
        });
    };
    const auto root = manual(ReplacementTarget::ROOT);
    EXPECT_EQ(subjectOf(root.ecuCertificate), "CN=ECU A");
    EXPECT_EQ(subjectOf(root.rootCertificate), "CN=Root Two");
    EXPECT_EQ(root.linkCertificate->getCertificateData(), b64(linkRoots.der));
    EXPECT_EQ(subjectOf(root.backendCertificate), "CN=Backend C");
    const auto ecuOnly = manual(ReplacementTarget::ECU);
    EXPECT_FALSE(ecuOnly.backendCertificate || ecuOnly.rootCertificate || ecuOnly.linkCertificate);
    EXPECT_EQ(notFound([&] { manual(ReplacementTarget::BACKEND); }).first,
              "Manual selection: No Certificates provided.")
        << "no backend link is marked";

    // The chain package takes the marked root link when no backend link is marked.
    const auto chain = inTransaction(
        [&] { return replacement->packageFactory.getChainReplacementPackage({}, selection("Automatic")); });
    EXPECT_EQ(chain.linkCertificate->getCertificateData(), b64(linkRoots.der))
        << "only exactly \"automatic\" is automatic";
}

TEST_F(ReplacementPackagesTest, WithoutTheFlagNothingIsDownloaded) {
    markPkiKnown(backendB);
    downloads.ecus = {b64(ecuB.der)};
    EXPECT_EQ(notFound([&] {
                  automatic(request(ecuA, backendB, ReplacementTarget::BACKEND, "ECU-1"), false);
              }).second,
              "000302X");
    EXPECT_EQ(downloads.ecuCalls, 0);
    EXPECT_EQ(downloads.linkCalls, 0);
}

TEST_F(ReplacementPackagesTest, DownloadedEcuOutlivesTheFailedPackage) {
    markPkiKnown(backendD);
    // The backend answers with an ECU certificate of another key: it is stored, but no candidate.
    auto o = forge::forRole(Role::ECU, &backendD);
    o.subject = "CN=Downloaded ECU";
    o.serial = {0x7D};
    const auto foreign = forge::forgeX509(o);
    downloads.ecus = {b64(foreign.der)};
    EXPECT_EQ(notFound([&] { automatic(request(ecuA, backendD, ReplacementTarget::ECU), true); }).second,
              "000302X");
    EXPECT_EQ(downloads.ecuCalls, 1);
    EXPECT_EQ(rows("CN=Downloaded ECU"), 1) << "imported in a transaction of its own";

    // A matching one is taken right away.
    const auto matching = ecu("CN=Matching download", backendD, {"ECU-1"}, {0x7E});
    downloads.ecus = {b64(matching.der)};
    EXPECT_EQ(subjectOf(automatic(request(ecuA, backendD, ReplacementTarget::ECU), true).ecuCertificate),
              "CN=Matching download");
}

TEST_F(ReplacementPackagesTest, DownloadedLinkGoesWithTheFailedPackage) {
    markPkiKnown(backendA);
    markPkiKnown(backendD);
    const auto linkAD = link(Role::BACKEND_CA_LINK, backendD, backendA);
    downloads.links = {b64(linkAD.der)};
    auto failing = request(ecuA, backendD, ReplacementTarget::BACKEND);

    // Not logged in at the backend: no link download.
    EXPECT_EQ(notFound([&] { automatic(failing); }).second, "000302X");
    EXPECT_EQ(downloads.linkCalls, 0);

    usersComponents->session.setToken("access-token");
    const auto before = rows("CN=Backend D");
    // The link arrives, but no ECU under D: the whole package fails and the link is rolled back.
    EXPECT_EQ(notFound([&] { automatic(failing); }).first, "Certificate of type: ECU Certificate not found.");
    EXPECT_EQ(downloads.linkCalls, 1);
    EXPECT_EQ(rows("CN=Backend D"), before) << "the downloaded link is gone with the caller's transaction";

    // With an ECU under D the downloaded link is the package's link.
    store({ecu("CN=ECU D", backendD, {"ECU-1"}, {0x0D})});
    const auto result = automatic(failing);
    ASSERT_TRUE(result.linkCertificate);
    EXPECT_EQ(result.linkCertificate->getCertificateData(), b64(linkAD.der));
    EXPECT_EQ(downloads.linkCalls, 2);
}

}  // namespace
}  // namespace mervane::certificates::replacement

#include <gtest/gtest.h>

#include "certificates/repository/permission_repository.hpp"
#include "certificates/update/task/download_permissions_task.hpp"
#include "certificates/update/task/update_ecu_link_markers_task.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/hex.hpp"
#include "db/transaction.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using update::test::UpdateStoreFixture;

namespace forge = mervane::testing::forge;

TEST(DownloadPermissionsFlags, OnlyTheExactPropertyNamesCount) {
    Permission p;
    p.enrollmentId = std::string("e1");
    p.specifiedByCSR = std::vector<std::string>{"targetVIN"};
    integration::EnhancedRightsPermission first;
    first.enrollmentId = std::string("x");
    first.specifiedByCSR = std::vector<std::string>{"targetECUPubKey", "TARGETECU"};
    integration::EnhancedRightsPermission twin;  // same id: its flags land on the first child
    twin.enrollmentId = std::string("x");
    twin.specifiedByCSR = std::vector<std::string>{"targetVIN"};
    integration::EnhancedRightsPermission plain;
    plain.enrollmentId = std::string("y");
    plain.specifiedByCSR = std::vector<std::string>{"targetECU", "targetVIN", "targetECUPubKey", "other"};
    p.services = std::vector<integration::EnhancedRightsPermission>{first, twin, plain};

    auto entity = DefaultDownloadPermissionsTask::toEntity(p);
    EXPECT_TRUE(entity->targetVINDefinedByCsr);
    EXPECT_FALSE(entity->targetECUDefinedByCsr);
    DefaultDownloadPermissionsTask::setEnhancedRightsPermission(p, *entity);
    const auto& children = *entity->services;
    ASSERT_EQ(children.size(), 3u);
    struct Flags {
        bool ecu, vin, pubKey;
    };
    const Flags expected[] = {{false, true, true}, {false, false, false}, {true, true, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(children[i]->targetEcuDefinedByCsr, expected[i].ecu);
        EXPECT_EQ(children[i]->targetVinDefinedByCsr, expected[i].vin);
        EXPECT_EQ(children[i]->targetEcuPubKeyDefinedByCsr, expected[i].pubKey);
    }

    Permission none;
    none.services = std::vector<integration::EnhancedRightsPermission>{};
    auto empty = DefaultDownloadPermissionsTask::toEntity(none);
    DefaultDownloadPermissionsTask::setEnhancedRightsPermission(none, *empty);
    ASSERT_TRUE(empty->services);
    EXPECT_TRUE(empty->services->empty());
    EXPECT_FALSE(empty->targetECUDefinedByCsr);
}

class UpdateTasksTest : public UpdateStoreFixture {
protected:
    UpdateRun open() { return UpdateRun{UpdateType::FULL, session->run(UpdateSession::RUNNING_MESSAGE)}; }

    std::string store(const forge::ForgedCertificate& forged, const std::optional<std::string>& parent) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(users->session.getCurrentUser());
            if (parent) record->setParent(*certificates->repository.findCertificate(*parent));
            record->extensions.storedEcuPackageTs = std::string("old");
            record->extensions.linkCertTs = std::string("old");
            certificates->repository.create(record);
            return *record->getEntityId();
        });
    }
    entity::CertificatePtr load(const std::string& id) {
        return transactions->run([&] { return *certificates->repository.findCertificate(id); });
    }
    void resetMarks(const std::vector<std::string>& ids) {
        transactions->run([&] {
            for (const auto& id : ids) {
                auto c = *certificates->repository.findCertificate(id);
                c->extensions.storedEcuPackageTs = std::string("old");
                c->extensions.linkCertTs = std::string("old");
            }
        });
    }
    // As the backend writes it: hex without separators.
    static std::string ski(const forge::ForgedCertificate& c) {
        std::string text = common::control::hex::bytesToHex(c.key.keyIdentifier);
        std::erase(text, '-');
        return text;
    }
};

TEST_F(UpdateTasksTest, MarkersFollowTheDownloadsThatDidNotFail) {
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Root";
    const auto root = forge::forgeX509(rootOptions);
    auto b1Options = forge::forRole(forge::Role::BACKEND_CA, &root);
    b1Options.subject = "CN=Listed Backend";
    const auto b1 = forge::forgeX509(b1Options);
    auto b2Options = forge::forRole(forge::Role::BACKEND_CA, &root);
    b2Options.subject = "CN=Other Backend";
    const auto b2 = forge::forgeX509(b2Options);
    const std::string rootId = store(root, std::nullopt);
    const std::string b1Id = store(b1, rootId);
    const std::string b2Id = store(b2, rootId);
    // The comparison lists by subject key identifier; another letter case still matches.
    auto listed = [](const std::string& ski) {
        auto c = std::make_shared<entity::MervaneCertificate>();
        std::string lower = ski;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c->x509.storedSubjectKeyIdentifier = lower;
        return std::static_pointer_cast<entity::Certificate>(c);
    };
    const std::string b1Ski = load(b1Id)->getSubjectKeyIdentifier().value();
    const std::string rootSki = load(rootId)->getSubjectKeyIdentifier().value();
    BackendMapping mapping = emptyBackendMapping();
    mapping[entity::CertificateType::ECU_CERTIFICATE].certificates = {listed(b1Ski)};
    mapping[entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE].certificates = {listed(b1Ski)};
    mapping[entity::CertificateType::ROOT_CA_LINK_CERTIFICATE].certificates = {listed(rootSki)};

    auto identifier = [](const forge::ForgedCertificate& c, std::optional<std::string> ecu,
                         std::optional<std::string> link) {
        BackendIdentifier i;
        i.subjectKeyIdentifier = ski(c);
        i.ecuPackageTs = std::move(ecu);
        i.linkCertTs = std::move(link);
        return i;
    };

    struct Case {
        const char* why;
        bool nonVsmFailed;
        bool linkFailed;
        std::optional<std::string> b1EcuTs;  // what the identifier carries
        std::optional<std::string> b1Ecu, b1Link, rootLink;
    };
    const Case cases[] = {
        {"neither failed", false, false, "e-new", "e-new", "l-new", "r-new"},
        {"non-VSM identifiers failed", true, false, "e-new", "old", "l-new", "r-new"},
        {"link certificates failed", false, true, "e-new", "e-new", "old", "old"},
        {"both failed: nothing changes", true, true, "e-new", "old", "old", "old"},
        {"an identifier without the time stamp clears the mark", false, false, std::nullopt, std::nullopt,
         "l-new", "r-new"},
    };
    MervaneUpdateEcuLinkMarkersTask task(
        EcuLinkMarkersWiring{*transactions, logger, *session, users->session, certificates->searchEngine});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resetMarks({rootId, b1Id, b2Id});
        logger.clear();
        const UpdateRun run = open();
        session->setNonVsmIdentifiersFailed(c.nonVsmFailed);
        session->setLinkCertificatesFailed(c.linkFailed);
        // The first identifier with the key identifier gives the value.
        const DownloadBackendsResult backends(
            {}, {identifier(b1, c.b1EcuTs, "l-new"), identifier(b1, "second", "second"),
                 identifier(root, {}, "r-new"), identifier(b2, "x", "y")});
        task.execute(run, mapping, backends);
        session->setNotRunning();

        EXPECT_EQ(load(b1Id)->extensions.storedEcuPackageTs, c.b1Ecu);
        EXPECT_EQ(load(b1Id)->extensions.linkCertTs, c.b1Link);
        EXPECT_EQ(load(rootId)->extensions.linkCertTs, c.rootLink);
        EXPECT_EQ(load(rootId)->extensions.storedEcuPackageTs, "old") << "roots get no ECU package mark";
        EXPECT_EQ(load(b2Id)->extensions.storedEcuPackageTs, "old") << "not listed";
        EXPECT_EQ(load(b2Id)->extensions.linkCertTs, "old");
        const auto reset = logger.withCode("000542");
        if (c.nonVsmFailed && c.linkFailed) {
            ASSERT_EQ(reset.size(), 1u);
            EXPECT_EQ(reset[0].message, "resetMarkersOnEcuLink");
            EXPECT_EQ(reset[0].className, "MervaneUpdateEcuLinkMarkersTask");
        } else {
            EXPECT_TRUE(reset.empty());
        }
    }

    // A mapping without one of the three keys fails before any mark is set.
    resetMarks({rootId, b1Id, b2Id});
    BackendMapping partial = mapping;
    partial.erase(entity::CertificateType::ROOT_CA_LINK_CERTIFICATE);
    const UpdateRun run = open();
    EXPECT_THROW(task.execute(run, partial, DownloadBackendsResult({}, {identifier(b1, "e", "l")})),
                 std::out_of_range);
    session->setNotRunning();
    EXPECT_EQ(load(b1Id)->extensions.storedEcuPackageTs, "old");
}

TEST(UpdateEcuLinkMarkers, NeedsToBeUpdatedComparesKeyIdentifiersIgnoringCase) {
    auto with = [](std::optional<std::string> ski) {
        auto c = std::make_shared<entity::MervaneCertificate>();
        c->x509.storedSubjectKeyIdentifier = std::move(ski);
        return std::static_pointer_cast<entity::Certificate>(c);
    };
    const auto certificate = with("AB-CD");
    struct Case {
        const char* why;
        std::vector<entity::CertificatePtr> list;
        bool needed;
    };
    const Case cases[] = {
        {"empty list", {}, false},
        {"same in another case", {with("ab-cd")}, true},
        {"written without dashes is another text", {with("ABCD")}, false},
        {"among others", {with("00"), with(std::nullopt), with("Ab-Cd")}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbstractUpdateEcuLinkMarkersTask::needsToBeUpdated(*certificate, c.list), c.needed)
            << c.why;
}

TEST_F(UpdateTasksTest, PermissionsAreLeftAloneWhenTheRunIsNotRunning) {
    repository::PermissionRepository permissions(*transactions);
    repository::EnhanceRightsPermissionRepository enhanced(*transactions);
    bool asked = false;
    DefaultDownloadPermissionsTask task(
        DownloadPermissionsWiring{*transactions, logger, messages, *session, users->session, permissions,
                                  enhanced, [&]() -> integration::MervanePublicKeyInfrastructureEsi& {
                                      asked = true;
                                      throw std::logic_error("the backend must not be asked");
                                  }});
    const UpdateRun run = open();
    session->cancel();
    EXPECT_TRUE(task.savePermissionsToDB(run).empty());
    task.deleteRevokedPermissionsFromDB(run, {});
    EXPECT_FALSE(asked);
    EXPECT_TRUE(logger.withCode("000743").empty());
    EXPECT_TRUE(logger.withCode("000744").empty());
}

}  // namespace
}  // namespace mervane::certificates::update::task::test

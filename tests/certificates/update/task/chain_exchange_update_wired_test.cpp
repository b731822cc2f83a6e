// Whole updates with the chain-exchange feature on, against the PKI backend double: the
// signing requests' certificates, the backend comparison and the non-VSM ECU step, all on a
// temporary encrypted database.

#include <gtest/gtest.h>

#include "certificates/update/task/download_task_fixture.hpp"
#include "certificates/update/task/update_components.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificateState;
using entity::CertificateType;

// Runs complete updates through UpdateComponents against the objects of TaskFixture. Tests change
// the backend's model between two updates and compare the rows in the store afterwards.
class ChainExchangeUpdateTest : public TaskFixture {
protected:
    // The base fixture goes first because the wiring takes references to the objects it creates:
    // transactions, session, users and certificates.
    void SetUp() override {
        TaskFixture::SetUp();
        update = std::make_unique<UpdateComponents>(UpdateWiring{
            *transactions, logger, messages, *session, pushes.bus(), pool, users->session, *certificates,
            *tools, [this]() -> integration::MervanePublicKeyInfrastructureEsi& { return *client; },
            [this] { certificates->integrityResult.clear(); }, "TRUE", false,
            [this](std::string_view key) { return configurator->readProperty(key, false); }});
    }
    // The components refer to the fixture's objects, so they have to go before the base class
    // takes those down.
    void TearDown() override {
        update.reset();
        TaskFixture::TearDown();
    }

    const doubles::CaCertificate& first() { return backend.pki().backend(0); }
    // ASSERT_TRUE in a helper leaves the helper, not the test: after a failed update the test body
    // runs on and its later checks may fail as well.
    void full() { ASSERT_TRUE(update->control.fullCertificatesUpdate(std::string("MervaneClient"))); }
    void differential() {
        ASSERT_TRUE(update->control.differentialCertificatesUpdate(std::string("MervaneClient")));
    }
    // Every row of the user's store in the given state and of the type.
    std::vector<entity::MervaneCertificatePtr> rows(CertificateType type, CertificateState state) {
        // The search and the filtering share one transaction. The returned pointers are still used
        // after it has ended.
        return transactions->run([&] {
            std::vector<entity::MervaneCertificatePtr> out;
            for (auto& c : certificates->searchEngine.findCertificatesByUser<entity::MervaneCertificate>(
                     users->session.getCurrentUser(), true))
                if (c->getType() == type && c->getState() == state) out.push_back(std::move(c));
            return out;
        });
    }
    // Gives an empty string for a certificate without an authority key identifier, which then
    // matches no backend in the comparisons.
    std::string parentSkiOf(const entity::MervaneCertificatePtr& c) {
        return c->getAuthorityKeyIdentifier().value_or("");
    }
    // The store keeps key identifiers with separators while the backend double gives plain hex, so
    // its value is converted before the two are compared.
    std::string storedSki(const doubles::CaCertificate& ca) {
        return common::control::hex::hexStringToSeparatedHexString(ca.ski());
    }
    // Places the ECU certificates under the first backend, each with a name and an identifier of
    // its own: count 2 gives "ECU 0" with "U0" and "ECU 1" with "U1".
    void seedEcus(int count) {
        for (int i = 0; i < count; ++i)
            backend.addEcuCertificate(first(), "ECU " + std::to_string(i), {"U" + std::to_string(i)});
    }
    // Changes the package time stamp of the first backend's entry alone. The update compares this
    // stamp with the stored one to learn whether the ECU list has to be fetched again.
    void changeEcuPackage(const std::string& stamp) {
        backend.withModel([&](doubles::PkiModel& model) {
            for (auto& i : model.identifiers)
                if (i.ski == first().ski()) i.ecuPackageTs = stamp;
        });
    }

    // The backend refuses the requests under the CAs the permission does not name ("3"); every
    // other signing request has become its certificate.
    void expectOnlyRefusedSigningRequestsLeft() {
        for (const auto& c :
             rows(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, CertificateState::SIGNING_REQUEST))
            EXPECT_EQ(c->workstation.storedStatus, std::optional<std::string>("3")) << parentSkiOf(c);
    }

    // Declared before the components that use it, so it is destroyed after them.
    common::control::ThreadPool pool{{.threads = 2}};
    std::unique_ptr<UpdateComponents> update;
};

// The full update runs on a store without ECU certificates. The differential one then has to add
// exactly one certificate and leave the rest as it was.
TEST_F(ChainExchangeUpdateTest, FullAndDifferentialUpdatesReplaceEachSigningRequestByItsCertificate) {
    backend.addPermission("TESTUSER", doubles::seed::permission(doubles::role::DIAGNOSTIC, first()));
    seedEcus(21);
    full();
    auto issued = rows(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, CertificateState::ISSUED);
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(parentSkiOf(issued[0]), storedSki(first())) << "under its backend";
    expectOnlyRefusedSigningRequestsLeft();
    // Counted at the backend: a single certificate was issued, although signing requests for other
    // CAs were made too.
    EXPECT_EQ(backend.issued().size(), 1u);
    // The backend's ZK number was new to the store: its 21 non-VSM ECUs came in chunks of 20 and 1.
    EXPECT_EQ(rows(CertificateType::ECU_CERTIFICATE, CertificateState::ISSUED).size(), 21u);
    // One record for each chunk: 21 ECUs with at most 20 in a chunk make two.
    ASSERT_EQ(logger.withCode("000637").size(), 2u);
    EXPECT_EQ(count("000227"), 1u) << "the update reached its end";
    EXPECT_FALSE(session->isRunning());
    // Remembered to prove below that the row itself survived, not merely that an equal certificate
    // was issued again.
    const auto firstId = issued[0]->getEntityId();

    // The differential update keeps the valid certificate and serves a new permission.
    backend.addPermission("TESTUSER",
                          doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend(1)));
    // Log records and HTTP requests of the full update are dropped, so the request check further
    // down sees the differential update alone.
    logger.clear();
    backend.http().clearRequests();
    differential();
    issued = rows(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, CertificateState::ISSUED);
    ASSERT_EQ(issued.size(), 2u);
    expectOnlyRefusedSigningRequestsLeft();
    EXPECT_TRUE(std::any_of(issued.begin(), issued.end(),
                            [&](const auto& c) { return c->getEntityId() == firstId; }));
    EXPECT_TRUE(std::any_of(issued.begin(), issued.end(), [&](const auto& c) {
        return parentSkiOf(c) == storedSki(backend.pki().backend(1));
    }));
    EXPECT_TRUE(backend.http().requestsTo(doubles::paths::nonVsmCertificates).empty())
        << "nothing changed for the ECUs: the markers carried the time stamps over";
    EXPECT_EQ(rows(CertificateType::ECU_CERTIFICATE, CertificateState::ISSUED).size(), 21u);
}

// A failed request for the ECU identifiers must not be taken for an empty list, or the update
// would delete each stored ECU certificate. The second half repeats the update with the backend
// reachable and expects the deletion to happen then.
TEST_F(ChainExchangeUpdateTest, AnUnreachableIdentifiersRequestDeletesNothing) {
    backend.addPermission("TESTUSER", doubles::seed::permission(doubles::role::DIAGNOSTIC, first()));
    seedEcus(2);
    full();
    ASSERT_EQ(rows(CertificateType::ECU_CERTIFICATE, CertificateState::ISSUED).size(), 2u);

    // The backend dropped both ECUs and says so by a new package time stamp, but cannot be reached.
    backend.withModel([](doubles::PkiModel& model) { model.ecuCertificates.clear(); });
    // The stamp goes from "1" to "2". Without that difference the update would see no reason to
    // ask for the identifiers, and the scripted failure would never be met.
    changeEcuPackage("2");
    backend.http().script({"GET", std::string(doubles::paths::nonVsmIdentifiers)}, doubles::script::drop(),
                          5);
    differential();
    EXPECT_EQ(rows(CertificateType::ECU_CERTIFICATE, CertificateState::ISSUED).size(), 2u);
    // Had the new stamp been stored after the failed request, the next update would find equal
    // stamps and the dropped ECUs would stay for good.
    EXPECT_EQ(storedCa(first())->extensions.storedEcuPackageTs, std::optional<std::string>("1"))
        << "the mark stays, so the next update asks again";

    // With the script gone the same request gets its answer. The empty list now deletes both rows,
    // and the stamp "2" is stored.
    backend.http().clearScripts();
    differential();
    EXPECT_TRUE(rows(CertificateType::ECU_CERTIFICATE, CertificateState::ISSUED).empty());
    EXPECT_EQ(storedCa(first())->extensions.storedEcuPackageTs, std::optional<std::string>("2"));
}

}  // namespace
}  // namespace mervane::certificates::update::task::test

// The update against the PKI backend double: real permissions, identifiers and chains over
// HTTPS, a temporary encrypted database, the real session, tasks and control.

#include <gtest/gtest.h>

#include <thread>

#include "certificates/control/chain/delete_certs_from_known_backends.hpp"
#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "certificates/update/task/pki_client_fixture.hpp"
#include "certificates/update/task/update_components.hpp"
#include "certificates/update/update_errors.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_headers.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using update::test::UpdateStoreFixture;

namespace doubles = mervane::testing::doubles;
using integration::test::RecordingPause;

// Joins the stores of the base fixture, an HTTPS backend double and the real update components, so
// a test scripts the backend, calls update->control and then reads pushes, log codes and database
// rows. The names matter: tokens resolve to TESTUSER, permissions are seeded for TESTUSER, and
// tests log in under that name.
class UpdateWiredTest : public PkiClientFixture {
protected:
    void SetUp() override {
        // Must precede the base SetUp, which builds the configurator from these properties and
        // fills in its own URL only when none is set.
        properties["pki.base.url"] = backend.baseUrl();
        // Also ahead of the base SetUp, because the UpdateSession is constructed there from these
        // settings.
        sessionSettings = {2, "1000"};
        // Accepts the token loginAs sets by default and the one the fixture's refresh hands out.
        // Both belong to the same user, so a refreshed session still finds the same permissions;
        // any other token names no user.
        backend.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
            if (token == "first-token" || token == "second-token") return std::string("TESTUSER");
            return std::nullopt;
        });
        UpdateStoreFixture::SetUp();
        connectPkiClient(1024 * 1024, "false");
        // The stores, session and tools are dereferenced here, so this has to follow the base
        // SetUp that creates them. The client is passed as a function and is looked up when the
        // update asks for it.
        update = std::make_unique<UpdateComponents>(UpdateWiring{
            *transactions, logger, messages, *session, pushes.bus(), pool, users->session, *certificates,
            *tools, [this]() -> integration::MervanePublicKeyInfrastructureEsi& { return *client; },
            [this] { certificates->integrityResult.clear(); }, "false", false});
        // The returned subscription is kept in a member so that TearDown can end it before the
        // rest goes. One entry is appended per event, holding that event's rows, so deleted.size()
        // counts events and not certificates.
        deleteEvents = pushes.bus().consumer<control::chain::DeleteCertsFromKnownBackends>(
            control::chain::DeleteCertsFromKnownBackends::ADDRESS,
            [this](const control::chain::DeleteCertsFromKnownBackends& event) {
                deleted.push_back(event.getRows());
            });
    }

    // Takes things down against the order of creation: first the handler that writes to this
    // fixture, then the update that refers to the client and the stores, and the stores last
    // through the base.
    void TearDown() override {
        deleteEvents.reset();
        update.reset();
        client.reset();
        statusChanger.reset();
        UpdateStoreFixture::TearDown();
    }

    // Adds to the backend model and replaces nothing, so a test that wants exactly one permission
    // after an earlier grant has to clear the model first.
    void grant() {
        backend.addPermission("TESTUSER",
                              doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend()));
    }

    // Reads in a transaction of its own, after the update has returned, so it sees what the update
    // left in the store.
    std::vector<std::shared_ptr<entity::PermissionEntity>> storedPermissions() {
        return transactions->run(
            [&] { return update->permissionRepository.getPermissionsByUserName("TESTUSER"); });
    }
    // Looks up by the user currently in the session, so it gives the logged-in user's
    // certificates, and a test must log in before calling it.
    std::vector<entity::MervaneCertificatePtr> stored(entity::CertificateType type) {
        return transactions->run([&] {
            return certificates->searchEngine.findCertificatesByType<entity::MervaneCertificate>(
                users->session.getCurrentUser(), type);
        });
    }
    // The steps pushed, as "STEP message".
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        // pushed() drains the bus before it copies, so steps sent before this call are included.
        // Pushes to the other three addresses are skipped.
        for (const auto& p : pushes.pushed()) {
            if (p.address == "/topic/newCertsUpdateStep") {
                out.push_back(p.payload["details"]["step"].get<std::string>() + " " +
                              p.payload["details"]["message"].get<std::string>());
            }
        }
        return out;
    }

    // Declared before the update that uses it, so it is also destroyed later, even if TearDown did
    // not get to reset the update.
    common::control::ThreadPool pool{{.threads = 2}};
    std::unique_ptr<UpdateComponents> update;
    common::control::EventBus::Subscription deleteEvents;
    std::vector<std::vector<entity::ImportResult>> deleted;
};

// One granted permission is taken through a full run and then a differential one. The second run
// works on the rows the first one left, which is what makes the comparison of id and timestamp
// meaningful.
TEST_F(UpdateWiredTest, FullAndDifferentialUpdatesStorePermissionsImportChainsAndMarkBackends) {
    grant();
    loginAs("TESTUSER");
    // Registration and login may leave entries of their own. Clearing here makes the first and
    // last push and log code those of the update.
    pushes.clear();
    logger.clear();
    ASSERT_TRUE(update->control.fullCertificatesUpdate(std::string("MervaneClient")));

    const auto permissions = storedPermissions();
    ASSERT_EQ(permissions.size(), 1u);
    // Kept for the differential run below: an equal id and creation time show that the row was
    // updated in place and not deleted and inserted again.
    const auto firstId = permissions[0]->getEntityId();
    const auto created = permissions[0]->getCreateTimestamp();
    ASSERT_EQ(stored(entity::CertificateType::ROOT_CA_CERTIFICATE).size(), 1u);
    const auto backends = stored(entity::CertificateType::BACKEND_CA_CERTIFICATE);
    ASSERT_FALSE(backends.empty());
    for (const auto& b : backends)
        EXPECT_EQ(b->workstation.pkiKnown, std::optional<bool>(true)) << *b->x509.subject;

    // The whole list is compared, so an added, missing or reordered step fails the test. The last
    // two literals are joined by the language into one entry, and the blank at the end of the
    // first one separates step and message as steps() does.
    const std::vector<std::string> expectedSteps = {
        "RETRIEVE_BACKEND_IDENTIFIERS updateRequestBackendIdentifiers",
        "RETRIEVE_BACKEND_IDENTIFIERS updateReceiveBackendIdentifiers",
        "RETRIEVE_BACKENDS updateRequestingBackendCertChain",
        "RETRIEVE_BACKENDS updateDownloadRootBackendStop",
        "CREATE_CSRS updateStartCreateCSRsProcess",
        "CREATE_CSRS updateStopCreateCSRsProcess",
        "DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateStartDownloadCertificates",
        "DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateRequestingDiagnosticCert",
        "DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateReceiveDiagnosticCert",
        "DOWNLOAD_OTHER_CERTIFICATES updateStopDownloadCertificates",
        "UPDATE_BACKENDS updateStartUpdateBackendIdentifiers",
        "UPDATE_BACKENDS updateStopUpdateBackendIdentifiers",
        "CREATE_ENHANCED_CSRS updateStartCreateEnhancedCSR",
        "CREATE_ENHANCED_CSRS updateStopCreateEnhancedCSR",
        "DOWNLOAD_ENHANCED_CERTIFICATES updateStartDownloadEnhancedCSR",
        "DOWNLOAD_ENHANCED_CERTIFICATES updateStopDownloadEnhancedRightsCert",
        "COLLECTING_TIME_AND_SECOCIS_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS "
        "collectingTimeAndSecocisCSRsNotCreatedBasedOnPermissionsStep"};
    EXPECT_EQ(steps(), expectedSteps);
    const auto addresses = pushes.addresses();
    EXPECT_EQ(addresses.front(), "/topic/certsUpdateStarted");
    EXPECT_EQ(addresses.back(), "/topic/certsUpdateStopped");
    // The qualifier is needed: inside its own initializer the plain name would already mean this
    // new variable and not the fixture's method.
    const auto codes = this->codes();
    EXPECT_EQ(codes.front(), "000222");
    EXPECT_NE(std::find(codes.begin(), codes.end(), "000743"), codes.end());
    // Expected although nothing has been revoked yet: a full run writes this record even when
    // there is no permission to delete.
    EXPECT_NE(std::find(codes.begin(), codes.end(), "000744"), codes.end());
    EXPECT_EQ(codes.back(), "000279") << "the session's end comes last";
    // The next to last record is the update's own end record, written before the session closes.
    // FailureTable uses the absence of this code to show that a run broke off early.
    EXPECT_EQ(codes[codes.size() - 2], "000227");
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->state().currentRetry, 0);

    // The differential update refreshes the same permission row.
    pushes.clear();
    ASSERT_TRUE(update->control.differentialCertificatesUpdate(std::string("MervaneClient")));
    const auto again = storedPermissions();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->getEntityId(), firstId);
    EXPECT_EQ(again[0]->getCreateTimestamp(), created);
    EXPECT_EQ(steps(), expectedSteps);
    // The last push is the stop message, and its type tells the two kinds of run apart although
    // their steps are the same.
    EXPECT_EQ(pushes.pushed().back().payload["type"], "DIFFERENTIAL");
}

// The enhanced-rights CSR waiting under the diagnostic certificate becomes the certificate the
// backend issues for it, in a differential and then in a full update; no row is left waiting
// beside a second row for the certificate.
TEST_F(UpdateWiredTest, EnhancedRightsRequestsBecomeTheCertificatesIssuedForThem) {
    // Built by hand because grant() seeds a permission without services, and the enhanced rights
    // come from the services.
    auto permission = doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend());
    permission.services =
        std::vector<doubles::EnhancedRightsPermissionSeed>{doubles::seed::enhancedRights({"0x31", "0x2E"})};
    backend.addPermission("TESTUSER", permission);
    loginAs("TESTUSER");
    // Counts with plain SQL on a leased connection, past the repositories, so leftover rows show
    // up whatever user or parent they hang on.
    auto rows = [&](const char* state) {
        auto lease = database->acquire();
        auto st = lease->prepare(
            "SELECT count(*) FROM R_CERTIFICATE WHERE F_CERTIFICATE_TYPE = 'ENHANCED_RIGHTS_CERTIFICATE' "
            "AND F_STATE = ?1");
        st.bind(1, std::string(state));
        st.step();
        return st.getInt64(0);
    };
    // The order counts: the full update starts from the enhanced-rights rows that the differential
    // one has just stored.
    const std::function<bool()> runs[] = {
        [&] { return update->control.differentialCertificatesUpdate(std::string("MervaneClient")); },
        [&] { return update->control.fullCertificatesUpdate(std::string("MervaneClient")); },
    };
    for (const auto& run : runs) {
        // The list of issued certificates grows over both runs. Remembering its length restricts
        // the check to the current run: if the first run issued three, the second looks from index
        // 3 on.
        const auto issuedBefore = backend.issued().size();
        ASSERT_TRUE(run());
        std::size_t issued = 0;
        const auto all = backend.issued();
        // An issued certificate that carries an attribute counts as enhanced rights; the others
        // add nothing.
        for (std::size_t i = issuedBefore; i < all.size(); ++i) issued += all[i].attribute ? 1u : 0u;
        // Without this guard the check for zero waiting requests would also pass when no enhanced
        // rights had been requested at all.
        ASSERT_GT(issued, 0u) << "the backend issued enhanced rights";
        EXPECT_EQ(rows("SIGNING_REQUEST"), 0);
        EXPECT_GE(rows("ISSUED"), 1);
    }
}

TEST_F(UpdateWiredTest, RevokedPermissionsLeaveTheStore) {
    grant();
    loginAs("TESTUSER");
    ASSERT_TRUE(update->control.fullCertificatesUpdate(std::string("MervaneClient")));
    ASSERT_EQ(storedPermissions().size(), 1u);

    // The old permission is replaced by a freshly seeded one and not merely removed, since a run
    // that finds no permissions at all ends in EmptyPermissionsException.
    backend.withModel([](doubles::PkiModel& model) { model.permissions.clear(); });
    grant();
    // The first run logged the same code, so the log is emptied to leave just the record of the
    // second run.
    logger.clear();
    ASSERT_TRUE(update->control.fullCertificatesUpdate(std::string("MervaneClient")));
    const auto now = storedPermissions();
    ASSERT_EQ(now.size(), 1u) << "the new one in, the revoked one out";
    const auto removed = logger.withCode("000744");
    ASSERT_EQ(removed.size(), 1u);
    // The text compared with is the record for an empty list. Being different from it means that
    // at least one enrollment id was named.
    EXPECT_NE(removed[0].message, "Permissions with following enrollment ids are deleted from DB -> []");
}

// Each row scripts the backend; the update ends in every row, and only some failures reach the
// caller.
TEST_F(UpdateWiredTest, FailureTable) {
    struct Case {
        const char* why;
        std::function<void(doubles::PkiBackendDouble&)> arrange;
        // True expects an exception out of the control; false expects the call to return true
        // although the run failed inside.
        bool reachesCaller;
        // Part of the error entry, or none.
        std::optional<std::string> entry;
        // Compared with the stop push, where the flag travels as the text "true" or "false" and
        // not as a JSON boolean.
        bool failedAllRetries = false;
    };
    const std::vector<Case> cases = {
        {"retries spent",
         [](doubles::PkiBackendDouble& t) {
             // Three dropped connections in a row use up the attempts the session settings allow,
             // so this is the row whose stop push reports that all retries failed.
             t.http().script({"GET", std::string(doubles::paths::identifiers)}, doubles::script::drop(), 3);
         },
         false, std::string("Error during downloading certificates from the backend: "), true},
        {"status error",
         [](doubles::PkiBackendDouble& t) {
             // An HTTP answer with an error status ends the run without counting as spent retries,
             // and the message from its JSON body has to turn up in the error entry.
             t.http().script({"GET", std::string(doubles::paths::identifiers)},
                             doubles::script::status(500, R"({"message":"backend broke"})"));
         },
         false, std::string("backend broke")},
        {"invalid token",
         [](doubles::PkiBackendDouble& t) {
             // Refused twice, so that a repeat with the refreshed token is turned away as well.
             t.http().script({"GET", std::string(doubles::paths::identifiers)},
                             doubles::script::invalidToken(), 2);
         },
         false, std::string(AbstractCertificatesUpdater::INVALID_TOKEN_TEXT)},
        {"empty permissions",
         [](doubles::PkiBackendDouble& t) {
             // Works because arrange runs after the loop's grant(); the other way round the
             // permission would be back.
             t.withModel([](doubles::PkiModel& m) { m.permissions.clear(); });
         },
         true, std::nullopt},
        {"empty import",
         [](doubles::PkiBackendDouble& t) {
             // Ten prepared answers are an upper bound on what the run may ask for. Those left
             // over are discarded by clearScripts before the next row.
             t.http().script({"GET", std::string(doubles::paths::identifiers)},
                             doubles::script::answer(doubles::HttpResponse::json(200, "[]")), 10);
         },
         false, std::nullopt},
        // A step without error handling of its own: its failure reaches the caller, with no
        // error entry.
        {"a task fails",
         [](doubles::PkiBackendDouble& t) {
             t.http().script({"GET", std::string(doubles::paths::permissions)},
                             doubles::script::status(500, R"({"message":"no permissions today"})"));
         },
         true, std::nullopt},
    };
    loginAs("TESTUSER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Rows share one backend and one login, so scripts, permissions, token and recordings are
        // reset here. Clearing the model before grant() keeps it at one permission instead of one
        // more per row.
        backend.http().clearScripts();
        backend.withModel([](doubles::PkiModel& m) { m.permissions.clear(); });
        grant();
        c.arrange(backend);
        // An earlier row may have refreshed or lost the token, so each row starts from the first
        // one again.
        users->session.setToken(std::string("first-token"));
        pushes.clear();
        logger.clear();
        deleted.clear();
        if (c.reachesCaller) {
            EXPECT_ANY_THROW(update->control.fullCertificatesUpdate(std::string("MervaneClient")));
        } else {
            EXPECT_TRUE(update->control.fullCertificatesUpdate(std::string("MervaneClient")));
        }
        EXPECT_FALSE(session->isRunning());
        std::vector<std::string> errors;
        for (const auto& p : pushes.pushed()) {
            if (p.address == "/topic/newCertsUpdateStep" && p.payload["details"]["error"] == true)
                errors.push_back(p.payload["details"]["message"]);
        }
        if (c.entry) {
            ASSERT_FALSE(errors.empty());
            // The last error entry is the one examined, since a run may push several before it
            // gives up.
            EXPECT_NE(errors.back().find(*c.entry), std::string::npos) << errors.back();
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // Holds for the throwing rows too: the stop message goes out before the exception reaches
        // the caller, so a listener is not left waiting.
        const auto stop = pushes.pushed().back();
        EXPECT_EQ(stop.address, "/topic/certsUpdateStopped");
        EXPECT_EQ(stop.payload["didFailAllRetries"], c.failedAllRetries ? "true" : "false");
        EXPECT_TRUE(logger.withCode("000227").empty()) << "no row reaches the end record";
    }
}

// No grant() here, so the backend knows the user but has no permissions for it.
TEST_F(UpdateWiredTest, NoPermissionsDeleteFromTheKnownBackends) {
    loginAs("TESTUSER");
    EXPECT_THROW(update->control.fullCertificatesUpdate(std::string("MervaneClient")),
                 update::EmptyPermissionsException);
    // The deletion event travels over the bus, and draining makes sure the handler has filled the
    // vector before it is read.
    pushes.bus().drain();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_FALSE(deleted[0].empty()) << "the import rows of the backend chains";
    EXPECT_FALSE(session->isRunning());
}

TEST_F(UpdateWiredTest, ACancelledRunStopsWhileALaterRunCompletes) {
    grant();
    loginAs("TESTUSER");
    // Holds the first run inside its permissions request for 1.5 seconds, which is the window for
    // the refused start, the cancel and the second run.
    backend.http().script({"GET", std::string(doubles::paths::permissions)},
                          doubles::script::delayed(std::chrono::milliseconds(1500)));
    // The cancelled run is still expected to return true: cancelling is not reported to its caller
    // as a failure.
    std::thread first(
        [&] { EXPECT_TRUE(update->control.fullCertificatesUpdate(std::string("MervaneClient"))); });
    // The first request proves that the other thread has opened the session; without the wait, the
    // start below could win the race and not be refused.
    ASSERT_TRUE(backend.http().waitForRequests(1, std::chrono::seconds(20)));

    EXPECT_THROW(update->control.differentialCertificatesUpdate(std::string("MervaneClient")),
                 common::control::StoreModificationNotAllowed);
    update->control.cancelUpdateSession();
    EXPECT_TRUE(update->control.differentialCertificatesUpdate(std::string("MervaneClient")));
    // Counted once the second run is complete and before the join, so any request added afterwards
    // must come from the cancelled run.
    const auto identifierRequests = backend.http().requestsTo(doubles::paths::identifiers).size();
    const auto chainRequests = backend.http().requestsTo(doubles::paths::chain).size();
    EXPECT_GT(chainRequests, 0u);

    first.join();
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::identifiers).size(), identifierRequests)
        << "the cancelled run asked nothing more";
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::chain).size(), chainRequests);
    EXPECT_FALSE(session->isRunning());
    // One row after two runs: the cancelled one did not store the permission a second time.
    EXPECT_EQ(storedPermissions().size(), 1u);
}

}  // namespace
}  // namespace mervane::certificates::update::task::test

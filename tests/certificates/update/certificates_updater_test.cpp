#include "certificates/update/certificates_updater.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "certificates/control/chain/delete_certs_from_known_backends.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/update/scripted_tasks.hpp"
#include "certificates/update/update_errors.hpp"
#include "certificates/update/update_pushes.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "testing/logs_fixtures.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::update::test {
namespace {

using common::control::KAVROException;
using common::control::Level;

class CertificatesUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        invalidState = pushes.bus().consumer<std::string>(
            "applicationInvalidState", [this](const std::string& text) { invalidStates.push_back(text); });
        deleteEvents = pushes.bus().consumer<control::chain::DeleteCertsFromKnownBackends>(
            control::chain::DeleteCertsFromKnownBackends::ADDRESS,
            [this](const control::chain::DeleteCertsFromKnownBackends& event) {
                deleted.push_back(event.getRows());
            });
    }

    UpdaterWiring wiring(std::string chainExchange = "true", bool rrps = true) {
        return UpdaterWiring{logger, messages, session, pushes.bus(), pool, std::move(chainExchange), rrps};
    }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& r : logger.audit()) out.push_back(r.logId);
        return out;
    }
    // The error entries the session handed out, in order.
    std::vector<std::string> errorEntries() {
        std::vector<std::string> out;
        for (const auto& p : pushes.pushed()) {
            if (p.address == "/topic/newCertsUpdateStep" && p.payload["details"]["error"] == true)
                out.push_back(p.payload["details"]["message"]);
        }
        return out;
    }
    int stops() {
        int n = 0;
        for (const auto& p : pushes.pushed()) n += p.address == "/topic/certsUpdateStopped";
        return n;
    }

    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    PushRecorder pushes;
    int backups = 0;
    common::control::SystemClock clock;
    UpdateSession session{
        logger, messages, clock, {}, UpdateSessionPeers{&pushes.controller(), [this] { ++backups; }}};
    common::control::ThreadPool pool{{.threads = 2}};
    ScriptedTasks tasks;
    std::vector<std::string> invalidStates;
    std::vector<std::vector<entity::ImportResult>> deleted;
    common::control::EventBus::Subscription invalidState;
    common::control::EventBus::Subscription deleteEvents;
};

const std::vector<std::string> kAllSteps = {"savePermissions",
                                            "deleteRevokedPermissions",
                                            "downloadBackends",
                                            "createCSRs",
                                            "downloadCertificates",
                                            "updateBackends",
                                            "downloadNonVsm",
                                            "downloadLinks",
                                            "ecuLinkMarkers",
                                            "createEnhancedCSRs",
                                            "downloadEnhanced",
                                            "collectTimeAndSecocis",
                                            "downloadTimeAndSecocis",
                                            "downloadRRPs",
                                            "preSupply"};

TEST_F(CertificatesUpdaterTest, RunsEveryTaskInOrderBetweenTheStartAndEndRecords) {
    FullCertificateUpdater updater(wiring(), tasks.taskSet());
    bool opened = false;
    updater.updateCertificates([&] {
        opened = true;
        EXPECT_TRUE(session.isRunning());
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(tasks.names(), kAllSteps);
    EXPECT_EQ(codes(), (std::vector<std::string>{"000222", "000279", "000227", "000279"}));
    EXPECT_EQ(logger.withCode("000222")[0].message, "FULL Update - Start");
    EXPECT_EQ(logger.withCode("000222")[0].className, "AbstractMervaneCertificatesUpdater");
    EXPECT_EQ(logger.withCode("000227")[0].message, "FULL Update - End");
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(backups, 1);

    // Only the CSR creation runs on the pool; every call belongs to the one run.
    for (const auto& call : tasks.calls()) {
        EXPECT_EQ(call.run.type, UpdateType::FULL);
        EXPECT_EQ(call.thread != std::this_thread::get_id(), call.task == "createCSRs") << call.task;
    }
    EXPECT_EQ(pushes.addresses().front(), "/topic/certsUpdateStarted");
    EXPECT_EQ(pushes.addresses().back(), "/topic/certsUpdateStopped");
}

TEST_F(CertificatesUpdaterTest, TheChainExchangeFeatureGatesNonVsmLinksAndMarkers) {
    struct Case {
        const char* setting;
        bool on;
    };
    for (const Case& c : {Case{"true", true}, Case{"TRUE", true}, Case{"yes", false}, Case{"false", false}}) {
        SCOPED_TRACE(c.setting);
        logger.clear();
        ScriptedTasks run;
        DifferentialCertificateUpdater updater(wiring(c.setting, false), run.taskSet());
        updater.updateCertificates();
        const auto names = run.names();
        for (const char* gated : {"downloadNonVsm", "downloadLinks", "ecuLinkMarkers"}) {
            EXPECT_EQ(std::count(names.begin(), names.end(), gated), c.on ? 1 : 0) << gated;
        }
        EXPECT_EQ(std::count(names.begin(), names.end(), "downloadRRPs"), 0) << "mervane.update.rrps off";
        const auto skipped = logger.withCode("000643");
        ASSERT_EQ(skipped.size(), c.on ? 0u : 2u);
        if (!c.on) {
            EXPECT_EQ(skipped[0].message,
                      "DIFFERENTIAL Update - NON VSM Certificate update skipped due to feature "
                      "disabled");
            EXPECT_EQ(skipped[0].className, "DifferentialCertificateUpdater");
            EXPECT_EQ(skipped[1].message,
                      "DIFFERENTIAL Update - Link Certificate update skipped due to feature "
                      "disabled");
            EXPECT_EQ(skipped[1].className, "AbstractMervaneCertificatesUpdater");
        }
    }
}

TEST_F(CertificatesUpdaterTest, LinkCertificatesComeFromTheComparisonByUpdateType) {
    auto certificate = [](entity::CertificateType type, const char* subject) {
        auto c = std::make_shared<entity::MervaneCertificate>();
        c->store.storedType = type;
        c->x509.subject = std::string(subject);
        return std::static_pointer_cast<entity::Certificate>(c);
    };
    tasks.mapping[entity::CertificateType::NO_TYPE].certificates = {
        certificate(entity::CertificateType::BACKEND_CA_CERTIFICATE, "b1"),
        certificate(entity::CertificateType::ROOT_CA_CERTIFICATE, "r1"),
        certificate(entity::CertificateType::ECU_CERTIFICATE, "e1"),
        certificate(entity::CertificateType::BACKEND_CA_CERTIFICATE, "b2")};
    tasks.mapping[entity::CertificateType::ROOT_CA_LINK_CERTIFICATE].certificates = {
        certificate(entity::CertificateType::ROOT_CA_CERTIFICATE, "rl")};
    tasks.mapping[entity::CertificateType::BACKEND_CA_LINK_CERTIFICATE].certificates = {};

    auto subjects = [](const UpdateRootAndBackendsResult& r) {
        std::vector<std::string> out;
        for (const auto& c : r.certificates) out.push_back(c->x509.subject.value_or(""));
        return out;
    };
    FullCertificateUpdater(wiring(), tasks.taskSet()).updateCertificates();
    EXPECT_EQ(subjects(tasks.linkRoots), std::vector<std::string>{"r1"});
    EXPECT_EQ(subjects(tasks.linkBackends), (std::vector<std::string>{"b1", "b2"}));

    DifferentialCertificateUpdater(wiring(), tasks.taskSet()).updateCertificates();
    EXPECT_EQ(subjects(tasks.linkRoots), std::vector<std::string>{"rl"});
    EXPECT_TRUE(tasks.linkBackends.certificates.empty());
}

TEST_F(CertificatesUpdaterTest, NothingImportedEndsTheUpdateWithoutTheEndRecord) {
    tasks.backends = DownloadBackendsResult();
    FullCertificateUpdater(wiring(), tasks.taskSet()).updateCertificates();
    EXPECT_EQ(tasks.names(),
              (std::vector<std::string>{"savePermissions", "deleteRevokedPermissions", "downloadBackends"}));
    EXPECT_EQ(codes(), (std::vector<std::string>{"000222", "000279", "000279"}));
    EXPECT_FALSE(session.isRunning());
    pushes.bus().drain();
    EXPECT_TRUE(deleted.empty());
}

TEST_F(CertificatesUpdaterTest, NoPermissionsDeleteTheKnownBackendsAndReachTheCaller) {
    tasks.permissions.clear();
    FullCertificateUpdater updater(wiring(), tasks.taskSet());
    EXPECT_THROW(updater.updateCertificates(), update::EmptyPermissionsException);
    EXPECT_FALSE(session.isRunning());
    pushes.bus().drain();
    ASSERT_EQ(deleted.size(), 1u);
    ASSERT_EQ(deleted[0].size(), 1u);
    EXPECT_EQ(deleted[0][0].subjectKeyIdentifier, "AB-CD");
    EXPECT_EQ(tasks.names().back(), "downloadBackends");
    EXPECT_TRUE(logger.withCode("000227").empty());
    EXPECT_TRUE(errorEntries().empty()) << "no permissions is an outcome, not a failed step";
}

// Each row: the task that fails and how; whether the failure reaches the caller; the error
// entries made; the SEVERE record. The session is ended in every row.
TEST_F(CertificatesUpdaterTest, FailureTable) {
    using Thrower = std::function<void(const UpdateRun&)>;
    auto throws = [](auto error) -> Thrower { return [error](const UpdateRun&) { throw error; }; };
    struct Case {
        const char* why;
        const char* task;
        Thrower failure;
        bool reachesCaller;
        std::vector<std::string> entries;
        const char* severe;
        bool endRecord;  // 000227
    };
    const std::string invalid = AbstractCertificatesUpdater::INVALID_TOKEN_TEXT;
    const std::vector<Case> cases = {
        // A step without error handling of its own: its failure reaches the caller once the run
        // has ended, and no error entry is made for it.
        {"permissions fail",
         "savePermissions",
         throws(KAVROException(std::string("db down"))),
         true,
         {},
         nullptr,
         false},
        {"backends fail",
         "downloadBackends",
         throws(KAVROException(std::string("no\r\nroute"))),
         false,
         {"Error during downloading certificates from the backend: noroute."},
         "000462X",
         false},
        {"backends: retries spent",
         "downloadBackends",
         [this](const UpdateRun&) {
             session.setDidFailAllRetries(true);
             throw integration::CertificatesUpdateException(std::string("Retries spent"));
         },
         false,
         {"Error during downloading certificates from the backend: Retries spent."},
         "000462X",
         false},
        {"backends: invalid token",
         "downloadBackends",
         throws(KAVROException(std::string("Invalid token"))),
         false,
         {"Invalid token", invalid},
         "000462X",
         false},
        {"CSR creation fails",
         "createCSRs",
         throws(KAVROException(std::string("no key"))),
         false,
         {"no key"},
         "000290X",
         true},
        {"download fails",
         "downloadCertificates",
         throws(KAVROException(std::string("status 500"))),
         false,
         {"status 500"},
         "000461X",
         true},
        {"download: invalid token inside",
         "downloadCertificates",
         throws(KAVROException(
             std::string("wrapped"), std::nullopt,
             std::make_exception_ptr(users::InvalidTokenException(std::string("Navigate to offline"))))),
         false,
         {"wrapped", invalid},
         "000461X",
         true},
        {"comparison fails",
         "updateBackends",
         throws(KAVROException(std::string("bad zk"))),
         false,
         {"bad zk"},
         "000540X",
         true},
        {"collection fails",
         "collectTimeAndSecocis",
         throws(KAVROException(std::string("x"))),
         false,
         {"Errror collecting time and secocis CSRS"},
         "000288X",
         true},
        {"packages fail",
         "downloadRRPs",
         throws(KAVROException(std::string("rrp"))),
         false,
         {"rrp"},
         "000461X",
         true},
        {"enhanced CSRs fail",
         "createEnhancedCSRs",
         throws(KAVROException(std::string("e"))),
         true,
         {},
         nullptr,
         false},
        {"a task throws something else",
         "preSupply",
         throws(std::runtime_error("bug")),
         true,
         {},
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        pushes.clear();
        invalidStates.clear();
        ScriptedTasks run;
        run.script[c.task] = c.failure;
        FullCertificateUpdater updater(wiring(), run.taskSet());
        if (c.reachesCaller) {
            EXPECT_ANY_THROW(updater.updateCertificates());
        } else {
            EXPECT_NO_THROW(updater.updateCertificates());
        }
        EXPECT_FALSE(session.isRunning());
        EXPECT_EQ(errorEntries(), c.entries);
        if (c.severe) {
            const auto severe = logger.withCode(c.severe);
            ASSERT_EQ(severe.size(), 1u);
            EXPECT_EQ(severe[0].level, Level::SEVERE);
        }
        EXPECT_EQ(logger.withCode("000227").size(), c.endRecord ? 1u : 0u);
        const bool invalidToken = !c.entries.empty() && c.entries.back() == invalid;
        pushes.bus().drain();
        EXPECT_EQ(invalidStates,
                  invalidToken ? std::vector<std::string>{invalid} : std::vector<std::string>{});
        if (invalidToken) {
            EXPECT_EQ(stops(), 2) << "the stop is announced twice";
            EXPECT_TRUE(logger.withCode("000279").size() == 1u) << "no end record on the invalid-token path";
        }
        // After an error state the remaining tasks that test the session do nothing.
        if (!c.reachesCaller && !c.entries.empty()) {
            const auto names = run.names();
            const auto failed = std::find(names.begin(), names.end(), c.task);
            for (auto it = failed + 1; it != names.end(); ++it) {
                EXPECT_TRUE(*it == "updateBackends" || *it == "createEnhancedCSRs" ||
                            *it == "collectTimeAndSecocis")
                    << *it << " ran after the error";
            }
        }
    }
}

TEST_F(CertificatesUpdaterTest, TheRetriesSpentFlagTravelsWithTheStop) {
    tasks.script["downloadCertificates"] = [this](const UpdateRun&) {
        session.setDidFailAllRetries(true);
        throw integration::CertificatesUpdateException(std::string("spent"));
    };
    FullCertificateUpdater(wiring(), tasks.taskSet()).updateCertificates();
    const auto pushed = pushes.pushed();
    ASSERT_EQ(pushed.back().address, "/topic/certsUpdateStopped");
    EXPECT_EQ(pushed.back().payload["didFailAllRetries"], "true");
}

TEST_F(CertificatesUpdaterTest, ASecondStartIsRefusedAndTheFirstGoesOn) {
    FullCertificateUpdater full(wiring(), tasks.taskSet());
    ScriptedTasks other;
    DifferentialCertificateUpdater differential(wiring(), other.taskSet());
    tasks.script["downloadCertificates"] = [&](const UpdateRun&) {
        EXPECT_THROW(differential.updateCertificates(), common::control::StoreModificationNotAllowed);
    };
    full.updateCertificates();
    EXPECT_TRUE(other.names().empty());
    EXPECT_EQ(tasks.names(), kAllSteps);
    EXPECT_EQ(logger.withCode("000222").size(), 2u);
    EXPECT_EQ(logger.withCode("000282").size(), 1u);
}

TEST_F(CertificatesUpdaterTest, ACancelledRunDoesNothingMoreOnceANewRunHasOpened) {
    Gate slow;
    tasks.script["downloadCertificates"] = [&](const UpdateRun&) { slow.arriveAndWait(); };
    FullCertificateUpdater first(wiring(), tasks.taskSet());
    std::thread running([&] { first.updateCertificates(); });
    slow.awaitArrival();

    session.cancel();
    ScriptedTasks next;
    Gate nextHolds;
    next.script["preSupply"] = [&](const UpdateRun&) { nextHolds.arriveAndWait(); };
    DifferentialCertificateUpdater second(wiring(), next.taskSet());
    std::thread secondRun([&] { second.updateCertificates(); });
    nextHolds.awaitArrival();

    // The first run resumes while the second is running.
    slow.open();
    running.join();
    const auto names = tasks.names();
    const auto download = std::find(names.begin(), names.end(), "downloadCertificates");
    for (auto it = download + 1; it != names.end(); ++it) {
        EXPECT_TRUE(*it == "updateBackends" || *it == "createEnhancedCSRs" || *it == "collectTimeAndSecocis")
            << *it << " ran for the cancelled run";
    }
    EXPECT_TRUE(session.isRunning()) << "the cancelled run did not end the new one";

    nextHolds.open();
    secondRun.join();
    EXPECT_EQ(next.names(), kAllSteps);
    EXPECT_FALSE(session.isRunning());
}

TEST(CertificatesUpdaterStacktrace, ShouldLogStacktrace) {
    auto with = [](auto error) { return std::make_exception_ptr(error); };
    using update::EmptyPermissionsException;
    using users::InvalidTokenException;
    struct Case {
        const char* why;
        std::exception_ptr error;
        bool logged;
    };
    const Case cases[] = {
        {"no error", nullptr, false},
        {"empty permissions", with(EmptyPermissionsException()), false},
        {"invalid token", with(InvalidTokenException(std::string("x"))), false},
        {"caused by an invalid token",
         with(KAVROException(std::string("x"), std::nullopt, with(InvalidTokenException(std::string("t"))))),
         false},
        {"caused by empty permissions",
         with(KAVROException(std::string("x"), std::nullopt, with(EmptyPermissionsException()))), false},
        {"another error", with(KAVROException(std::string("x"))), true},
        {"only a deeper cause",
         with(KAVROException(std::string("x"), std::nullopt,
                             with(KAVROException(std::string("y"), std::nullopt,
                                                 with(InvalidTokenException(std::string("t"))))))),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbstractCertificatesUpdater::shouldLogStacktrace(c.error), c.logged) << c.why;
}

}  // namespace
}  // namespace mervane::certificates::update::test

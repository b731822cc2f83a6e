/*
 * Builds the database, settings, users, update session and certificate tools for one test and
 * takes them down again. SetUp goes from the database upwards, since later parts hold references
 * to earlier ones, and TearDown runs the other way. A derived fixture changes the plain fields,
 * such as properties, sessionSettings or dravikEnabled, before it calls this SetUp; later changes
 * to the copied ones have no effect. After SetUp the default user is in the session, and loginAs
 * replaces it with a registered one.
 */
#pragma once

// The certificate update over the real pieces: an encrypted database with the users and
// certificate features and the settings the test gives, and the update session pushing through
// a recorded WebSocket controller.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/update/update_pushes.hpp"
#include "certificates/update/update_session.hpp"
#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mervane_configurator.hpp"
#include "db/migration.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/settings_sources.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::update::test {

// Shared by registration and login in loginAs, which have to agree on it.
inline const std::string kPassword = "Secret#Pass1";

class UpdateStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Adds the URL only if the key is absent, so a derived fixture that has already entered
        // its backend's address keeps it.
        properties.try_emplace("pki.base.url", "https://localhost:1");
        db::Database::Options options;
        options.connection.busyTimeout = std::chrono::milliseconds(2000);
        // A new directory and a random key per test, so nothing carries over from one test to the
        // next.
        database = db::openMigrated(dir.path() / "mervane.mv.db", mervane::testing::randomDatabaseKey(),
                                    clock, options);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        configurator = std::make_unique<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(
                mervane::testing::settingsSources(mervane::testing::lookupIn(properties), dir.path())));
        // Set before the users are built, because they receive this configurator.
        configurator->setSecretSource([] {
            return std::optional(common::control::Secret(std::string("0123456789abcdef0123456789abcdef")));
        });

        users::UsersOptions usersOptions;
        usersOptions.hostName = [] { return std::string("WORKSTATION-7"); };
        usersOptions.activeProfile = activeProfile;
        usersOptions.dravikEnabled = dravikEnabled;
        // The same counter is raised by the users and by the update session below, so its value is
        // the sum of both.
        usersOptions.scheduleBackup = [this] { ++backups; };
        // The identity provider hands out a second token on refresh.
        usersOptions.peers.requestNewTokens = [](const std::string&) -> std::string {
            return R"({"access_token":"second-token","refresh_token":"refresh-2"})";
        };
        users = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger, messages,
                                                         clock, std::move(usersOptions));
        users->session.setApplicationStarted(true);
        users::startDefaultUser(users->session, users->factory, users->repository, users->settings);

        // Comes before the certificates, whose chain status source reads from this session. The
        // push controller is passed as a pointer into the recorder, a member that outlives the
        // session.
        session =
            std::make_unique<UpdateSession>(logger, messages, clock, sessionSettings,
                                            UpdateSessionPeers{&pushes.controller(), [this] { ++backups; }});
        certificates = std::make_unique<control::importing::CertificatesComponents>(
            control::importing::CertificatesWiring{*transactions, messages, logger, users->session,
                                                   users->repository, users->crypto, *configurator,
                                                   chainStatusSource(*session)});
        // The engine below keeps to the user session through this adapter, so the adapter must
        // exist first and be released after it.
        csrSession = std::make_unique<control::tools::CsrSessionAdapter<users::Session>>(users->session);
        csrEngine = std::make_unique<control::tools::CertificateSignRequestEngine>(
            control::tools::CertificateSignRequestEngine::Services{
                *csrSession, certificates->searchEngine, certificates->repository, certificates->policy,
                logger, messages, users->crypto, *transactions});
        tools = std::make_unique<control::tools::CertificateToolsProvider>(
            control::tools::certificateTools(*certificates, messages));
        // Linked in afterwards as a raw pointer: the provider does not own the engine, which is
        // why TearDown drops the provider first.
        tools->certificateSignRequestEngine = csrEngine.get();
    }

    // Exact reverse of SetUp, so nothing is destroyed while a later part still refers to it.
    void TearDown() override {
        tools.reset();
        csrEngine.reset();
        csrSession.reset();
        certificates.reset();
        session.reset();
        users.reset();
        configurator.reset();
        transactions.reset();
        // The database is closed after its users are gone. It can be null here when SetUp failed
        // before opening it.
        if (database) database->close();
        database.reset();
    }

    // Registers and logs in a local user; with a token the session counts as logged in at the
    // identity provider too.
    void loginAs(const std::string& name, std::optional<std::string> token = std::string("first-token")) {
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(name);
        user->setOrganisation(std::string("Workshop"));
        user->setUserPassword(common::control::base64::encode(std::string_view(kPassword)));
        users->service.registerUser(user);
        users->service.login(
            users::UserLoginRequest{name, common::control::base64::encode(std::string_view(kPassword))});
        // Set after the login, so the token belongs to the session of the user who has just logged
        // in.
        users->session.setToken(std::move(token));
    }

    // The ids in the order they were logged, so tests can check the first, the last and
    // neighbouring records.
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& r : logger.audit()) out.push_back(r.logId);
        return out;
    }

    // Declared first and therefore destroyed last, after the database whose file lies in it.
    mervane::testing::TemporaryDirectory dir;
    mervane::testing::SettingsTable properties;
    std::string activeProfile = "rd";
    bool dravikEnabled = false;
    UpdateSessionSettings sessionSettings;
    // Atomic because updates may run on other threads than the test's own.
    std::atomic<int> backups{0};

    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    PushRecorder pushes;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<configuration::MervaneConfigurator> configurator;
    std::unique_ptr<users::UsersComponents> users;
    std::unique_ptr<UpdateSession> session;
    std::unique_ptr<control::importing::CertificatesComponents> certificates;
    std::unique_ptr<control::tools::CsrSession> csrSession;
    std::unique_ptr<control::tools::CertificateSignRequestEngine> csrEngine;
    std::unique_ptr<control::tools::CertificateToolsProvider> tools;
};

}  // namespace mervane::certificates::update::test

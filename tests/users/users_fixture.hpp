#pragma once

// The users feature over a real encrypted database: settings from the built-in files plus
// per-test overrides, a fixed runtime secret, a host name the test can change, and a logger
// that records. reopen() closes everything and starts again on the same files (a restart).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mervane_configurator.hpp"
#include "db/migration.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"
#include "testing/settings_sources.hpp"
#include "users/user_service.hpp"

namespace mervane::users::testing {

inline std::string b64(const std::string& text) {
    return common::control::base64::encode(std::string_view(text));
}

inline const std::string kGoodPassword = "Secret#Pass1";

class UsersFixture : public ::testing::Test {
protected:
    void SetUp() override {
        key = mervane::testing::randomDatabaseKey();
        open();
    }

    void TearDown() override { close(); }

    std::filesystem::path databasePath() const { return dir.path() / "mervane.mv.db"; }

    void open() {
        database = db::openMigrated(databasePath(), key, storeClock, databaseOptions);
        transactions = std::make_unique<db::TransactionManager>(database, storeClock);

        configurator = std::make_unique<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(
                mervane::testing::settingsSources(mervane::testing::lookupIn(properties), dir.path())));
        configurator->setSecretSource(
            [this] { return std::optional(mervane::common::control::Secret(secret)); });

        const bool dravik =
            properties.count("dravik.enabled") != 0 && properties.at("dravik.enabled") == "true";
        settings = std::make_unique<UserSettings>(*configurator, [this] { return hostName; });
        repository = std::make_unique<UserRepository>(*transactions);
        factory = std::make_unique<UserFactory>(*settings, crypto, logger, messages);
        session = std::make_unique<Session>(*repository, *factory, crypto, *settings, logger, dravik, "rd",
                                            sessionPeers);
        // Entities are stamped with this session's user, as UsersComponents wires it.
        transactions->setAuditStamp(db::AuditStamp{[this] { return session->getUserId(); }});
        validator = std::make_unique<UserValidator>(logger, messages, dravik);
        registration = std::make_unique<UserRegistrationEngine>(*transactions, *validator, *session,
                                                                *settings, *repository, crypto, logger,
                                                                messages, [this] { ++backups; });
        accounts = std::make_unique<DeleteUserAccountsEngine>(*transactions, *repository, logger);
        identityProvider = std::make_unique<AuthenticationServiceEsi>(
            IdpSettings{"https://idp.invalid/as/token.oauth2", "https://idp.invalid/as/revoke_token.oauth2",
                        "fixture-client", dravik},
            [this](const IdpRequest& request) {
                idpRequests.push_back(request);
                if (idpExchange) return idpExchange(request);
                return IdpAnswer{200, ""};
            });
        authentificator = std::make_unique<Authentificator>(*settings, crypto, identityProvider.get());
        loginStrategy = std::make_unique<DefaultLoginStrategy>(*registration, logger, dravik);
        attempts = std::make_unique<DefaultLoginAttemptsStrategy>(
            *session, *repository, *accounts, *registration, *settings, logger, messages, dravik);
        lock = std::make_unique<UserLock>(std::chrono::milliseconds(200));
        idleTimer = std::make_unique<UserIdleTimer>(properties.count("LOGOFF_NO_USER_ACTION") != 0
                                                        ? properties.at("LOGOFF_NO_USER_ACTION")
                                                        : std::string("3600000"),
                                                    nullptr, clock, idlePeers, IdleTimerOptions{checkPeriod});
        interaction = std::make_unique<UserInteraction>(*idleTimer);
        UserServicePeers peers;
        peers.hooks = hooks;
        peers.pushes = pushes;
        peers.scheduleBackup = [this] { ++backups; };
        peers.idleTimer = idleTimer.get();
        peers.armIdleLogout = [this] { interaction->armIdleLogout(); };
        peers.loginErrors = &loginErrors;
        peers.setPkiEnvironmentProperties = [this] { ++pkiEnvironmentApplied; };
        peers.updates = updates;
        peers.dravikEnabled = dravik;
        service = std::make_unique<UserService>(*session, *repository, *authentificator, *loginStrategy,
                                                *attempts, *registration, *settings, logger, messages, *lock,
                                                *transactions, *accounts, std::move(peers));
    }

    void close() {
        service.reset();
        interaction.reset();
        idleTimer.reset();
        lock.reset();
        attempts.reset();
        loginStrategy.reset();
        authentificator.reset();
        identityProvider.reset();
        accounts.reset();
        registration.reset();
        validator.reset();
        session.reset();
        factory.reset();
        repository.reset();
        settings.reset();
        configurator.reset();
        transactions.reset();
        if (database) database->close();
        database.reset();
    }

    // A restart of the process on the same data directory.
    void reopen() {
        close();
        open();
    }

    // The start-up of the default user, then the application counts as started.
    UserPtr start() {
        session->setApplicationStarted(true);
        return startDefaultUser(*session, *factory, *repository, *settings);
    }

    MervaneUserPtr newUser(const std::string& name, const std::string& password = kGoodPassword,
                           std::optional<std::string> organisation = std::string("Workshop")) {
        auto user = std::make_shared<MervaneUser>();
        user->setUserName(name);
        user->setOrganisation(std::move(organisation));
        user->setUserPassword(b64(password));
        return user;
    }

    MervaneUserPtr registered(const std::string& name, const std::string& password = kGoodPassword) {
        return service->registerUser(newUser(name, password));
    }

    LoginResult login(const std::string& name, const std::string& password) {
        return service->login(UserLoginRequest{name, b64(password)});
    }

    // Reads one column of a row by SQL (for values the entity does not show as stored).
    std::optional<std::string> column(const std::string& sql, const std::string& parameter) {
        auto lease = database->acquire();
        auto st = lease->prepare(sql);
        st.bind(1, parameter);
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }
    std::int64_t count(const std::string& sql, const std::string& parameter = "") {
        auto lease = database->acquire();
        auto st = lease->prepare(sql);
        if (st.parameterCount() > 0) st.bind(1, parameter);
        st.step();
        return st.getInt64(0);
    }

    std::optional<MervaneUserPtr> stored(const std::string& name) {
        auto found = repository->findUserByName(name);
        if (!found) return std::nullopt;
        return std::dynamic_pointer_cast<MervaneUser>(*found);
    }

    mervane::testing::TemporaryDirectory dir;
    std::string key;
    std::string secret = "0123456789abcdef0123456789abcdef";
    std::string hostName = "WORKSTATION-7";
    mervane::testing::SettingsTable properties;
    int backups = 0;

    // The store's clock; the idle timer goes by the manual one below.
    common::control::SystemClock storeClock;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    crypto::UserCryptoEngine crypto;
    // Options of the database; a test may change them before SetUp() opens it.
    db::Database::Options databaseOptions = [] {
        db::Database::Options options;
        options.connection.busyTimeout = std::chrono::milliseconds(2000);
        return options;
    }();
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<configuration::MervaneConfigurator> configurator;
    std::unique_ptr<UserSettings> settings;
    std::unique_ptr<UserRepository> repository;
    std::unique_ptr<UserFactory> factory;
    std::unique_ptr<Session> session;
    std::unique_ptr<UserValidator> validator;
    std::unique_ptr<UserRegistrationEngine> registration;
    std::unique_ptr<DeleteUserAccountsEngine> accounts;
    std::unique_ptr<AuthenticationServiceEsi> identityProvider;
    std::unique_ptr<Authentificator> authentificator;
    std::unique_ptr<DefaultLoginStrategy> loginStrategy;
    std::unique_ptr<DefaultLoginAttemptsStrategy> attempts;
    std::unique_ptr<UserLock> lock;
    // What the session and the service are built with; a test may change them before SetUp()
    // (or reopen()).
    SessionPeers sessionPeers;
    // The identity provider's answers (none: 200 with an empty body) and the requests it got.
    IdpExchange idpExchange;
    std::vector<IdpRequest> idpRequests;
    UserContext loginErrors;
    CertificateUpdates updates;
    int pkiEnvironmentApplied = 0;
    LoginHooks hooks;
    UserPushes pushes;
    IdleTimerPeers idlePeers;
    std::chrono::milliseconds checkPeriod{10000};
    mervane::testing::ManualClock clock;
    std::unique_ptr<UserIdleTimer> idleTimer;
    std::unique_ptr<UserInteraction> interaction;
    std::unique_ptr<UserService> service;
};

}  // namespace mervane::users::testing

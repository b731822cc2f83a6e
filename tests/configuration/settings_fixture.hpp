/*
 * Builds the settings feature on a fresh temporary directory for each test and tears it down
 * again. SetUp() draws the key and calls open(), which builds from the bottom up: database,
 * transactions, configurator, users, dispatcher, settings, error answers. close() starts with the
 * dispatcher and ends with the database. Tests send requests through call(), without a socket, and
 * look at stored rows with rowOf() and defaultRowOf(). The callbacks given to the wiring record
 * their calls in plain members for tests to compare.
 */
#pragma once

// The per-user settings over a real encrypted database: the users feature wired as in the
// application, the default user started, the settings components wired on a dispatcher with the
// error mapping. reopen() starts again on the same files (a restart).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/configuration_error_answers.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/settings_components.hpp"
#include "db/migration.hpp"
#include "db/persistence_error_answers.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/settings_sources.hpp"
#include "users/users_components.hpp"

namespace mervane::configuration::testing {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Drawn once here and not in open(), because reopen() needs the same key to read the files
        // written before.
        key = mervane::testing::randomDatabaseKey();
        open();
    }
    void TearDown() override { close(); }

    // Needs all component pointers empty, as at the start or after close(). Path and key are the
    // same on each run, so a second run finds the rows stored by the first.
    void open() {
        db::Database::Options options;
        options.connection.busyTimeout = std::chrono::milliseconds(2000);
        database = db::openMigrated(dir.path() / "mervane.mv.db", key, clock, options);
        transactions = std::make_unique<db::TransactionManager>(database, clock);

        configurator = std::make_unique<MervaneConfigurator>(std::make_shared<LayeredSettings>(
            mervane::testing::settingsSources(mervane::testing::lookupIn(properties), dir.path())));
        // The lambda reads the member when it is called, so a test may change secret after open().
        configurator->setSecretSource(
            [this] { return std::optional(mervane::common::control::Secret(secret)); });

        users::UsersOptions usersOptions;
        usersOptions.hostName = [] { return std::string("WORKSTATION-7"); };
        // Read once per open(): a derived fixture has to set userCrypto before calling
        // SettingsFixture::SetUp(), and a later change counts only after reopen().
        usersOptions.crypto = userCrypto;
        users = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger, messages,
                                                         clock, usersOptions);
        // The users components are new on each open(), so a login made before reopen() is gone and
        // the default user is the current one again.
        users->session.setApplicationStarted(true);
        users::startDefaultUser(users->session, users->factory, users->repository, users->settings);

        dispatcher = std::make_unique<common::boundary::RequestDispatcher>();
        // Holds references into the objects built above, including the dispatcher's router, so
        // those have to exist first and stay until settings is reset.
        SettingsWiring wiring{*transactions,  messages,      logger,
                              users->session, *configurator, dispatcher->router()};
        wiring.resourcePeers.resetTimerOnUserInteraction = [this] { ++timerResets; };
        wiring.resourcePeers.triggerClientUpdate = [this] { ++pushes; };
        wiring.cleanUp.scheduleDeleteExpiredCertificatesForAllUsers = [this] {
            // Counted before the throw, so a refused reschedule shows up in the counter too.
            ++reschedules;
            if (failReschedule) throw std::runtime_error("schedule refused");
        };
        wiring.cleanUp.cleanUpCertificatesCurrentUser = [this] { ++cleanUps; };
        wiring.oidcProxyUpdate = [this](std::optional<std::string> host, int port) {
            oidcProxies.push_back({host, port});
        };
        settings = SettingsComponents::wire(std::move(wiring));
        auto mapper = std::make_shared<common::boundary::MervaneExceptionMapper>(logger, messages, clock,
                                                                                 "https://localhost:61000/");
        // Both modules add their answers to the mapper before the dispatcher receives it.
        configuration::addErrorAnswers(mapper->answers());
        db::addErrorAnswers(mapper->answers());
        common::boundary::installErrorHandling(*dispatcher, mapper);
    }

    // Also works after an open() that threw halfway, since TearDown() runs even then: reset() on
    // an empty pointer does nothing, and the database is checked for null.
    void close() {
        dispatcher.reset();
        settings.reset();
        users.reset();
        configurator.reset();
        transactions.reset();
        if (database) database->close();
        database.reset();
    }

    void reopen() {
        close();
        open();
    }

    // Registers a local user and logs in as that user.
    void loginAs(const std::string& name) {
        // Registration and login must get the same Base64 string. Afterwards rowOf() looks at this
        // user's rows, while defaultRowOf() stays with the default user.
        const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(name);
        user->setOrganisation(std::string("Workshop"));
        user->setUserPassword(password);
        users->service.registerUser(user);
        users->service.login(users::UserLoginRequest{name, password});
    }

    common::boundary::HttpResponse call(std::string_view method, std::string_view target,
                                        std::string body = {},
                                        std::vector<std::pair<std::string, std::string>> headers = {}) {
        common::boundary::HttpRequest request;
        request.setTarget(method, target);
        for (auto& [name, value] : headers) request.headers.emplace(name, value);
        request.body = std::move(body);
        return dispatcher->dispatch(request);
    }

    // The current user's row with that key.
    ConfigurationPtr rowOf(const std::string& configKey) {
        return transactions->run([&] {
            for (auto& row : users->session.getCurrentUser()->getConfigurations()) {
                if (row->getConfigKey() == configKey) return row;
            }
            // Spelled as a ConfigurationPtr because both returns of the lambda must deduce the
            // same type. Callers get an empty pointer when no row has the key.
            return ConfigurationPtr();
        });
    }
    ConfigurationPtr defaultRowOf(const std::string& configKey) {
        return transactions->run([&] {
            for (auto& row : (*users->session.getDefaultUser())->getConfigurations()) {
                if (row->getConfigKey() == configKey) return row;
            }
            return ConfigurationPtr();
        });
    }

    // Declared first and therefore destroyed last, after the objects working on its files.
    mervane::testing::TemporaryDirectory dir;
    std::string key;
    std::string secret = "0123456789abcdef0123456789abcdef";
    mervane::testing::SettingsTable properties;
    // The users' cipher engine; empty: the standard one.
    std::shared_ptr<const crypto::UserCryptoEngine> userCrypto;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<MervaneConfigurator> configurator;
    std::unique_ptr<users::UsersComponents> users;
    std::unique_ptr<common::boundary::RequestDispatcher> dispatcher;
    std::unique_ptr<SettingsComponents> settings;
    // open() does not reset the counters, oidcProxies or the logger, so after reopen() they
    // continue from their earlier values.
    int timerResets = 0;
    int pushes = 0;
    int reschedules = 0;
    int cleanUps = 0;
    bool failReschedule = false;
    std::vector<std::pair<std::optional<std::string>, int>> oidcProxies;
};

}  // namespace mervane::configuration::testing

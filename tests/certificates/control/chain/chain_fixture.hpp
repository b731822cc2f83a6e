#pragma once

// A migrated encrypted database with one real user (settings, certificate list, key pairs),
// the chain of trust wired over the real repositories, a recording logger, a session double
// that hands out the user loaded in the running transaction, and helpers that read the
// committed rows on a fresh connection.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/migration.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::chain::testing {

namespace forge = mervane::testing::forge;
using entity::CertificateState;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;

class TestSession : public ChainSession {
public:
    UserPtr user;
    std::optional<std::string> containerKey{"0123456789abcdef0123456789abcdef"};
    UserPtr getCurrentUser() override { return user; }
    std::optional<common::control::Secret> getContainerKey() override {
        if (!containerKey) return std::nullopt;
        return common::control::Secret(*containerKey);
    }
};

class ChainFixture : public ::testing::Test {
protected:
    void SetUp() override {
        db::Database::Options options;
        options.connection.statementObserver = [this](std::string_view sql) {
            std::lock_guard lock(statementsLock);
            if (recordStatements) statements.insert(std::string(sql));
        };
        database = db::openMigrated(dir.path() / "mervane.mv.db", mervane::testing::randomDatabaseKey(),
                                    clock, options);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        certificates = std::make_unique<repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<repository::CertificateStoreQueries>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        pkiKnown = std::make_unique<MervanePkiKnownHandler>(session, *certificates, *identicals,
                                                            [this] { return updateStatus; });
        policy = std::make_unique<MervaneCertificatesConfiguration>(session, *identicals, logger, messages,
                                                                    *pkiKnown);
        search = std::make_unique<search::SearchEngine>(
            search::SearchStores{*certificates, *lookups, *identicals, *storeQueries}, session, messages);
        packages = std::make_unique<repository::ETMRootReplacementPackageRepository>(*transactions);
        deleter = std::make_unique<DeleteCertificatesEngine>(
            DeleteEngineServices{session, *certificates, *packages, *search, logger, messages, *policy});
        manager = std::make_unique<ChainOfTrustManager>(ChainServices{logger, *certificates, *identicals,
                                                                      messages, session, *policy, *deleter,
                                                                      *search, userCrypto, clock});

        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(std::string("chain-user"));
        user->getConfigurations().push_back(
            std::make_shared<users::Configuration>("VALIDATE_CERTS", validateCerts));
        users->create(user);
        userId = user->getEntityId().value();
    }

    // Runs the body in a transaction with the user loaded in it as the session's user.
    template <class F>
    auto inTransaction(F&& body) {
        return transactions->run([&] {
            session.user = *users->findUserById(userId);
            return body(session.user);
        });
    }

    // Places one certificate in its own transaction, as the importer does.
    ErrorList place(const MervaneCertificatePtr& certificate, bool underPKIChain = false,
                    std::shared_ptr<crypto::PrivateKey> key = nullptr) {
        lastHolder.reset();
        return inTransaction([&](const UserPtr& user) {
            certificate->setUser(user);
            lastHolder.emplace(certificate, key);
            return manager->addCertificateToUserStore(user->getCertificates(), *lastHolder, underPKIChain);
        });
    }
    ErrorList check(const MervaneCertificatePtr& certificate) {
        return inTransaction([&](const UserPtr& user) {
            certificate->setUser(user);
            CertificatePrivateKeyHolder holder(certificate, nullptr);
            return manager->checkChainOfTrust(user->getCertificates(), holder);
        });
    }

    // The forged pair root -> backend that most stores start from (not yet placed).
    void forgeRootAndBackend() {
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Test Root";
        root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Test Backend";
        backend = forge::forgeX509(backendOptions);
    }
    // A certificate of the role issued by the backend.
    forge::ForgedCertificate issued(forge::Role role, const std::string& subject,
                                    forge::Bytes serial = {0x11},
                                    std::optional<forge::ForgeKey> key = std::nullopt) {
        auto options = forge::forRole(role, &backend);
        options.subject = subject;
        options.serial = std::move(serial);
        options.subjectKey = std::move(key);
        return forge::forgeX509(options);
    }

    MervaneCertificatePtr record(const forge::ForgedCertificate& c) { return forge::toRecord(c); }
    MervaneCertificatePtr record(const forge::ForgedAttributeCertificate& c) { return forge::toRecord(c); }

    void setValidateCerts(const std::string& value) {
        inTransaction([&](const UserPtr& user) {
            for (auto& row : user->getConfigurations())
                if (row->getConfigKey() == "VALIDATE_CERTS") row->setConfigValue(value);
            users->update(user);
            return 0;
        });
    }

    // ---- committed rows
    std::optional<std::string> column(const std::string& sql, const std::vector<db::Value>& params = {}) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }
    long count(const std::string& sql, const std::vector<db::Value>& params = {}) {
        return std::stol(column(sql, params).value_or("0"));
    }
    void sqlRun(const std::string& text) {
        auto c = database->acquire();
        c->prepare(text).execute();
    }
    long certificateRows() { return count("SELECT count(*) FROM R_CERTIFICATE"); }
    std::optional<std::string> parentOf(const std::string& id) {
        return column("SELECT R_CERTIFICATE_PARENT FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(id)});
    }
    std::optional<std::string> idOfSignature(const MervaneCertificatePtr& c) {
        return column("SELECT F_ID FROM R_CERTIFICATE WHERE F_SIGNATURE = ?1",
                      {db::Value(*c->x509.signature)});
    }

    static std::vector<std::string> keys(const ErrorList& errors) {
        std::vector<std::string> out;
        for (const auto& e : errors) out.push_back(e.getMessageId());
        return out;
    }

    mervane::testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    // The texts of the statements prepared while recordStatements is set.
    std::mutex statementsLock;
    bool recordStatements = false;
    std::set<std::string> statements;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<repository::CertificateRepository> certificates;
    std::unique_ptr<repository::CertificateLookups> lookups;
    std::unique_ptr<repository::IdenticalCertificates> identicals;
    std::unique_ptr<repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<users::UserRepository> users;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    entity::EntityEnvironment environment{clock};
    crypto::UserCryptoEngine userCrypto;
    TestSession session;
    UpdateStatus updateStatus = UpdateStatus::NOT_RUNNING;
    std::string validateCerts = "true";
    std::unique_ptr<MervanePkiKnownHandler> pkiKnown;
    std::unique_ptr<MervaneCertificatesConfiguration> policy;
    std::unique_ptr<search::SearchEngine> search;
    std::unique_ptr<repository::ETMRootReplacementPackageRepository> packages;
    std::unique_ptr<DeleteCertificatesEngine> deleter;
    std::unique_ptr<ChainOfTrustManager> manager;
    std::string userId;
    std::optional<CertificatePrivateKeyHolder> lastHolder;
    forge::ForgedCertificate root, backend;
};

}  // namespace mervane::certificates::control::chain::testing

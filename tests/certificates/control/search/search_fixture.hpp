#pragma once

// A migrated encrypted database with two users (the store's owner with the settings that
// selection reads, and a stranger), the search pieces over the real repository, a recording
// logger, a session double that hands out the owner loaded in the running transaction, and
// builders of forged stores: a root, a backend under it, and certificates issued by the backend
// with chosen roles, targets, validity and serials, stored with or without their key pair.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/dynamic_permission_ranking.hpp"
#include "certificates/control/search/enhanced_rights_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/hex.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/migration.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::search::testing {

namespace forge = mervane::testing::forge;
using entity::CertificateState;
using forge::Role;

inline const std::string kDefaultRoles =
    "Supplier,Development ENHANCED,Production,After-Sales ENHANCED,After-Sales STANDARD,After-Sales BASIC,"
    "Internal Diagnostic Test Tool,eVMT Test Tool";

class TestSession : public SearchSession {
public:
    users::UserPtr user;
    std::optional<std::string> containerKey{"0123456789abcdef0123456789abcdef"};
    users::UserPtr getCurrentUser() override { return user; }
    std::optional<common::control::Secret> getContainerKey() override {
        if (!containerKey) return std::nullopt;
        return common::control::Secret(*containerKey);
    }
};

// What a forged certificate under the backend carries.
struct Issue {
    Role role = Role::DIAGNOSTIC;
    std::string subject = "CN=Diagnostic";
    forge::Bytes serial = {0x11};
    std::optional<std::uint8_t> userRole = 5;  // After-Sales STANDARD
    std::optional<std::vector<std::string>> targetVins;
    std::optional<std::vector<std::string>> targetEcus;
    int validToDays = 365;
    int validFromDays = -1;
    std::optional<forge::Bytes> nonce;
    bool keyPair = true;
    // Any other change of the forge's options.
    std::function<void(forge::CertificateOptions&)> adjust;
};

// A diagnostic certificate of that subject (and serial).
inline Issue named(std::string subject, forge::Bytes serial = {0x11}) {
    Issue spec;
    spec.subject = std::move(subject);
    spec.serial = std::move(serial);
    return spec;
}
inline Issue withoutKeyPair(Issue spec) {
    spec.keyPair = false;
    return spec;
}

class SearchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        database = db::openMigrated(dir.path() / "mervane.mv.db", mervane::testing::randomDatabaseKey(),
                                    clock, databaseOptions);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        repository = std::make_unique<repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<repository::CertificateStoreQueries>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        search = std::make_unique<SearchEngine>(
            SearchStores{*repository, *lookups, *identicals, *storeQueries}, session, messages);
        filters = std::make_unique<ValidityFilters>(*search, session, logger, messages, environment);
        selection = std::make_unique<CertificateSelection>(*search, *filters, logger, messages);
        enhancedRights = std::make_unique<EnhancedRightsSelection>(*search, *filters, logger, messages);
        ranking = std::make_unique<DynamicPermissionRanking>(session, logger, messages);
        ownerId = newUser("owner");
        strangerId = newUser("stranger");
    }

    std::string newUser(const std::string& name) {
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(name);
        user->getConfigurations().push_back(
            std::make_shared<users::Configuration>("VALIDATE_CERTS", "false"));
        user->getConfigurations().push_back(
            std::make_shared<users::Configuration>("USER_ROLE", kDefaultRoles));
        users->create(user);
        return user->getEntityId().value();
    }

    // Runs the body in a transaction with the owner loaded in it as the session's user, its
    // settings as the fixture holds them.
    template <class F>
    auto inTransaction(F&& body) {
        return transactions->run([&] {
            session.user = *users->findUserById(ownerId);
            for (auto& row : session.user->getConfigurations()) {
                if (row->getConfigKey() == "VALIDATE_CERTS") row->setConfigValue(validateCerts);
                if (row->getConfigKey() == "USER_ROLE") row->setConfigValue(userRoles);
            }
            return body(session.user);
        });
    }
    users::UserPtr stranger() { return *users->findUserById(strangerId); }

    // ---- forged stores

    void forgeRootAndBackend() {
        auto rootOptions = forge::forRole(Role::ROOT_CA);
        rootOptions.subject = "CN=Test Root";
        root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Test Backend";
        backend = forge::forgeX509(backendOptions);
        rootId = store(root, std::nullopt, false);
        backendId = store(backend, rootId, false);
    }

    // Another backend under the root, so that a table case has a store of its own.
    struct Backend {
        forge::ForgedCertificate certificate;
        std::string id;
        std::string ski;
    };
    Backend addBackend(const std::string& subject) {
        auto options = forge::forRole(Role::BACKEND_CA, &root);
        options.subject = subject;
        Backend b{forge::forgeX509(options), {}, {}};
        b.id = store(b.certificate, rootId, false);
        b.ski = hex(b.certificate.key.keyIdentifier);
        return b;
    }
    std::string issueUnder(const Backend& parent, const Issue& spec) {
        return store(forgeIssued(spec, parent.certificate), parent.id, spec.keyPair);
    }

    forge::ForgedCertificate forgeIssued(const Issue& issue, const forge::ForgedCertificate& issuer) {
        auto options = forge::forRole(issue.role, &issuer);
        options.subject = issue.subject;
        options.serial = issue.serial;
        options.notBefore = forge::daysFromNow(issue.validFromDays);
        options.notAfter = forge::daysFromNow(issue.validToDays);
        auto& p = options.privateExtensions;
        p.userRole = issue.userRole;
        p.targetVins = issue.targetVins;
        p.targetEcus = issue.targetEcus;
        if (issue.nonce) p.nonce = issue.nonce;
        if (issue.adjust) issue.adjust(options);
        return forge::forgeX509(options);
    }

    // Forges and stores a certificate issued by the backend; returns its entity id.
    std::string issue(const Issue& spec) {
        const auto forged = forgeIssued(spec, backend);
        return store(forged, backendId, spec.keyPair);
    }

    // Stores the record of a forged certificate under the parent (by id) for the owner (or the
    // stranger), with a key pair of its own key sealed under the session's container key.
    std::string store(const forge::ForgedCertificate& forged, const std::optional<std::string>& parentId,
                      bool keyPair, bool forStranger = false) {
        return storeRecord(forge::toRecord(forged), parentId,
                           keyPair ? std::optional(forged.key) : std::nullopt, forStranger);
    }
    std::string store(const forge::ForgedAttributeCertificate& forged, const std::string& parentId) {
        return storeRecord(forge::toRecord(forged), parentId, std::nullopt, false);
    }
    std::string storeRecord(const entity::MervaneCertificatePtr& record,
                            const std::optional<std::string>& parentId,
                            const std::optional<forge::ForgeKey>& key, bool forStranger = false,
                            const std::function<void(entity::MervaneCertificate&)>& change = {}) {
        return inTransaction([&](const users::UserPtr& owner) {
            const users::UserPtr user = forStranger ? stranger() : owner;
            record->setUser(user);
            if (parentId) record->setParent(*repository->findCertificate(*parentId));
            if (change) change(*record);
            repository->create(record);
            if (key) addKeyPair(user, record, *key);
            return *record->getEntityId();
        });
    }
    void addKeyPair(const users::UserPtr& user, const CertificatePtr& certificate,
                    const forge::ForgeKey& key) {
        auto pkcs8 = forge::pkcs8Of(key);
        auto sealed = userCrypto.encodePrivateKeyUsingContainerKey(session.containerKey, pkcs8);
        auto pair = std::make_shared<users::UserKeyPair>(certificate->x509.subjectPublicKey.value_or(""),
                                                         sealed, user, certificate);
        db::EntityManager::of(*transactions->current()).persist(pair, db::entityMeta<users::UserKeyPair>());
    }
    // Adds a key pair (by the certificate's id) in a transaction of its own.
    void addKeyPair(const std::string& certificateId, const forge::ForgeKey& key) {
        inTransaction([&](const users::UserPtr& user) {
            addKeyPair(user, *repository->findCertificate(certificateId), key);
        });
    }
    // A plain CSR row under the parent.
    std::string storeCsr(const std::string& subject, entity::CertificateType type,
                         const std::optional<std::string>& parentId,
                         const std::function<void(entity::MervaneCertificate&)>& change = {}) {
        auto csr = std::make_shared<entity::MervaneCertificate>();
        csr->store.storedType = type;
        csr->store.storedState = CertificateState::SIGNING_REQUEST;
        csr->workstation.storedStatus = std::string("0");
        csr->x509.subject = subject;
        csr->x509.serialNo = std::string("");
        csr->extensions.targetVIN = std::string("");
        csr->extensions.targetECU = std::string("");
        return storeRecord(csr, parentId, std::nullopt, false, change);
    }

    // Subjects of the certificates, in list order.
    template <class List>
    static std::vector<std::string> subjects(const List& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c ? c->x509.subject.value_or("?") : "null");
        return out;
    }
    static std::string subjectOf(const CertificatePtr& c) {
        return c ? c->x509.subject.value_or("?") : "none";
    }
    // The stored hex form of a key identifier or serial ("0A-1B").
    static std::string hex(const forge::Bytes& bytes) { return common::control::hex::bytesToHex(bytes); }
    std::string backendSki() const { return hex(backend.key.keyIdentifier); }

    mervane::testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    db::Database::Options databaseOptions;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<repository::CertificateRepository> repository;
    std::unique_ptr<repository::CertificateLookups> lookups;
    std::unique_ptr<repository::IdenticalCertificates> identicals;
    std::unique_ptr<repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<users::UserRepository> users;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    crypto::UserCryptoEngine userCrypto;
    TestSession session;
    entity::EntityEnvironment environment{clock};
    std::unique_ptr<SearchEngine> search;
    std::unique_ptr<ValidityFilters> filters;
    std::unique_ptr<CertificateSelection> selection;
    std::unique_ptr<EnhancedRightsSelection> enhancedRights;
    std::unique_ptr<DynamicPermissionRanking> ranking;
    std::string validateCerts = "false";
    std::string userRoles = kDefaultRoles;
    std::string ownerId, strangerId;
    forge::ForgedCertificate root, backend;
    std::string rootId, backendId;
};

}  // namespace mervane::certificates::control::search::testing

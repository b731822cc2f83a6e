/*
 * Gives a store service test a fully wired service whose ports for coupling keys, PKI backend and
 * update tasks are fakes. SetUp starts the default user, builds the certificate components, tools,
 * pool and login check over that session, and builds the service from them last, so unwiring
 * begins with the service. The fakes answer with what a test puts into their public fields and
 * note much of what they are asked. The storing helpers write certificates, trees and key pair
 * rows straight into the repository, each call of store() or storeKeyPair() in a transaction of
 * its own, without going through an import.
 */
#pragma once

// The store service over a real encrypted database and the real users feature: the session
// (default user after start(), a registered user after loginAs()), the wired certificate
// components, the shared pool, and fakes of the ports. Certificates are forged and stored
// directly for the owner a test names.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/service/store_components.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/entity_manager.hpp"
#include "testing/certificate_forge.hpp"
#include "users/user_mappings.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::service::testing {

namespace forge = mervane::testing::forge;

// Answers from plain strings that are read again on each call, so a test can swap a key after the
// service has been built and the next call sees it. The private key is held as raw bytes, not as
// hex or Base64.
class FakeCouplingKeys : public CouplingKeys {
public:
    common::control::Secret getPrivateKey() const override { return common::control::Secret(privateKey); }
    // Made from the bytes on every call, as the store makes it once.
    std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const override {
        // The bytes reach the parser unchanged, so a test that signs has to put the PKCS#8 DER of
        // a key into privateKey first, as the payload signing test does. The default text is no
        // such encoding and ends in an exception here.
        common::control::Bytes pkcs8(privateKey.begin(), privateKey.end());
        const auto key = crypto::UserCryptoEngine(nullptr).getCommunicationPrivateKeyFromBytes(pkcs8);
        // A dynamic_cast of a null pointer gives null again, so a missing key and a key of another
        // kind both end in the exception of the next line.
        const auto* ecKey = dynamic_cast<const crypto::ECPrivateKey*>(key.get());
        if (!ecKey) throw crypto::InvalidKeyException("the coupling key is no elliptic-curve key");
        return std::make_shared<const crypto::ec::SigningKey>(*ecKey);
    }
    common::control::Secret getX25519PrivateKey() const override {
        return common::control::Secret(x25519PrivateKey);
    }
    std::string getX25519PublicKey() const override { return x25519PublicKey; }

    std::string privateKey = "coupling-private-key";
    std::string x25519PrivateKey;
    std::string x25519PublicKey;
};

// Identifiers and chains come from fields, while the manifest and package calls are passed on to
// `peer`. Without a peer those calls throw, so an unprepared test gets an error and not an empty
// answer. The peer is not owned and has to outlive the calls made through it.
class FakePki : public PkiBackend {
public:
    std::vector<integration::BackendIdentifier> getBackendIdentifiers() override {
        ++identifierCalls;
        return identifiers;
    }
    std::vector<std::string> getCertificatesChain(
        const std::vector<integration::BackendIdentifier>& asked) override {
        // Only the number of identifiers is kept, one entry per call: a request for two backends
        // and then one for five leaves {2, 5}. The reply is the same chain whatever was asked, so
        // the request can be checked only here.
        chainRequests.push_back(asked.size());
        return chain;
    }
    // The content server's files and the package details through `peer` (a fixture with the
    // doubles sets it).
    std::string fetchManifestSignature(const std::string& hash) override {
        return peerOrRefuse().fetchManifestSignature(hash);
    }
    std::string fetchManifestCertificate(const std::string& hash) override {
        return peerOrRefuse().fetchManifestCertificate(hash);
    }
    entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string& packageId, const integration::PkiRRPDetailsHolderRequest& holder) override {
        return peerOrRefuse().downloadRRPDetails(packageId, holder);
    }
    PkiBackend& peerOrRefuse() {
        if (!peer) throw std::logic_error("no PKI peer in this test");
        return *peer;
    }

    PkiBackend* peer = nullptr;
    std::vector<integration::BackendIdentifier> identifiers;
    std::vector<std::string> chain;
    int identifierCalls = 0;
    std::vector<std::size_t> chainRequests;
};

// Replaces the update's work on demand with records and hooks. The void download calls only note
// their request, so the store stays as it was. Hooks left unset behave differently: the catalogue
// and the package check have a default answer, the downloads by CSR and the lookups after them
// throw.
class FakeUpdateTasks : public UpdateTasksOnDemand {
public:
    void updateBackendsForZkNoMapping(
        const std::vector<integration::BackendIdentifier>& identifiers) override {
        zkMappingUpdates.push_back(identifiers.size());
    }
    std::shared_ptr<integration::PKICertificateRequest> createPKICertificateRequestForDynamicPermission(
        const entity::CertificatePtr& backend, const std::shared_ptr<entity::PermissionEntity>& permission,
        const std::vector<std::string>& targetECUs, const std::vector<std::string>& targetVINs) override {
        dynamicCsrs.push_back({backend, permission, targetECUs, targetVINs});
        return dynamicRequest;
    }
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> createEnhancedCSRRequest(
        const entity::EnhanceRightsPermissionPtr&, const entity::CertificatePtr&,
        const std::string&) override {
        // Leaves no record of the call, unlike the request for a dynamic permission. The pointer
        // is null until a test sets enhancedRequest.
        return enhancedRequest;
    }
    void downloadAndImportCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) override {
        downloads.push_back(request);
    }
    void downloadAndImportEnhanceCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request) override {
        enhancedDownloads.push_back(request);
    }
    // The catalogue and the package check as a fixture binds them (none: an empty catalogue,
    // every package passes).
    std::vector<integration::CertificateETMRootReplacementPackageResult> getRRPListFromPKI() override {
        ++catalogueDownloads;
        return catalogue ? catalogue()
                         : std::vector<integration::CertificateETMRootReplacementPackageResult>{};
    }
    void validateETMRRPDetail(const entity::ETMRootReplacementPackage& package) override {
        if (validate) validate(package);
    }
    std::optional<integration::ETMECUResponse> downloadETMEcuCertificate(
        const integration::ETMECURequest&) override {
        // The two ETM downloads have no hook at all: a test that needs them belongs on the fixture
        // with the backend double.
        throw std::logic_error("the ETM ECU download runs against the PKI backend double");
    }
    std::optional<integration::PkiETMResponse> downloadSecOCETMCertificates(
        const integration::PkiVSMETMRequest&, const std::string&, const entity::Certificate&,
        const entity::Certificate&) override {
        throw std::logic_error("the version-4 SecOC-IS download runs against the PKI backend double");
    }

    // The downloads by CSR: what the test sets, else a refusal.
    entity::ImportResult downloadTimeCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) override {
        if (!timeDownload) throw std::runtime_error("no time download in this test");
        return timeDownload(request);
    }
    entity::ImportResult downloadSecOCISCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
        const entity::Certificate& signingRequest) override {
        if (!secocisDownload) throw std::runtime_error("no SecOC-IS download in this test");
        return secocisDownload(request, signingRequest);
    }
    entity::CertificatePtr findDownloadedTime(const entity::Certificate& signingRequest) override {
        if (!findDownloaded) throw std::runtime_error("no downloaded certificate in this test");
        return findDownloaded(signingRequest);
    }
    entity::CertificatePtr findDownloadedSecocis(const entity::Certificate& signingRequest) override {
        if (!findDownloaded) throw std::runtime_error("no downloaded certificate in this test");
        return findDownloaded(signingRequest);
    }

    std::function<entity::ImportResult(const std::shared_ptr<integration::PKICertificateRequest>&)>
        timeDownload;
    std::function<entity::ImportResult(const std::shared_ptr<integration::PKIEnhancedCertificateRequest>&,
                                       const entity::Certificate&)>
        secocisDownload;
    // Serves both findDownloadedTime() and findDownloadedSecocis(), so a test that uses both has
    // to tell them apart by the signing request it is handed.
    std::function<entity::CertificatePtr(const entity::Certificate&)> findDownloaded;

    struct DynamicCsr {
        entity::CertificatePtr backend;
        std::shared_ptr<entity::PermissionEntity> permission;
        std::vector<std::string> targetECUs, targetVINs;
    };
    std::function<std::vector<integration::CertificateETMRootReplacementPackageResult>()> catalogue;
    std::function<void(const entity::ETMRootReplacementPackage&)> validate;
    int catalogueDownloads = 0;
    std::vector<std::size_t> zkMappingUpdates;
    std::vector<DynamicCsr> dynamicCsrs;
    std::shared_ptr<integration::PKICertificateRequest> dynamicRequest;
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> enhancedRequest;
    std::vector<std::shared_ptr<integration::PKICertificateRequest>> downloads;
    std::vector<std::shared_ptr<integration::PKIEnhancedCertificateRequest>> enhancedDownloads;
};

class ServiceFixture : public users::testing::UsersFixture {
protected:
    void SetUp() override {
        UsersFixture::SetUp();
        wire();
    }

    void TearDown() override {
        unwire();
        UsersFixture::TearDown();
    }

    // The start of the default user, the certificate components over this database and session,
    // and the service.
    void wire() {
        // Runs before anything is built, so that the components and the service are made over a
        // session that already has its user.
        defaultUser = start();
        // The update status is passed as a callback: the field is read when the callback runs, not
        // while wiring, so a test can change updateStatus after SetUp. The validator behind
        // &zkNumbers is the one the service gets below.
        certificates = std::make_unique<control::importing::CertificatesComponents>(
            control::importing::CertificatesWiring{*transactions,
                                                   messages,
                                                   logger,
                                                   *session,
                                                   *repository,
                                                   crypto,
                                                   *configurator,
                                                   [this] { return updateStatus; },
                                                   {},
                                                   nullptr,
                                                   nullptr,
                                                   &zkNumbers});
        tools = std::make_unique<control::tools::CertificateToolsProvider>(
            control::tools::certificateTools(*certificates, messages));
        pool =
            std::make_unique<common::control::ThreadPool>(common::control::ThreadPool::Options{.threads = 2});
        backendLogin = std::make_unique<users::BackendLoginCheck>(*session, false);
        service = makeService(*transactions, zkNumbers);
    }
    void unwire() {
        // The service goes first because it was given everything released after it. The pool is
        // stopped before the tools and components go, as its tasks may still be using them. The
        // null check lets this run after a wire() that broke off early; reset() accepts an empty
        // pointer by itself.
        service.reset();
        if (pool) pool->stop();
        pool.reset();
        backendLogin.reset();
        tools.reset();
        certificates.reset();
    }
    // A restart with these settings over the built-in ones.
    void restartWith(mervane::testing::SettingsTable overrides) {
        // The settings replace those of an earlier call as a whole, and they are in place before
        // reopen() and wire() run. Pointers a test took from service, tools or certificates dangle
        // afterwards, and defaultUser is the user of the new start.
        unwire();
        properties = std::move(overrides);
        reopen();
        wire();
    }

    // A service over the fixture's collaborators (its settings read now).
    std::unique_ptr<StoreComponents> makeService(db::TransactionManager& transactionManager,
                                                 provider::pkcs12::ZkNoValidator& zk) {
        // A test can build a second service with another transaction manager or validator beside
        // `service`. The pool, the fakes and backupMarks are shared between the two, and the
        // second one has to be destroyed before unwire() takes the collaborators away.
        return std::make_unique<StoreComponents>(StoreWiring{transactionManager,
                                                             logger,
                                                             messages,
                                                             *configurator,
                                                             *session,
                                                             certificates->environment,
                                                             certificates->repository,
                                                             certificates->lookups,
                                                             certificates->storeQueries,
                                                             certificates->packages,
                                                             *tools,
                                                             certificates->importSession,
                                                             certificates->policy,
                                                             *pool,
                                                             *backendLogin,
                                                             coupling,
                                                             pki,
                                                             updateTasks,
                                                             [this] { return updateStatus; },
                                                             [this] { ++backupMarks; },
                                                             zk,
                                                             nullptr,
                                                             nullptr,
                                                             &certificates->integrityResult});
    }

    // A registered user, logged in (the session's current user from then on).
    users::UserPtr loginAs(const std::string& name) {
        // Registers without looking whether the name is stored, unlike userNamed(). A test that
        // stores rows for the user before the login therefore calls userNamed() and then login()
        // itself.
        registered(name);
        login(name, users::testing::kGoodPassword);
        return session->getCurrentUser();
    }
    users::UserPtr userNamed(const std::string& name) {
        if (!stored(name)) registered(name);
        return *stored(name);
    }

    std::string store(const forge::ForgedCertificate& forged, const users::UserPtr& owner,
                      const std::optional<std::string>& parentId = std::nullopt) {
        // The parent has to be stored already, because the result of its lookup is dereferenced at
        // once. The id is read only after create(), and it is what later calls take as parentId.
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(owner);
            if (parentId) record->setParent(*certificates->repository.findCertificate(*parentId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }

    // A key pair row that refers to the stored certificate (what makes an ECU one "with key").
    void storeKeyPair(const std::string& certificateId, const users::UserPtr& owner,
                      const forge::ForgedCertificate& forged) {
        // The row holds the forged public key in hex, but its private part is just the text
        // "sealed". That is enough where only the existence of the row counts; a test that signs
        // needs a really encrypted key.
        transactions->run([&] {
            auto row = *certificates->repository.findCertificate(certificateId);
            auto pair = std::make_shared<users::UserKeyPair>(
                common::control::hex::bytesToHex(forged.key.publicKey), "sealed", owner, row);
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
            return 0;
        });
    }

    // A root, a backend under it and a diagnostic certificate under the backend, for the owner.
    struct Tree {
        // Keeps the forged certificates with their keys beside the row ids, so a test can issue
        // further certificates under the backend and store them with backendId as parent.
        forge::ForgedCertificate root, backend, diag;
        std::string rootId, backendId, diagId;
    };
    Tree storeTree(const users::UserPtr& owner, const std::string& name) {
        Tree tree;
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=" + name + " Root";
        tree.root = forge::forgeX509(rootOptions);
        // The options point to the issuer inside tree, so the root has to be forged before the
        // backend, and the backend before the diagnostic certificate. With the name "Signing" the
        // subjects are "CN=Signing Root", "CN=Signing Backend" and "CN=Signing Diag".
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &tree.root);
        backendOptions.subject = "CN=" + name + " Backend";
        tree.backend = forge::forgeX509(backendOptions);
        auto diagOptions = forge::forRole(forge::Role::DIAGNOSTIC, &tree.backend);
        diagOptions.subject = "CN=" + name + " Diag";
        tree.diag = forge::forgeX509(diagOptions);
        tree.rootId = store(tree.root, owner);
        tree.backendId = store(tree.backend, owner, tree.rootId);
        tree.diagId = store(tree.diag, owner, tree.backendId);
        return tree;
    }

    users::UserPtr defaultUser;
    control::chain::UpdateStatus updateStatus = control::chain::UpdateStatus::NOT_RUNNING;
    int backupMarks = 0;
    provider::pkcs12::ZkNoValidator zkNumbers;
    FakeCouplingKeys coupling;
    FakePki pki;
    FakeUpdateTasks updateTasks;
    // Members are destroyed in reverse order, so declaring these after the fakes and the validator
    // keeps what they refer to alive, even if unwire() did not run.
    std::unique_ptr<control::importing::CertificatesComponents> certificates;
    std::unique_ptr<control::tools::CertificateToolsProvider> tools;
    std::unique_ptr<common::control::ThreadPool> pool;
    std::unique_ptr<users::BackendLoginCheck> backendLogin;
    std::unique_ptr<StoreComponents> service;
};

}  // namespace mervane::certificates::service::testing

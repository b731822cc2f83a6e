#pragma once

// The store service and the ETM generation's SecOC-IS service over the real pieces: the update
// store (encrypted database, users, certificates), the real PKI client over HTTPS to the PKI
// backend double, which issues real certificates from our CSRs, and the on-demand port bound to
// the update's real tasks (the composition root's binding). A registered user is logged in with a token and
// counts as logged in at the backend; backendOnline(false) takes the backend login away.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/service/secoc_etm_certificates_service.hpp"
#include "certificates/service/store_components.hpp"
#include "certificates/service/store_service_tasks.hpp"
#include "certificates/update/task/task_fixture.hpp"
#include "certificates/update/task/update_components.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"

namespace mervane::certificates::service::testing {

namespace doubles = mervane::testing::doubles;

class UnusedCouplingKeys : public CouplingKeys {
public:
    common::control::Secret getPrivateKey() const override { throw std::logic_error("no coupling key here"); }
    std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const override {
        throw std::logic_error("no coupling key here");
    }
    common::control::Secret getX25519PrivateKey() const override {
        throw std::logic_error("no coupling key here");
    }
    std::string getX25519PublicKey() const override { throw std::logic_error("no coupling key here"); }
};

class UnusedPkiBackend : public PkiBackend {
public:
    std::vector<integration::BackendIdentifier> getBackendIdentifiers() override {
        throw std::logic_error("no identifier lookup here");
    }
    std::vector<std::string> getCertificatesChain(
        const std::vector<integration::BackendIdentifier>&) override {
        throw std::logic_error("no chain lookup here");
    }
    std::string fetchManifestSignature(const std::string&) override {
        throw std::logic_error("no manifest here");
    }
    std::string fetchManifestCertificate(const std::string&) override {
        throw std::logic_error("no manifest here");
    }
    entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string&, const integration::PkiRRPDetailsHolderRequest&) override {
        throw std::logic_error("no package here");
    }
};

class EtmServiceFixture : public update::task::test::PkiTaskFixture {
protected:
    // Two backend CAs under the root, besides the ETM CA.
    EtmServiceFixture() : PkiTaskFixture(twoBackends()) {}
    static doubles::PkiBackendDouble::Options twoBackends() {
        doubles::PkiBackendDouble::Options options;
        options.pki.backendCount = 2;
        return options;
    }

    void SetUp() override {
        PkiTaskFixture::SetUp();
        pool =
            std::make_unique<common::control::ThreadPool>(common::control::ThreadPool::Options{.threads = 2});
        signing = std::make_unique<control::tools::MervaneSignCodingDataEngine>(
            control::tools::MervaneSignCodingDataEngine::Services{*csrSession, certificates->searchEngine,
                                                                  certificates->factory, logger, messages,
                                                                  users->crypto});
        tools->signCodingDataEngine = signing.get();
        update =
            std::make_unique<update::task::UpdateComponents>(update::task::UpdateWiring{*transactions,
                                                                                        logger,
                                                                                        messages,
                                                                                        *session,
                                                                                        bus,
                                                                                        *pool,
                                                                                        users->session,
                                                                                        *certificates,
                                                                                        *tools,
                                                                                        pki(),
                                                                                        [] {},
                                                                                        "false",
                                                                                        false,
                                                                                        {},
                                                                                        replacement.get()});
        tasks = std::make_unique<service::StoreServiceUpdateTasks>(*update);
        store = std::make_unique<StoreComponents>(StoreWiring{*transactions,
                                                              logger,
                                                              messages,
                                                              *configurator,
                                                              users->session,
                                                              certificates->environment,
                                                              certificates->repository,
                                                              certificates->lookups,
                                                              certificates->storeQueries,
                                                              certificates->packages,
                                                              *tools,
                                                              certificates->importSession,
                                                              certificates->policy,
                                                              *pool,
                                                              users->backendLoginCheck,
                                                              coupling,
                                                              unusedPki,
                                                              *tasks,
                                                              update::chainStatusSource(*session),
                                                              [this] { ++backupMarks; },
                                                              zkNumbers});
        etm = std::make_unique<SecOcETMCertificatesService>(SecOcETMCertificatesService::Collaborators{
            store->frame, store->errors, store->secOcSteps, certificates->selection, certificates->factory,
            [this] { ++backupMarks; }});
        loginAs("TESTUSER");
        backendOnline(true);
        logger.clear();
        backend.http().clearRequests();
    }

    void TearDown() override {
        pool->stop();
        etm.reset();
        store.reset();
        tasks.reset();
        update.reset();
        signing.reset();
        pool.reset();
        PkiTaskFixture::TearDown();
    }

    void backendOnline(bool online) {
        users->session.setBackendAuthenticatedUser(online ? users->session.getCurrentUser() : nullptr);
    }

    std::int64_t rows(const std::string& table) {
        return transactions->run([&] {
            auto statement = transactions->current()->connection().prepare("SELECT COUNT(*) FROM " + table);
            statement.step();
            return statement.getInt64(0);
        });
    }
    std::size_t records(const std::string& code) { return logger.withCode(code).size(); }

    common::control::EventBus bus;
    std::unique_ptr<common::control::ThreadPool> pool;
    std::unique_ptr<control::tools::MervaneSignCodingDataEngine> signing;
    std::unique_ptr<update::task::UpdateComponents> update;
    std::unique_ptr<service::StoreServiceUpdateTasks> tasks;
    UnusedCouplingKeys coupling;
    UnusedPkiBackend unusedPki;
    provider::pkcs12::ZkNoValidator zkNumbers;
    std::unique_ptr<StoreComponents> store;
    std::unique_ptr<SecOcETMCertificatesService> etm;
    int backupMarks = 0;
};

}  // namespace mervane::certificates::service::testing

/*
 * Runs the store service against working update components and a PKI client, so that a test
 * reaches the service, its thread pool and the repository together. SetUp builds the parts from
 * the inside out, because later ones are given references to earlier ones, and TearDown takes the
 * service down before the parts it was given. The helpers go to the repository directly, past the
 * service, each in a transaction of its own, and work with certificate ids that a test can hand on
 * to the service.
 */
#pragma once

// The store service as ServicePkiFixture binds it (the update's real tasks, the PKI client over
// HTTPS to the PKI backend double), over the signing-request fixture of the update's tasks, whose
// helpers store diagnostic certificates the double issued with their key pairs. A test logs a
// user in with a token and imports the double's chain before it asks the service.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/service/store_components.hpp"
#include "certificates/service/store_service_tasks.hpp"
#include "certificates/update/task/task_fixture.hpp"
#include "certificates/update/task/update_components.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "service_pki_fixture.hpp"
#include "testing/certificate_forge.hpp"
#include "users/authentificator.hpp"

namespace mervane::certificates::service::testing {

namespace forge = mervane::testing::forge;

class PkiServiceFixture : public update::task::test::PkiTaskFixture {
protected:
    void SetUp() override {
        PkiTaskFixture::SetUp();
        pool =
            std::make_unique<common::control::ThreadPool>(common::control::ThreadPool::Options{.threads = 2});
        // The callback empties the integrity result through the fixture, so the certificate
        // components must still exist whenever the update calls it.
        update = std::make_unique<update::task::UpdateComponents>(update::task::UpdateWiring{
            *transactions, logger, messages, *session, pushes.bus(), *pool, users->session, *certificates,
            *tools, pki(), [this] { certificates->integrityResult.clear(); }, "false", false});
        // The port is bound to the update components and therefore comes after them; it is how the
        // service reaches the update's tasks.
        port = std::make_unique<service::StoreServiceUpdateTasks>(*update);
        mapping = std::make_unique<ClientPki>(*client);
        backendLogin = std::make_unique<users::BackendLoginCheck>(users->session, false);
        // The status callback answers NOT_RUNNING at every call, even while update work is on the
        // pool, and the callback after it does nothing.
        service = std::make_unique<StoreComponents>(
            StoreWiring{*transactions,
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
                        *backendLogin,
                        coupling,
                        *mapping,
                        *port,
                        [] { return control::chain::UpdateStatus::NOT_RUNNING; },
                        [] {},
                        zkNumbers});
    }
    void TearDown() override {
        service.reset();
        // GoogleTest runs TearDown even after a failed SetUp, so the pool may not exist. It is
        // stopped while the update components that were given it are still there.
        if (pool) pool->stop();
        pool.reset();
        backendLogin.reset();
        mapping.reset();
        port.reset();
        update.reset();
        PkiTaskFixture::TearDown();
    }

    // A stored certificate of the current user, under the parent when one is named.
    std::string storeForged(const forge::ForgedCertificate& forged,
                            const std::optional<std::string>& parentId = std::nullopt) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(users->session.getCurrentUser());
            // The parent has to be stored already, since the lookup result is dereferenced
            // straight away: store a chain from the root downwards.
            if (parentId) record->setParent(*certificates->repository.findCertificate(*parentId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }
    entity::CertificatePtr load(const std::string& id) {
        // An unknown id gives a null pointer and no error, so a test can also check that a
        // certificate is gone.
        return transactions->run([&]() -> entity::CertificatePtr {
            auto found = certificates->repository.findCertificate(id);
            return found ? *found : nullptr;
        });
    }
    std::optional<std::string> parentIdOf(const std::string& id) {
        return transactions->run([&]() -> std::optional<std::string> {
            const auto found = certificates->repository.findCertificate(id);
            // An unknown id and a certificate without a parent both give an empty result; load
            // tells the two apart.
            if (!found || !(*found)->getParent()) return std::nullopt;
            return (*found)->getParent()->getEntityId();
        });
    }

    provider::pkcs12::ZkNoValidator zkNumbers;
    NoCouplingKeys coupling;
    std::unique_ptr<common::control::ThreadPool> pool;
    std::unique_ptr<update::task::UpdateComponents> update;
    std::unique_ptr<service::StoreServiceUpdateTasks> port;
    std::unique_ptr<ClientPki> mapping;
    std::unique_ptr<users::BackendLoginCheck> backendLogin;
    std::unique_ptr<StoreComponents> service;
};

}  // namespace mervane::certificates::service::testing

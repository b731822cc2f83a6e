#pragma once

// The store service end to end: bound to the update's real tasks as the composition root binds
// it, over an encrypted store holding the PKI backend double's root and backend CAs, for a
// registered user ("TESTUSER") logged in with a token; the double issues real certificates from
// the CSRs it receives and records every request.
//
//   auto permission = dynamicPermission("0x05");   // known to the double and stored for the user
//   service->diagnosticSelection.getDiagExtendedCert(ski, vin, ecu, 0);
//   EXPECT_EQ(sentCsrs().size(), 1u);

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/service/store_components.hpp"
#include "certificates/service/store_service_tasks.hpp"
#include "certificates/update/task/download_task_fixture.hpp"
#include "certificates/update/task/update_components.hpp"
#include "client_pki.hpp"
#include "common/control/hex.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "testing/manual_clock.hpp"
#include "users/authentificator.hpp"

namespace mervane::certificates::service::testing {

namespace doubles = mervane::testing::doubles;

class NoCouplingKeys : public CouplingKeys {
public:
    common::control::Secret getPrivateKey() const override { throw std::logic_error("not used here"); }
    std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const override {
        throw std::logic_error("not used here");
    }
    common::control::Secret getX25519PrivateKey() const override { throw std::logic_error("not used here"); }
    std::string getX25519PublicKey() const override { throw std::logic_error("not used here"); }
};

class ServicePkiFixture : public update::task::test::TaskFixture {
protected:
    void SetUp() override {
        properties["qualifier"] = qualifier;
        TaskFixture::SetUp();
        prepareStore();
        update = std::make_unique<update::task::UpdateComponents>(update::task::UpdateWiring{
            *transactions, logger, messages, *session, pushes.bus(), pool, users->session, *certificates,
            *tools, [this]() -> integration::MervanePublicKeyInfrastructureEsi& { return *client; },
            [this] { certificates->integrityResult.clear(); }, "true", false});
        updateTasks = std::make_unique<service::StoreServiceUpdateTasks>(*update);
        storePki = std::make_unique<ClientPki>(*client);
        backendLogin = std::make_unique<users::BackendLoginCheck>(users->session, false);
        // The certificates' environment on the service's own clock.
        environment.logger = certificates->environment.logger;
        environment.properties = certificates->environment.properties;
        environment.profile = certificates->environment.profile;
        environment.alerts = certificates->environment.alerts;
        service = std::make_unique<StoreComponents>(StoreWiring{*transactions,
                                                                logger,
                                                                messages,
                                                                *configurator,
                                                                users->session,
                                                                environment,
                                                                certificates->repository,
                                                                certificates->lookups,
                                                                certificates->storeQueries,
                                                                certificates->packages,
                                                                *tools,
                                                                certificates->importSession,
                                                                certificates->policy,
                                                                pool,
                                                                *backendLogin,
                                                                coupling,
                                                                *storePki,
                                                                *updateTasks,
                                                                update::chainStatusSource(*session),
                                                                [this] { ++backupMarks; },
                                                                zkNumbers,
                                                                nullptr,
                                                                nullptr,
                                                                &certificates->integrityResult});
        ski = common::control::hex::bytesToHex(first().keyIdentifier);
    }
    void TearDown() override {
        service.reset();
        pool.stop();
        backendLogin.reset();
        storePki.reset();
        updateTasks.reset();
        update.reset();
        TaskFixture::TearDown();
    }

    // A dynamic permission of the PKI role under the first backend, known to the double and
    // stored for the current user; target VIN and ECU as the flags leave them to the CSR.
    std::shared_ptr<entity::PermissionEntity> dynamicPermission(const std::string& userRole,
                                                                const std::string& renewal = "P30D",
                                                                std::uint8_t pkiRole = 3,
                                                                bool vinByCsr = true, bool ecuByCsr = true) {
        auto seeded = doubles::seed::permission(pkiRole, first(), userRole);
        backend.addPermission("TESTUSER", seeded);
        auto p = std::make_shared<entity::PermissionEntity>();
        p->enrollmentId = seeded.enrollmentId;
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", pkiRole);
        p->pkiRole = std::string(code);
        p->userRole = userRole;
        p->targetVINDefinedByCsr = vinByCsr;
        p->targetECUDefinedByCsr = ecuByCsr;
        p->renewal = renewal;
        p->valid = true;
        return transactions->run([&] { return permissionRepository->create(p); });
    }
    // The CSRs (Base64) the double received at the certificates resource, in order.
    std::vector<std::string> sentCsrs() {
        std::vector<std::string> csrs;
        for (const auto& request : backend.http().requestsTo(doubles::paths::certificates))
            for (const auto& element : nlohmann::json::parse(request.body)) csrs.push_back(element.at("csr"));
        return csrs;
    }
    // The double answers the certificates resource without a certificate.
    void answerWithoutCertificate() {
        backend.http().script({"POST", std::string(doubles::paths::certificates)},
                              doubles::script::answer(doubles::HttpResponse::json(200, R"([{}])")));
    }
    const doubles::CaCertificate& first() { return backend.pki().backend(0); }

    common::control::ThreadPool pool{{.threads = 2}};
    std::unique_ptr<update::task::UpdateComponents> update;
    std::unique_ptr<service::StoreServiceUpdateTasks> updateTasks;
    std::unique_ptr<ClientPki> storePki;
    std::unique_ptr<users::BackendLoginCheck> backendLogin;
    NoCouplingKeys coupling;
    provider::pkcs12::ZkNoValidator zkNumbers;
    // The service's clock: the system's time when the fixture was made, unless a test sets it.
    mervane::testing::ManualClock serviceClock{std::chrono::system_clock::now()};
    entity::EntityEnvironment environment{serviceClock};
    int backupMarks = 0;
    // The setting "qualifier" the service is built with (set before SetUp).
    std::string qualifier = "Test";
    std::unique_ptr<StoreComponents> service;
    // The first backend's key identifier in the stored form.
    std::string ski;
};

}  // namespace mervane::certificates::service::testing

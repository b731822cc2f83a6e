#pragma once

// The store service over the update tasks' store with the real PKI client talking HTTPS to the
// PKI backend double: its on-demand port runs the real signing-request builders and download
// tasks, so the double issues real certificates from the service's CSRs. A test logs a user in
// with a token and imports the double's chain (PkiTaskFixture) before it asks the service.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/certificate_tools_provider.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/update/task/create_csrs_task.hpp"
#include "certificates/control/update/task/download_certificates_under_backend_task.hpp"
#include "certificates/control/update/task/download_enhanced_certificates_task.hpp"
#include "certificates/control/update/task/download_time_and_secocis_certificate_tasks.hpp"
#include "certificates/control/update/task/task_fixture.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "testing/certificate_forge.hpp"
#include "users/authentificator.hpp"

namespace mervane::certificates::control::service::testing {

namespace forge = mervane::testing::forge;

// The port over the real tasks of the wiring.
class TaskPort : public UpdateTasksOnDemand {
public:
    explicit TaskPort(const update::task::TaskWiring& wiring)
        : createCSRs_(wiring), certificates_(wiring), enhanced_(wiring), time_(wiring), secocis_(wiring) {}

    void updateBackendsForZkNoMapping(const std::vector<integration::BackendIdentifier>&) override {
        throw common::control::KAVROException(std::string("no ZK-number refresh in these tests"));
    }
    std::shared_ptr<integration::PKICertificateRequest> createPKICertificateRequestForDynamicPermission(
        const entity::CertificatePtr& backend, const std::shared_ptr<entity::PermissionEntity>& permission,
        const std::vector<std::string>& targetECUs, const std::vector<std::string>& targetVINs) override {
        return createCSRs_.createPKICertificateRequestForDynamicPermission(*backend, *permission, targetECUs,
                                                                           targetVINs);
    }
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> createEnhancedCSRRequest(
        const entity::EnhanceRightsPermissionPtr& permission, const entity::CertificatePtr& holder,
        const std::string& targetEcuPublicKeyHex) override {
        return createCSRs_.createEnhancedCSRRequest(*permission, *holder, targetEcuPublicKeyHex);
    }
    void downloadAndImportCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) override {
        certificates_.downloadAndImportOnDemand(request);
    }
    void downloadAndImportEnhanceCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request) override {
        enhanced_.downloadAndImportOnDemand(request);
    }
    entity::ImportResult downloadTimeCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) override {
        return time_.executeWithoutRetry(request);
    }
    entity::ImportResult downloadSecOCISCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
        const entity::Certificate& signingRequest) override {
        return secocis_.executeWithoutRetry(request, signingRequest);
    }
    entity::CertificatePtr findDownloadedTime(const entity::Certificate& signingRequest) override {
        return time_.findDownloadedTime(signingRequest);
    }
    entity::CertificatePtr findDownloadedSecocis(const entity::Certificate& signingRequest) override {
        return secocis_.findDownloadedSecocis(signingRequest);
    }

private:
    update::task::MervaneCreateCSRsTask createCSRs_;
    update::task::MervaneDownloadCertificatesUnderBackendTask certificates_;
    update::task::MervaneDownloadEnhancedCertificatesTask enhanced_;
    update::task::DownloadTimeCertificateTask time_;
    update::task::DownloadSecOCISCertificateTask secocis_;
};

class NoCouplingKeys : public CouplingKeys {
public:
    common::control::Secret getPrivateKey() const override { throw unused(); }
    common::control::Secret getX25519PrivateKey() const override { throw unused(); }
    std::string getX25519PublicKey() const override { throw unused(); }

private:
    static common::control::KAVROException unused() {
        return common::control::KAVROException(std::string("no coupling keys in these tests"));
    }
};

class NoPkiMapping : public PkiBackend {
public:
    std::vector<integration::BackendIdentifier> getBackendIdentifiers() override { return {}; }
    std::vector<std::string> getCertificatesChain(
        const std::vector<integration::BackendIdentifier>&) override {
        return {};
    }
};

class PkiServiceFixture : public update::task::test::PkiTaskFixture {
protected:
    void SetUp() override {
        forge::ensureProviders();
        PkiTaskFixture::SetUp();
        port = std::make_unique<TaskPort>(*taskWiring);
        pool = std::make_unique<configuration::SharedAsyncPool>(2);
        backendLogin = std::make_unique<users::BackendLoginCheck>(users->session, false);
        service = std::make_unique<MervaneCertificatesService>(MervaneCertificatesService::Collaborators{
            *transactions, logger, messages, *configurator, users->session, certificates->environment,
            certificates->repository, certificates->packages, *tools, certificates->importSession,
            certificates->policy, *pool, *backendLogin, coupling, mapping, *port,
            [] { return chain::UpdateStatus::NOT_RUNNING; }, [] {}, zkNumbers});
    }
    void TearDown() override {
        service.reset();
        if (pool) pool->shutdown();
        pool.reset();
        backendLogin.reset();
        port.reset();
        PkiTaskFixture::TearDown();
    }

    // A stored certificate of the current user, under the parent when one is named.
    std::string storeForged(const forge::ForgedCertificate& forged,
                            const std::optional<std::string>& parentId = std::nullopt) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(users->session.getCurrentUser());
            if (parentId) record->setParent(*certificates->repository.findCertificate(*parentId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }
    entity::CertificatePtr load(const std::string& id) {
        return transactions->run([&]() -> entity::CertificatePtr {
            auto found = certificates->repository.findCertificate(id);
            return found ? *found : nullptr;
        });
    }
    std::optional<std::string> parentIdOf(const std::string& id) {
        return transactions->run([&]() -> std::optional<std::string> {
            const auto found = certificates->repository.findCertificate(id);
            if (!found || !(*found)->getParent()) return std::nullopt;
            return (*found)->getParent()->getEntityId();
        });
    }

    provider::pkcs12::ZkNoValidator zkNumbers;
    NoCouplingKeys coupling;
    NoPkiMapping mapping;
    std::unique_ptr<TaskPort> port;
    std::unique_ptr<configuration::SharedAsyncPool> pool;
    std::unique_ptr<users::BackendLoginCheck> backendLogin;
    std::unique_ptr<MervaneCertificatesService> service;
};

}  // namespace mervane::certificates::control::service::testing

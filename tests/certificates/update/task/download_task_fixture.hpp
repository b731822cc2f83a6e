#pragma once

// The update tasks one by one over the real pieces: an encrypted store, the real update session
// and the PKI client talking HTTPS to the PKI backend double, which issues real certificates.
// prepareStore() runs the real backend download, so the store holds the backend's root and
// backend CA certificates, imported and marked as the update leaves them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "certificates/update/task/pki_client_fixture.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_headers.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::certificates::update::task::test {

namespace doubles = mervane::testing::doubles;
using update::test::UpdateStoreFixture;

class TaskFixture : public PkiClientFixture {
protected:
    TaskFixture() : PkiClientFixture(backendOptions()) {}

    // Two backend CAs under the root.
    static doubles::PkiBackendDouble::Options backendOptions() {
        doubles::PkiBackendDouble::Options options;
        options.pki.backendCount = 2;
        return options;
    }

    void SetUp() override {
        properties["pki.base.url"] = backend.baseUrl();
        sessionSettings = {2, "1000"};
        UpdateStoreFixture::SetUp();
        connectPkiClient(8 * 1024 * 1024, "true");
        permissionRepository = std::make_unique<repository::PermissionRepository>(*transactions);
        enhancedPermissionRepository =
            std::make_unique<repository::EnhanceRightsPermissionRepository>(*transactions);
        preSupplyRepository = std::make_unique<repository::PreSupplyConfigurationRepository>(*transactions);
        wiring = std::make_unique<TaskWiring>(
            TaskWiring{*transactions, logger, messages, *session, users->session, *certificates, *tools,
                       *permissionRepository, *enhancedPermissionRepository, *preSupplyRepository,
                       [this]() -> integration::MervanePublicKeyInfrastructureEsi& { return *client; },
                       [this](std::string_view key) {
                           const auto found = taskSettings.find(std::string(key));
                           return found == taskSettings.end() ? std::string() : found->second;
                       }});
        loginAs("TESTUSER");
    }

    void TearDown() override {
        if (session->isRunning()) session->setNotRunning();
        wiring.reset();
        client.reset();
        statusChanger.reset();
        UpdateStoreFixture::TearDown();
    }

    UpdateRun open(UpdateType type = UpdateType::FULL) {
        return UpdateRun{type, session->run(UpdateSession::RUNNING_MESSAGE)};
    }

    // The root and backend CAs of the backend, imported into the store; the backends known to
    // the PKI, every CA ACTIVE.
    void prepareStore() {
        // Imported while an update runs, so the backends count as known to the PKI.
        const UpdateRun run = open();
        transactions->run([&] {
            std::vector<std::string> texts;
            for (const auto* ca : backend.pki().allCas()) texts.push_back(ca->base64());
            const auto results =
                certificates->engine.importCertificatesFromBase64SameTransaction(texts, true, true);
            for (const auto& r : results) ASSERT_TRUE(r.isSuccess) << r.message.value_or("");
        });
        transactions->run([&] {
            for (auto& ca : cas()) ca->store.pkiState = entity::CertificatePKIState::ACTIVE;
        });
        session->setNotRunning(run);
        pushes.clear();
        logger.clear();
        backend.http().clearRequests();
    }

    std::vector<entity::MervaneCertificatePtr> stored(entity::CertificateType type) {
        return transactions->run([&] {
            return certificates->searchEngine.findCertificatesByType<entity::MervaneCertificate>(
                users->session.getCurrentUser(), type);
        });
    }
    // The stored root and backend CAs (inside the caller's transaction when there is one).
    std::vector<entity::MervaneCertificatePtr> cas() {
        auto all = stored(entity::CertificateType::ROOT_CA_CERTIFICATE);
        for (auto& b : stored(entity::CertificateType::BACKEND_CA_CERTIFICATE)) all.push_back(std::move(b));
        return all;
    }
    entity::MervaneCertificatePtr storedCa(const doubles::CaCertificate& ca) {
        for (auto& c : cas())
            if (c->x509.subject == ca.subject) return c;
        return nullptr;
    }
    // The steps pushed, as "STEP message".
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        for (const auto& p : pushes.pushed()) {
            if (p.address == "/topic/newCertsUpdateStep")
                out.push_back(p.payload["details"]["step"].get<std::string>() + " " +
                              p.payload["details"]["message"].get<std::string>());
        }
        return out;
    }
    std::size_t count(const std::string& code) { return logger.withCode(code).size(); }

    std::unique_ptr<repository::PermissionRepository> permissionRepository;
    std::unique_ptr<repository::EnhanceRightsPermissionRepository> enhancedPermissionRepository;
    std::unique_ptr<repository::PreSupplyConfigurationRepository> preSupplyRepository;
    // What the tasks read through their wiring's setting.
    std::map<std::string, std::string> taskSettings = {{"non_vsm.chunk.limit", "20"}};
    std::unique_ptr<TaskWiring> wiring;
};

}  // namespace mervane::certificates::update::task::test

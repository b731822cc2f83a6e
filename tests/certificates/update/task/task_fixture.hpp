#pragma once

// The update tasks over the real pieces and the PKI backend double: the store fixture of the
// update (encrypted database, users, certificates, update session with recorded pushes), the
// real PKI client over HTTPS to the double, and helpers that make real material the double
// can issue for: key pairs, signing requests of each kind, and the double's CA chain in the
// current user's store.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "certificates/update/task/pki_client_fixture.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_headers.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::certificates::update::task::test {

namespace doubles = mervane::testing::doubles;
using update::test::UpdateStoreFixture;
namespace CCE = crypto::certificate_crypto;
using common::control::Bytes;

class PkiTaskFixture : public PkiClientFixture {
protected:
    PkiTaskFixture() = default;
    explicit PkiTaskFixture(doubles::PkiBackendDouble::Options options)
        : PkiClientFixture(std::move(options)) {}

    void SetUp() override {
        properties["pki.base.url"] = backend.baseUrl();
        properties.try_emplace("pki.etm.base.url", backend.baseUrl());
        sessionSettings = {2, "1000"};
        backend.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
            if (token == "first-token" || token == "second-token") return std::string("TESTUSER");
            return std::nullopt;
        });
        UpdateStoreFixture::SetUp();
        connectPkiClient(1024 * 1024, "false");
        csrSession = std::make_unique<control::tools::CsrSessionAdapter<users::Session>>(users->session);
        csrEngine = std::make_unique<control::tools::CertificateSignRequestEngine>(
            control::tools::CertificateSignRequestEngine::Services{
                *csrSession, certificates->searchEngine, certificates->repository, certificates->policy,
                logger, messages, users->crypto, *transactions});
        tools = std::make_unique<control::tools::CertificateToolsProvider>(
            control::tools::certificateTools(*certificates, messages));
        tools->certificateSignRequestEngine = csrEngine.get();
        permissionRepository = std::make_unique<repository::PermissionRepository>(*transactions);
        enhancedPermissionRepository =
            std::make_unique<repository::EnhanceRightsPermissionRepository>(*transactions);
        preSupplyRepository = std::make_unique<repository::PreSupplyConfigurationRepository>(*transactions);
        replacement = std::make_unique<replacement::ReplacementComponents>(replacement::ReplacementWiring{
            *transactions, messages, logger, users->session, *certificates,
            [this]() -> control::importing::PkiCertificateDownloads& { return *client; }});
        taskWiring = std::make_unique<TaskWiring>(
            TaskWiring{*transactions, logger, messages, *session, users->session, *certificates, *tools,
                       *permissionRepository, *enhancedPermissionRepository, *preSupplyRepository, pki(),
                       [this](std::string_view key) {
                           const auto found = settings.find(std::string(key));
                           return found == settings.end() ? std::string() : found->second;
                       },
                       replacement.get()});
    }

    void TearDown() override {
        taskWiring.reset();
        replacement.reset();
        csrEngine.reset();
        csrSession.reset();
        client.reset();
        statusChanger.reset();
        UpdateStoreFixture::TearDown();
    }

    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki() {
        return [this]() -> integration::MervanePublicKeyInfrastructureEsi& { return *client; };
    }

    // The double's root and backend CAs in the current user's store, PKI-known as an update's
    // backend download leaves them.
    void importChain() {
        std::vector<std::string> chain{backend.pki().root().base64()};
        for (const auto& b : backend.pki().backends()) chain.push_back(b.base64());
        const UpdateRun run{UpdateType::FULL, session->run("chain")};
        const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(chain, true, true);
        session->setNotRunning(run);
        for (const auto& row : rows) ASSERT_TRUE(row.isSuccess) << row.message.value_or("");
    }

    // A signing request stored with its key pair, as a diagnostic tool's call leaves it, and its
    // PKCS#10 text (Base64 of the PEM).
    struct StoredCsr {
        entity::MervaneCertificatePtr row;
        std::string csr;
    };
    StoredCsr storeCsr(entity::CertificateSignRequest request) {
        request.setValid(true);
        request.subject = "CN=TESTUSER";
        auto row = transactions->run([&] {
            return csrEngine->createCertificateInSignRequestState(
                request, false, control::validation::ValidationFailureOutput::outputFailureWithThrow(), true,
                std::nullopt, std::nullopt);
        });
        return {row, request.signature.value_or("")};
    }
    static entity::CertificateSignRequest csrRequest(const char* type, const Bytes& parentKeyId) {
        entity::CertificateSignRequest r;
        r.certificateType = type;
        r.authorityKeyIdentifier = common::control::base64::encode(parentKeyId);
        r.userRole = "After-Sales BASIC";
        r.targetVIN = "WVWZZZ1JZXW000001";
        r.targetECU = "0x1A";
        return r;
    }
    // The current user's setting row of that key gets the value.
    void setUserSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            for (auto& row : users->session.getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
        });
    }

    // A stored time signing request under the double's backend, and its request to the backend.
    std::shared_ptr<integration::PKICertificateRequest> timeRequest() {
        auto r = csrRequest("Time Certificate", backend.pki().backend().keyIdentifier);
        // A nonce of its own: the same targets and nonce would make it a renewal of the first.
        r.nonce = common::control::base64::encode(Bytes(32, static_cast<std::uint8_t>(++nonces)));
        const auto stored = storeCsr(r);
        auto request = std::make_shared<integration::PKICertificateRequest>(
            stored.csr, backend.pki().backend().ski(), std::string("TIME_CERTIFICATE"));
        request->internalCSRId = stored.row->getEntityId();
        request->notBasedOnPermission = true;
        return request;
    }
    // A diagnostic certificate the double's backend issued for a signing request stored with its
    // key pair (the certificate itself not imported yet), and that request's row.
    std::pair<Bytes, entity::MervaneCertificatePtr> issuedDiagnostic(
        const std::string& vin = "WVWZZZ1JZXW000001") {
        auto request =
            csrRequest("Diagnostic Authentication Certificate", backend.pki().backend().keyIdentifier);
        request.targetVIN = vin;
        const auto stored = storeCsr(request);
        return {backend.pki().issue(doubles::readSigningRequest(doubles::decodeDerText(stored.csr)),
                                    backend.pki().backend()),
                stored.row};
    }
    // A diagnostic certificate of the double's backend in the store, with its key pair.
    entity::MervaneCertificatePtr storedDiagnostic(const std::string& vin = "WVWZZZ1JZXW000001") {
        const auto [der, row] = issuedDiagnostic(vin);
        std::vector<std::string> texts{common::control::base64::encode(der)};
        const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(texts, true, true);
        EXPECT_TRUE(!rows.empty() && rows[0].isSuccess) << (rows.empty() ? "" : rows[0].message.value_or(""));
        return transactions->run([&] {
            auto found = certificates->searchEngine.findCertificateById(users->session.getCurrentUser(),
                                                                        row->getEntityId());
            return std::dynamic_pointer_cast<entity::MervaneCertificate>(found);
        });
    }

    std::unique_ptr<control::tools::CsrSessionAdapter<users::Session>> csrSession;
    std::unique_ptr<control::tools::CertificateSignRequestEngine> csrEngine;
    std::unique_ptr<control::tools::CertificateToolsProvider> tools;
    std::unique_ptr<repository::PermissionRepository> permissionRepository;
    std::unique_ptr<repository::EnhanceRightsPermissionRepository> enhancedPermissionRepository;
    std::unique_ptr<repository::PreSupplyConfigurationRepository> preSupplyRepository;
    std::unique_ptr<replacement::ReplacementComponents> replacement;
    // The settings the tasks read (TaskWiring::setting).
    std::map<std::string, std::string> settings{{"CERT_LIFETIME_GREEN_THRESHHOLD", "50"},
                                                {"CERT_LIFETIME_YELLOW_THRESHHOLD", "25"}};
    std::unique_ptr<TaskWiring> taskWiring;
    int nonces = 0;
};

}  // namespace mervane::certificates::update::task::test

// The signing-request step of a full update: 100 diagnostic permissions under two backends the
// PKI knows, so 200 stored CSRs per run (a fresh Ed25519 key pair each, sealed under the user's
// container key, the PKCS#10 request signed, the row and the key pair stored, each in a
// transaction of its own), with the clean-up of the previous run's CSRs and the search for the
// certificates each replaces. Reports CSRs per second.

#include <benchmark/benchmark.h>

#include "../tests/testing/certificate_forge.hpp"
#include "bench_support.hpp"
#include "certificates/control/certificate_sign_request_engine.hpp"
#include "certificates/control/certificate_tools_provider.hpp"
#include "certificates/control/repository/permission_repository.hpp"
#include "certificates/control/repository/pre_supply_configuration_repository.hpp"
#include "certificates/control/update/task/create_csrs_under_backend_task.hpp"
#include "common/control/base64.hpp"
#include "users/user.hpp"

namespace {

using namespace mervane;
namespace forge = mervane::testing::forge;
namespace update = certificates::control::update;
namespace integration = certificates::integration;

constexpr int kPermissions = 100;
constexpr int kBackends = 2;

struct CsrBench {
    bench::BenchDirectory dir{"csr"};
    bench::WiredStore store{dir.path()};
    std::unique_ptr<certificates::control::CsrSession> csrSession;
    std::unique_ptr<certificates::control::CertificateSignRequestEngine> engine;
    std::unique_ptr<certificates::control::CertificateToolsProvider> tools;
    certificates::control::repository::PermissionRepository permissions{*store.transactions};
    certificates::control::repository::EnhanceRightsPermissionRepository enhanced{*store.transactions};
    certificates::control::repository::PreSupplyConfigurationRepository preSupply{*store.transactions};
    update::UpdateSession session{*store.logger, store.messages, {}, {}};
    std::unique_ptr<update::task::TaskWiring> wiring;
    std::vector<std::shared_ptr<certificates::entity::ImportResult>> imports;
    std::vector<integration::Permission> received;

    CsrBench() {
        forge::ensureProviders();
        auto& users = *store.usersComponents;
        const std::string password = common::control::Base64::encode(std::string_view("Secret#Pass1"));
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(std::string("BENCHUSER"));
        user->setOrganisation(std::string("Workshop"));
        user->setUserPassword(password);
        users.service.registerUser(user);
        users.service.login(users::UserLoginRequest{"BENCHUSER", password});

        csrSession =
            std::make_unique<certificates::control::CsrSessionAdapter<users::Session>>(users.session);
        auto& c = *store.certificates;
        engine = std::make_unique<certificates::control::CertificateSignRequestEngine>(
            certificates::control::CertificateSignRequestEngine::Services{
                *csrSession, c.searchEngine, c.repository, c.policy, *store.logger, store.messages,
                users.crypto, *store.transactions});
        tools = std::make_unique<certificates::control::CertificateToolsProvider>(
            certificates::control::certificateTools(c, store.messages));
        tools->certificateSignRequestEngine = engine.get();
        wiring = std::make_unique<update::task::TaskWiring>(update::task::TaskWiring{
            *store.transactions, *store.logger, store.messages, session, users.session, c, *tools,
            permissions, enhanced, preSupply,
            []() -> integration::MervanePublicKeyInfrastructureEsi& {
                throw std::logic_error("the signing-request step never calls the PKI backend");
            },
            [](std::string_view) { return std::string(); }});

        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Bench Root";
        const auto root = forge::forgeX509(rootOptions);
        const std::string rootId = storeRecord(root, std::nullopt);
        for (int i = 0; i < kBackends; ++i) {
            auto options = forge::forRole(forge::Role::BACKEND_CA, &root);
            options.subject = "CN=Bench Backend " + std::to_string(i);
            options.serial = common::control::Bytes{static_cast<std::uint8_t>(0x10 + i)};
            const std::string id = storeRecord(forge::forgeX509(options), rootId);
            store.transactions->run([&] {
                const auto row = *c.repository.findCertificate(id);
                imports.push_back(std::make_shared<certificates::entity::ImportResult>(
                    row->getSubject(), row->getSubjectKeyIdentifier(), row->getAuthorityKeyIdentifier(),
                    std::nullopt, true));
            });
        }
        for (int i = 0; i < kPermissions; ++i) {
            integration::Permission p;
            p.enrollmentId = "bench-" + std::to_string(i);
            p.pkiRole = "0x03";
            p.userRole = "0x06";
            p.targetECU = std::vector<std::string>{"ECU" + std::to_string(i)};
            p.targetVIN = std::vector<std::string>{"WDD00000000000001"};
            p.renewal = "P30D";
            received.push_back(std::move(p));
        }
    }

    std::string storeRecord(const forge::ForgedCertificate& forged,
                            const std::optional<std::string>& parent) {
        return store.transactions->run([&] {
            auto& c = *store.certificates;
            auto record = forge::toRecord(forged);
            record->setUser(store.usersComponents->session.getCurrentUser());
            if (parent) record->setParent(*c.repository.findCertificate(*parent));
            record->setPkiKnown(true);
            c.repository.create(record);
            return *record->getEntityId();
        });
    }
};

void BM_FullUpdateCsrsUnderTwoBackends(benchmark::State& state) {
    CsrBench bench;
    update::task::FullUpdateCreateCSRsUnderBackendTask task(*bench.wiring);
    std::int64_t created = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto permissions = bench.received;
        const update::UpdateRun run{update::UpdateType::FULL, bench.session.run("Update session is running")};
        const auto requests = task.execute(run, bench.imports, permissions);
        if (requests.size() != static_cast<std::size_t>(kPermissions * kBackends))
            state.SkipWithError("not every permission got its signing request");
        created += static_cast<std::int64_t>(requests.size());
        bench.session.removePendingRequests(requests);
        bench.session.setNotRunning(run);
    }
    const double seconds = bench::secondsSince(start);
    state.counters["CSRs/s"] = benchmark::Counter(static_cast<double>(created), benchmark::Counter::kIsRate);
    std::printf("%-58s %12.2f %-10s\n", "signing requests of a full update (100 permissions x 2 backends)",
                seconds > 0 ? static_cast<double>(created) / seconds : 0.0, "CSRs/s");
    std::fflush(stdout);
}
BENCHMARK(BM_FullUpdateCsrsUnderTwoBackends)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

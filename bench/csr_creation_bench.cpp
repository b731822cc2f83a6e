// The signing-request step of an update through the real engine and encrypted store (a fresh
// Ed25519 key pair each, sealed under the user's container key, the PKCS#10 request signed, the
// row and the key pair stored, each in a transaction of its own, the search for the
// certificates each replaces):
// - a full update, 100 diagnostic permissions under two backends the PKI knows (200 CSRs);
// - a differential update of 100 and of 1,000 permissions under one backend, each on a fresh
//   store, with the revocation of the permissions not granted again: the step's time per
//   permission and the 1,000/100 ratio. The targets (at most 50 ms a permission, 1,000 in at
//   most ten times the time of 100) are the whole update's, which first_update_bench measures
//   as a workstation meets it: with the downloads and imports, the enhanced-rights step and the
//   backend's connections, which this step alone cannot show.

#include <benchmark/benchmark.h>

#include <map>
#include <set>

#include "../tests/testing/certificate_forge.hpp"
#include "bench_support.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "certificates/update/task/create_csrs_under_backend_task.hpp"
#include "common/control/base64.hpp"
#include "users/user.hpp"

namespace {

using namespace mervane;
namespace forge = mervane::testing::forge;
namespace update = certificates::update;
namespace integration = certificates::integration;

constexpr int kFullPermissions = 100;
constexpr int kBackends = 2;

struct CsrBench {
    bench::BenchDirectory dir{"csr"};
    bench::WiredStore store{dir.path()};
    std::unique_ptr<certificates::control::tools::CsrSession> csrSession;
    std::unique_ptr<certificates::control::tools::CertificateSignRequestEngine> engine;
    std::unique_ptr<certificates::control::tools::CertificateToolsProvider> tools;
    certificates::repository::PermissionRepository permissions{*store.transactions};
    certificates::repository::EnhanceRightsPermissionRepository enhanced{*store.transactions};
    certificates::repository::PreSupplyConfigurationRepository preSupply{*store.transactions};
    update::UpdateSession session{*store.logger, store.messages, store.logs_.clock, {}, {}};
    std::unique_ptr<update::task::TaskWiring> wiring;
    std::vector<std::shared_ptr<certificates::entity::ImportResult>> imports;
    std::vector<integration::Permission> received;

    explicit CsrBench(int permissionCount, int backendCount) {
        auto& users = *store.usersComponents;
        const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(std::string("BENCHUSER"));
        user->setOrganisation(std::string("Workshop"));
        user->setUserPassword(password);
        users.service.registerUser(user);
        users.service.login(users::UserLoginRequest{"BENCHUSER", password});

        csrSession =
            std::make_unique<certificates::control::tools::CsrSessionAdapter<users::Session>>(users.session);
        auto& c = *store.certificates;
        engine = std::make_unique<certificates::control::tools::CertificateSignRequestEngine>(
            certificates::control::tools::CertificateSignRequestEngine::Services{
                *csrSession, c.searchEngine, c.repository, c.policy, *store.logger, store.messages,
                users.crypto, *store.transactions});
        tools = std::make_unique<certificates::control::tools::CertificateToolsProvider>(
            certificates::control::tools::certificateTools(c, store.messages));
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
        for (int i = 0; i < backendCount; ++i) {
            auto options = forge::forRole(forge::Role::BACKEND_CA, &root);
            options.subject = "CN=Bench Backend " + std::to_string(i);
            options.serial = common::control::Bytes{static_cast<std::uint8_t>(0x10 + i)};
            const std::string id = storeRecord(forge::forgeX509(options), rootId);
            store.transactions->run([&] {
                const auto row = *c.repository.findCertificate(id);
                imports.push_back(std::make_shared<certificates::entity::ImportResult>(
                    row->x509.subject, row->getSubjectKeyIdentifier(), row->getAuthorityKeyIdentifier(),
                    std::nullopt, true));
            });
        }
        for (int i = 0; i < permissionCount; ++i) {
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
            record->workstation.pkiKnown = true;
            c.repository.create(record);
            return *record->getEntityId();
        });
    }
};

void BM_FullUpdateCsrsUnderTwoBackends(benchmark::State& state) {
    CsrBench bench(kFullPermissions, kBackends);
    update::task::FullUpdateCreateCSRsUnderBackendTask task(*bench.wiring);
    std::int64_t created = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto permissions = bench.received;
        const update::UpdateRun run{update::UpdateType::FULL, bench.session.run("Update session is running")};
        const auto requests = task.execute(run, bench.imports, permissions);
        if (requests.size() != static_cast<std::size_t>(kFullPermissions * kBackends))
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

// Seconds of the differential runs by permission count, for the comparison after the last.
std::map<int, double>& differentialSeconds() {
    static std::map<int, double> seconds;
    return seconds;
}

// The permissions stored as an update stores them (one row each, in one transaction), then the
// update's revocation with every one of them granted again, then the signing-request step.
void BM_DifferentialUpdateCsrs(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    CsrBench bench(count, 1);
    update::task::DifferentialUpdateCreateCSRsUnderBackendTask task(*bench.wiring);
    double seconds = 0;
    for (auto _ : state) {
        auto permissions = bench.received;
        const auto start = std::chrono::steady_clock::now();
        std::set<std::string> granted;
        bench.store.transactions->run([&] {
            for (const auto& p : permissions) {
                auto row = std::make_shared<certificates::entity::PermissionEntity>();
                row->enrollmentId = p.enrollmentId;
                row->pkiRole = p.pkiRole;
                bench.permissions.create(row);
                granted.insert(*p.enrollmentId);
            }
        });
        bench.store.transactions->run(
            [&] { bench.permissions.deleteRevokedPermissions("BENCHUSER", granted); });
        const update::UpdateRun run{update::UpdateType::DIFFERENTIAL,
                                    bench.session.run("Update session is running")};
        const auto requests = task.execute(run, bench.imports, permissions);
        seconds = bench::secondsSince(start);
        if (requests.size() != static_cast<std::size_t>(count))
            state.SkipWithError("not every permission got its signing request");
        bench.session.removePendingRequests(requests);
        bench.session.setNotRunning(run);
    }
    differentialSeconds()[count] = seconds;
    const double perPermission = seconds * 1000.0 / count;
    char figure[96];
    std::snprintf(figure, sizeof figure,
                  "signing-request step of a differential update, %d permissions: ms each", count);
    bench::note(figure, perPermission, "ms");
    const auto& all = differentialSeconds();
    if (count == 1000 && all.count(100) && all.at(100) > 0)
        bench::note("differential update, time of 1,000 / time of 100 permissions", seconds / all.at(100),
                    "x");
}
BENCHMARK(BM_DifferentialUpdateCsrs)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The certificate table's filtered, paged query over a store of 100,000 certificates of one
// user (beside 10,000 of another). The time per iteration is the latency of one page; the
// parse of the table's filter parameters is included, as a request pays it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "certificates/control/repository/certificate_repository.hpp"
#include "certificates/control/repository/filter.hpp"
#include "db/migration.hpp"
#include "users/user_mappings.hpp"

namespace {

using namespace mervane;
using certificates::control::repository::CertificateRepository;
using certificates::control::repository::Filter;
using certificates::control::repository::FilterMap;
using certificates::control::repository::FilterObject;
using certificates::control::repository::FilterParameters;
using certificates::entity::CertificateState;
using certificates::entity::CertificateType;
using certificates::entity::MervaneCertificate;

constexpr int kRows = 100000;
constexpr int kOtherRows = 10000;
constexpr int kPageSize = 25;

struct Store {
    std::filesystem::path dir;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<CertificateRepository> repository;
    std::shared_ptr<users::User> owner;

    Store() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("mervane-filter-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        database = db::Database::open(dir / "bench.mv.db", "bench key " + std::to_string(rd()));
        {
            auto c = database->acquire();
            db::MigrationRunner().migrate(*c);
        }
        users::installCertificateOwnerBinding();
        transactions = std::make_unique<db::TransactionManager>(database);
        repository = std::make_unique<CertificateRepository>(*transactions);
        owner = user("owner");
        auto other = user("other");
        transactions->run([&] {
            for (int i = 0; i < kRows; ++i) repository->create(make(owner, i));
            for (int i = 0; i < kOtherRows; ++i) repository->create(make(other, i));
        });
    }
    ~Store() {
        repository.reset();
        transactions.reset();
        database->close();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::shared_ptr<users::User> user(const std::string& name) {
        auto u = std::make_shared<users::User>();
        u->setUserName(name);
        transactions->run([&] {
            db::EntityManager::of(*transactions->current()).persist(u, db::entityMeta<users::User>());
        });
        return u;
    }

    static std::shared_ptr<MervaneCertificate> make(const std::shared_ptr<users::User>& owner, int i) {
        static const CertificateType types[] = {
            CertificateType::ECU_CERTIFICATE, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
            CertificateType::TIME_CERTIFICATE, CertificateType::BACKEND_CA_CERTIFICATE};
        auto c = std::make_shared<MervaneCertificate>();
        c->setUser(owner);
        c->setSubject((i % 2 ? "CN=ECU " : "CN=Diag ") + std::to_string(i));
        c->setType(types[i % 4]);
        c->setState(CertificateState::ISSUED);
        c->setSerialNo("0A-" + std::to_string(i));
        c->setIssuer("CN=Backend " + std::to_string(i % 7));
        c->setAuthorityKeyIdentifier("AA-BB-CC-DD");
        c->setSubjectKeyIdentifier("SK-" + std::to_string(i));
        c->setTargetECU(i % 3 ? std::optional<std::string>("ECU" + std::to_string(i % 50)) : std::nullopt);
        c->setValidFrom(db::fromMillis(1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000));
        c->setValidTo(db::fromMillis(1'900'000'000'000));
        c->setStatus(std::to_string(i % 6));
        return c;
    }
};

Store& store() {
    static Store s;
    return s;
}

// The filters a request of the certificate table sends, plus the owner entry the store
// service adds.
FilterMap requestFilters(const FilterParameters& parameters) {
    FilterMap filters = Filter().getFilters(parameters);
    filters["user"] = std::make_shared<FilterObject>(true, certificates::entity::UserPtr(store().owner));
    return filters;
}

const FilterParameters kTextAndList{{"subject", "match=/ecu 1/i"}, {"status", "in=(1,3,5)"}};
const FilterParameters kDateAndList{
    {"validFrom", "gte=2023-11-20T00:00:00.000Z/lte=2024-01-31T00:00:00.000Z"},
    {"targetECU", "in=(ECU1,ECU2,ECU7)"}};

void runPages(benchmark::State& state, const FilterParameters& parameters) {
    Store& s = store();
    const auto page = static_cast<std::int32_t>(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = s.transactions->run(db::Propagation::Required, [&] {
            return s.repository->filter<MervaneCertificate>(requestFilters(parameters), page, kPageSize);
        });
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows_per_page"] = static_cast<double>(rows);
}

void BM_FilterPageTextAndList(benchmark::State& state) { runPages(state, kTextAndList); }
BENCHMARK(BM_FilterPageTextAndList)->Arg(0)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_FilterPageDateAndList(benchmark::State& state) { runPages(state, kDateAndList); }
BENCHMARK(BM_FilterPageDateAndList)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_FilterPageOwnerOnly(benchmark::State& state) { runPages(state, {}); }
BENCHMARK(BM_FilterPageOwnerOnly)->Arg(0)->Arg(1000)->Arg(3999)->Unit(benchmark::kMillisecond);

// The count the table shows beside the page.
void BM_CountFilterTextAndList(benchmark::State& state) {
    Store& s = store();
    std::int64_t count = 0;
    for (auto _ : state) {
        count = s.transactions->run([&] { return s.repository->countFilter(requestFilters(kTextAndList)); });
        benchmark::DoNotOptimize(count);
    }
    state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_CountFilterTextAndList)->Unit(benchmark::kMillisecond);

}  // namespace

// Storing and reloading certificates through the repository, beside raw SQLCipher inserts and
// reads of the same rows. Reports rows per second (items_per_second).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "certificates/repository/certificate_repository.hpp"
#include "db/migration.hpp"

namespace {

using namespace mervane;
using certificates::entity::CertificateState;
using certificates::entity::CertificateType;
using certificates::entity::MervaneCertificate;

// Shared by both benchmarks, so that their rates refer to the same amount of work.
constexpr int kRows = 10000;

// A new database file under a random name, migrated so that the certificate table exists before
// the first insert. The connection used for the migration is a local of the constructor and is
// given up when that ends.
struct TempDb {
    common::control::SystemClock clock;
    std::filesystem::path dir;
    std::shared_ptr<db::Database> database;
    TempDb() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("mervane-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        database = db::Database::open(dir / "bench.mv.db", "bench key " + std::to_string(rd()));
        auto c = database->acquire();
        db::MigrationRunner().migrate(*c, clock);
    }
    // The database is closed before its files are deleted. The `error_code` overload keeps a
    // failed removal from throwing out of the destructor.
    ~TempDb() {
        database->close();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Builds the object without storing it. Its texts, lengths and timestamps match those bound in the
// raw insert below; a change on one side alone would make the two benchmarks write different rows.
std::shared_ptr<MervaneCertificate> makeCertificate(int i) {
    auto c = std::make_shared<MervaneCertificate>();
    c->x509.subject = "CN=ECU " + std::to_string(i);
    c->store.storedType = CertificateType::ECU_CERTIFICATE;
    c->store.storedState = CertificateState::ISSUED;
    c->x509.serialNo = "0A-" + std::to_string(i);
    c->x509.storedAuthorityKeyIdentifier = "AA-BB-CC-DD";
    c->x509.storedSubjectKeyIdentifier = "SK-" + std::to_string(i);
    c->x509.signature = std::string(128, 'F');
    c->x509.subjectPublicKey = std::string(64, 'E');
    c->x509.validFrom = db::fromMillis(1'700'000'000'000);
    c->x509.validTo = db::fromMillis(1'900'000'000'000);
    c->workstation.storedStatus = "1";
    return c;
}

void BM_RepositoryStoreAndReload(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that closing and deleting the database can happen at a chosen point,
        // while the timing is paused.
        auto temp = std::make_unique<TempDb>();
        db::TransactionManager transactions(temp->database, temp->clock);
        certificates::repository::CertificateRepository repository(transactions);
        std::vector<std::shared_ptr<MervaneCertificate>> rows;
        // Built before the timing resumes: the cost of making the objects isn't part of the
        // figure.
        for (int i = 0; i < kRows; ++i) rows.push_back(makeCertificate(i));
        state.ResumeTiming();
        // One transaction around all inserts means one commit for 10,000 rows, like the explicit
        // BEGIN and COMMIT of the raw benchmark. The reload runs in a second transaction, after
        // that commit.
        transactions.run([&] {
            for (auto& c : rows) repository.create(c);
        });
        auto loaded = transactions.run([&] { return repository.findAll<MervaneCertificate>(); });
        benchmark::DoNotOptimize(loaded);
        if (loaded.size() != static_cast<std::size_t>(kRows)) state.SkipWithError("rows lost");
        state.PauseTiming();
        // Freeing both sets of objects is kept out of the timing, as is the removal of the
        // database.
        loaded.clear();
        rows.clear();
        temp.reset();
        state.ResumeTiming();
    }
    // Each row counts twice, once written and once read: 3 iterations of 10,000 rows make 60,000
    // items.
    state.SetItemsProcessed(state.iterations() * kRows * 2);
}
BENCHMARK(BM_RepositoryStoreAndReload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawSqlcipherInsertAndSelect(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto temp = std::make_unique<TempDb>();
        auto c = temp->database->acquire();
        state.ResumeTiming();
        {
            // The block around this work ends the life of both statements before their connection
            // is given back further down.
            c->execute("BEGIN IMMEDIATE");
            // Prepared once and bound anew for each row, so parsing the SQL is paid a single time.
            // The columns that are equal in all rows stand as literals.
            auto insert = c->prepare(
                "INSERT INTO R_CERTIFICATE (F_ID, F_CREATE_TIMESTAMP, F_SUBJECT, F_CERTIFICATE_TYPE, "
                "F_STATE, F_SERIAL_NO, "
                "F_AUTHORITY_KEY_IDENTIFIER, F_SUBJECT_KEY_IDENTIFIER, F_SIGNATURE, F_SUBJECT_PUBLIC_KEY, "
                "F_VALID_FROM, "
                "F_VALID_TO, F_STATUS, DTYPE, F_OPTIMISTIC_LOCKING_VERSION) "
                "VALUES (?1, ?2, ?3, 'ECU_CERTIFICATE', 'ISSUED', ?4, 'AA-BB-CC-DD', ?5, ?6, ?7, ?8, ?9, "
                "'1', "
                "'MervaneCertificate', 0)");
            const std::string signature(128, 'F');
            const std::string key(64, 'E');
            for (int i = 0; i < kRows; ++i) {
                // SQLite takes no new bindings on a statement that has been stepped until it is
                // reset; on the first pass there is nothing to reset yet.
                insert.reset();
                insert.bind(1, db::AbstractEntity::randomUuid())
                    .bind(2, temp->clock.wallMillis())
                    .bind(3, "CN=ECU " + std::to_string(i))
                    .bind(4, "0A-" + std::to_string(i))
                    .bind(5, "SK-" + std::to_string(i))
                    .bind(6, signature)
                    .bind(7, key)
                    .bind(8, std::int64_t{1'700'000'000'000})
                    .bind(9, std::int64_t{1'900'000'000'000});
                insert.execute();
            }
            c->execute("COMMIT");
            auto select = c->prepare("SELECT * FROM R_CERTIFICATE");
            std::size_t n = 0;
            while (select.step()) {
                // Stepping alone wouldn't fetch the column values, so each one is read, and
                // `DoNotOptimize` keeps the compiler from dropping the unused results.
                for (int k = 0; k < select.columnCount(); ++k) benchmark::DoNotOptimize(select.getValue(k));
                ++n;
            }
            if (n != static_cast<std::size_t>(kRows)) state.SkipWithError("rows lost");
        }
        state.PauseTiming();
        // Replacing the lease with an empty one gives up the connection before the next line
        // closes the database.
        c = db::ConnectionLease();
        temp.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows * 2);
}
BENCHMARK(BM_RawSqlcipherInsertAndSelect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The non-VSM ECU step's work for one backend without the network: the stored non-VSM ECU
// certificates under a backend holding 10,000 of them read from the encrypted store and matched
// against the 1,000 identifiers the backend lists (900 of them stored, 100 new), which gives the
// certificates to delete and the identifiers to request. Reports the time per backend, and the
// matching alone on certificates already read.

#include <benchmark/benchmark.h>

#include "../tests/testing/certificate_forge.hpp"
#include "../tests/testing/logs_fixtures.hpp"
#include "bench_support.hpp"
#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/update/task/download_non_vsm_ecu_certificate_task.hpp"
#include "common/control/hex.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace {

using namespace mervane;
namespace forge = mervane::testing::forge;
namespace chain = certificates::control::chain;
using Task = certificates::update::task::MervaneDownloadNonVsmECUCertificateTask;
using certificates::update::task::NonVsmIdentifier;

// These give the expected result: 1000 - 100 = 900 stored certificates are listed, so 10,000 - 900
// = 9100 are left to delete.
constexpr int kStored = 10000;
constexpr int kIdentifiers = 1000;
constexpr int kNew = 100;

// Looks the user up afresh on each call. Both fields must be set, and the user created, before the
// first call, because the result is dereferenced directly.
class Session : public chain::ChainSession {
public:
    users::UserRepository* users = nullptr;
    std::string userId;
    users::UserPtr getCurrentUser() override { return *users->findUserById(userId); }
    std::optional<common::control::Secret> getContainerKey() override { return std::nullopt; }
};

// Turns a key identifier into lower-case hex without separators: the bytes 0A 1B become "0a1b".
// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string backendForm(const common::control::Bytes& keyIdentifier) {
    std::string hex = common::control::hex::bytesToHex(keyIdentifier);
    std::erase(hex, '-');
    for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// One store, built once for the program.
struct Store {
    bench::BenchDirectory dir{"non-vsm"};
    common::control::SystemClock clock;
    mervane::testing::SilentLogger logger;
    common::control::MetadataManager messages;
    certificates::entity::EntityEnvironment environment{clock};
    Session session;
    // These pointers stay empty until the constructor body fills them, since each object needs
    // ones made before it.
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<certificates::repository::CertificateRepository> repository;
    std::unique_ptr<certificates::repository::CertificateLookups> lookups;
    std::unique_ptr<certificates::repository::IdenticalCertificates> identicals;
    std::unique_ptr<certificates::repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<users::UserRepository> users;
    std::unique_ptr<chain::MervanePkiKnownHandler> pkiKnown;
    std::unique_ptr<certificates::control::search::SearchEngine> search;
    // Kept as bytesToHex writes it, whereas the listed identifiers go through backendForm, so the
    // matching has to cope with both spellings.
    std::string backendSki;
    std::vector<NonVsmIdentifier> identifiers;

    Store() {
        database = db::openMigrated(dir.path() / "store.mv.db", "non-vsm bench key", clock);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        repository = std::make_unique<certificates::repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<certificates::repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<certificates::repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<certificates::repository::CertificateStoreQueries>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        // Has to be set before anything asks the session for its user; the pointer does not own
        // the repository.
        session.users = users.get();
        pkiKnown = std::make_unique<chain::MervanePkiKnownHandler>(session, *repository, *identicals,
                                                                   chain::UpdateStatusSource{});
        search = std::make_unique<certificates::control::search::SearchEngine>(
            certificates::control::search::SearchStores{*repository, *lookups, *identicals, *storeQueries},
            session, messages);
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(std::string("bench"));
        users->create(user);
        // The id is read only after create, and from here on the session can find its user.
        session.userId = *user->getEntityId();

        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Bench Root";
        const auto root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Bench Backend";
        const auto backend = forge::forgeX509(backendOptions);
        backendSki = common::control::hex::bytesToHex(backend.key.keyIdentifier);

        transactions->run([&] {
            auto owner = session.getCurrentUser();
            auto rootRecord = forge::toRecord(root, owner);
            owner->getCertificates().push_back(rootRecord);
            repository->create(rootRecord);
            auto backendRecord = forge::toRecord(backend, owner);
            backendRecord->setParent(rootRecord);
            backendRecord->workstation.pkiKnown = true;
            repository->create(backendRecord);
            for (int i = 0; i < kStored; ++i) {
                auto options = forge::forRole(forge::Role::ECU, &backend);
                options.subject = "CN=ECU " + std::to_string(i);
                // The index in two bytes plus a constant, so i = 9999 gives 27 0F 02 and all
                // 10,000 serials differ.
                options.serial = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x02};
                // The ids are deliberately out of alphabetical order, B before A; the backend's
                // entry below lists them the other way round.
                const std::vector<std::string> ids = {"U" + std::to_string(i) + "B",
                                                      "U" + std::to_string(i) + "A"};
                options.privateExtensions.uniqueEcuIds = ids;
                // One byte with the value 0, which is not the same as an empty value.
                options.privateExtensions.specialEcu = common::control::Bytes{0};
                const auto forged = forge::forgeX509(options);
                auto record = forge::toRecord(forged, owner);
                record->setParent(backendRecord);
                repository->create(record);
                // Every tenth stored certificate is still listed by the backend.
                if (i % (kStored / (kIdentifiers - kNew)) == 0 &&
                    identifiers.size() < static_cast<std::size_t>(kIdentifiers - kNew)) {
                    // The step is 10,000 / 900 = 11 in integer division, so the listed
                    // certificates are i = 0, 11, 22 and so on up to 9889. There are 910 multiples
                    // of 11 below 10,000; the size check ends the list at 900.
                    NonVsmIdentifier listed;
                    listed.subjectKeyIdentifier = backendForm(forged.key.keyIdentifier);
                    listed.subject = "ECU " + std::to_string(i);
                    // Reversed against the certificate: for i = 11 it holds U11B, U11A and the
                    // entry says U11A, U11B. A matching that minded the order would leave more
                    // than 9100 certificates unreceived, and report would flag it.
                    listed.ecuUniqueIds = std::vector<std::string>{ids[1], ids[0]};
                    identifiers.push_back(std::move(listed));
                }
            }
        });
        // Each of these has a newly made key and an id starting with N, where stored ones start
        // with U, so none should match a stored certificate. They bring the list to 1000.
        for (int i = 0; i < kNew; ++i) {
            NonVsmIdentifier fresh;
            fresh.subjectKeyIdentifier = backendForm(forge::newKey().keyIdentifier);
            fresh.subject = "New ECU " + std::to_string(i);
            fresh.ecuUniqueIds = std::vector<std::string>{"N" + std::to_string(i)};
            identifiers.push_back(std::move(fresh));
        }
        // Done once the filling transaction has ended and before any benchmark loop starts.
        auto lease = database->acquire();
        lease->checkpoint();
    }
    // Releases the objects in reverse order of their making, so that nothing built on the database
    // is left when it is closed. The resets are spelled out because members would otherwise be
    // destroyed only after this body, and so after close. The directory, declared first, goes
    // last.
    ~Store() {
        search.reset();
        pkiKnown.reset();
        users.reset();
        storeQueries.reset();
        identicals.reset();
        lookups.reset();
        repository.reset();
        transactions.reset();
        database->close();
    }

    // Hands the transaction manager to the task, so the caller opens no transaction around it.
    Task::Matching readAndMatch() {
        return Task::matchStoredUnder(*transactions, *search, session.getCurrentUser(), backendSki,
                                      identifiers, *pkiKnown);
    }
};

// Built on the first call and shared by both benchmarks after that. They call it ahead of their
// loops, so the fill is never timed.
Store& store() {
    static Store instance;
    return instance;
}

// Checks the result as well as publishing it: a run counts only with 10,000 stored and 9100
// unreceived certificates. A faster matching that loses some is thus marked as an error.
void report(benchmark::State& state, const Task::Matching& matching) {
    state.counters["stored"] = static_cast<double>(matching.stored.size());
    state.counters["identifiers"] = kIdentifiers;
    state.counters["toDelete"] = static_cast<double>(matching.unreceived.size());
    if (matching.stored.size() != kStored || matching.unreceived.size() != kStored - (kIdentifiers - kNew))
        state.SkipWithError("the matching found other certificates than the store holds");
}

// Reading the backend's stored certificates and matching them: the step's own work per backend.
void BM_NonVsmBackend10000StoredAgainst1000Identifiers(benchmark::State& state) {
    auto& s = store();
    Task::Matching matching;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        matching = s.readAndMatch();
        state.SetIterationTime(bench::secondsSince(start));
    }
    report(state, matching);
}
// With manual time the library reports just what SetIterationTime receives, so each iteration has
// to set it.
BENCHMARK(BM_NonVsmBackend10000StoredAgainst1000Identifiers)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The matching alone, on certificates read once (parents held).
void BM_NonVsmMatching10000StoredAgainst1000Identifiers(benchmark::State& state) {
    auto& s = store();
    // Reading and matching share one transaction, which stays open for the whole loop, and the
    // read comes before the loop so that it is not timed.
    s.transactions->run([&] {
        const auto user = s.session.getCurrentUser();
        const auto stored = s.search->findCertificatesUnderParentByType(
            user, s.backendSki, certificates::entity::CertificateType::ECU_CERTIFICATE);
        Task::Matching matching;
        for (auto _ : state) matching = Task::match(stored, s.identifiers, *s.pkiKnown);
        report(state, matching);
    });
}
// No iteration count is fixed, so the library may call the function several times while it settles
// on one, and each call reads the certificates again outside the timing.
BENCHMARK(BM_NonVsmMatching10000StoredAgainst1000Identifiers)->Unit(benchmark::kMillisecond);

}  // namespace

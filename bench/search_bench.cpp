// Automatic diagnostic selection under a backend holding 10,000 forged diagnostic certificates
// of mixed user roles, targets and ends of validity, each with its key pair: the store query,
// the validity filters, role priority, target preference and the tie-breaks. Reports the time of
// one selection (microseconds), with extended validation off and on.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "../tests/testing/certificate_forge.hpp"
#include "../tests/testing/logs_fixtures.hpp"
#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/hex.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/migration.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace {

using namespace mervane;
namespace forge = mervane::testing::forge;
namespace search = certificates::control::search;

// Serial numbers in fill() carry the row index in two bytes, so they stay distinct only while this
// count is at most 65536.
constexpr int kCertificates = 10000;
// fill() writes this VIN into a quarter of the certificates and the benchmark asks for the same
// one. If the two differed, no certificate would name the requested vehicle and target preference
// would have nothing to prefer.
constexpr const char* kVin = "WDB12345678901234";

// Stands in for the logged-in user. The benchmark sets the user before each search, and the
// container key is the one fill() seals the private keys with, so both sides have to use this same
// field.
class Session : public search::SearchSession {
public:
    users::UserPtr user;
    std::optional<std::string> key{"0123456789abcdef0123456789abcdef"};
    users::UserPtr getCurrentUser() override { return user; }
    // Builds a new Secret from the text on each call; a reset key gives nullopt, which is how a
    // session without a container key would look.
    std::optional<common::control::Secret> getContainerKey() override {
        if (!key) return std::nullopt;
        return common::control::Secret(*key);
    }
};

// One store, built once for every benchmark of this program.
struct Store {
    std::filesystem::path dir;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<certificates::repository::CertificateRepository> repository;
    std::unique_ptr<certificates::repository::CertificateLookups> certificateLookups;
    std::unique_ptr<certificates::repository::IdenticalCertificates> identicals;
    std::unique_ptr<certificates::repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<users::UserRepository> users;
    mervane::testing::SilentLogger logger;
    common::control::MetadataManager messages;
    // Initialised from clock, so clock has to stay declared above it: members are constructed in
    // declaration order.
    certificates::entity::EntityEnvironment environment{clock};
    Session session;
    std::unique_ptr<search::SearchEngine> lookups;
    std::unique_ptr<search::ValidityFilters> filters;
    std::unique_ptr<search::CertificateSelection> engine;
    std::string userId;
    std::string backendSki;

    // Builds the objects in dependency order, each from ones already made, and fills the store
    // last because fill() needs the user repository, the certificate repository and transactions.
    // The random number in the folder name keeps parallel runs apart.
    Store() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("mervane-search-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        database = db::openMigrated(dir / "bench.mv.db", "bench key " + std::to_string(rd()), clock);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        repository = std::make_unique<certificates::repository::CertificateRepository>(*transactions);
        certificateLookups = std::make_unique<certificates::repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<certificates::repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<certificates::repository::CertificateStoreQueries>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        lookups = std::make_unique<search::SearchEngine>(
            search::SearchStores{*repository, *certificateLookups, *identicals, *storeQueries}, session,
            messages);
        filters = std::make_unique<search::ValidityFilters>(*lookups, session, logger, messages, environment);
        engine = std::make_unique<search::CertificateSelection>(*lookups, *filters, logger, messages);
        fill();
    }
    // Releases in dependency order, the selection engine first and the database last, so that
    // nothing outlives what it was built from. This is done by hand because the body runs before
    // the members are destroyed: the database has to be closed before its folder is removed. The
    // error code keeps a failed removal from throwing out of a destructor.
    ~Store() {
        engine.reset();
        filters.reset();
        lookups.reset();
        storeQueries.reset();
        identicals.reset();
        certificateLookups.reset();
        repository.reset();
        users.reset();
        transactions.reset();
        database->close();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void fill() {
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(std::string("bench"));
        // setValidation() only changes an existing row and adds none, so this row has to be
        // created here; without it the switch would silently have no effect.
        user->getConfigurations().push_back(
            std::make_shared<users::Configuration>("VALIDATE_CERTS", "false"));
        user->getConfigurations().push_back(std::make_shared<users::Configuration>(
            "USER_ROLE",
            "Supplier,Development ENHANCED,Production,After-Sales ENHANCED,After-Sales STANDARD,"
            "After-Sales BASIC,Internal Diagnostic Test Tool,eVMT Test Tool"));
        users->create(user);
        // Read after create(), since the id is dereferenced without a check. Later transactions
        // load the user again by this id instead of sharing the object.
        userId = *user->getEntityId();

        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Bench Root";
        const auto root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Bench Backend";
        const auto backend = forge::forgeX509(backendOptions);
        // The selection is asked for certificates of this backend by the hex form of its key
        // identifier, so it is kept for the benchmark.
        backendSki = common::control::hex::bytesToHex(backend.key.keyIdentifier);
        const crypto::UserCryptoEngine crypto;

        // One transaction holds all the rows. The owner is loaded inside it and the entity manager
        // is taken from the current transaction, so neither should be carried out of this block.
        transactions->run([&] {
            auto owner = *users->findUserById(userId);
            auto rootRecord = forge::toRecord(root, owner);
            repository->create(rootRecord);
            auto backendRecord = forge::toRecord(backend, owner);
            // The chain is root, backend, diagnostic certificate; each parent is created before
            // the records that point to it.
            backendRecord->setParent(rootRecord);
            repository->create(backendRecord);
            auto& em = db::EntityManager::of(*transactions->current());
            // The fixed seed makes the mix of roles and lifetimes the same on each run, so timings
            // can be compared. Each row draws twice, lifetime first and then role; another draw in
            // between would change the whole data set.
            std::mt19937 random(7);
            for (int i = 0; i < kCertificates; ++i) {
                auto options = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
                options.subject = "CN=Diagnostic " + std::to_string(i);
                // The index is split into high and low byte: row 300 gets 01 2C 01.
                options.serial = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x01};
                // Lifetimes run from 30 to 729 days from now, so no row has expired when the
                // selection runs.
                options.notAfter = forge::daysFromNow(30 + static_cast<int>(random() % 700));
                // Roles 1..8 and some without role; a quarter for the VIN among others, some with an ECU.
                const int role = static_cast<int>(random() % 9);
                // A draw of 0 removes the role extension altogether instead of storing role 0, so
                // about one row in nine has no role.
                if (role == 0)
                    options.privateExtensions.userRole.reset();
                else
                    options.privateExtensions.userRole = static_cast<std::uint8_t>(role);
                if (i % 4 == 1)
                    options.privateExtensions.targetVins =
                        std::vector<std::string>{"WDB00000000000000", kVin};
                // Rows 3, 11, 19 and so on, 1,250 in all. They never overlap the 2,500 rows with
                // VINs, because i % 8 == 3 implies i % 4 == 3; the other 6,250 rows get neither
                // target here.
                if (i % 8 == 3) options.privateExtensions.targetEcus = std::vector<std::string>{"ECU1"};
                const auto forged = forge::forgeX509(options);
                auto record = forge::toRecord(forged, owner);
                record->setParent(backendRecord);
                repository->create(record);
                auto pkcs8 = forge::pkcs8Of(forged.key);
                // Seals the private key with the session's container key and ties the pair to its
                // user and certificate, so each diagnostic certificate has a key pair of its own.
                auto pair = std::make_shared<users::UserKeyPair>(
                    record->x509.subjectPublicKey.value_or(""),
                    crypto.encodePrivateKeyUsingContainerKey(session.key, pkcs8), owner, record);
                em.persist(pair, db::entityMeta<users::UserKeyPair>());
            }
        });
    }

    // Runs in a transaction of its own and changes the loaded row in place, without a save call.
    // The setting stays in the store afterwards, so each benchmark run has to set it for itself.
    void setValidation(bool on) {
        transactions->run([&] {
            auto owner = *users->findUserById(userId);
            for (auto& row : owner->getConfigurations())
                if (row->getConfigKey() == "VALIDATE_CERTS") row->setConfigValue(on ? "true" : "false");
        });
    }
};

// The library may call a benchmark function several times while it looks for an iteration count;
// the static keeps the forging of the certificates to the first call.
Store& store() {
    static Store instance;
    return instance;
}

// Building the store and switching validation happen before the loop and are not timed. Each timed
// iteration covers a whole transaction: loading the user, the selection, and clearing the
// repository's context.
void BM_AutomaticDiagnosticSelection(benchmark::State& state) {
    auto& s = store();
    s.setValidation(state.range(0) != 0);
    for (auto _ : state) {
        s.transactions->run([&] {
            // Loaded again in each iteration, in the transaction that uses it, so that the session
            // and the search argument are the same current object.
            s.session.user = *s.users->findUserById(s.userId);
            const auto chosen = s.engine->findValidDiagnosticCertificate(
                s.session.user, s.backendSki, std::string(kVin), std::nullopt, std::string());
            // An empty result marks the run as failed, so the time of a search that found nothing
            // is not reported as a selection.
            if (!chosen) state.SkipWithError("nothing selected");
            benchmark::DoNotOptimize(chosen);
            // Each selection reads the store anew, as a request would.
            s.repository->clearContext();
        });
    }
    state.SetLabel(state.range(0) ? "extended validation on" : "extended validation off");
}
BENCHMARK(BM_AutomaticDiagnosticSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

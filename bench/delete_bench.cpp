// Deleting a backend CA certificate that holds 10,000 forged certificates: 5,000 diagnostic
// certificates with their key pairs, each with an ETM root replacement package, and 5,000 ECU
// certificates. One call of the deletion engine by identifier in one transaction: loading the
// subtree, the key-pair removal, the packages, the rows and the commit. The store is built once;
// each run works on a fresh copy of its file.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "../tests/testing/certificate_forge.hpp"
#include "../tests/testing/logs_fixtures.hpp"
#include "bench_support.hpp"
#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace {

using namespace mervane;
namespace forge = mervane::testing::forge;
namespace chain = certificates::control::chain;

// Even indexes become diagnostic certificates and odd ones ECU certificates, so this splits into
// 5,000 of each.
constexpr int kCertificates = 10000;
// Opens the built store and each copy alike; a copy is the same file byte for byte, so it needs
// the same key.
const std::string kKey = "delete bench key";

// A fixed session in place of a login. Both fields are filled in after construction, and
// getCurrentUser dereferences the repository pointer, so that must be set before the first call.
class Session : public chain::ChainSession {
public:
    users::UserRepository* users = nullptr;
    std::string userId;
    users::UserPtr getCurrentUser() override { return *users->findUserById(userId); }
    std::optional<common::control::Secret> getContainerKey() override {
        // The same 32 characters under which the store's private keys are sealed when it is built.
        return common::control::Secret(std::string("0123456789abcdef0123456789abcdef"));
    }
};

// The services over one database file.
struct Services {
    // Builds the services in order of dependency, since each constructor is handed objects made
    // before it. The clock and the other plain members are already constructed when this body
    // runs.
    explicit Services(const std::filesystem::path& file) {
        database = db::openMigrated(file, kKey, clock);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        repository = std::make_unique<certificates::repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<certificates::repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<certificates::repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<certificates::repository::CertificateStoreQueries>(*transactions);
        packages =
            std::make_unique<certificates::repository::ETMRootReplacementPackageRepository>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        // Set as soon as the repository exists, before the session is handed to the handlers
        // below.
        session.users = users.get();
        pkiKnown = std::make_unique<chain::MervanePkiKnownHandler>(session, *repository, *identicals,
                                                                   chain::UpdateStatusSource{});
        policy = std::make_unique<chain::MervaneCertificatesConfiguration>(session, *identicals, logger,
                                                                           messages, *pkiKnown);
        search = std::make_unique<certificates::control::search::SearchEngine>(
            certificates::control::search::SearchStores{*repository, *lookups, *identicals, *storeQueries},
            session, messages);
        engine = std::make_unique<chain::DeleteCertificatesEngine>(
            chain::DeleteEngineServices{session, *repository, *packages, *search, logger, messages, *policy});
    }
    // Releases the services in reverse order of construction and closes the database last. The
    // resets have to be explicit: members are destroyed only after this body ends, which would be
    // after the close.
    ~Services() {
        engine.reset();
        search.reset();
        policy.reset();
        pkiKnown.reset();
        users.reset();
        packages.reset();
        storeQueries.reset();
        identicals.reset();
        lookups.reset();
        repository.reset();
        transactions.reset();
        database->close();
    }

    // These plain members are declared ahead of the services that receive references to them, so
    // they are constructed earlier and destroyed later.
    common::control::SystemClock clock;
    mervane::testing::SilentLogger logger;
    common::control::MetadataManager messages;
    certificates::entity::EntityEnvironment environment{clock};
    Session session;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<certificates::repository::CertificateRepository> repository;
    std::unique_ptr<certificates::repository::CertificateLookups> lookups;
    std::unique_ptr<certificates::repository::IdenticalCertificates> identicals;
    std::unique_ptr<certificates::repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<certificates::repository::ETMRootReplacementPackageRepository> packages;
    std::unique_ptr<users::UserRepository> users;
    std::unique_ptr<chain::MervanePkiKnownHandler> pkiKnown;
    std::unique_ptr<chain::MervaneCertificatesConfiguration> policy;
    std::unique_ptr<certificates::control::search::SearchEngine> search;
    std::unique_ptr<chain::DeleteCertificatesEngine> engine;
};

// The forged store, built once for the program.
struct Store {
    // Must stay declared before the file path, whose initializer asks it for the directory. The
    // copies of the runs are placed in it as well.
    bench::BenchDirectory dir{"delete"};
    std::filesystem::path file = dir.path() / "store.mv.db";
    std::string userId;
    std::string backendId;

    Store() {
        // Local on purpose: its destructor closes the database when this constructor ends, so no
        // connection is open on the file when the runs copy it.
        Services s(file);
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(std::string("bench"));
        s.users->create(user);
        userId = *user->getEntityId();
        // The session finds its user by this identifier, so it has to be set before getCurrentUser
        // is called in the transaction below.
        s.session.userId = userId;

        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Bench Root";
        const auto root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Bench Backend";
        const auto backend = forge::forgeX509(backendOptions);
        const crypto::UserCryptoEngine crypto;
        const std::optional<std::string> containerKey("0123456789abcdef0123456789abcdef");

        // Everything is written in one transaction, so 10,002 certificates with their key pairs
        // and packages cost a single commit.
        s.transactions->run([&] {
            auto owner = s.session.getCurrentUser();
            auto rootRecord = forge::toRecord(root, owner);
            // Only the root is added to the owner's own collection; the backend and the
            // certificates below it are attached through their parent.
            owner->getCertificates().push_back(rootRecord);
            s.repository->create(rootRecord);
            auto backendRecord = forge::toRecord(backend, owner);
            backendRecord->setParent(rootRecord);
            s.repository->create(backendRecord);
            backendId = *backendRecord->getEntityId();
            // Key pairs are persisted directly through the entity manager, which belongs to the
            // current transaction and is used only inside it.
            auto& em = db::EntityManager::of(*s.transactions->current());
            for (int i = 0; i < kCertificates; ++i) {
                const bool diagnostic = i % 2 == 0;
                auto options =
                    forge::forRole(diagnostic ? forge::Role::DIAGNOSTIC : forge::Role::ECU, &backend);
                options.subject = "CN=Certificate " + std::to_string(i);
                // The index is split into two bytes, which keeps serials distinct up to 65,535.
                // For example, 300 gives 01 2C 01.
                options.serial = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x01};
                const auto forged = forge::forgeX509(options);
                auto record = forge::toRecord(forged, owner);
                record->setParent(backendRecord);
                s.repository->create(record);
                // ECU certificates are complete here; only diagnostic ones get a key pair and a
                // package.
                if (!diagnostic) continue;
                auto pkcs8 = forge::pkcs8Of(forged.key);
                // The pair refers to its certificate both by the public key text and by the
                // record, and holds the private key only in sealed form.
                auto pair = std::make_shared<users::UserKeyPair>(
                    record->x509.subjectPublicKey.value_or(""),
                    crypto.encodePrivateKeyUsingContainerKey(containerKey, pkcs8), owner, record);
                em.persist(pair, db::entityMeta<users::UserKeyPair>());
                auto package = std::make_shared<certificates::entity::ETMRootReplacementPackage>();
                package->catalogueId = "catalogue-" + std::to_string(i);
                package->name = "package";
                package->setDiagParent(record);
                package->setUser(owner);
                s.packages->create(package);
            }
        });
        // Moves what is still in the write-ahead log into the main file. The runs copy that file
        // alone, so rows left in the log would be absent from the copies.
        auto lease = s.database->acquire();
        lease->checkpoint();
    }
};

Store& store() {
    // Built on the first call and kept until the program exits, so later runs reuse it.
    static Store instance;
    return instance;
}

void BM_DeleteBackendWith10000Certificates(benchmark::State& state) {
    auto& built = store();
    int run = 0;
    for (auto _ : state) {
        const auto copy = built.dir.path() / ("run-" + std::to_string(run++) + ".mv.db");
        std::filesystem::copy_file(built.file, copy, std::filesystem::copy_options::overwrite_existing);
        // Declared outside the block because the time is handed over only after the services are
        // closed.
        double seconds = 0;
        {
            Services s(copy);
            // The identifiers recorded while building are valid here too, as the copy holds the
            // same rows.
            s.session.userId = built.userId;
            const auto start = std::chrono::steady_clock::now();
            // Only the backend is named; the engine itself has to find the 10,000 certificates
            // beneath it. The clock stops after run returns, so the commit is included.
            s.transactions->run(
                [&] { s.engine->deleteCertificates(std::vector<std::string>{built.backendId}); });
            seconds = bench::secondsSince(start);
            auto lease = s.database->acquire();
            auto st = lease->prepare("SELECT count(*) FROM R_CERTIFICATE");
            st.step();
            // Of the 10,002 certificates only the root may remain. The check comes after the clock
            // has stopped and so costs no measured time.
            if (st.getInt64(0) != 1) state.SkipWithError("the backend's subtree is still stored");
        }
        // With manual time only this value counts, so copying the file, opening it and cleaning up
        // are left out.
        state.SetIterationTime(seconds);
        bench::report("deleting a backend with " + std::to_string(kCertificates) + " certificates", seconds,
                      "s", "<= 5", seconds <= 5.0);
        // The error-code overload keeps a failed removal from throwing. The two side files of the
        // write-ahead log may not exist, which is no error.
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(copy.string() + suffix, ignored);
    }
    state.counters["certificates"] = kCertificates;
}
BENCHMARK(BM_DeleteBackendWith10000Certificates)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

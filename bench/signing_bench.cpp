// Signatures per second of the signing engine with a stored key pair row (decipher the sealed
// PKCS#8 key with the container key, sign Ed25519ph or pure Ed25519, zero the key), beside raw
// libsodium Ed25519ph over the same 64-byte challenge: the difference is what deciphering, key
// decoding and wiping cost per signature.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <filesystem>
#include <random>

#include "../tests/testing/logs_fixtures.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/migration.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "users/user.hpp"

namespace {

using namespace mervane;
namespace control = certificates::control;
using common::control::Bytes;

// No user is needed because the key row is handed straight to the engine. The container key has to
// equal the literal in Engine::row(); with another one the sealed key could not be deciphered.
class Session : public control::search::SearchSession {
public:
    users::UserPtr getCurrentUser() override { return nullptr; }
    std::optional<common::control::Secret> getContainerKey() override {
        return common::control::Secret("0123456789abcdef0123456789abcdef");
    }
};

// The engine over an empty store: the signatures below need no lookup, only the key row.
struct Engine {
    std::filesystem::path dir;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<certificates::repository::CertificateRepository> repository;
    std::unique_ptr<certificates::repository::CertificateLookups> lookups;
    std::unique_ptr<certificates::repository::IdenticalCertificates> identicals;
    std::unique_ptr<certificates::repository::CertificateStoreQueries> storeQueries;
    mervane::testing::SilentLogger logger;
    common::control::MetadataManager messages;
    certificates::entity::EntityEnvironment environment{clock};
    crypto::UserCryptoEngine userCrypto;
    Session session;
    std::unique_ptr<control::search::SearchEngine> search;
    provider::pkcs12::ZkNoValidator zkNumbers;
    std::unique_ptr<control::importing::MervaneCertificateFactory> factory;
    std::unique_ptr<control::tools::MervaneSignCodingDataEngine> engine;

    Engine() {
        // sodium_init() returns 1 when the library is already initialised, so only a negative
        // result is a failure.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("mervane-signing-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        database = db::openMigrated(dir / "bench.mv.db", "bench key " + std::to_string(rd()), clock);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        repository = std::make_unique<certificates::repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<certificates::repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<certificates::repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<certificates::repository::CertificateStoreQueries>(*transactions);
        search = std::make_unique<control::search::SearchEngine>(
            control::search::SearchStores{*repository, *lookups, *identicals, *storeQueries}, session,
            messages);
        // The callback yields an empty user: signing with a given row imports no certificate that
        // would need an owner.
        factory = std::make_unique<control::importing::MervaneCertificateFactory>(
            logger, messages, [] { return certificates::entity::UserPtr(); }, zkNumbers);
        engine = std::make_unique<control::tools::MervaneSignCodingDataEngine>(
            control::tools::MervaneSignCodingDataEngine::Services{session, *search, *factory, logger,
                                                                  messages, userCrypto});
    }
    // Releases the engine, the search and the repositories before the database closes, and closes
    // it before its folder is removed. The factory is left to normal member destruction: it was
    // built from the logger, messages and zkNumbers, all declared above it and so destroyed after
    // it.
    ~Engine() {
        engine.reset();
        search.reset();
        storeQueries.reset();
        identicals.reset();
        lookups.reset();
        repository.reset();
        transactions.reset();
        database->close();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A key pair row as the CSR engine stores it.
    users::UserKeyPair row(bool pure) const {
        // The kind of key has to match the last argument of signDataWithPrivateKey(): the
        // benchmarks pair row(false) with false and row(true) with true.
        auto pair = pure ? userCrypto.generateKeyPairUsingEd25519() : userCrypto.generateKeyPair();
        Bytes pkcs8 = pair.privateKey->getEncoded();
        const auto sealed = userCrypto.encodePrivateKeyUsingContainerKey(
            std::string_view("0123456789abcdef0123456789abcdef"), pkcs8);
        // Only the sealed key is filled in; the public key text is empty and the owner null, as
        // the row is never stored.
        return users::UserKeyPair("", sealed, nullptr);
    }
};

// Built on first use. The benchmarks reach it through row() before their loops, so opening the
// database is not timed.
Engine& engine() {
    static Engine instance;
    return instance;
}

// The three benchmarks sign this same buffer, so their rates differ by the work around the
// signature and not by the input. The parentheses matter: braces would make a list of two bytes.
const Bytes kChallenge(64, 0xA5);

// The row is generated and sealed once, before timing. It stays sealed, so each iteration
// deciphers the key again, and that cost is what this figure adds to the raw libsodium one.
void BM_EngineEd25519ph(benchmark::State& state) {
    const auto row = engine().row(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine().engine->signDataWithPrivateKey(row, kChallenge, false));
    // A rate counter is divided by the measured time, CPU time by default: 50,000 iterations in 2
    // seconds show as 25,000 per second.
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineEd25519ph)->Unit(benchmark::kMicrosecond);

// Differs from the prehashed run in both the generated key and the signing flag; the two have to
// change together.
void BM_EnginePureEd25519(benchmark::State& state) {
    const auto row = engine().row(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine().engine->signDataWithPrivateKey(row, kChallenge, true));
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnginePureEd25519)->Unit(benchmark::kMicrosecond);

void BM_RawLibsodiumEd25519ph(benchmark::State& state) {
    // Initialises the library itself, because a benchmark filter can select this run alone and
    // then engine() is never called. Repeated initialisation does no harm.
    if (sodium_init() < 0) state.SkipWithError("libsodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES],
        signature[crypto_sign_BYTES];
    // The key pair is made once and kept in plain form, so the loop pays for no deciphering or key
    // decoding.
    crypto_sign_keypair(pk, sk);
    for (auto _ : state) {
        // Finishing a signature uses up the hash state, so each iteration starts a new one.
        crypto_sign_ed25519ph_state ph;
        crypto_sign_ed25519ph_init(&ph);
        crypto_sign_ed25519ph_update(&ph, kChallenge.data(), kChallenge.size());
        // The null argument is the optional output for the signature length, which is fixed at
        // crypto_sign_BYTES.
        crypto_sign_ed25519ph_final_create(&ph, signature, nullptr, sk);
        benchmark::DoNotOptimize(signature);
    }
    // Unlike a plain memset on a buffer that is not read again, sodium_memzero() is not dropped by
    // the optimiser. It runs after the loop, so it adds nothing to the time per signature.
    sodium_memzero(sk, sizeof sk);
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawLibsodiumEd25519ph)->Unit(benchmark::kMicrosecond);

}  // namespace

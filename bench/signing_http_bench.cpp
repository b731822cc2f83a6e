// The signatures over HTTPS under wrk, the path a tool's request takes: the whole server
// in-process (bench_server.hpp), beside GET /health on the same server:
// - POST /v3/signpayload: ECDSA over SHA-256 with the coupling key on its curve; beside raw
//   OpenSSL ECDSA with a key of the same curve and form (explicit parameters, parsed once) on one
//   thread, measured in the same run (target: with 8 connections at least 2.5 times raw ECDSA,
//   which only holds when the requests sign on several cores at once);
// - POST /v3/certificates/search/diag/checkOwnership: the diagnostic certificate looked up by
//   its backend's key and serial number, its key pair deciphered, the challenge signed with
//   Ed25519ph (target 5,000 per second with 8 connections).
//
//   signing_http_bench [--seconds N] [--connections N]   (defaults 5 and 8)
//
// Arguments meant for the Google benchmarks (--benchmark_...) are ignored.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/openssl_handles.hpp"
#include "crypto/ec_key.hpp"
#include "testing/certificate_forge.hpp"

namespace {

// Signatures per second of OpenSSL alone: SHA-256 and ECDSA with a fresh key of the coupling
// key's curve (explicit parameters, parsed once), for about two seconds, on `threads` threads at
// once that share the key (each signature with a context of its own).
double rawEcdsaPerSecond(const std::string& payload, int threads = 1) {
    const auto pair = mervane::crypto::ec::generateEncoded();
    const unsigned char* der = pair.privateKeyInfo.bytes().data();
    mervane::common::control::EvpPkeyPtr key(
        d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(pair.privateKeyInfo.size())));
    if (!key) return 0;
    std::atomic<long> count{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> signers;
    for (int t = 0; t < threads; ++t) {
        signers.emplace_back([&] {
            while (mervane::bench::secondsSince(start) < 2.0) {
                EVP_MD_CTX* ctx = EVP_MD_CTX_new();
                unsigned char signature[256];
                std::size_t length = sizeof signature;
                const bool signed_ =
                    ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestSign(ctx, signature, &length,
                                   reinterpret_cast<const unsigned char*>(payload.data()),
                                   payload.size()) == 1;
                EVP_MD_CTX_free(ctx);
                if (!signed_) {
                    failed = true;
                    return;
                }
                ++count;
            }
        });
    }
    for (auto& signer : signers) signer.join();
    return failed ? 0 : static_cast<double>(count) / mervane::bench::secondsSince(start);
}

namespace forge = mervane::testing::forge;

// Root, backend and a diagnostic certificate of the default user, with the diagnostic
// certificate's key pair sealed under the user's container key as the store keeps it; the body
// of the ownership check for it.
std::string storeDiagnosticCertificate(mervane::system::MervaneComponents& components) {
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Bench Root";
    const auto root = forge::forgeX509(rootOptions);
    auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
    backendOptions.subject = "CN=Bench Backend";
    const auto backend = forge::forgeX509(backendOptions);
    auto diagOptions = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
    diagOptions.subject = "CN=Bench Tester";
    diagOptions.serial = {0x21, 0x43};
    const auto diag = forge::forgeX509(diagOptions);
    auto& session = components.users().session;
    auto& repository = components.certificates().repository;
    components.transactions().run([&] {
        const auto user = session.getCurrentUser();
        auto rootRow = forge::toRecord(root, user);
        repository.create(rootRow);
        auto backendRow = forge::toRecord(backend, user);
        backendRow->setParent(rootRow);
        repository.create(backendRow);
        auto diagRow = forge::toRecord(diag, user);
        diagRow->setParent(backendRow);
        repository.create(diagRow);
        mervane::common::control::Bytes pkcs8 = forge::pkcs8Of(diag.key);
        const auto containerKey = session.getContainerKey();
        const auto sealed = components.users().crypto.encodePrivateKeyUsingContainerKey(
            mervane::common::control::textOf(containerKey), pkcs8);
        auto pair = std::make_shared<mervane::users::UserKeyPair>(
            mervane::common::control::hex::bytesToHex(diag.key.publicKey), sealed, user, diagRow);
        mervane::db::EntityManager::of(*components.transactions().current())
            .persist(pair, mervane::db::entityMeta<mervane::users::UserKeyPair>());
    });
    const auto b64 = [](const mervane::common::control::Bytes& bytes) {
        return mervane::common::control::base64::encode(bytes);
    };
    return "{\"backendCertSubjKeyId\":\"" + b64(backend.key.keyIdentifier) + "\",\"serialNumber\":\"" +
           b64(diag.serial) + "\",\"ecuChallenge\":\"" + b64(mervane::common::control::Bytes(64, 0xA5)) +
           "\"}";
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    int connections = 8;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds") seconds = std::stoi(argv[++i]);
        if (argument == "--connections") connections = std::stoi(argv[++i]);
    }
    if (!mervane::bench::haveWrk()) {
        std::cerr << "signing_http_bench needs wrk (./scripts/setup installs it)\n";
        return 1;
    }
    const std::string payload =
        "{\"challenge\":\"0123456789abcdef0123456789abcdef\",\"vin\":\"WDD00000000000001\"}";
    mervane::bench::noteLoad("before the runs");
    // Raw ECDSA before and after the server's runs, the better of the two: a load that comes and
    // goes does not make the ratio look better than it is.
    const double rawBefore = rawEcdsaPerSecond(payload);
    const double rawParallelBefore = rawEcdsaPerSecond(payload, connections);
    mervane::bench::BenchDirectory home("signing-http");
    const auto script = home.path() / "signpayload.lua";
    std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = '" << payload
                          << "'\nwrk.headers[\"Content-Type\"] = \"text/plain\"\n";
    double signing = 0;
    double ownership = 0;
    double health = 0;
    {
        mervane::bench::BenchServer server(home.path());
        const auto port = server.port();
        const auto ownershipScript = home.path() / "ownership.lua";
        std::ofstream(ownershipScript)
            << "wrk.method = \"POST\"\nwrk.body = '" << storeDiagnosticCertificate(server.components())
            << "'\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
        const std::string ownershipPath = "/v3/certificates/search/diag/checkOwnership";
        mervane::bench::wrkRate(port, "/v3/signpayload", connections, 1, script.string());  // warm-up
        signing = mervane::bench::wrkRate(port, "/v3/signpayload", connections, seconds, script.string());
        mervane::bench::wrkRate(port, ownershipPath, connections, 1, ownershipScript.string());
        ownership =
            mervane::bench::wrkRate(port, ownershipPath, connections, seconds, ownershipScript.string());
        health = mervane::bench::wrkRate(port, "/health", connections, seconds);
    }
    const double raw = std::max(rawBefore, rawEcdsaPerSecond(payload));
    const double rawParallel = std::max(rawParallelBefore, rawEcdsaPerSecond(payload, connections));
    const double perRaw = raw > 0 ? signing / raw : 0;
    const double perRawParallel = rawParallel > 0 ? signing / rawParallel : 0;
    mervane::bench::noteLoad("after the runs");
    mervane::bench::note("POST /v3/signpayload (" + std::to_string(connections) + " connections)", signing,
                         "req/s");
    mervane::bench::note("raw ECDSA on the coupling key's curve, one thread", raw, "sig/s");
    mervane::bench::note("raw ECDSA, as many threads as connections", rawParallel, "sig/s");
    mervane::bench::report("POST /v3/signpayload / raw ECDSA on one thread", perRaw, "x", ">= 2.5",
                           perRaw >= 2.5);
    mervane::bench::note("POST /v3/signpayload / raw ECDSA on as many threads", perRawParallel, "x");
    mervane::bench::report(
        "POST .../search/diag/checkOwnership (" + std::to_string(connections) + " connections)", ownership,
        "req/s", ">= 5000", ownership >= 5000);
    mervane::bench::note("GET /health on the same server", health, "req/s");
    using mervane::bench::Better;
    using mervane::bench::Kind;
    // Kept against /health and against raw ECDSA on as many threads as connections: a busy machine
    // gives the server's threads and those baselines alike less, while one raw thread hardly
    // notices it (the target's ratio falls with the load).
    mervane::bench::keep("signing_http.signpayload_per_health", health > 0 ? signing / health : 0, "x",
                         Better::Higher, Kind::Ratio);
    mervane::bench::keep("signing_http.signpayload_per_raw_ecdsa_threads", perRawParallel, "x",
                         Better::Higher, Kind::Ratio);
    mervane::bench::keep("signing_http.ownership_per_health", health > 0 ? ownership / health : 0, "x",
                         Better::Higher, Kind::Ratio);
    mervane::bench::keep("signing_http.ownership_per_second", ownership, "req/s", Better::Higher, Kind::Raw);
    return signing > 0 && ownership > 0 && health > 0 ? 0 : 1;
}

// Throughput of the hot cryptographic paths: reading a certificate with the field reader,
// Ed25519ph signing and verifying beside the same operations of raw libsodium, and the sealing
// of stored secrets.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "bench_support.hpp"
#include "crypto/asn1.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/signatures.hpp"
#include "crypto/x500_name.hpp"
#include "crypto/x509_certificate.hpp"

using namespace mervane::crypto;

namespace {

// Encodes the certificate from the inside out: the small fields first, then the sequence to be
// signed, then the outer sequence holding that, the algorithm and the signature. The key that
// signs is the one whose public half is embedded, and one name serves as issuer and subject, so
// the certificate is self-signed.
Bytes sampleCertificate() {
    namespace a = asn1;
    // A fixed secret gives the same public key on each run, so timings of different runs read the
    // same kind of input.
    Ed25519Bytes secret{};
    secret[0] = 7;
    // Used twice below, inside the signed part and beside the signature; X.509 requires the two to
    // be identical.
    Bytes alg = a::encodeSequence({a::encodeOid(kEdDSAOid)});
    Bytes name = X500Name::parse("CN=Bench,O=Mervane").getEncoded();
    std::vector<Bytes> exts;
    // An extension's value is itself DER wrapped in an octet string, hence the double wrapping:
    // the inner octet string is the value (the single byte 3), the outer one belongs to the
    // extension.
    exts.push_back(a::encodeSequence(
        {a::encodeOid(oids::PKI_ROLE_OID), a::encodeOctetString(a::encodeOctetString(Bytes{3}))}));
    // Two entries in the set, so that the reader of multiple values has more than one element to
    // collect.
    exts.push_back(a::encodeSequence(
        {a::encodeOid(oids::TARGET_ECU_OID),
         a::encodeOctetString(a::encodeSet({a::encodeUtf8String("ECU_A"), a::encodeUtf8String("ECU_B")}))}));
    auto pub = ed25519::derivePublic(std::span<const std::uint8_t, 32>(secret));
    // The order is fixed by X.509, as most fields are known only by position. Version 2 under tag
    // 0 means v3, which is what permits the extensions under tag 3.
    Bytes tbs = a::encodeSequence(
        {a::encodeExplicit(0, a::encodeInteger(2)), a::encodeInteger(1), alg, name,
         a::encodeSequence({a::encodeTime(std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}),
                            a::encodeTime(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1})}),
         name, eddsa::encodePublic(pub), a::encodeExplicit(3, a::encodeSequence(exts))});
    // The signature covers the complete encoding of the inner sequence, so the bytes hashed here
    // must be the very ones placed in the outer sequence.
    ed25519::PrehashState ph;
    ph.update(tbs);
    return a::encodeSequence(
        {tbs, alg, a::encodeBitString(ph.sign(std::span<const std::uint8_t, 32>(secret)))});
}

void BM_ReadCertificateFields(benchmark::State& state) {
    Bytes der = sampleCertificate();
    for (auto _ : state) {
        // Parsed anew in each iteration, so the parse is part of the figure and nothing a
        // certificate object may keep carries over to the next round.
        auto cert = X509Certificate::fromDer(der);
        benchmark::DoNotOptimize(parsing::getExtensionPrimitive(cert.get(), oids::PKI_ROLE_OID));
        benchmark::DoNotOptimize(parsing::getExtensionPrimitives(cert.get(), oids::TARGET_ECU_OID));
        benchmark::DoNotOptimize(parsing::getSubjectPublicKey(cert.get()));
        benchmark::DoNotOptimize(cert->getSubject().toRfc2253());
    }
}
BENCHMARK(BM_ReadCertificateFields);

void BM_Ed25519phSign(benchmark::State& state) {
    auto pair = eddsa::generateKeyPair();
    Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    // Key generation and the signer's construction stay outside the loop; only signing is timed.
    const ed25519ph::Signer signer(*pair.privateKey);
    for (auto _ : state) benchmark::DoNotOptimize(signer.sign(payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Ed25519ph hashes the payload once and signs the hash, so 64 bytes shows mainly the fixed curve
// cost, while 65,536 bytes adds the cost of hashing.
BENCHMARK(BM_Ed25519phSign)->Arg(64)->Arg(64 * 1024);

void BM_Ed25519phVerify(benchmark::State& state) {
    auto pair = eddsa::generateKeyPair();
    Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    const Bytes signature = ed25519ph::sign(*pair.privateKey, payload);
    for (auto _ : state) {
        // The result decides a branch, so the call cannot be optimized away, and a refusal marks
        // the run as failed instead of reporting a speed for it.
        if (!ed25519ph::verify(*pair.publicKey, payload, signature)) state.SkipWithError("signature refused");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Ed25519phVerify)->Arg(64)->Arg(64 * 1024);

// The same operations straight on libsodium, the floor for the two above.
struct RawKeys {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    RawKeys() {
        // sodium_init returns 1 when the library is already initialized, so only a negative result
        // is a failure. It has to precede key generation, which draws random bytes.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_ed25519_keypair(pk, sk);
    }
};

Bytes rawSign(const RawKeys& keys, const Bytes& payload) {
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, payload.data(), payload.size());
    Bytes sig(crypto_sign_BYTES);
    // The length pointer may be null because an Ed25519 signature always has crypto_sign_BYTES
    // (64) bytes, the size allocated above.
    crypto_sign_ed25519ph_final_create(&st, sig.data(), nullptr, keys.sk);
    return sig;
}

bool rawVerify(const RawKeys& keys, const Bytes& payload, const Bytes& sig) {
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, payload.data(), payload.size());
    // libsodium returns 0 for a valid signature and -1 otherwise, so the comparison turns it into
    // true for valid.
    return crypto_sign_ed25519ph_final_verify(&st, sig.data(), keys.pk) == 0;
}

void BM_RawLibsodiumEd25519phSign(benchmark::State& state) {
    RawKeys keys;
    Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(rawSign(keys, payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawLibsodiumEd25519phSign)->Arg(64)->Arg(64 * 1024);

void BM_RawLibsodiumEd25519phVerify(benchmark::State& state) {
    RawKeys keys;
    Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    const Bytes sig = rawSign(keys, payload);
    for (auto _ : state) {
        if (!rawVerify(keys, payload, sig)) state.SkipWithError("signature refused");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawLibsodiumEd25519phVerify)->Arg(64)->Arg(64 * 1024);

// Our sign and verify of a short payload against raw libsodium, alternating rounds so that
// both see the same machine; the target leaves room for the key objects and the prehash state.
void BM_Ed25519phAgainstRawLibsodium(benchmark::State& state) {
    auto pair = eddsa::generateKeyPair();
    RawKeys keys;
    // With so short a payload hashing costs little, so any overhead around the curve operations
    // shows most clearly in the ratio.
    const Bytes payload(64, 0x5A);
    const ed25519ph::Signer signer(*pair.privateKey);
    // The two sides hold different key pairs, so each verification needs a signature made with its
    // own key.
    const Bytes ours = signer.sign(payload);
    const Bytes raw = rawSign(keys, payload);
    double oursSign = 0, rawSignTime = 0, oursVerify = 0, rawVerifyTime = 0;
    // 20 rounds of 200 calls make 4,000 calls per operation, cut into slices so that a slow phase
    // of the machine falls on both sides.
    constexpr int kRounds = 20, kPerRound = 200;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPerRound; ++i) benchmark::DoNotOptimize(signer.sign(payload));
            oursSign += mervane::bench::secondsSince(start);
            // The start is taken again before each slice; otherwise the slice before would be
            // counted in this one too.
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPerRound; ++i) benchmark::DoNotOptimize(rawSign(keys, payload));
            rawSignTime += mervane::bench::secondsSince(start);
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPerRound; ++i)
                benchmark::DoNotOptimize(ed25519ph::verify(*pair.publicKey, payload, ours));
            oursVerify += mervane::bench::secondsSince(start);
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPerRound; ++i) benchmark::DoNotOptimize(rawVerify(keys, payload, raw));
            rawVerifyTime += mervane::bench::secondsSince(start);
        }
    }
    // Ratios of the summed times: 0.24 s against 0.20 s gives 1.2 and meets the target, 0.26 s
    // gives 1.3 and misses it.
    const double signRatio = oursSign / rawSignTime, verifyRatio = oursVerify / rawVerifyTime;
    state.counters["sign_ratio"] = signRatio;
    state.counters["verify_ratio"] = verifyRatio;
    mervane::bench::report("Ed25519ph sign, ours / raw libsodium", signRatio, "times", "<= 1.25",
                           signRatio <= 1.25);
    mervane::bench::report("Ed25519ph verify, ours / raw libsodium", verifyRatio, "times", "<= 1.25",
                           verifyRatio <= 1.25);
}
// One iteration is enough, since the function repeats and averages by itself.
BENCHMARK(BM_Ed25519phAgainstRawLibsodium)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SealAndUnseal(benchmark::State& state) {
    // 24 bytes is the length of an AES-192 key.
    Bytes key(24, 0x11);
    for (auto _ : state) {
        Bytes data(58, 0x22);
        Bytes sealed = encryptAES(key, data);
        benchmark::DoNotOptimize(decryptAES(key, sealed));
    }
}
BENCHMARK(BM_SealAndUnseal);

}  // namespace

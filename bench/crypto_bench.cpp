// Throughput of the hot cryptographic paths: reading a certificate with the field reader,
// Ed25519ph signing and the sealing of stored secrets.
#include <benchmark/benchmark.h>

#include "crypto/asn1.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/providers.hpp"
#include "crypto/x500_name.hpp"
#include "crypto/x509_certificate.hpp"

using namespace mervane::crypto;

namespace {

Bytes sampleCertificate() {
    namespace a = asn1;
    Ed25519Bytes secret{};
    secret[0] = 7;
    Bytes alg = a::encodeSequence({a::encodeOid(kEdDSAOid)});
    Bytes name = X500Name::parse("CN=Bench,O=Mervane").getEncoded();
    std::vector<Bytes> exts;
    exts.push_back(a::encodeSequence({a::encodeOid(ObjectIdentifier::PKI_ROLE_OID),
                                      a::encodeOctetString(a::encodeOctetString(Bytes{3}))}));
    exts.push_back(a::encodeSequence(
        {a::encodeOid(ObjectIdentifier::TARGET_ECU_OID),
         a::encodeOctetString(a::encodeSet({a::encodeUtf8String("ECU_A"), a::encodeUtf8String("ECU_B")}))}));
    auto pub = ed25519::derivePublic(std::span<const std::uint8_t, 32>(secret));
    Bytes tbs = a::encodeSequence(
        {a::encodeExplicit(0, a::encodeInteger(2)), a::encodeInteger(1), alg, name,
         a::encodeSequence({a::encodeTime(std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}),
                            a::encodeTime(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1})}),
         name, eddsa::encodePublic(pub), a::encodeExplicit(3, a::encodeSequence(exts))});
    ed25519::PrehashState ph;
    ph.update(tbs);
    return a::encodeSequence(
        {tbs, alg, a::encodeBitString(ph.sign(std::span<const std::uint8_t, 32>(secret)))});
}

void BM_ReadCertificateFields(benchmark::State& state) {
    ProvidersSetup::initProviders();
    Bytes der = sampleCertificate();
    for (auto _ : state) {
        auto cert = X509Certificate::fromDer(der);
        benchmark::DoNotOptimize(
            CryptoParser::getExtensionPrimitive(cert.get(), ObjectIdentifier::PKI_ROLE_OID));
        benchmark::DoNotOptimize(
            CryptoParser::getExtensionPrimitives(cert.get(), ObjectIdentifier::TARGET_ECU_OID));
        benchmark::DoNotOptimize(CryptoParser::getSubjectPublicKey(cert.get()));
        benchmark::DoNotOptimize(cert->getSubject().toRfc2253());
    }
}
BENCHMARK(BM_ReadCertificateFields);

void BM_Ed25519phSign(benchmark::State& state) {
    ProvidersSetup::initProviders();
    auto pair = KeyPairGenerator::getInstance("EdDSA", kPLED25519)->generateKeyPair();
    Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    auto sig = Signature::getInstance("SHA512withEdDSA", kPLED25519);
    sig->initSign(pair.privateKey);
    for (auto _ : state) {
        sig->update(payload);
        benchmark::DoNotOptimize(sig->sign());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Ed25519phSign)->Arg(64)->Arg(64 * 1024);

void BM_SealAndUnseal(benchmark::State& state) {
    Bytes key(24, 0x11);
    for (auto _ : state) {
        Bytes data(58, 0x22);
        Bytes sealed = CryptoTools::encryptAES(key, data);
        benchmark::DoNotOptimize(CryptoTools::decryptAES(key, sealed));
    }
}
BENCHMARK(BM_SealAndUnseal);

}  // namespace

// Certificate field reading: X.509 and attribute certificates from arbitrary bytes, then every
// read of the field reader. Failures must be the documented kinds, never a crash.
#include <cstddef>
#include <cstdint>

#include "crypto/asn1.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/x500_name.hpp"
#include "crypto/x509_certificate.hpp"

using namespace mervane::crypto;

namespace {
// The seeds carry the first three as extensions but not the last three, so an unchanged seed also
// exercises lookups of an absent extension.
const std::string_view kOids[] = {oids::PKI_ROLE_OID, oids::SERVICES_OID,   oids::TARGET_ECU_OID,
                                  oids::NONCE_OID,    oids::UNIQUE_ECU_OID, "2.5.29.14"};

// A throw ends only the step passed in, so the steps after it still run.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // every failure kind of the reader derives from std::exception
    }
}

// Well-formed certificates to mutate, so that inputs starting with 'M' reach the deep fields.
std::vector<Bytes> seeds() {
    namespace a = asn1;
    // A fixed key, like the fixed dates and serial numbers below, keeps the seeds the same in
    // every run, so a replayed mutation changes the same bytes.
    Ed25519Bytes secret{};
    secret[0] = 1;
    Bytes alg = a::encodeSequence({a::encodeOid(kEdDSAOid)});
    Bytes name = X500Name::parse("CN=Fuzz,O=Mervane").getEncoded();
    std::vector<Bytes> exts;
    auto ext = [&](std::string_view oid, const Bytes& value) {
        exts.push_back(a::encodeSequence({a::encodeOid(oid), a::encodeOctetString(value)}));
    };
    // The value is wrapped twice: here as an OCTET STRING and again by ext as the extension's
    // value. In DER the role 3 is 04 01 03 inside and 04 03 04 01 03 outside.
    ext(oids::PKI_ROLE_OID, a::encodeOctetString(Bytes{3}));
    ext(oids::SERVICES_OID,
        a::encodeSet({a::encodeOctetString(Bytes{1}), a::encodeOctetString(Bytes{2, 3})}));
    ext(oids::TARGET_ECU_OID, a::encodeSet({a::encodeUtf8String("ECU_A")}));
    ext("2.5.29.35", a::encodeSequence({a::encodeImplicit(0, a::encodeOctetString(Bytes{9, 9}))}));
    // Bits 0 and 2 are set, which X.509 key usage calls digitalSignature and keyEncipherment.
    ext("2.5.29.15", a::encodeNamedBits({true, false, true}));
    ext("2.5.29.19", a::encodeSequence({a::encodeBoolean(true), a::encodeInteger(2)}));
    auto pub = ed25519::derivePublic(std::span<const std::uint8_t, 32>(secret));
    // The field order is that of an X.509 TBSCertificate. Version 2 means v3, the version that
    // allows extensions. The one name serves as issuer and subject, and the public key belongs to
    // the signing secret, so the seed is self-signed.
    Bytes tbs = a::encodeSequence(
        {a::encodeExplicit(0, a::encodeInteger(2)), a::encodeInteger(0x8F), alg, name,
         a::encodeSequence({a::encodeTime(std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}),
                            a::encodeTime(std::chrono::sys_days{std::chrono::year{2060} / 1 / 1})}),
         name, eddsa::encodePublic(pub), a::encodeExplicit(3, a::encodeSequence(exts))});
    // The signature covers exactly the encoded body, and alg is repeated outside it because X.509
    // wants the inner and outer algorithm to agree.
    auto sign = [&](const Bytes& body) {
        ed25519::PrehashState ph;
        ph.update(body);
        return a::encodeSequence(
            {body, alg, a::encodeBitString(ph.sign(std::span<const std::uint8_t, 32>(secret)))});
    };
    // A directory name is choice 4 of GeneralName; the tag is explicit because Name is itself a
    // choice.
    Bytes names = a::encodeSequence({a::encodeExplicit(4, name)});
    Bytes acinfo = a::encodeSequence(
        {a::encodeInteger(1),
         a::encodeSequence({a::encodeContext(0, true, a::concat({names, a::encodeInteger(5)}))}),
         a::encodeContext(0, true, names), alg, a::encodeInteger(7),
         a::encodeSequence(
             {a::encodeGeneralizedTime(std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}),
              a::encodeGeneralizedTime(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1})}),
         a::encodeSequence({a::encodeSequence(
             {a::encodeOid(oids::SERVICES_OID), a::encodeSet({a::encodeOctetString(Bytes{0x0A})})})}),
         a::encodeSequence(exts)});
    // The order fixes what the second input byte selects: with two seeds, an even byte takes the
    // X.509 certificate and an odd one the attribute certificate.
    return {sign(tbs), sign(acinfo)};
}

void readAll(const CertificateObject* c) {
    for (auto oid : kOids) {
        guarded([&] { (void)parsing::getExtensionPrimitive(c, oid); });
        guarded([&] { (void)parsing::getExtensionPrimitives(c, oid); });
        guarded([&] { (void)parsing::getAttributePrimitives(c, oid); });
    }
    guarded([&] { (void)parsing::getAuthorityKeyIdentifier(c); });
    guarded([&] { (void)parsing::getBasicConstraints(c); });
    guarded([&] { (void)parsing::getKeyUsage(c); });
    guarded([&] { (void)parsing::getSerialNumber(c); });
    guarded([&] { (void)parsing::getSignAlgorithm(c); });
    guarded([&] { (void)parsing::getSignature(c); });
    guarded([&] { (void)parsing::getSubjectPublicKey(c); });
    guarded([&] { (void)parsing::getVersion(c); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Bytes> kSeeds = seeds();
    Bytes mutated;
    std::span<const std::uint8_t> input(data, size);
    if (size >= 2 && data[0] == 'M') {
        // 'M', seed index, then (offset, value) pairs applied to that seed
        mutated = kSeeds[data[1] % kSeeds.size()];
        // Offsets step by 7 and wrap at the seed's length, so one byte can reach past offset 255:
        // 100 gives 700, which in a seed of 400 bytes is offset 300. A later pair overwrites an
        // earlier one at the same offset, and an unpaired last byte is ignored.
        for (std::size_t i = 2; i + 1 < size; i += 2) mutated[data[i] * 7u % mutated.size()] = data[i + 1];
        // The span now points into mutated, which must keep its size and outlive every use of
        // input below.
        input = mutated;
    }
    guarded([&] {
        auto cert = X509Certificate::fromDer(input);
        readAll(cert.get());
        (void)cert->getSubject().toRfc2253();
        (void)cert->getIssuer().toString();
        // A failed signature check is expected for changed bytes, so it gets its own guard.
        guarded([&] { cert->verify(cert->getPublicKey(), AcceptedSignatures::SystemOnly); });
    });
    // The same input goes through both parsers whichever seed it came from, so each also sees the
    // other's format.
    guarded([&] {
        auto ac = AttributeCertificateHolder::fromDer(input);
        readAll(ac.get());
        for (const auto& n : ac->getIssuerNames()) (void)n.toString();
    });
    guarded([&] { (void)parsing::validatePublicKey(input); });
    guarded([&] { (void)parsing::getSubjectKeyIdentifierFromPublicKey(input); });
    return 0;
}

// Import throughput: generated root, backend and ECU certificates handed to the import entry
// point as one Base64 list; reading, ordering, policy, basic validation and result rows are
// measured, with an in-memory placement under the issuer in place of the stored chain.

#include <benchmark/benchmark.h>

#include <map>

#include "../tests/testing/crypto_fixtures.hpp"
#include "../tests/testing/logs_fixtures.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "common/control/base64.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/providers.hpp"
#include "users/user.hpp"

namespace {

using namespace mervane;
using namespace mervane::certificates::control::importing;
namespace tc = mervane::testing::crypto;
namespace asn1 = mervane::crypto::asn1;
using common::control::Bytes;

class MapChain : public ChainPlacement {
public:
    ErrorList addCertificateToUserStore(certificates::control::chain::CertificateList& tops, Holder& holder,
                                        bool) override {
        const auto& c = holder.getCertificate();
        const auto ski = c->getSubjectKeyIdentifier().value_or("");
        if (c->getType() == certificates::entity::CertificateType::ROOT_CA_CERTIFICATE) {
            tops.push_back(c);
        } else {
            auto issuer = placed.find(c->getAuthorityKeyIdentifier().value_or(""));
            if (issuer == placed.end())
                return {
                    certificates::control::validation::ValidationError(ski, "Issuer not found.", "issuer")};
            issuer->second->getChildren().push_back(c);
        }
        placed.emplace(ski, c);
        return {};
    }
    ErrorList checkChainOfTrust(certificates::control::chain::CertificateList&, Holder&) override {
        return {};
    }
    std::map<std::string, certificates::entity::CertificatePtr> placed;
};

class OpenPolicy : public CertificatesImportConfiguration {
public:
    std::vector<std::string> certificateImportNotAllowedInvalidFields(
        std::optional<certificates::entity::CertificateType>, const std::optional<std::string>&,
        const std::optional<std::string>&) const override {
        return {};
    }
    bool isCertificateImportNotAllowed(const certificates::entity::Certificate&) const override {
        return false;
    }
    void logCertificateImportNotAllowed(const certificates::entity::Certificate&) override {}
    bool isSubjectValid(const certificates::entity::Certificate&) const override { return true; }
    certificates::entity::CertificatePtr getMatchingRolledBackCertificate(
        const certificates::entity::Certificate&) const override {
        return nullptr;
    }
    bool isUserRoleValid(const certificates::entity::Certificate&) const override { return true; }
    bool shouldDoExtendedValidation() override { return false; }
};

Bytes keyId(const Bytes& publicKey) {
    return mervane::crypto::CryptoParser::getSubjectKeyIdentifierFromPublicKey(publicKey);
}

std::string certificate(const std::string& subject, const std::string& issuer, std::uint8_t role,
                        std::uint32_t serial, const tc::RawKeyPair& key, const tc::RawKeyPair& issuerKey) {
    tc::CertificateSpec fields;
    fields.subject = subject;
    fields.issuer = issuer;
    fields.serialMagnitude = {static_cast<std::uint8_t>(serial >> 24),
                              static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 8),
                              static_cast<std::uint8_t>(serial | 1)};
    fields.notAfter = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                      std::chrono::hours(24 * 365);
    fields.extensions = {
        {"2.5.29.14", asn1::encodeOctetString(keyId(key.publicKey))},
        {"2.5.29.35", asn1::encodeSequence({asn1::encodeContext(0, false, keyId(issuerKey.publicKey))})},
        {"1.3.6.1.4.1.2916.3.6.509.5.101", asn1::encodeOctetString(Bytes{role})}};
    return common::control::Base64::encode(tc::buildCertificate(fields, key.publicKey, issuerKey.secret));
}

void BM_ImportCertificates(benchmark::State& state) {
    mervane::crypto::ProvidersSetup::initProviders();
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto rootKey = tc::newRawKeyPair(), backendKey = tc::newRawKeyPair(), ecuKey = tc::newRawKeyPair();
    std::vector<std::string> generated;
    // ECU certificates first: the import has to order them behind their issuers.
    for (std::size_t i = 0; i + 2 < count; ++i)
        generated.push_back(certificate("CN=ECU " + std::to_string(i), "CN=Backend", 4,
                                        static_cast<std::uint32_t>(i), ecuKey, backendKey));
    generated.push_back(certificate("CN=Backend", "CN=Root", 2, 0xFFFFFF0u, backendKey, rootKey));
    generated.push_back(certificate("CN=Root", "CN=Root", 1, 0xFFFFFF2u, rootKey, rootKey));

    mervane::testing::SilentLogger logger;
    common::control::MetadataManager messages;
    OpenPolicy policy;
    std::size_t imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto user = std::make_shared<users::User>();
        MapChain chain;
        MervaneCertificateFactory factory(logger, messages, [&] { return user; });
        CertificatesImporter importer(ImporterServices{logger,
                                                       messages,
                                                       factory,
                                                       policy,
                                                       chain,
                                                       {},
                                                       nullptr,
                                                       {},
                                                       ImportValidation::standard(messages),
                                                       [&] { return user; },
                                                       {}});
        ImportCertificatesEngine engine(
            EngineServices{logger, messages, importer, [&] { return user; }, {}, nullptr, {}});
        auto list = generated;
        state.ResumeTiming();
        const auto rows = engine.importCertificatesFromBase64SameTransaction(list, false, true);
        for (const auto& r : rows) imported += r.isSuccess ? 1 : 0;
    }
    if (imported != count * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("not every certificate was imported");
    state.counters["certificates_per_second"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ImportCertificates)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// SecOC-IS manifest lookups by hash through the manifest service, on a store wired as the server
// wires it that holds 10,000 manifests (1,000 manifest certificates of the current user with ten
// manifest rows each): each lookup hashes the manifest, finds the row in the encrypted store,
// and encodes the certificate. Every manifest asked for is stored, so the content server is never
// asked. Reports lookups per second.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>

#include "../tests/testing/certificate_forge.hpp"
#include "bench_support.hpp"
#include "certificates/service/secocis_certificate_manifest_service.hpp"
#include "common/control/base64.hpp"

namespace {

using namespace mervane;
namespace forge = mervane::testing::forge;
using certificates::service::SecocisCertificateManifestService;
namespace base64 = common::control::base64;

// The product, 1000 * 10 = 10,000, is repeated as a plain number in the benchmark's name, so a
// changed factor needs a new name there.
constexpr int kCertificates = 1000;
constexpr int kManifestsPerCertificate = 10;
constexpr int kManifests = kCertificates * kManifestsPerCertificate;

// Every manifest is stored: a content-server request would be a fault of the lookup.
class NoContentServer : public certificates::service::PkiBackend {
public:
    // The two list queries answer with nothing, while the three calls below throw, so a lookup
    // that goes looking for a manifest elsewhere cannot pass for a quick answer.
    std::vector<certificates::integration::BackendIdentifier> getBackendIdentifiers() override { return {}; }
    std::vector<std::string> getCertificatesChain(
        const std::vector<certificates::integration::BackendIdentifier>&) override {
        return {};
    }
    std::string fetchManifestSignature(const std::string&) override {
        throw std::logic_error("the content server was asked");
    }
    std::string fetchManifestCertificate(const std::string&) override {
        throw std::logic_error("the content server was asked");
    }
    certificates::entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string&, const certificates::integration::PkiRRPDetailsHolderRequest&) override {
        throw std::logic_error("the PKI backend was asked");
    }
};

// Member order matters: the database lives under dir, manifestRows needs wired, and the service is
// built from all of them. Destruction runs backwards, so the service goes first and the directory
// last.
struct Store {
    bench::BenchDirectory dir{"manifests"};
    bench::WiredStore wired{dir.path()};
    certificates::repository::ManifestDataRepository manifestRows{*wired.transactions};
    NoContentServer contentServer;
    // The collaborators are matched by position, so this list has to follow the order of the
    // fields in Collaborators.
    SecocisCertificateManifestService service{SecocisCertificateManifestService::Collaborators{
        *wired.transactions, *wired.logger, wired.messages, wired.usersComponents->session,
        wired.certificates->repository, wired.certificates->lookups, manifestRows,
        wired.certificates->chainOfTrust, wired.certificates->factory, contentServer}};
    std::vector<std::string> manifests;  // Base64, as the tools send them

    // Fills the store top down, root, backend, then leaves, so that a parent has been created
    // before a child names it. The fixed seed makes the manifest bytes the same on each run.
    Store() {
        std::mt19937_64 random(20261227);
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Bench Root";
        const auto root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Bench Backend";
        const auto backend = forge::forgeX509(backendOptions);
        wired.transactions->run([&] {
            auto owner = wired.usersComponents->session.getCurrentUser();
            auto rootRecord = forge::toRecord(root, owner);
            owner->getCertificates().push_back(rootRecord);
            wired.certificates->repository.create(rootRecord);
            auto backendRecord = forge::toRecord(backend, owner);
            backendRecord->setParent(rootRecord);
            wired.certificates->repository.create(backendRecord);
            for (int i = 0; i < kCertificates; ++i) {
                auto options = forge::forRole(forge::Role::ECU, &backend);
                options.subject = "CN=Manifest " + std::to_string(i);
                // The loop index in two bytes, then a constant: i = 999 gives 03 E7 05. Serials
                // stay distinct up to i = 65535, after which they would repeat.
                options.serial = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x05};
                auto record = forge::toRecord(forge::forgeX509(options), owner);
                // The forge makes an ECU certificate; the stored type is overwritten before
                // create, so the record is saved as a manifest certificate.
                record->store.storedType = certificates::entity::CertificateType::SEC_OC_MANIFEST_CERTIFICATE;
                record->setParent(backendRecord);
                std::vector<std::shared_ptr<certificates::entity::ManifestDataEntity>> rows;
                for (int m = 0; m < kManifestsPerCertificate; ++m) {
                    const std::string instance = "ECU_" + std::to_string(i) + "_" + std::to_string(m);
                    // Two length bytes, the instance name, then 64 random bytes. The high length
                    // byte is fixed at 0, so a name may have at most 255 characters. "ECU_999_9"
                    // has 9, which makes 2 + 9 + 64 = 75 bytes, or 100 characters of Base64.
                    common::control::Bytes bytes{0, static_cast<std::uint8_t>(instance.size())};
                    bytes.insert(bytes.end(), instance.begin(), instance.end());
                    for (int k = 0; k < 64; ++k) bytes.push_back(static_cast<std::uint8_t>(random()));
                    const std::string manifest = base64::encode(bytes);
                    // The hash comes from the service's own function and is taken over the Base64
                    // text, the same string the benchmark later sends. Hashing the raw bytes here
                    // would give rows no lookup finds.
                    rows.push_back(std::make_shared<certificates::entity::ManifestDataEntity>(
                        record, SecocisCertificateManifestService::getSHA512EncodedHash(manifest),
                        std::string(128, 'a'), instance));
                    manifests.push_back(manifest);
                }
                // The rows are attached before create, so the record already carries its ten
                // manifests when it is handed to the repository.
                record->manifestData.set(std::move(rows));
                wired.certificates->repository.create(record);
            }
            return 0;
        });
        // In the order of creation, 500 lookups would touch just the first 50 certificates, ten
        // times in a row each. Shuffling spreads them over the whole store.
        std::shuffle(manifests.begin(), manifests.end(), random);
        auto lease = wired.database->acquire();
        lease->checkpoint();
    }
};

// Building the store takes place before the clock starts, so the fill does not count towards the
// rate.
void BM_ManifestLookupByHashAmong10000(benchmark::State& state) {
    Store s;
    std::size_t next = 0;
    std::size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The index wraps at the end of the list. With 500 iterations no manifest is asked for
        // twice; above 10,000 they would repeat.
        const auto answer = s.service.getSecManifestData({s.manifests[next++ % s.manifests.size()]});
        // An answer without a certificate, or with an empty one, is not counted, which makes the
        // comparison after the loop fail.
        if (answer.certificate && !answer.certificate->empty()) ++found;
    }
    const double seconds = bench::secondsSince(start);
    if (found != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a stored manifest was not found");
    const double perSecond = static_cast<double>(state.iterations()) / seconds;
    state.counters["stored"] = kManifests;
    state.counters["lookups/s"] = perSecond;
    // 1000 lookups a second means that the 500 iterations together may take at most half a second.
    bench::report("manifest lookups by hash among " + std::to_string(kManifests) + " stored", perSecond,
                  "lookups/s", ">= 1000", perSecond >= 1000);
}
// The fixed count keeps the library from calling the function again with growing iteration counts,
// each of which would build the whole store anew.
BENCHMARK(BM_ManifestLookupByHashAmong10000)->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

// The browser's certificate table as the store service answers it, over a store of 10,000
// certificates of the current user (beside 1,000 of another): milliseconds per listing without
// a filter (every row prepared for display, children marked), with a colour filter (the whole
// store, each row's colour recomputed) and with a column filter. The parse of the request's
// parameters is included, as a request pays it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

#include "bench_support.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/service/store_components.hpp"
#include "users/authentificator.hpp"

namespace {

using namespace mervane;
using certificates::entity::CertificateState;
using certificates::entity::CertificateType;
using certificates::entity::MervaneCertificate;
using certificates::repository::FilterParameters;
using certificates::service::StoreComponents;

// The report text in table() spells out 10000 itself, so it has to be changed along with this
// value.
constexpr int kRows = 10000;
constexpr int kOtherRows = 1000;

// The ports the listing never reaches.
struct Unreached final : certificates::service::CouplingKeys,
                         certificates::service::PkiBackend,
                         certificates::service::UpdateTasksOnDemand {
    // Every override here returns an empty value, null or nullopt, or does nothing. A listing that
    // came to call one would get no data and no error, so a change to the listing that needs a
    // port also needs a real answer here.
    common::control::Secret getPrivateKey() const override { return {}; }
    std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const override { return nullptr; }
    common::control::Secret getX25519PrivateKey() const override { return {}; }
    std::string getX25519PublicKey() const override { return {}; }
    std::vector<certificates::integration::BackendIdentifier> getBackendIdentifiers() override { return {}; }
    std::vector<std::string> getCertificatesChain(
        const std::vector<certificates::integration::BackendIdentifier>&) override {
        return {};
    }
    void updateBackendsForZkNoMapping(
        const std::vector<certificates::integration::BackendIdentifier>&) override {}
    // Null is enough while no caller asks for a request; code that dereferenced the result would
    // crash.
    std::shared_ptr<certificates::integration::PKICertificateRequest>
    createPKICertificateRequestForDynamicPermission(
        const certificates::entity::CertificatePtr&,
        const std::shared_ptr<certificates::entity::PermissionEntity>&, const std::vector<std::string>&,
        const std::vector<std::string>&) override {
        return nullptr;
    }
    std::shared_ptr<certificates::integration::PKIEnhancedCertificateRequest> createEnhancedCSRRequest(
        const certificates::entity::EnhanceRightsPermissionPtr&, const certificates::entity::CertificatePtr&,
        const std::string&) override {
        return nullptr;
    }
    void downloadAndImportCertificate(
        const std::shared_ptr<certificates::integration::PKICertificateRequest>&) override {}
    certificates::entity::ImportResult downloadTimeCertificate(
        const std::shared_ptr<certificates::integration::PKICertificateRequest>&) override {
        return {};
    }
    certificates::entity::ImportResult downloadSecOCISCertificate(
        const std::shared_ptr<certificates::integration::PKIEnhancedCertificateRequest>&,
        const certificates::entity::Certificate&) override {
        return {};
    }
    certificates::entity::CertificatePtr findDownloadedTime(
        const certificates::entity::Certificate&) override {
        return nullptr;
    }
    certificates::entity::CertificatePtr findDownloadedSecocis(
        const certificates::entity::Certificate&) override {
        return nullptr;
    }
    void downloadAndImportEnhanceCertificate(
        const std::shared_ptr<certificates::integration::PKIEnhancedCertificateRequest>&) override {}
    std::string fetchManifestSignature(const std::string&) override { return {}; }
    std::string fetchManifestCertificate(const std::string&) override { return {}; }
    certificates::entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string&, const certificates::integration::PkiRRPDetailsHolderRequest&) override {
        return {};
    }
    std::vector<certificates::integration::CertificateETMRootReplacementPackageResult> getRRPListFromPKI()
        override {
        return {};
    }
    void validateETMRRPDetail(const certificates::entity::ETMRootReplacementPackage&) override {}
    // Having no value means no response, which differs from a response with empty fields.
    std::optional<certificates::integration::ETMECUResponse> downloadETMEcuCertificate(
        const certificates::integration::ETMECURequest&) override {
        return std::nullopt;
    }
    std::optional<certificates::integration::PkiETMResponse> downloadSecOCETMCertificates(
        const certificates::integration::PkiVSMETMRequest&, const std::string&,
        const certificates::entity::Certificate&, const certificates::entity::Certificate&) override {
        return std::nullopt;
    }
};

// Declaration order carries the lifetimes. The folder comes before the store opened in it, and the
// service comes last, so it is destroyed before the pool, the ports and the store it was wired to.
// That is why no destructor is written out. The constructor wires the service first and then fills
// the store.
struct Listing {
    bench::BenchDirectory directory{"listing"};
    bench::WiredStore store{directory.path()};
    // Made from the store's certificates and messages, so it has to stay below store.
    certificates::control::tools::CertificateToolsProvider tools =
        certificates::control::tools::certificateTools(*store.certificates, store.messages);
    common::control::ThreadPool pool{{.threads = 2}};
    users::BackendLoginCheck backendLogin{store.usersComponents->session, false};
    provider::pkcs12::ZkNoValidator zkNumbers;
    Unreached unreached;
    std::unique_ptr<StoreComponents> service;

    Listing() {
        // The wiring is filled by position, so the order of these arguments has to follow the
        // fields of StoreWiring. The one unreached object appears three times in a row because it
        // implements three interfaces. The two callbacks report that no update is running and do
        // nothing, and the two null pointers leave their places unfilled.
        service = std::make_unique<StoreComponents>(certificates::service::StoreWiring{
            *store.transactions,
            *store.logger,
            store.messages,
            *store.configurator,
            store.usersComponents->session,
            store.certificates->environment,
            store.certificates->repository,
            store.certificates->lookups,
            store.certificates->storeQueries,
            store.certificates->packages,
            tools,
            store.certificates->importSession,
            store.certificates->policy,
            pool,
            backendLogin,
            unreached,
            unreached,
            unreached,
            [] { return certificates::control::chain::UpdateStatus::NOT_RUNNING; },
            [] {},
            zkNumbers,
            nullptr,
            nullptr,
            &store.certificates->integrityResult});
        auto& repository = store.certificates->repository;
        // The listing answers for the session's current user, so the main rows have to belong to
        // exactly this user.
        const auto owner = store.usersComponents->session.getCurrentUser();
        auto other = std::make_shared<users::MervaneUser>();
        other->setUserName("other");
        // Created before the transaction below, because the second set of rows refers to this user
        // as owner.
        store.usersComponents->repository.create(other);
        // All 11,000 rows go in within one transaction, which spares a commit per row.
        store.transactions->run([&] {
            // A backend per hundred rows, the rest under them: the table's tree as a store has it.
            certificates::entity::CertificatePtr backend;
            for (int i = 0; i < kRows; ++i) {
                auto row = make(owner, i);
                // Rows 0, 100, 200 and so on become backends, 100 in all, with 99 children each.
                // Row 0 has to be one of them, since backend is still null until the first is
                // made.
                if (i % 100 == 0) {
                    // Replaces the type that make() picked from the index.
                    row->store.storedType = CertificateType::BACKEND_CA_CERTIFICATE;
                    backend = row;
                } else {
                    // Row 250 hangs under row 200. This call is what makes the tree: make() gives
                    // row 250 the authority identifier AK-2, while row 200 carries the subject
                    // identifier SK-200, so the identifiers do not link them.
                    row->setParent(backend);
                }
                repository.create(row);
            }
            // These rows have no parent and no backends among them. Their subjects, serial numbers
            // and key identifiers repeat those of the first 1,000 rows, so the owner is what sets
            // them apart.
            for (int i = 0; i < kOtherRows; ++i) repository.create(make(other, i));
        });
    }

    // Validity periods spread so that every colour occurs.
    static std::shared_ptr<MervaneCertificate> make(const users::UserPtr& owner, int i) {
        // Chosen by i % 3, so the three types come in nearly equal numbers.
        static const CertificateType types[] = {CertificateType::ECU_CERTIFICATE,
                                                CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
                                                CertificateType::TIME_CERTIFICATE};
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        // A day in milliseconds, 86,400,000. The 64-bit type keeps the products with up to 100
        // days from overflowing, as 100 days are 8.64 billion.
        constexpr std::int64_t day = 24LL * 3600 * 1000;
        auto c = std::make_shared<MervaneCertificate>();
        c->setUser(owner);
        c->x509.subject = "CN=Listed " + std::to_string(i);
        c->x509.issuer = "CN=Backend " + std::to_string(i / 100);
        c->store.storedType = types[i % 3];
        c->store.storedState = CertificateState::ISSUED;
        c->x509.serialNo = "0A-" + std::to_string(i);
        c->x509.storedSubjectKeyIdentifier = "SK-" + std::to_string(i);
        c->x509.storedAuthorityKeyIdentifier = "AK-" + std::to_string(i / 100);
        // Validity began between 1 and 100 days ago, so no row starts in the future.
        c->x509.validFrom = db::fromMillis(now - day * (1 + i % 100));
        // The end runs from 90 days ahead down to 9 days past. Row 0 has 90 days left, row 95
        // ended 5 days ago; with i % 100 from 90 to 99 a row is already at or past its end, a
        // tenth of the store. Backend rows have i % 100 equal to 0 and so the full 90 days.
        c->x509.validTo = db::fromMillis(now + day * (90 - i % 100));
        // Takes the values "0" to "3" in turn. As 4 divides 100, rows with equal i % 100 share
        // both their status and their validity offsets.
        c->workstation.storedStatus = std::to_string(i % 4);
        return c;
    }
};

// Shared by the three benchmarks and built on the first call, which table() makes before its loop,
// so filling the store is not timed.
Listing& listing() {
    static Listing l;
    return l;
}

// Each iteration times one listing by hand and reports it through SetIterationTime. The library
// averages the iterations, while the line printed at the end shows only the last one, so the two
// figures can differ slightly.
void table(benchmark::State& state, const char* name, const FilterParameters& parameters) {
    Listing& l = listing();
    std::size_t rows = 0;
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The result is a temporary that dies at the end of this statement, so the measured time
        // includes freeing the rows as well as building them.
        rows = l.service->listing.getFilteredCertificates(parameters, std::nullopt, std::nullopt).size();
        ms = bench::secondsSince(start) * 1000;
        // The library expects seconds, so the milliseconds kept for printing are converted back.
        state.SetIterationTime(ms / 1000);
    }
    // Shows how many rows passed the filter, which tells a fast listing from one that matched
    // little.
    state.counters["rows"] = static_cast<double>(rows);
    std::printf("%-58s %12.2f %-10s (%zu rows; no target set)\n",
                (std::string("certificate table listing of 10000, ") + name).c_str(), ms, "ms", rows);
    // Written out at once, because stdout is fully buffered when it goes to a pipe or file.
    std::fflush(stdout);
}

void BM_NoFilter(benchmark::State& state) { table(state, "no filter", {}); }
// Without UseManualTime the library would ignore SetIterationTime and report its own measurement
// of the loop. The count is fixed at three, so no search for an iteration count takes place.
BENCHMARK(BM_NoFilter)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ColourFilter(benchmark::State& state) {
    // The colour is not among the fields make() sets; it follows from the row's other data, so
    // this filter cannot be answered by comparing a value the fixture stored.
    table(state, "colour filter", {{"validityStrengthColor", "match=/yellow/"}});
}
BENCHMARK(BM_ColourFilter)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ColumnFilter(benchmark::State& state) {
    // Filters on text that make() stored. The subjects of 1, 10 to 19, 100 to 199 and 1000 to 1999
    // contain "Listed 1", which is 1,111 of the 10,000 rows.
    table(state, "column filter", {{"subject", "match=/Listed 1/"}});
}
BENCHMARK(BM_ColumnFilter)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

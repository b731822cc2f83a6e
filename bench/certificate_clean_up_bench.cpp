// One run of the scheduled clean-up over a store with 10,000 expired certificates under one
// backend: half ECU certificates (removed one by one through the non-VSM hook, each with its key
// pair), half diagnostic certificates (removed in one call of the deletion engine), plus the
// valid root and backend that stay. The run is timed as the job runs it: one transaction, its
// audit records into the encrypted log store. Target: at most 30 s for the run.

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "certificates/control/cronjob/certificates_clean_up.hpp"
#include "certificates/entity/certificate.hpp"

namespace {

using namespace mervane;
using certificates::entity::CertificateType;

// An even count, so the alternation by `i % 2` below gives 5,000 ECU and 5,000 diagnostic rows.
constexpr int kExpired = 10000;
constexpr double kTargetSeconds = 30.0;

// Builds a row in memory; the caller stores it with `create`. `now` and `to` are epoch
// milliseconds. The subject key identifier is set before the authority one, because a row without
// a parent takes its own identifier as the authority, while a child takes its parent's. The name
// is part of subject, serial number and key identifier, so distinct names keep these distinct.
certificates::entity::MervaneCertificatePtr row(const users::UserPtr& owner, CertificateType type,
                                                const std::string& name, std::int64_t now, std::int64_t to,
                                                const certificates::entity::CertificatePtr& parent) {
    auto c = std::make_shared<certificates::entity::MervaneCertificate>();
    c->setUser(owner);
    c->store.storedType = type;
    c->store.storedState = certificates::entity::CertificateState::ISSUED;
    c->x509.subject = name;
    c->x509.serialNo = "0A-" + name;
    c->x509.storedSubjectKeyIdentifier = "SK-" + name;
    c->x509.storedAuthorityKeyIdentifier =
        parent ? parent->getSubjectKeyIdentifier() : c->getSubjectKeyIdentifier();
    c->workstation.storedStatus = "1";
    // The `LL` makes the product 64-bit: 400 days are 34,560,000,000 ms, more than a 32-bit int
    // holds. The start also precedes the end of an expired row, `now - 1000`.
    c->x509.validFrom = db::fromMillis(now - 400LL * 24 * 3600 * 1000);
    c->x509.validTo = db::fromMillis(to);
    if (parent) c->setParent(parent);
    return c;
}

void BM_CleanUpRun(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the store and so destroyed after it: the database and the log store are
        // closed before their directory is removed.
        bench::BenchDirectory directory("clean-up");
        bench::WiredStore store(directory.path());
        auto& users = *store.usersComponents;
        auto& certificates = *store.certificates;
        const auto owner = *users.session.getDefaultUser();
        const std::int64_t now = store.logs_.clock.epochMillis();
        store.transactions->run([&] {
            auto root =
                row(owner, CertificateType::ROOT_CA_CERTIFICATE, "root", now, now + 1000000000, nullptr);
            certificates.repository.create(root);
            auto managed = *users.repository.findUserById(*owner->getEntityId());
            managed->getCertificates().push_back(root);
            auto backend =
                row(owner, CertificateType::BACKEND_CA_CERTIFICATE, "backend", now, now + 1000000000, root);
            certificates.repository.create(backend);
            for (int i = 0; i < kExpired; ++i) {
                const bool ecu = i % 2 == 0;
                // The validity ends one second before the clock reading above, so the row is
                // already expired when the run starts. The two CAs end 1,000,000,000 ms, about
                // 11.6 days, after that reading.
                auto c = row(owner,
                             ecu ? CertificateType::ECU_CERTIFICATE
                                 : CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
                             (ecu ? "ecu-" : "diag-") + std::to_string(i), now, now - 1000, backend);
                certificates.repository.create(c);
                if (ecu)
                    managed->getKeyPairs().push_back(
                        std::make_shared<users::UserKeyPair>("01", "sealed", managed, c));
            }
        });
        certificates::control::cronjob::MervaneCertificatesCleanUp cleanUp(
            certificates::control::cronjob::CleanUpWiring{
                certificates.deleteEngine, certificates.lookups, users.repository, users.session,
                *store.logger, store.messages, certificates.packages, *store.transactions, store.logs_.clock},
            certificates::control::cronjob::MervaneCleanUpPeers{});
        state.ResumeTiming();

        // A separate clock around this one call gives the seconds held against the target, not the
        // library's own time.
        const auto start = std::chrono::steady_clock::now();
        cleanUp.executeCronJobTask();
        const double seconds = bench::secondsSince(start);

        state.PauseTiming();
        const auto left = store.transactions->run([&] {
            return certificates.repository.findAll<certificates::entity::MervaneCertificate>().size();
        });
        // The two are the root and the backend. A higher count means that expired rows survived, a
        // lower one that a CA was removed too.
        if (left != 2) state.SkipWithError("the expired certificates were not all removed");
        bench::report("clean-up run over " + std::to_string(kExpired) + " expired certificates", seconds, "s",
                      "<= " + std::to_string(static_cast<int>(kTargetSeconds)) + " s",
                      seconds <= kTargetSeconds);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kExpired);
}
// The count is fixed at one because each iteration fills a new store with 10,002 certificates;
// otherwise the library would choose how often to repeat that.
BENCHMARK(BM_CleanUpRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

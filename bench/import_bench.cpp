// Import through the wired pipeline, set beside what the same rows cost at the least.
//
// One Base64 list of a root, a backend CA and N-2 ECU certificates (each with a key of its own,
// ECU certificates first so that the import has to order them) goes through the import entry
// point of the wired store: encrypted database, per-certificate transaction, chain placement,
// basic validation and the audit records. Its wall-clock time is set against the parse of the
// same inputs plus a raw insert of the very rows the import stored (one prepared statement per
// table, one transaction, on a fresh encrypted database). Target: at most 3 times, at 10,000
// certificates and more.

#include <benchmark/benchmark.h>

#include "../tests/testing/crypto_fixtures.hpp"
#include "bench_support.hpp"
#include "common/control/base64.hpp"
#include "crypto/crypto_parser.hpp"
#include "users/user.hpp"

namespace {

using namespace mervane;
namespace tc = mervane::testing::crypto;
namespace asn1 = mervane::crypto::asn1;
using common::control::Bytes;

constexpr double kTargetRatio = 3.0;

Bytes keyId(const Bytes& publicKey) {
    return mervane::crypto::parsing::getSubjectKeyIdentifierFromPublicKey(publicKey);
}

// A certificate that passes the basic validation of its role: key usage and basic constraints
// of a CA or an end entity, production qualifier, and for ECU certificates a unique ECU id.
std::string certificate(const std::string& subject, const std::string& issuer, std::uint8_t role,
                        std::uint32_t serial, const Bytes& publicKey, const tc::RawKeyPair& issuerKey) {
    const std::string arc = "1.3.6.1.4.1.2916.3.6.509.5.";
    const bool ca = role == 1 || role == 2;
    tc::CertificateSpec fields;
    fields.subject = subject;
    fields.issuer = issuer;
    fields.serialMagnitude = {0x10, static_cast<std::uint8_t>(serial >> 24),
                              static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 8),
                              static_cast<std::uint8_t>(serial)};
    fields.notAfter = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                      std::chrono::hours(24 * 365);
    fields.extensions = {
        {"2.5.29.14", asn1::encodeOctetString(keyId(publicKey))},
        {"2.5.29.35", asn1::encodeSequence({asn1::encodeContext(0, false, keyId(issuerKey.publicKey))})},
        {"2.5.29.15",
         asn1::encodeNamedBits(ca ? std::vector<bool>{false, false, false, false, false, true}
                                  : std::vector<bool>{true}),
         true},
        {arc + "101", asn1::encodeOctetString(Bytes{role})},
        {arc + "107", asn1::encodeOctetString(Bytes{1})}};
    if (ca)
        fields.extensions.push_back({"2.5.29.19", asn1::encodeSequence({asn1::encodeBoolean(true)}), true});
    if (role == 4) {
        fields.extensions.push_back(
            {arc + "108",
             asn1::encodeSetUnsorted({asn1::encodeUtf8String("UECU-" + std::to_string(serial))})});
        fields.extensions.push_back({arc + "109", asn1::encodeOctetString(Bytes{0})});
    }
    return common::control::base64::encode(tc::buildCertificate(fields, publicKey, issuerKey.secret));
}

std::vector<std::string> generate(std::size_t count) {
    const auto rootKey = tc::newRawKeyPair(), backendKey = tc::newRawKeyPair();
    std::vector<std::string> list;
    list.reserve(count);
    for (std::size_t i = 0; i + 2 < count; ++i) {
        list.push_back(certificate("CN=ECU " + std::to_string(i), "CN=Backend", 4,
                                   static_cast<std::uint32_t>(i), tc::newRawKeyPair().publicKey, backendKey));
    }
    list.push_back(certificate("CN=Backend", "CN=Root", 2, 0xFFFFFF0u, backendKey.publicKey, rootKey));
    list.push_back(certificate("CN=Root", "CN=Root", 1, 0xFFFFFF2u, rootKey.publicKey, rootKey));
    return list;
}

// Reading every input into its holder, as the import's first step does.
double parseSeconds(bench::WiredStore& store, const std::vector<std::string>& list) {
    auto& factory = store.certificates->factory;
    const auto user = store.usersComponents->session.getCurrentUser();
    const auto start = std::chrono::steady_clock::now();
    std::size_t holders = 0;
    for (const auto& text : list) {
        const Bytes bytes = common::control::base64::decode(text);
        certificates::control::importing::ImportResultList rows;
        holders +=
            factory.createCertificatePrivateKeyHolder(nullptr, bytes, user, false, std::nullopt, rows, "")
                .size();
    }
    benchmark::DoNotOptimize(holders);
    return bench::secondsSince(start);
}

struct Rows {
    std::string insert;
    std::vector<std::vector<db::Value>> values;
};

Rows readRows(db::Database& database, const std::string& table) {
    auto lease = database.acquire();
    auto select = lease->prepare("SELECT * FROM " + table);
    Rows rows;
    std::string columns, marks;
    for (int c = 0; c < select.columnCount(); ++c) {
        columns += (c ? ", " : "") + select.columnName(c);
        marks += (c ? ", ?" : "?");
    }
    rows.insert = "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
    while (select.step()) {
        std::vector<db::Value> row;
        for (int c = 0; c < select.columnCount(); ++c) row.push_back(select.getValue(c));
        rows.values.push_back(std::move(row));
    }
    return rows;
}

// The rows the import stored, inserted as fast as SQLCipher takes them.
double rawInsertSeconds(bench::WiredStore& store, const std::filesystem::path& directory) {
    const auto certificateRows = readRows(*store.database, "R_CERTIFICATE");
    const auto joinRows = readRows(*store.database, "R_USER_CERTIFICATES");
    db::openMigrated(directory / "raw.mv.db", "raw-key", store.logs_.clock)->close();
    // With the wired store's page cache.
    db::ConnectionOptions options = store.databaseOptions.connection;
    options.foreignKeys = false;
    auto connection = db::Connection::open(directory / "raw.mv.db", "raw-key", options);
    const auto start = std::chrono::steady_clock::now();
    connection.execute("BEGIN IMMEDIATE");
    for (const Rows* rows : {&certificateRows, &joinRows}) {
        auto insert = connection.prepare(rows->insert);
        for (const auto& row : rows->values) {
            for (std::size_t c = 0; c < row.size(); ++c) insert.bind(static_cast<int>(c + 1), row[c]);
            insert.execute();
            insert.reset();
        }
    }
    connection.execute("COMMIT");
    return bench::secondsSince(start);
}

void BM_WiredImport(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto generated = generate(count);
    for (auto _ : state) {
        bench::BenchDirectory directory("import");
        bench::WiredStore store(directory.path());
        auto list = generated;
        const auto start = std::chrono::steady_clock::now();
        const auto rows =
            store.certificates->engine.importCertificatesFromBase64SameTransaction(list, false, true);
        const double importSeconds = bench::secondsSince(start);
        state.SetIterationTime(importSeconds);
        std::size_t imported = 0;
        for (const auto& r : rows) imported += r.isSuccess ? 1 : 0;
        if (imported != count) {
            for (const auto& r : rows) {
                if (!r.isSuccess) {
                    std::fprintf(stderr, "refused: %s\n", r.message.value_or("").c_str());
                    break;
                }
            }
            state.SkipWithError("not every certificate was imported");
            return;
        }
        const double parse = parseSeconds(store, generated);
        const double raw = rawInsertSeconds(store, directory.path());
        const double ratio = importSeconds / (parse + raw);
        state.counters["certificates/s"] = static_cast<double>(count) / importSeconds;
        state.counters["parse_s"] = parse;
        state.counters["raw_insert_s"] = raw;
        state.counters["ratio"] = ratio;
        const std::string figure = "import " + std::to_string(count) + " certificates / (parse + raw insert)";
        // The target holds from 10,000 on; at 1,000 the fixed cost of every commit is most of it.
        if (count < 10000) {
            bench::note(figure, ratio, "times");
        } else {
            bench::report(figure, ratio, "times", "<= 3", ratio <= kTargetRatio);
        }
    }
}
BENCHMARK(BM_WiredImport)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

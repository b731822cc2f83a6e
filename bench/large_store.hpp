#pragma once

// A store of 100,000 certificates for the benchmarks of a busy workstation, made once per build
// folder and kept (build/bench/bench-stores/<count>): the server's own data directory with its
// default user, a root, a backend and 998 ECU certificates imported through the wired pipeline,
// and the rest of the ECU certificates written by one SQL statement as copies of those (each
// with its own id, serial number and subject; the same DER). Writing them through the import
// would take minutes; the copies take seconds. A later run of any benchmark finds the store as
// it was left, the marker file saying it is complete.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_server.hpp"
#include "common/control/base64.hpp"
#include "db/transaction.hpp"
#include "forged_chain.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::bench {

// The folder of the benchmark's build (the executable's folder's parent).
inline std::filesystem::path buildFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

// The home folder (data directory inside) of a kept store of `count` certificates.
inline std::filesystem::path largeStore(int count) {
    const auto home = buildFolder() / "bench-stores" / std::to_string(count);
    const auto marker = home / "complete";
    if (std::filesystem::exists(marker)) return home;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    constexpr int kImported = 1000;
    {
        BenchServer server(home);
        auto list = forgedChain(kImported);
        server.components().certificates().engine.importCertificatesFromBase64SameTransaction(list, false,
                                                                                              true);
        auto lease = server.components().transactions().lease();
        std::vector<std::string> columns;
        {
            auto info = lease->prepare("PRAGMA table_info(R_CERTIFICATE)");
            while (info.step()) columns.push_back(info.getText(1));
        }
        std::string names, values;
        for (const auto& c : columns) {
            names += (names.empty() ? "" : ", ") + c;
            std::string value = "t." + c;
            if (c == "F_ID") value = "printf('%08x-0000-4000-8000-%012x', n.i, t.rowid)";
            if (c == "F_SERIAL_NO") value = "t.F_SERIAL_NO || printf('%05X', n.i)";
            if (c == "F_SUBJECT") value = "t.F_SUBJECT || ' ' || n.i";
            values += (values.empty() ? "" : ", ") + value;
        }
        const int copies = (count - kImported) / (kImported - 2) + 1;
        lease->execute("BEGIN IMMEDIATE");
        lease->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(copies) + ") INSERT INTO R_CERTIFICATE (" + names + ") SELECT " +
                       values +
                       " FROM n, R_CERTIFICATE t WHERE t.F_CERTIFICATE_TYPE = 'ECU_CERTIFICATE' LIMIT " +
                       std::to_string(count - kImported));
        lease->execute("COMMIT");
    }
    std::ofstream(marker) << count << "\n";
    return home;
}

}  // namespace mervane::bench

#pragma once

// One ETM ECU certificate for a CSR a diagnostic tool's version-4 request prepared: sent once to
// the ETM registration endpoint (never retried, outside any update), checked by the basic and
// then the extended rules whatever the user's VALIDATE_CERTS, and imported as an ETM ECU
// certificate in the caller's transaction, so it is kept or rolled back with the caller's other
// changes. An answer without a certificate imports nothing and is returned as it came.
//
//   DownloadETMEcuTask task(wiring);
//   auto answer = task.executeWithoutRetry(request);   // InvalidETMEcuDetailException, PKI errors

#include <functional>
#include <optional>

#include "certificates/entity/certificate.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/update/task/task_wiring.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::certificates::integration {
class MervanePublicKeyInfrastructureEsi;
}
namespace mervane::certificates::control::importing {
class AbstractCertificateFactory;
class ImportCertificatesEngine;
}  // namespace mervane::certificates::control::importing

namespace mervane::certificates::update::task {

struct DownloadETMEcuWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    control::importing::ImportCertificatesEngine& importer;
    control::importing::AbstractCertificateFactory& factory;
    const entity::EntityEnvironment& environment;
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;
};

class DownloadETMEcuTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadETMEcuTask";

    explicit DownloadETMEcuTask(DownloadETMEcuWiring wiring) : w_(std::move(wiring)) {}
    explicit DownloadETMEcuTask(const TaskWiring& w);

    // Joins the caller's transaction (or opens one). Errors of the PKI client, of the check and
    // of the import reach the caller; no stop records then.
    std::optional<integration::ETMECUResponse> executeWithoutRetry(const integration::ETMECURequest& request);
    // InvalidETMEcuDetailException "<type> cert from ETM ECU response with aki: <aki> from PKI is
    // invalid" at the first rule the certificate fails; the extended rules only after the basic
    // ones passed.
    void validateETMEcuCertDetail(const entity::Certificate& certificate);

private:
    DownloadETMEcuWiring w_;
};

}  // namespace mervane::certificates::update::task

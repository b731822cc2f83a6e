#pragma once

// Who may start the certificate update, and how it is started, watched and cancelled: the
// update operations of the certificate store service, which the REST resources and the login
// after single sign-on call.
//
//   UpdateControl control(UpdateControlWiring{...});
//   if (!control.differentialCertificatesUpdate("MervaneClient")) ... // refused: 401 at REST
//   control.cancelUpdateSession();      // UpdateNotRunningException when none runs
//
// An update runs on the calling thread and returns when it has ended. The full update runs
// outside any transaction (the caller's is suspended); the differential one refuses to run
// inside one. Starting while an update runs is refused by the session with
// StoreModificationNotAllowed; the last store integrity-check result is cleared only once the
// update has really opened, so a refused start leaves it as it was.

#include <functional>
#include <optional>
#include <string>

#include "certificates/entity/request_records.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
}

namespace mervane::certificates::update {

class UpdateSession;

// One of the two update sequences.
class CertificatesUpdater {
public:
    virtual ~CertificatesUpdater() = default;
    // Runs one update on the calling thread; `opened` runs right after the session opened it.
    // StoreModificationNotAllowed while another update runs.
    virtual void updateCertificates(const std::function<void()>& opened = {}) = 0;
};

struct UpdateControlWiring {
    db::TransactionManager& transactions;
    UpdateSession& session;
    CertificatesUpdater& full;
    CertificatesUpdater& differential;
    users::Session& users;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    // Clears the last store integrity-check result.
    std::function<void()> clearIntegrityResult;
    // The update metrics as the metrics task builds them; empty: metrics not available.
    std::function<entity::UpdateCertificateMetrics()> metrics = {};
};

class UpdateControl {
public:
    static constexpr const char* CLASS_NAME = "MervaneCertificatesService";
    static constexpr const char* OWN_CLIENT_ID = "MervaneClient";

    explicit UpdateControl(UpdateControlWiring wiring);

    // True when the update ran (a failed step included); false when the client may not start
    // it. Outside any transaction.
    bool fullCertificatesUpdate(const std::optional<std::string>& clientId);
    // The same; IllegalTransactionStateException when called inside a transaction.
    bool differentialCertificatesUpdate(const std::optional<std::string>& clientId);
    // UpdateNotRunningException when nothing runs; does not wait for the update to stop.
    void cancelUpdateSession();
    // The status is RUNNING at this moment.
    bool isUpdateSessionActive() const;
    entity::UpdateCertificateMetrics getUpdateCertificatesMetrics() const;

    // After-sales profile and a registered user: true. The default user: WARNING 000356 and
    // false. Otherwise hasToken.
    bool validateUpdateCertificatesClientId(const std::optional<std::string>& clientId);
    // The session holds identity-provider tokens: true. Without: "MervaneClient" gets the
    // no-token failure (KAVROCertificateException, WARNING 000010X), every other client false.
    bool hasToken(const std::optional<std::string>& clientId);

private:
    bool start(CertificatesUpdater& updater, const std::optional<std::string>& clientId);

    UpdateControlWiring w_;
};

}  // namespace mervane::certificates::update

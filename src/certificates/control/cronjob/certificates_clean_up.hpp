#pragma once

// The clean-up of certificates that are no longer valid: expired, or not yet valid beyond the
// validity check's clock allowance (VALIDITY_CHECK_TIME_TOLERANCE). It runs for one user (after
// a password login, for the default user at start-up, when a user switches DELETE_EXPIRED_CERTS
// on) and as the scheduled job, which cleans every user whose DELETE_EXPIRED_CERTS is exactly
// "true" and then the current user's old VSM ECU certificates (MAX_AGE_VSM_CERTS).
//
//   cleanUp.cleanUpCertificates(user);          // joins the caller's transaction or starts one
//   cleanUp.executeCronJobTask();               // the job's run, in a transaction of its own
//
// Expired ECU and SecOC manifest certificates are removed one by one (the ECU ones through the
// non-VSM hook, which resets their backend's ECU package timestamp); every other expired
// certificate and every package whose certificate expired goes through the deletion engine with
// what lies under it. One INFO record "000122" per removed item.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/chain/chain_services.hpp"
#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/entity/request_records.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class Clock;
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
class UserRepository;
}  // namespace mervane::users
namespace mervane::certificates::repository {
class CertificateLookups;
class ETMRootReplacementPackageRepository;
}

namespace mervane::certificates::control::cronjob {

struct CleanUpWiring {
    // The deletion engine, which also hands out the certificate repository.
    chain::DeleteCertificatesEngine& deletion;
    // The expired certificates.
    repository::CertificateLookups& lookups;
    users::UserRepository& users;
    users::Session& session;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    repository::ETMRootReplacementPackageRepository& packages;
    db::TransactionManager& transactions;
    // What is expired is judged, and the runs are logged, at this clock's time.
    const common::control::Clock& clock;
    // The validity check's allowance for a clock behind the issuer's.
    std::function<std::chrono::milliseconds()> validityTolerance = {};
};

class CertificatesCleanUp {
public:
    static constexpr const char* CLASS_NAME = "CertificatesCleanUp";

    explicit CertificatesCleanUp(CleanUpWiring wiring);
    virtual ~CertificatesCleanUp() = default;

    // Required; the per-user clean-up when the user's DELETE_EXPIRED_CERTS is on (letter case
    // ignored), else INFO "000650". A missing setting row raises MervaneConfigurationException.
    void cleanUpCertificates(const users::UserPtr& user);
    // Required; cleanUpCertificates for the session's current user.
    void cleanUpCertificatesCurrentUser();

    // In the caller's transaction: every user whose DELETE_EXPIRED_CERTS is exactly "true".
    void deleteExpiredCertificates();
    void deleteExpiredCertificates(const users::UserPtr& user);
    void removeCertificatesOnCronJob(const std::vector<entity::CertificatePtr>& certificates,
                                     chain::HookProviderType kind, const users::UserPtr& user);
    void removeExpiredECUCertificates(const users::UserPtr& user);
    void removeExpiredSecOcCertificates(const users::UserPtr& user);
    // The first DELETE_EXPIRED_CERTS row of the user equals "true" ignoring case.
    bool isDeleteExpiredCertsSetOnTrue(const users::UserPtr& user) const;

protected:
    std::chrono::system_clock::time_point now() const;
    std::chrono::milliseconds tolerance() const;
    void logRemoved(entity::CertificateType type, const std::optional<std::string>& id,
                    const std::optional<std::string>& serialNo, const std::optional<std::string>& ski,
                    const std::optional<std::string>& aki);

    CleanUpWiring w_;
};

struct MervaneCleanUpPeers {
    chain::UpdateStatusSource updateStatus;
    // Whether an import holds the import lock.
    std::function<bool()> importRunning;
    // MAX_AGE_VSM_CERTS: an ISO-8601 date-based period such as "P90D".
    std::string maxAgeCerts = "P90D";
};

class MervaneCertificatesCleanUp : public CertificatesCleanUp {
public:
    static constexpr const char* CLASS_NAME = "MervaneCertificatesCleanUp";
    static constexpr const char* FALLBACK_PERIOD = "P90D";

    MervaneCertificatesCleanUp(CleanUpWiring wiring, MervaneCleanUpPeers peers);

    // The job's run, in a new transaction: nothing while the certificate update runs or is
    // paused, or an import is under way; else every user's clean-up, then the VSM clean-up.
    void executeCronJobTask();
    // The current user's issued VSM ECU certificates created before the cut-off to which no key
    // pair refers, when the user's DELETE_EXPIRED_CERTS is on.
    void deleteOlderVSMMervaneCertificates();
    void deleteOlderVSMCertificates();
    // Now in local time minus the max-age period.
    std::chrono::system_clock::time_point deleteVSMCleanUpDate();

private:
    struct Period {
        int years = 0, months = 0, days = 0;
    };
    // Parsed once per instance (a changed MAX_AGE_VSM_CERTS counts from the next start); an
    // unreadable value is warned about once and "P90D" used.
    Period getExpiryPeriod();

    MervaneCleanUpPeers peers_;
    std::mutex periodMutex_;
    std::optional<Period> period_;
};

}  // namespace mervane::certificates::control::cronjob

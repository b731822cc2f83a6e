#pragma once

// The scheduled clean-up of expired certificates: job "deleteCerts" with its cron trigger
// "deleteCerts", both in group "group1", on the schedule DELETE_CERTS_SCHEDULE (a non-empty
// value in the override file wins over the default user's row). Jobs are held in memory under
// their (name, group); scheduling again under the same key replaces job and trigger.
//
//   CertificatesCronJobs jobs(peers);
//   jobs.scheduleDeleteExpiredCertificatesForAllUsers();   // at start-up, and when the row changes
//
// A text that is no cron expression raises CronFormatException (naming the text) to the
// caller. A schedule that would never fire is refused: SEVERE "000157", and the job held
// before stays; the call still succeeds and writes the INFO "000157" with the expression.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "users/user.hpp"

namespace mervane::common::control {
class CronJob;
class CronExpression;
class IntervalScheduler;
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::configuration {
class KavroGeneralPropertiesManager;
}
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
}

namespace mervane::certificates::control::cronjob {

struct CronJobsWiring {
    common::control::IntervalScheduler& scheduler;
    common::control::Logger& logger;
    users::Session& session;
    const configuration::KavroGeneralPropertiesManager& generalProperties;
    // The application-wide messages.
    const common::control::MetadataManager& i18n;
    db::TransactionManager& transactions;
    // The body of job "deleteCerts" (the clean-up's cron task).
    std::function<void()> cleanupJob;
};

class CertificatesCronJobs {
public:
    static constexpr const char* CLASS_NAME = "CertificatesCronJobs";
    static constexpr const char* JOB_NAME = "deleteCerts";
    static constexpr const char* TRIGGER_NAME = "deleteCerts";
    static constexpr const char* GROUP = "group1";

    explicit CertificatesCronJobs(CronJobsWiring wiring);
    ~CertificatesCronJobs();
    CertificatesCronJobs(const CertificatesCronJobs&) = delete;
    CertificatesCronJobs& operator=(const CertificatesCronJobs&) = delete;

    // Required (joins the caller's transaction or starts one).
    void scheduleDeleteExpiredCertificatesForAllUsers();
    // The override file's non-empty value, else the default user's DELETE_CERTS_SCHEDULE row;
    // KAVROCertificateException "000001X, ..." without either.
    std::string getDeleteExpiredCertsSchedule(const users::UserPtr& defaultUser) const;

    // The expression of the trigger held under (name, group), upper-cased as the scheduler
    // holds it; absent when none is held.
    std::optional<std::string> scheduledExpression(const std::string& name, const std::string& group) const;
    // Drops every job (a run in progress finishes).
    void shutdown();

private:
    struct Held {
        std::string expression;
        std::unique_ptr<common::control::CronJob> job;
    };
    // False when the scheduler refuses the pair (it would never fire).
    bool scheduleJob(const std::string& name, const std::string& group,
                     const common::control::CronExpression& cron, std::function<void()> job);

    CronJobsWiring w_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Held> jobs_;
};

}  // namespace mervane::certificates::control::cronjob

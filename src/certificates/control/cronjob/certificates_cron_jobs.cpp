/*
 * Turns the configured delete schedule into a running cron job and holds it in a map. A scheduling
 * call reads the text, parses it and hands the result to scheduleJob, which puts the new job in
 * place of the old one. Scheduling, lookup and shutdown share the map, so each takes mutex_ before
 * touching it, while replaced or dropped jobs are destroyed after the lock is released. The map
 * lives in memory only, so a rollback of the surrounding transaction does not bring an earlier job
 * back.
 */
#include "certificates/control/cronjob/certificates_cron_jobs.hpp"

#include "common/control/ascii.hpp"
#include "common/control/cron.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/message_source.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/scheduler.hpp"
#include "configuration/general_properties_manager.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::control::cronjob {

using common::control::Level;

namespace {

constexpr const char* SCHEDULE_KEY = "DELETE_CERTS_SCHEDULE";

}  // namespace

CertificatesCronJobs::CertificatesCronJobs(CronJobsWiring wiring) : w_(std::move(wiring)) {}

CertificatesCronJobs::~CertificatesCronJobs() { shutdown(); }

void CertificatesCronJobs::shutdown() {
    // Declared outside the locked block so the jobs are destroyed once mutex_ is free. A repeated
    // call, such as the destructor's after an explicit shutdown, swaps in an empty map and drops
    // nothing.
    std::map<std::pair<std::string, std::string>, Held> dropped;
    {
        std::lock_guard guard(mutex_);
        dropped.swap(jobs_);
    }
}

std::string CertificatesCronJobs::getDeleteExpiredCertsSchedule(const users::UserPtr& defaultUser) const {
    if (auto overridden = w_.generalProperties.getProperty(SCHEDULE_KEY); overridden && !overridden->empty())
        return *overridden;
    if (defaultUser) {
        for (const auto& row : defaultUser->getConfigurations()) {
            // The first row with the key decides, even without a value: the empty text then goes
            // to the cron parser instead of raising the exception below.
            if (row && row->getConfigKey() == SCHEDULE_KEY) return row->getConfigValue().value_or("");
        }
    }
    throw common::control::KAVROCertificateException("000001X, " +
                                                     w_.i18n.i18n()->getMessage("configNotFoundForDeleting"));
}

void CertificatesCronJobs::scheduleDeleteExpiredCertificatesForAllUsers() {
    w_.transactions.run(db::Propagation::Required, [&] {
        const std::optional<users::UserPtr> defaultUser = w_.session.getDefaultUser();
        const std::string text = getDeleteExpiredCertsSchedule(defaultUser ? *defaultUser : nullptr);
        // An invalid text fails here and reaches the caller.
        const common::control::CronExpression cron = common::control::CronExpression::parse(text);
        const std::string expression = common::control::ascii::upperCase(cron.text());
        if (!scheduleJob(JOB_NAME, GROUP, cron, w_.cleanupJob)) {
            w_.logger.log(Level::SEVERE, "000157", "Could not schedule cron trigger: " + expression,
                          CLASS_NAME);
        }
        w_.logger.log(Level::INFO, "000157", "Current automatic delete Cron Job set to: " + expression,
                      CLASS_NAME);
    });
}

bool CertificatesCronJobs::scheduleJob(const std::string& name, const std::string& group,
                                       const common::control::CronExpression& cron,
                                       std::function<void()> job) {
    // The trigger starts now; one that has no firing left is refused before anything changes.
    if (!cron.nextFireAfter(w_.scheduler.clock().wallNow())) return false;
    Held replaced;
    {
        std::lock_guard guard(mutex_);
        // A new key gets an empty entry here, so replaced.job is null and there is nothing to
        // cancel.
        Held& held = jobs_[{name, group}];
        replaced = std::move(held);
        held.expression = common::control::ascii::upperCase(cron.text());
        if (replaced.job) replaced.job->cancel();
        held.job = std::make_unique<common::control::CronJob>(w_.scheduler, name, cron, std::move(job));
    }
    return true;
}

std::optional<std::string> CertificatesCronJobs::scheduledExpression(const std::string& name,
                                                                     const std::string& group) const {
    std::lock_guard guard(mutex_);
    auto it = jobs_.find({name, group});
    // An entry can be without a job: scheduleJob moves the old one out first, and the entry stays
    // empty if creating the new one throws.
    if (it == jobs_.end() || !it->second.job) return std::nullopt;
    return it->second.expression;
}

}  // namespace mervane::certificates::control::cronjob

/*
 * Deletes certificates that have expired or, in the derived class, are older than a configured
 * age. Users take part if their DELETE_EXPIRED_CERTS setting is on. ECU and SecOC manifest
 * certificates are removed one at a time through removeCertificatesOnCronJob, while the other
 * expired certificates and the expired replacement packages are gathered as ids and deleted in one
 * call. The deletions expect a surrounding transaction, which cleanUpCertificates and
 * executeCronJobTask open. Removed entries are logged with the same message on both routes.
 */
#include "certificates/control/cronjob/certificates_clean_up.hpp"

#include <algorithm>
#include <ctime>

#include "certificates/control/validation/duration_parser.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"
#include "common/control/ascii.hpp"
#include "common/control/clock.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::cronjob {

using common::control::Level;
using entity::CertificateType;

namespace {

constexpr const char* DELETE_EXPIRED_CERTS = "DELETE_EXPIRED_CERTS";

// Missing values show up in the log as the word null instead of leaving a gap.
std::string orNull(const std::optional<std::string>& text) { return text.value_or("null"); }

std::string localTimeOfDay(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The text takes eight characters and a terminator, for example 13:05:09, so 16 bytes are
    // enough. strftime returns the length without the terminator, which is what the string
    // constructor needs.
    char buffer[16];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local));
}

// Takes the certificate off its loaded parent, so that the tree in memory stays in step.
void detachFromParent(const entity::CertificatePtr& certificate) {
    auto parent = certificate->getParent();
    // Without a parent, or with a children list that is not loaded, there is nothing in memory to
    // correct.
    if (!parent || !parent->children.loaded()) return;
    auto& children = parent->getChildren();
    // Compares object identity, so a different object standing for the same record would stay in
    // the list.
    std::erase_if(children, [&](const entity::CertificatePtr& c) { return c.get() == certificate.get(); });
}

}  // namespace

// ---------------------------------------------------------------- CertificatesCleanUp

CertificatesCleanUp::CertificatesCleanUp(CleanUpWiring wiring) : w_(std::move(wiring)) {}

std::chrono::system_clock::time_point CertificatesCleanUp::now() const { return w_.clock.wallNow(); }

// The tolerance is never negative: -5000 ms becomes 0, and 5000 ms stays as it is. Without a
// configured source it is 0 as well. A negative value would otherwise reach the expiry lookups.
std::chrono::milliseconds CertificatesCleanUp::tolerance() const {
    return w_.validityTolerance ? std::max(w_.validityTolerance(), std::chrono::milliseconds(0))
                                : std::chrono::milliseconds(0);
}

// A user without the setting is not treated as switched off: isDeleteExpiredCertsSetOnTrue throws,
// and the exception leaves through the transaction call.
void CertificatesCleanUp::cleanUpCertificates(const users::UserPtr& user) {
    w_.transactions.run(db::Propagation::Required, [&] {
        if (isDeleteExpiredCertsSetOnTrue(user)) {
            deleteExpiredCertificates(user);
        } else {
            w_.logger.log(Level::INFO, "000650", w_.messages.getMessage("vsmCertAutoDeleteSkipped"),
                          CLASS_NAME);
        }
    });
}

// The outer transaction also covers fetching the current user; the inner call with Required joins
// it instead of opening a second one.
void CertificatesCleanUp::cleanUpCertificatesCurrentUser() {
    w_.transactions.run(db::Propagation::Required, [&] { cleanUpCertificates(w_.session.getCurrentUser()); });
}

// Opens no transaction of its own; executeCronJobTask provides one around it. The setting is not
// tested again per user, because the query already selects by it.
void CertificatesCleanUp::deleteExpiredCertificates() {
    w_.logger.log(Level::INFO, "000001",
                  "System trying to delete expired certificates, time: " + localTimeOfDay(now()), CLASS_NAME);
    for (const auto& user : w_.users.findUsersWithDeleteExpiredCertsTrue()) deleteExpiredCertificates(user);
}

void CertificatesCleanUp::deleteExpiredCertificates(const users::UserPtr& given) {
    users::UserPtr user = given;
    if (given && given->getEntityId()) {
        // The user is read again by id so that the work is done on the stored entity. If there is
        // no id or no stored user, the given object is used.
        if (auto stored = w_.users.findUserById(*given->getEntityId())) user = *stored;
    }
    const std::optional<std::string> name = user->getUserName();
    const std::optional<std::string> defaultName = w_.session.getDefaultUserName();
    // The default user is logged under a readable label instead of the internal name; a user
    // without a name appears as null.
    const std::string shown = name && defaultName && *name == *defaultName
                                  ? w_.messages.getMessage("defaultUser")
                                  : name.value_or("null");
    w_.logger.log(Level::INFO, "000004",
                  w_.messages.getEnglishMessage("deletingExpiredCertificatesForUser", {shown}), CLASS_NAME);

    removeExpiredECUCertificates(user);
    removeExpiredSecOcCertificates(user);

    std::vector<std::string> ids =
        w_.lookups.getExpiredNonECUCertificates(user, w_.clock.wallMillis(), tolerance());
    for (const auto& package :
         w_.packages.getListExpired(user->getEntityId().value_or(""), now(), tolerance())) {
        // A package without an id cannot be addressed by the deletion and is passed over.
        if (package->getEntityId()) ids.push_back(*package->getEntityId());
    }
    // The user entity stays attached: the caller's transaction (the login's) may still write it.
    if (ids.empty()) return;
    // The log is written from what the deletion returns, not from the requested ids, so it names
    // what was reported as deleted.
    for (const auto& info : w_.deletion.deleteCertificates(ids, user)) {
        logRemoved(info.certificateType.value_or(CertificateType::NO_TYPE), info.certificateId, info.serialNo,
                   info.subjectKeyIdentifier, info.authKeyIdentifier);
    }
}

void CertificatesCleanUp::removeExpiredECUCertificates(const users::UserPtr& user) {
    removeCertificatesOnCronJob(
        w_.lookups.getExpiredECUCertificates(user, w_.clock.wallMillis(), tolerance()),
        chain::HookProviderType::ECU_CERTS, user);
}

void CertificatesCleanUp::removeExpiredSecOcCertificates(const users::UserPtr& user) {
    removeCertificatesOnCronJob(
        w_.lookups.getExpiredSecOcManifestCertificates(user, w_.clock.wallMillis(), tolerance()),
        chain::HookProviderType::SECOC_MANIFEST_CERTS, user);
}

// Shared removal loop for expired and for overaged certificates. An empty list returns at once,
// which leaves the integrity check result of the session untouched; otherwise that result is
// cleared before the first deletion. Only ECU_CERTS gets the extra hook, other kinds run with one
// that stands for no action.
void CertificatesCleanUp::removeCertificatesOnCronJob(const std::vector<entity::CertificatePtr>& certificates,
                                                      chain::HookProviderType kind,
                                                      const users::UserPtr& user) {
    if (certificates.empty()) return;
    w_.session.clearSystemIntegrityCheckResult();
    auto& repository = w_.deletion.getRepository();
    chain::DeleteCertificateNonVSMHook nonVsm(w_.logger);
    chain::NoHook none;
    // Both hooks live on the stack of this call, so the plain pointer stays valid for the whole
    // loop and owns nothing.
    chain::ICertificateHooks* hook =
        kind == chain::HookProviderType::ECU_CERTS ? static_cast<chain::ICertificateHooks*>(&nonVsm) : &none;
    for (const auto& certificate : certificates) {
        hook->exec(certificate);
        // Key pairs and the entry in the parent's list go before the certificate itself, while its
        // relations can still be followed. The shared pointer in the list keeps the object alive,
        // so logRemoved can read its fields after the deletion.
        w_.deletion.deleteKPForChildren(certificate, user);
        detachFromParent(certificate);
        repository.deleteManagedEntity(certificate);
        logRemoved(certificate->getType().value_or(CertificateType::NO_TYPE), certificate->getEntityId(),
                   certificate->x509.serialNo, certificate->getSubjectKeyIdentifier(),
                   certificate->getAuthorityKeyIdentifier());
    }
    // One flush for the whole batch, after the last certificate.
    repository.flush();
}

// The first row with the key decides. A value of TRUE counts as on, yes counts as off, and a row
// without a value is off too. If no row has the key, the method throws instead of assuming a
// default.
bool CertificatesCleanUp::isDeleteExpiredCertsSetOnTrue(const users::UserPtr& user) const {
    for (const auto& row : user->getConfigurations()) {
        if (row && row->getConfigKey() == DELETE_EXPIRED_CERTS) {
            return row->getConfigValue() &&
                   common::control::ascii::equalsIgnoringCase(*row->getConfigValue(), "true");
        }
    }
    throw common::control::MervaneConfigurationException(
        w_.messages.getMessage("configurationNotFound", {DELETE_EXPIRED_CERTS}), "configurationNotFound");
}

void CertificatesCleanUp::logRemoved(CertificateType type, const std::optional<std::string>& id,
                                     const std::optional<std::string>& serialNo,
                                     const std::optional<std::string>& ski,
                                     const std::optional<std::string>& aki) {
    const std::string typeText = w_.messages.getEnglishMessage(entity::getLanguageProperty(type));
    w_.logger.log(
        Level::INFO, "000122",
        w_.messages.getEnglishMessage("deleteExpiredCertificateCronTrigger",
                                      {typeText, orNull(id), orNull(serialNo), orNull(ski), orNull(aki)}),
        CLASS_NAME);
}

// ---------------------------------------------------------------- MervaneCertificatesCleanUp

MervaneCertificatesCleanUp::MervaneCertificatesCleanUp(CleanUpWiring wiring, MervaneCleanUpPeers peers)
    : CertificatesCleanUp(std::move(wiring)), peers_(std::move(peers)) {}

// Does nothing while an update is running or paused, or while an import is running. A check that
// was not supplied does not hold the job back. Both deletions share one new transaction, separate
// from any the caller may have.
void MervaneCertificatesCleanUp::executeCronJobTask() {
    // Looked at once, at the start; an update or import that starts meanwhile is not held off.
    if (peers_.updateStatus) {
        const chain::UpdateStatus status = peers_.updateStatus();
        if (status == chain::UpdateStatus::RUNNING || status == chain::UpdateStatus::PAUSED) return;
    }
    if (peers_.importRunning && peers_.importRunning()) return;
    w_.transactions.run(db::Propagation::RequiresNew, [&] {
        deleteExpiredCertificates();
        deleteOlderVSMMervaneCertificates();
    });
}

void MervaneCertificatesCleanUp::deleteOlderVSMMervaneCertificates() {
    // Here the setting of the current user decides, whereas the step before went through all users
    // who have it switched on.
    if (!isDeleteExpiredCertsSetOnTrue(w_.session.getCurrentUser())) return;
    deleteOlderVSMCertificates();
}

void MervaneCertificatesCleanUp::deleteOlderVSMCertificates() {
    const users::UserPtr user = w_.session.getCurrentUser();
    w_.logger.log(Level::INFO, "000161", w_.messages.getEnglishMessage("deleteEcuCertsStart"), CLASS_NAME);
    // The lookup works with milliseconds, so finer parts of the clock value are cut off.
    const auto cutOff = std::chrono::time_point_cast<std::chrono::milliseconds>(deleteVSMCleanUpDate());
    removeCertificatesOnCronJob(w_.lookups.getVSMCertIdsCreatedBefore(user, cutOff, true),
                                chain::HookProviderType::ECU_CERTS, user);
    w_.logger.log(Level::INFO, "000161", w_.messages.getEnglishMessage("deleteEcuCertsEnd"), CLASS_NAME);
}

// Counts back on the local calendar and not by a fixed number of hours. With a period of one
// month, 15 June 10:00 gives 15 May 10:00, although May has 31 days and June 30. Only the date
// fields are set, so the time of day is carried over.
std::chrono::system_clock::time_point MervaneCertificatesCleanUp::deleteVSMCleanUpDate() {
    const Period period = getExpiryPeriod();
    validation::DurationParser moved;
    moved.period = {period.years, period.months, period.days};
    const auto local =
        validation::toLocalDateTime(std::chrono::time_point_cast<std::chrono::milliseconds>(now()));
    return validation::fromLocalDateTime(moved.minusFrom(local));
}

// Parses the configured age on the first call and keeps the result, so a later change of the text
// has no effect on this object. The lock covers both test and assignment, which lets concurrent
// callers share one result.
MervaneCertificatesCleanUp::Period MervaneCertificatesCleanUp::getExpiryPeriod() {
    std::lock_guard guard(periodMutex_);
    if (period_) return *period_;
    // A date-based period only: a time part ("T") is no period.
    auto parse = [](const std::string& text) -> Period {
        // Example: P6M passes and gives six months, while P1DT12H is refused at index 3, the
        // position of the T. Without this test the time part would be dropped silently, because
        // only years, months and days are copied below.
        if (text.find_first_of("Tt") != std::string::npos)
            throw validation::DurationParseException("Text cannot be parsed to a Period", text,
                                                     text.find_first_of("Tt"));
        const auto parsed = validation::DurationParser::parse(text);
        return {parsed.period.years, parsed.period.months, parsed.period.days};
    };
    try {
        period_ = parse(peers_.maxAgeCerts);
    } catch (const std::exception& error) {
        w_.logger.logToFile(Level::INFO, CertificatesCleanUp::CLASS_NAME,
                            "Parse exception for certificate max age: " + peers_.maxAgeCerts, &error);
        w_.logger.log(
            Level::WARNING, "000557X",
            "The certificate max age param could not be parsed. Please check the configuration. Stack "
            "trace can be checked in the log file. The param is set as: " +
                peers_.maxAgeCerts,
            CertificatesCleanUp::CLASS_NAME);
        // The fallback is kept like a parsed value, so the warning appears once per object and not
        // on each run.
        period_ = parse(FALLBACK_PERIOD);
    }
    return *period_;
}

}  // namespace mervane::certificates::control::cronjob

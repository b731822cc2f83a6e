#include "certificates/update/update_control.hpp"

#include "certificates/control/tools/profile_checker.hpp"
#include "certificates/update/update_session.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update {

using common::control::Level;

UpdateControl::UpdateControl(UpdateControlWiring wiring) : w_(std::move(wiring)) {}

bool UpdateControl::start(CertificatesUpdater& updater, const std::optional<std::string>& clientId) {
    if (!validateUpdateCertificatesClientId(clientId)) return false;
    updater.updateCertificates([this] {
        if (w_.clearIntegrityResult) w_.clearIntegrityResult();
    });
    return true;
}

bool UpdateControl::fullCertificatesUpdate(const std::optional<std::string>& clientId) {
    db::TransactionScope outside(w_.transactions, db::Propagation::NotSupported);
    const bool ran = start(w_.full, clientId);
    outside.commit();
    return ran;
}

bool UpdateControl::differentialCertificatesUpdate(const std::optional<std::string>& clientId) {
    db::TransactionScope outside(w_.transactions, db::Propagation::Never);
    const bool ran = start(w_.differential, clientId);
    outside.commit();
    return ran;
}

void UpdateControl::cancelUpdateSession() { w_.session.cancel(); }

bool UpdateControl::isUpdateSessionActive() const { return w_.session.status() == UpdateStatus::RUNNING; }

entity::UpdateCertificateMetrics UpdateControl::getUpdateCertificatesMetrics() const {
    if (!w_.metrics) return {};
    return w_.metrics();
}

bool UpdateControl::validateUpdateCertificatesClientId(const std::optional<std::string>& clientId) {
    const bool defaultUser = w_.users.isDefaultUser();
    if (control::tools::profile_checker::isAfterSales(w_.users.activeProfiles()) && !defaultUser) return true;
    if (defaultUser) {
        w_.logger.log(Level::WARNING, "000356", "Default user cannot start certificates update", CLASS_NAME);
        return false;
    }
    return hasToken(clientId);
}

bool UpdateControl::hasToken(const std::optional<std::string>& clientId) {
    if (w_.users.getToken()) return true;
    if (clientId && *clientId == OWN_CLIENT_ID) {
        w_.logger.log(Level::WARNING, "000010X", w_.messages.getEnglishMessage("noAuthorizationTokenFound"),
                      "KAVROCertificateException");
        throw common::control::KAVROCertificateException(w_.messages.getMessage("noAuthorizationTokenFound"),
                                                         std::string("noAuthorizationTokenFound"));
    }
    return false;
}

}  // namespace mervane::certificates::update

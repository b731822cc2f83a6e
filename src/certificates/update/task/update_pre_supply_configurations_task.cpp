#include "certificates/update/task/update_pre_supply_configurations_task.hpp"

#include <charconv>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "common/control/kavro_exception.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using entity::PreSupplyConfigurationStatus;

std::int32_t threshold(const TaskWiring& w, const char* key) {
    const std::string text = w.setting(key);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw common::control::MervaneConfigurationException(std::string(key) +
                                                             " must be a decimal integer, not: " + text);
    return value;
}

}  // namespace

void MervaneUpdatePreSupplyConfigurationsTask::updatePreSupplyVINsStatus(const UpdateRun&) {
    updatePreSupplyVINsStatus();
}

void MervaneUpdatePreSupplyConfigurationsTask::updatePreSupplyVINsStatus() {
    w_.transactions.run(db::Propagation::Required, [&] {
        const auto user = w_.users.getCurrentUser();
        auto rows = w_.preSupplyRepository.findConfigurationsByUser(user);
        auto permissions = w_.permissionRepository.getDynamicPermissions(user->getUserName().value_or(""));
        if (permissions.empty()) {
            for (auto& row : rows) {
                row.targetVINStatus = PreSupplyConfigurationStatus::FAILED;
                w_.preSupplyRepository.update(row);
            }
            return;
        }
        // Only the roles decide which are outranked.
        std::vector<Permission> roles;
        for (const auto& permission : permissions) {
            Permission value;
            value.pkiRole = permission->pkiRole;
            value.userRole = permission->userRole;
            roles.push_back(std::move(value));
        }
        w_.certificates.permissionRanking.removeLessPowerfulDynamicDiagnosticPermissions(roles);
        const std::int64_t expected = static_cast<std::int64_t>(roles.size()) *
                                      w_.certificates.lookups.getBackendCertificatesCount(user);
        for (auto& row : rows) {
            const auto linked = w_.certificates.lookups.getCertificatesLinkedToDynamicPermissionsByVinAndUser(
                row.targetVIN, user);
            bool failing = static_cast<std::int64_t>(linked.size()) != expected;
            bool warning = false;
            for (const auto& certificate : linked) {
                certificate->setValidityColor(threshold(w_, YELLOW_THRESHOLD), threshold(w_, GREEN_THRESHOLD),
                                              w_.certificates.environment.now());
                const auto colour = certificate->display.validityStrengthColor.value_or("");
                if (colour == "red" || colour == "warn") failing = true;
                if (colour == "yellow") warning = true;
            }
            row.targetVINStatus = failing   ? PreSupplyConfigurationStatus::FAILED
                                  : warning ? PreSupplyConfigurationStatus::WARNING
                                            : PreSupplyConfigurationStatus::SUCCESS;
            w_.preSupplyRepository.update(row);
        }
    });
}

}  // namespace mervane::certificates::update::task

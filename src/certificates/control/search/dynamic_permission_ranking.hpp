#pragma once

// Dynamic permissions ranked by the current user's role priority (USER_ROLE, read anew on every
// call), and the filter of dynamic enhanced-rights permissions by the requested targets.
//
//   search::DynamicPermissionRanking ranking(session, logger, messages);
//   auto sorted = ranking.sortPermissionsBasedOnUserRole(permissions);
//
// Permissions are records as certificate_util describes them, or pointers to them. A missing
// USER_ROLE row: the settings' error passes through. Stateless; nothing here reads the store.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/search/search_types.hpp"
#include "certificates/entity/permission_entity.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::search {

// The enhanced-rights permissions whose keys the CSR defines and whose targets admit the
// requested VIN, ECU and ECU public key (an empty request or target admits any).
std::vector<entity::EnhanceRightsPermissionPtr> filterDynamicEnhancePermissions(
    const std::vector<entity::EnhanceRightsPermissionPtr>& permissions, const OptionalText& targetVIN,
    const OptionalText& targetECU, const OptionalText& targetECUPublicKey);

class DynamicPermissionRanking {
public:
    DynamicPermissionRanking(SearchSession& session, common::control::Logger& logger,
                             const common::control::MetadataManager& messages);
    DynamicPermissionRanking(const DynamicPermissionRanking&) = delete;
    DynamicPermissionRanking& operator=(const DynamicPermissionRanking&) = delete;

    // A new list, stably sorted by the rank of each user-role code in the current user's
    // USER_ROLE: codes "0x01".."0x08" exactly, a missing one ranks -1 (first).
    template <class Permission>
    std::vector<Permission> sortPermissionsBasedOnUserRole(const std::vector<Permission>& permissions);
    // Among the diagnostic permissions (pkiRole exactly "0x03") removes those whose user role
    // differs, ignoring case, from the best-ranked one's; the others are untouched.
    template <class Permission>
    void removeLessPowerfulDynamicDiagnosticPermissions(std::vector<Permission>& permissions);

private:
    // Ranks of the permissions' user-role codes in the current user's USER_ROLE.
    std::vector<int> userRoleRanks(const std::vector<OptionalText>& userRoleCodes);
    std::vector<std::size_t> lessPowerfulDiagnosticPermissions(const std::vector<OptionalText>& pkiRoles,
                                                               const std::vector<OptionalText>& userRoles);

    SearchSession& session_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
};

template <class Permission>
std::vector<Permission> DynamicPermissionRanking::sortPermissionsBasedOnUserRole(
    const std::vector<Permission>& permissions) {
    std::vector<OptionalText> codes;
    codes.reserve(permissions.size());
    for (const auto& p : permissions)
        codes.push_back(certificate_util::detail::text(certificate_util::detail::deref(p).userRole));
    const auto ranks = userRoleRanks(codes);
    std::vector<std::size_t> order(permissions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    std::vector<Permission> sorted;
    sorted.reserve(permissions.size());
    for (std::size_t i : order) sorted.push_back(permissions[i]);
    return sorted;
}

template <class Permission>
void DynamicPermissionRanking::removeLessPowerfulDynamicDiagnosticPermissions(
    std::vector<Permission>& permissions) {
    std::vector<OptionalText> pkiRoles, userRoles;
    for (const auto& p : permissions) {
        const auto& record = certificate_util::detail::deref(p);
        pkiRoles.push_back(certificate_util::detail::text(record.pkiRole));
        userRoles.push_back(certificate_util::detail::text(record.userRole));
    }
    const auto doomed = lessPowerfulDiagnosticPermissions(pkiRoles, userRoles);
    // Descending positions, so that earlier ones stay where they are.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        permissions.erase(permissions.begin() + static_cast<std::ptrdiff_t>(*it));
}

}  // namespace mervane::certificates::control::search

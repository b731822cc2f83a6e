#include "certificates/control/search/dynamic_permission_ranking.hpp"

#include "certificates/control/search/text_lists.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::search {

namespace hex = common::control::hex;

DynamicPermissionRanking::DynamicPermissionRanking(SearchSession& session, common::control::Logger& logger,
                                                   const common::control::MetadataManager& messages)
    : session_(session), logger_(logger), messages_(messages) {}

std::vector<int> DynamicPermissionRanking::userRoleRanks(const std::vector<OptionalText>& userRoleCodes) {
    const auto user = session_.getCurrentUser();
    const auto row = configuration::user_configuration::getConfigurationForUser(
        *user, common::control::KAVROProperty::USER_ROLE, logger_, messages_);
    const auto& value = row->getConfigValue();
    const auto priority = value ? common::control::ascii::splitWholeOrDroppingTrailingEmpty(*value, ",")
                                : std::vector<std::string>();
    const auto roles = certificate_util::getUserRoleMap();
    std::vector<int> ranks;
    ranks.reserve(userRoleCodes.size());
    for (const auto& code : userRoleCodes) {
        int rank = -1;
        if (code) {
            if (const auto role = roles.find(*code); role != roles.end()) {
                const auto at = std::find(priority.begin(), priority.end(), role->second);
                if (at != priority.end()) rank = static_cast<int>(at - priority.begin());
            }
        }
        ranks.push_back(rank);
    }
    return ranks;
}

std::vector<std::size_t> DynamicPermissionRanking::lessPowerfulDiagnosticPermissions(
    const std::vector<OptionalText>& pkiRoles, const std::vector<OptionalText>& userRoles) {
    std::vector<std::size_t> diagnostic;
    std::vector<OptionalText> codes;
    for (std::size_t i = 0; i < pkiRoles.size(); ++i) {
        if (pkiRoles[i] == "0x03") {
            diagnostic.push_back(i);
            codes.push_back(userRoles[i]);
        }
    }
    if (diagnostic.empty()) return {};
    // The first of the best rank, as a stable sort by rank puts it.
    const auto ranks = userRoleRanks(codes);
    const auto best = static_cast<std::size_t>(std::min_element(ranks.begin(), ranks.end()) - ranks.begin());
    const OptionalText& top = codes[best];
    std::vector<std::size_t> doomed;
    for (std::size_t k = 0; k < diagnostic.size(); ++k) {
        const OptionalText& role = codes[k];
        const bool sameRole =
            role && top ? common::control::ascii::equalsIgnoringCase(*role, *top) : role == top;
        if (!sameRole) doomed.push_back(diagnostic[k]);
    }
    return doomed;
}

std::vector<entity::EnhanceRightsPermissionPtr> filterDynamicEnhancePermissions(
    const std::vector<entity::EnhanceRightsPermissionPtr>& permissions, const OptionalText& targetVIN,
    const OptionalText& targetECU, const OptionalText& targetECUPublicKey) {
    const std::string vin = targetVIN.value_or(std::string());
    const std::string ecu = targetECU.value_or(std::string());
    const std::string key = targetECUPublicKey.value_or(std::string());
    auto listed = [](const entity::OptTextList& targets, const std::string& wanted) {
        return wanted.empty() || !targets || targets->empty() || hex::arrayContainsValue(*targets, wanted);
    };
    std::vector<entity::EnhanceRightsPermissionPtr> kept;
    for (const auto& p : permissions) {
        if (!p || !p->targetEcuPubKeyDefinedByCsr) continue;
        if (!listed(p->targetECU, ecu) || !listed(p->targetVIN, vin)) continue;
        const auto& own = p->targetECUPubKey;
        if (!key.empty() && own && !own->empty() && *own != key) continue;
        kept.push_back(p);
    }
    return kept;
}

}  // namespace mervane::certificates::control::search

// The enhanced-rights lookups of the search engine (every match, no role priority or
// tie-break) and the ranking and filters of dynamic permissions.

#include <algorithm>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/text_lists.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::search {

using common::control::HexUtil;
using namespace detail;

namespace {

bool same(const OptionalText& a, const OptionalText& b) { return a && b && *a == *b; }

// Items of a services text split at ", ", trimmed and lower-cased, empty ones dropped.
std::set<std::string> serviceSet(const std::string& services) {
    std::set<std::string> items;
    for (const auto& piece : text::split(services, ", ")) {
        auto item = text::lower(text::trim(piece));
        if (!item.empty()) items.insert(std::move(item));
    }
    return items;
}

}  // namespace

CertificateList SearchEngine::findEnhancedUnderDiag(const OptionalText& holderSerial,
                                                    const CertificateList& certificates) {
    CertificateList found;
    for (const auto& c : certificates) {
        const auto holder = c->getParent();
        const auto backend = holder ? holder->getParent() : nullptr;
        if (!backend) continue;
        if (!same(c->getIssuer(), holder->getIssuer()) || !same(c->getIssuer(), backend->getSubject()))
            continue;
        if (!same(c->getAuthorityKeyIdentifier(), holder->getAuthorityKeyIdentifier()) ||
            !same(c->getAuthorityKeyIdentifier(), backend->getSubjectKeyIdentifier()))
            continue;
        if (c->isSecOCISCert()) continue;
        if (!holder->getSerialNo() || !same(text::trim(*holder->getSerialNo()), holderSerial)) continue;
        found.push_back(c);
    }
    return found;
}

CertificateList SearchEngine::findEnhancedRightsCertificates(const UserPtr& user, const OptionalText& aki,
                                                             const OptionalText& holderSerial) {
    const auto serial = HexUtil::omitLeadingZeros(holderSerial);
    return findEnhancedUnderDiag(serial, query<Certificate>(getEnhancedRightsQueryParams(user, aki)));
}

CertificateList SearchEngine::findValidEnhancedDiagnosticCertificates(
    const UserPtr& user, const OptionalText& aki, const OptionalText& holderSerial,
    const OptionalText& targetVIN, const OptionalText& targetECU, const OptionalText& services) {
    const auto serial = HexUtil::omitLeadingZeros(holderSerial);
    auto list = query<Certificate>(getEnhancedRightsQueryParams(user, aki));
    validateParent(list, true);
    list = getValidRegularCertificates(std::move(list));
    return getFilteredCollectAllMatches(findEnhancedUnderDiag(serial, list), targetECU, targetVIN, services);
}

CertificateList SearchEngine::findValidEnhancedDiagnosticCertificatesNew(
    const UserPtr& user, const OptionalText& aki, const OptionalText& holderSerial,
    const OptionalText& targetVIN, const OptionalText& targetECU, const OptionalText& services,
    const OptionalText& targetPublicKey) {
    auto list =
        findValidEnhancedDiagnosticCertificates(user, aki, holderSerial, targetVIN, targetECU, services);
    std::erase_if(list, [&](const CertificatePtr& c) {
        if (text::isBlank(c->getTargetPublicKey())) return false;
        if (text::isBlank(targetPublicKey)) return true;
        return !text::equalsIgnoreCase(*targetPublicKey, *c->getTargetPublicKey());
    });
    return list;
}

CertificateList SearchEngine::getFilteredCollectAllMatches(const CertificateList& certificates,
                                                           const OptionalText& targetECU,
                                                           const OptionalText& targetVIN,
                                                           const OptionalText& services) {
    const auto requested = text::isBlank(services) ? std::set<std::string>() : serviceSet(*services);
    // A requested target is served by certificates without that target and by those listing
    // it; none requested: only by those without.
    auto keep = [](const OptionalText& target, const OptionalText& wanted) {
        if (text::isEmpty(target)) return true;
        return !text::isEmpty(wanted) && arrayContainsValue(target, wanted);
    };
    CertificateList found;
    for (const auto& c : certificates) {
        if (!keep(c->getTargetECU(), targetECU) || !keep(c->getTargetVIN(), targetVIN)) continue;
        if (!requested.empty() && !serviceContainsValue(c->getServices(), requested)) continue;
        found.push_back(c);
    }
    return found;
}

bool SearchEngine::serviceContainsValue(const OptionalText& services,
                                        const std::set<std::string>& requested) {
    if (!services || requested.empty()) return false;
    const auto offered = serviceSet(*services);
    return std::includes(offered.begin(), offered.end(), requested.begin(), requested.end());
}

std::vector<std::string> SearchEngine::serviceStringToList(std::string_view services) {
    std::vector<std::string> items;
    for (const auto& piece : text::split(services, ",")) items.push_back(text::lower(text::trim(piece)));
    return items;
}

CertificateList SearchEngine::findEnhancedRightsCertificatesWithServices(const UserPtr& user,
                                                                         const OptionalText& aki,
                                                                         const std::string& services) {
    auto map = getEnhancedRightsQueryParams(user, aki);
    map.add("services", db::EmptyPredicate{false});
    const auto requested = serviceStringToList(services);
    CertificateList found;
    for (const auto& c : query<Certificate>(map)) {
        const auto offered = serviceStringToList(c->getServices().value_or(std::string()));
        const bool all = std::all_of(requested.begin(), requested.end(), [&](const std::string& s) {
            return std::find(offered.begin(), offered.end(), s) != offered.end();
        });
        if (!all) continue;
        const auto holder = c->getParent();
        logger_.log(common::control::Level::INFO, "000535",
                    messages_.getMessage("enhRightsFoundForService",
                                         {c->getSerialNo(), holder ? holder->getSerialNo() : std::nullopt,
                                          holder ? holder->getSubjectKeyIdentifier() : std::nullopt}),
                    "SearchEngine");
        found.push_back(c);
    }
    return found;
}

// ---- dynamic permissions

std::vector<int> SearchEngine::userRoleRanks(const std::vector<OptionalText>& userRoleCodes) {
    const auto user = session_.getCurrentUser();
    const auto row = configuration::UserConfigurationUtil::getConfigurationForUser(
        *user, common::control::KAVROProperty::USER_ROLE, logger_, messages_);
    const auto& value = row->getConfigValue();
    const auto priority = value ? text::split(*value, ",") : std::vector<std::string>();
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

std::vector<std::size_t> SearchEngine::lessPowerfulDiagnosticPermissions(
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
        const bool sameRole = role && top ? text::equalsIgnoreCase(*role, *top) : role == top;
        if (!sameRole) doomed.push_back(diagnostic[k]);
    }
    return doomed;
}

std::vector<entity::EnhanceRightsPermissionPtr> SearchEngine::filterDynamicEnhancePermissions(
    const std::vector<entity::EnhanceRightsPermissionPtr>& permissions, const OptionalText& targetVIN,
    const OptionalText& targetECU, const OptionalText& targetECUPublicKey) {
    const std::string vin = targetVIN.value_or(std::string());
    const std::string ecu = targetECU.value_or(std::string());
    const std::string key = targetECUPublicKey.value_or(std::string());
    auto listed = [](const entity::OptTextList& targets, const std::string& wanted) {
        return wanted.empty() || !targets || targets->empty() ||
               HexUtil::arrayContainsValue(*targets, wanted);
    };
    std::vector<entity::EnhanceRightsPermissionPtr> kept;
    for (const auto& p : permissions) {
        if (!p || !p->isTargetEcuPubKeyDefinedByCsr()) continue;
        if (!listed(p->getTargetECU(), ecu) || !listed(p->getTargetVIN(), vin)) continue;
        const auto& own = p->getTargetECUPubKey();
        if (!key.empty() && own && !own->empty() && *own != key) continue;
        kept.push_back(p);
    }
    return kept;
}

}  // namespace mervane::certificates::control::search

#include "certificates/control/search/certificate_selection.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/search/text_lists.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::search {

namespace hex = common::control::hex;
using common::control::KAVROProperty;
namespace user_configuration = configuration::user_configuration;
using namespace detail;

namespace {

// Position of the role in the priority list; -1 when it is not listed.
int position(const std::vector<std::string>& priority, const std::string& role) {
    const auto it = std::find(priority.begin(), priority.end(), role);
    return it == priority.end() ? -1 : static_cast<int>(it - priority.begin());
}

// The priority list of a USER_ROLE row: split at "," and not trimmed, so that a blank after a
// comma belongs to the next entry (which then names no role).
std::vector<std::string> priorityList(const configuration::Configuration& row) {
    const auto& value = row.getConfigValue();
    if (!value) return {};
    return text::split(*value, ",");
}

// The settings rows of a store's owner (the users' User); std::invalid_argument for an owner
// without settings.
configuration::ConfigurationHolder& settingsOf(const UserPtr& user) {
    auto* holder = dynamic_cast<configuration::ConfigurationHolder*>(user.get());
    if (!holder) throw std::invalid_argument("the owner of the store has no settings");
    return *holder;
}

}  // namespace

CertificateSelection::CertificateSelection(SearchEngine& search, ValidityFilters& filters,
                                           common::control::Logger& logger,
                                           const common::control::MetadataManager& messages)
    : search_(search), filters_(filters), logger_(logger), messages_(messages) {}

// ---- role priority

std::vector<RoleGroup> CertificateSelection::getCertificatesGroupBaseOnRolesPriority(
    const UserPtr& user, const CertificateList& certificates) {
    const auto row = user_configuration::getConfigurationForUser(settingsOf(user), KAVROProperty::USER_ROLE,
                                                                 logger_, messages_);
    return getCertificatesGroupsBasedOnRolesPriority(certificates, *row);
}

std::vector<RoleGroup> CertificateSelection::getCertificatesGroupsBasedOnRolesPriority(
    const CertificateList& certificates, const configuration::Configuration& userRoles) {
    const auto priority = priorityList(userRoles);
    const bool extended = filters_.isExtendedValidation();
    std::vector<RoleGroup> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& certificate : certificates) {
        const std::string role = certificate->extensions.userRole.value_or(std::string());
        if (extended && role.empty()) continue;
        auto [it, added] = index.try_emplace(role, groups.size());
        if (added) groups.push_back({role, {}});
        groups[it->second].certificates.push_back(certificate);
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const RoleGroup& a, const RoleGroup& b) {
        return position(priority, a.role) < position(priority, b.role);
    });
    return groups;
}

CertificateList CertificateSelection::determineResultBasedOnRolePriorityAndTargetVIN(
    const UserPtr& user, const OptionalText& targetVIN, const OptionalText& targetECU,
    const CertificateList& certificates) {
    for (const auto& group : getCertificatesGroupBaseOnRolesPriority(user, certificates)) {
        auto matches = getFilteredByTargetVINTargetECU(group.certificates, targetECU, targetVIN);
        if (!matches.empty()) return matches;
    }
    return {};
}

// ---- automatic finders

CertificatePtr CertificateSelection::selectNewestValid(const UserPtr& user, const CertificateList& candidates,
                                                       const OptionalText& targetVIN,
                                                       const OptionalText& targetECU, bool byPriority) {
    const bool extended = filters_.isExtendedValidation();
    const auto groups = byPriority ? getCertificatesGroupBaseOnRolesPriority(user, candidates)
                                   : std::vector<RoleGroup>{RoleGroup{std::string(), candidates}};
    const auto tiers = detail::targetTiers(targetECU, targetVIN);
    for (const auto& group : groups) {
        for (const auto& tier : tiers) {
            auto members = getMatch(group.certificates, tier);
            if (members.empty()) continue;
            if (!extended) return getCertificateByValidityAndSignatureAscending(members);
            // The first valid one in tie-break order is what filtering first would have chosen;
            // a tier without valid member counts as empty.
            std::stable_sort(members.begin(), members.end(), NewestThenSmallestSignature{validToOf});
            for (const auto& c : members) {
                if (filters_.passesChainCheck(*c) && filters_.keyPairMatches(*c)) return c;
            }
        }
    }
    return nullptr;
}

CertificatePtr CertificateSelection::findValidDiagnosticCertificate(const UserPtr& user,
                                                                    const OptionalText& aki,
                                                                    const OptionalText& targetVIN,
                                                                    const OptionalText& targetECU,
                                                                    const OptionalText& userRole) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    const bool byPriority = text::isEmpty(userRole);
    if (!byPriority) map.literal("userRole", *userRole);
    const auto list = search_.findWithQuery<Certificate>(map);
    filters_.validateParent(list, false);
    return selectNewestValid(user, list, targetVIN, targetECU, byPriority);
}

CertificatePtr CertificateSelection::findDiagCertForCentralAuthentication(
    const std::vector<std::string>& excludedUserRoles, const UserPtr& user, const OptionalText& aki,
    const OptionalText& targetVIN) {
    const auto list =
        search_.findDiagnosticCertificatesForCentralAuthentication(user, aki, excludedUserRoles);
    filters_.validateParent(list, false);
    return selectNewestValid(user, list, targetVIN, std::nullopt, true);
}

CertificatePtr CertificateSelection::findTimeCertificate(const UserPtr& user, const OptionalText& aki,
                                                         const std::optional<common::control::Bytes>& nonce,
                                                         const OptionalText& targetVIN,
                                                         const OptionalText& targetECU) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::TIME_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    auto list = search_.findWithQuery<Certificate>(map);
    std::erase_if(list, [&](const CertificatePtr& c) { return entity::raw_fields::nonce(*c) != nonce; });
    filters_.validateParent(list, false);
    return selectNewestValid(user, list, targetVIN, targetECU, true);
}

CertificateList CertificateSelection::validDiagnosticOrTime(const UserPtr& user, const OptionalText& aki,
                                                            const OptionalText& serial,
                                                            CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "serialNo", serial);
    putType(map, type);
    putText(map, "authorityKeyIdentifier", aki);
    return filters_.getOnesWithValidPublicKeyAndPrivateKey(
        filters_.getValidRegularCertificates(search_.findWithQuery<Certificate>(map)));
}

CertificatePtr CertificateSelection::findValidDiagOrTimeCertificate(const UserPtr& user,
                                                                    const OptionalText& aki,
                                                                    const OptionalText& serial) {
    const auto stored = hex::omitLeadingZeros(serial);
    auto found =
        validDiagnosticOrTime(user, aki, stored, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    if (found.empty()) found = validDiagnosticOrTime(user, aki, stored, CertificateType::TIME_CERTIFICATE);
    if (found.empty()) return nullptr;
    if (found.size() == 1) return found.front();
    logger_.logWithTranslation(common::control::Level::WARNING, "000143X", "moreDiagCertFoundForCombo", {},
                               "CertificateMoreResultsFoundException");
    throw certificates::entity::CertificateMoreResultsFoundException(
        messages_.getMessage("moreDiagCertFoundForCombo"), std::string("moreDiagCertFoundForCombo"));
}

CertificateList CertificateSelection::findSecureVariantCodingUserCertificates(const UserPtr& user,
                                                                              const OptionalText& aki,
                                                                              const OptionalText& targetVIN,
                                                                              const OptionalText& targetECU) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::VARIANT_CODE_USER_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    auto list = search_.findWithQuery<Certificate>(map);
    filters_.validateParent(list, false);
    list = filters_.getOnesWithValidPublicKeyAndPrivateKey(
        filters_.getValidRegularCertificates(std::move(list)));
    return getFilteredByTargetVINTargetECU(list, targetECU, targetVIN);
}

CertificatePtr CertificateSelection::findValidCertificate(const UserPtr& user, const OptionalText& ski,
                                                          CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    if (type != CertificateType::NO_TYPE) putType(map, type);
    auto list = search_.findWithQuery<Certificate>(map);
    filters_.validateParent(list, type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    list = filters_.getValidRegularCertificates(std::move(list));
    if (isUnderBackend(type)) list = filters_.getOnesWithValidPublicKeyAndPrivateKey(std::move(list));
    return list.empty() ? nullptr : list.front();
}

CertificateList CertificateSelection::findValidDiagnosticCertificates(const UserPtr& user,
                                                                      const OptionalText& aki,
                                                                      const OptionalText& serial) {
    return filters_.getOnesWithValidPublicKeyAndPrivateKey(filters_.getValidRegularCertificates(
        search_.findDiagnosticCertificates<Certificate>(user, aki, serial)));
}

// ---- manual selection

CertificatePtr CertificateSelection::findCertificateActiveForTesting(const UserPtr& user,
                                                                     CertificateType type) {
    CertificatePtr marked = findCertificateActiveForTestingOrNone(user, type);
    if (!marked) {
        throw certificates::entity::CertificateNotFoundException(
            messages_.getMessage("certificateNotFoundManualSelection"),
            std::string("certificateNotFoundManualSelection"));
    }
    return marked;
}

CertificatePtr CertificateSelection::findCertificateActiveForTestingOrNone(const UserPtr& user,
                                                                           CertificateType type) {
    const auto marked = search_.findCertificatesActiveForTesting(user, type);
    if (marked.empty()) {
        logger_.log(common::control::Level::INFO, "000444",
                    messages_.getEnglishMessage("certificateNotFoundManualSelection"), "SearchEngine");
        return nullptr;
    }
    if (marked.size() > 1) {
        throw common::control::KAVROCertificateException(
            messages_.getMessage("foundMoreCertificatesActiveForTesting", {entity::getText(type)}),
            std::string("foundMoreCertificatesActiveForTesting"));
    }
    return marked.front();
}

}  // namespace mervane::certificates::control::search

// The selection rules of the search engine: role priority, target preference, newest validity
// and signature order, the automatic finders and the manual ("active for testing") selection.

#include <algorithm>
#include <map>
#include <stdexcept>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/text_lists.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/kavro_property.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::search {

using common::control::HexUtil;
using common::control::KAVROProperty;
using configuration::UserConfigurationUtil;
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

}  // namespace

// ---- role priority

configuration::ConfigurationHolder& SearchEngine::settingsOf(const UserPtr& user) {
    auto* holder = dynamic_cast<configuration::ConfigurationHolder*>(user.get());
    if (!holder) throw std::invalid_argument("the owner of the store has no settings");
    return *holder;
}

std::vector<RoleGroup> SearchEngine::getCertificatesGroupBaseOnRolesPriority(
    const UserPtr& user, const CertificateList& certificates) {
    const auto row = UserConfigurationUtil::getConfigurationForUser(
        settingsOf(user), KAVROProperty::USER_ROLE, logger_, messages_);
    return getCertificatesGroupsBasedOnRolesPriority(certificates, *row);
}

std::vector<RoleGroup> SearchEngine::getCertificatesGroupsBasedOnRolesPriority(
    const CertificateList& certificates, const configuration::Configuration& userRoles) {
    const auto priority = priorityList(userRoles);
    const bool extended = isExtendedValidation();
    std::vector<RoleGroup> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& certificate : certificates) {
        const std::string role = certificate->getUserRole().value_or(std::string());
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

CertificateList SearchEngine::determineResultBasedOnRolePriorityAndTargetVIN(
    const UserPtr& user, const OptionalText& targetVIN, const OptionalText& targetECU,
    const CertificateList& certificates) {
    for (const auto& group : getCertificatesGroupBaseOnRolesPriority(user, certificates)) {
        auto matches = getFilteredByTargetVINTargetECU(group.certificates, targetECU, targetVIN);
        if (!matches.empty()) return matches;
    }
    return {};
}

// ---- targets

namespace {

bool noTarget(const OptionalText& target) { return text::isEmpty(target); }

}  // namespace

bool SearchEngine::arrayContainsValue(const OptionalText& target, const OptionalText& value) {
    if (text::isEmpty(target) || !value) return false;
    if (*target == *value) return true;
    for (const auto& part : text::split(*target, ", ")) {
        if (part == *value) return true;
    }
    return false;
}

CertificateList SearchEngine::getMatch(const CertificateList& certificates,
                                       const std::function<bool(const Certificate&)>& predicate) {
    CertificateList out;
    for (const auto& c : certificates) {
        if (predicate(*c)) out.push_back(c);
    }
    return out;
}

namespace {

bool wildcard(const Certificate& c) { return noTarget(c.getTargetECU()) && noTarget(c.getTargetVIN()); }

}  // namespace

std::vector<SearchEngine::Predicate> SearchEngine::targetTiers(const OptionalText& targetECU,
                                                               const OptionalText& targetVIN) {
    const bool ecu = !text::isEmpty(targetECU);
    const bool vin = !text::isEmpty(targetVIN);
    const Predicate onlyVin = [targetVIN](const Certificate& c) {
        return noTarget(c.getTargetECU()) && arrayContainsValue(c.getTargetVIN(), targetVIN);
    };
    const Predicate onlyEcu = [targetECU](const Certificate& c) {
        return noTarget(c.getTargetVIN()) && arrayContainsValue(c.getTargetECU(), targetECU);
    };
    const Predicate both = [targetECU, targetVIN](const Certificate& c) {
        return arrayContainsValue(c.getTargetECU(), targetECU) &&
               arrayContainsValue(c.getTargetVIN(), targetVIN);
    };
    if (!ecu && !vin) return {wildcard};
    if (!ecu) return {wildcard, onlyVin};
    if (!vin) return {wildcard, onlyEcu};
    return {wildcard, onlyVin, onlyEcu, both};
}

namespace {

CertificateList firstTierWithMembers(const CertificateList& certificates,
                                     const std::vector<std::function<bool(const Certificate&)>>& tiers) {
    for (const auto& tier : tiers) {
        auto found = SearchEngine::getMatch(certificates, tier);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace

CertificateList SearchEngine::getCertificatesForTargetECUWildcard(const CertificateList& certificates,
                                                                  const OptionalText& targetVIN) {
    return firstTierWithMembers(certificates, targetTiers(std::nullopt, targetVIN.value_or(std::string())));
}

CertificateList SearchEngine::getCertificatesForTargetVINWildcard(const CertificateList& certificates,
                                                                  const OptionalText& targetECU) {
    return firstTierWithMembers(certificates, targetTiers(targetECU.value_or(std::string()), std::nullopt));
}

CertificateList SearchEngine::getCerts4TargetECUAndTargetVIN(const CertificateList& certificates,
                                                             const OptionalText& targetECU,
                                                             const OptionalText& targetVIN) {
    return firstTierWithMembers(
        certificates, targetTiers(targetECU.value_or(std::string()), targetVIN.value_or(std::string())));
}

CertificateList SearchEngine::getFilteredByTargetVINTargetECU(const CertificateList& certificates,
                                                              const OptionalText& targetECU,
                                                              const OptionalText& targetVIN) {
    return firstTierWithMembers(certificates, targetTiers(targetECU, targetVIN));
}

// ---- newest validity and signature

CertificateList SearchEngine::getCertificatesBasedOnValidity(const CertificateList& certificates,
                                                             const DateOf& date) {
    // An absent date is older than any.
    std::optional<std::optional<entity::DateTime>> newest;
    for (const auto& c : certificates) {
        const auto d = date(*c);
        if (!newest || d > *newest) newest = d;
    }
    return getMatch(certificates, [&](const Certificate& c) { return date(c) == *newest; });
}

CertificateList SearchEngine::getCertificatesBasedOnNewestValidFrom(const CertificateList& certificates) {
    return getCertificatesBasedOnValidity(certificates,
                                          [](const Certificate& c) { return c.getValidFrom(); });
}

CertificateList SearchEngine::getCertificatesBasedOnValidityPeriod(const CertificateList& certificates) {
    return getCertificatesBasedOnValidity(certificates, [](const Certificate& c) { return c.getValidTo(); });
}

CertificatePtr SearchEngine::getCertificateByValidityAndSignature(
    const CertificateList& certificates,
    const std::function<CertificateList(const CertificateList&)>& newest) {
    auto left = newest(certificates);
    if (left.empty()) return nullptr;
    if (left.size() == 1) return left.front();
    // Byte order of the stored texts; a certificate without signature comes last.
    std::stable_sort(left.begin(), left.end(), [](const CertificatePtr& a, const CertificatePtr& b) {
        const auto& x = a->getSignature();
        const auto& y = b->getSignature();
        if (!x || !y) return x.has_value() && !y.has_value();
        return *x < *y;
    });
    return left.front();
}

CertificatePtr SearchEngine::getCertificateByValidityAndSignatureAscending(
    const CertificateList& certificates) {
    return getCertificateByValidityAndSignature(certificates, getCertificatesBasedOnValidityPeriod);
}

CertificatePtr SearchEngine::getCertificateByNewestValidFromAndSignatureAscending(
    const CertificateList& certificates) {
    return getCertificateByValidityAndSignature(certificates, getCertificatesBasedOnNewestValidFrom);
}

// ---- automatic finders

namespace {

// The order of the tie-breaks: the latest end of validity (an absent one is the oldest), then the
// smaller signature text (an absent one last), then the input order.
void sortNewestFirst(CertificateList& certificates) {
    std::stable_sort(certificates.begin(), certificates.end(),
                     [](const CertificatePtr& a, const CertificatePtr& b) {
                         if (a->getValidTo() != b->getValidTo()) return a->getValidTo() > b->getValidTo();
                         const auto& x = a->getSignature();
                         const auto& y = b->getSignature();
                         if (!x || !y) return x.has_value() && !y.has_value();
                         return *x < *y;
                     });
}

}  // namespace

CertificatePtr SearchEngine::selectNewestValid(const UserPtr& user, const CertificateList& candidates,
                                               const OptionalText& targetVIN, const OptionalText& targetECU,
                                               bool byPriority) {
    const bool extended = isExtendedValidation();
    const auto groups = byPriority ? getCertificatesGroupBaseOnRolesPriority(user, candidates)
                                   : std::vector<RoleGroup>{RoleGroup{std::string(), candidates}};
    const auto tiers = targetTiers(targetECU, targetVIN);
    for (const auto& group : groups) {
        for (const auto& tier : tiers) {
            auto members = getMatch(group.certificates, tier);
            if (members.empty()) continue;
            if (!extended) return getCertificateByValidityAndSignatureAscending(members);
            // The first valid one in tie-break order is what filtering first would have chosen;
            // a tier without valid member counts as empty.
            sortNewestFirst(members);
            for (const auto& c : members) {
                if (passesChainCheck(*c) && keyPairMatches(*c)) return c;
            }
        }
    }
    return nullptr;
}

CertificatePtr SearchEngine::findValidDiagnosticCertificate(const UserPtr& user, const OptionalText& aki,
                                                            const OptionalText& targetVIN,
                                                            const OptionalText& targetECU,
                                                            const OptionalText& userRole) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    const bool byPriority = text::isEmpty(userRole);
    if (!byPriority) map.literal("userRole", *userRole);
    const auto list = query<Certificate>(map);
    validateParent(list, false);
    return selectNewestValid(user, list, targetVIN, targetECU, byPriority);
}

CertificatePtr SearchEngine::findDiagCertForCentralAuthentication(
    const std::vector<std::string>& excludedUserRoles, const UserPtr& user, const OptionalText& aki,
    const OptionalText& targetVIN) {
    const auto list =
        repository_.findDiagnosticCertificateForCentralAuthentication(user, aki, excludedUserRoles);
    validateParent(list, false);
    return selectNewestValid(user, list, targetVIN, std::nullopt, true);
}

CertificatePtr SearchEngine::findTimeCertificate(const UserPtr& user, const OptionalText& aki,
                                                 const std::optional<common::control::Bytes>& nonce,
                                                 const OptionalText& targetVIN,
                                                 const OptionalText& targetECU) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::TIME_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    auto list = query<Certificate>(map);
    std::erase_if(list, [&](const CertificatePtr& c) { return c->getNonceRaw() != nonce; });
    validateParent(list, false);
    return selectNewestValid(user, list, targetVIN, targetECU, true);
}

CertificateList SearchEngine::validDiagnosticOrTime(const UserPtr& user, const OptionalText& aki,
                                                    const OptionalText& serial, CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "serialNo", serial);
    putType(map, type);
    putText(map, "authorityKeyIdentifier", aki);
    return getOnesWithValidPublicKeyAndPrivateKey(getValidRegularCertificates(query<Certificate>(map)));
}

CertificatePtr SearchEngine::findValidDiagOrTimeCertificate(const UserPtr& user, const OptionalText& aki,
                                                            const OptionalText& serial) {
    const auto stored = HexUtil::omitLeadingZeros(serial);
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

CertificateList SearchEngine::findSecureVariantCodingUserCertificates(const UserPtr& user,
                                                                      const OptionalText& aki,
                                                                      const OptionalText& targetVIN,
                                                                      const OptionalText& targetECU) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::VARIANT_CODE_USER_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    auto list = query<Certificate>(map);
    validateParent(list, false);
    list = getOnesWithValidPublicKeyAndPrivateKey(getValidRegularCertificates(std::move(list)));
    return getFilteredByTargetVINTargetECU(list, targetECU, targetVIN);
}

CertificatePtr SearchEngine::findValidCertificate(const UserPtr& user, const OptionalText& ski,
                                                  CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    if (type != CertificateType::NO_TYPE) putType(map, type);
    auto list = query<Certificate>(map);
    validateParent(list, type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    list = getValidRegularCertificates(std::move(list));
    if (isUnderBackend(type)) list = getOnesWithValidPublicKeyAndPrivateKey(std::move(list));
    return list.empty() ? nullptr : list.front();
}

CertificateList SearchEngine::findDiagnosticCertificates(const UserPtr& user, const CertificatePtr& parent) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    map.equal("parent", idOf(parent.get()));
    return query<Certificate>(map);
}

template <class T>
ListOf<T> SearchEngine::findDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                   const OptionalText& serial) {
    auto map = getDefaultQueryParams(user);
    putText(map, "serialNo", HexUtil::omitLeadingZeros(serial));
    putType(map, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    // Without a backend key identifier the serial number alone decides, under any backend.
    if (aki && !aki->empty()) putText(map, "authorityKeyIdentifier", aki);
    return query<T>(map);
}

CertificateList SearchEngine::findValidDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                              const OptionalText& serial) {
    return getOnesWithValidPublicKeyAndPrivateKey(
        getValidRegularCertificates(findDiagnosticCertificates<Certificate>(user, aki, serial)));
}

CertificateList SearchEngine::findDiagnosticCertificatesByBackendSKIs(
    const UserPtr& user, const std::vector<std::string>& backendSkis, const OptionalText& userRole,
    const OptionalText& targetECU, const OptionalText& targetVIN) {
    return repository_.findDiagnosticCertificatesForBackends(user, backendSkis, userRole, targetECU,
                                                             targetVIN);
}

CertificateList SearchEngine::findDiagnosticCertificatesUnderBackendSKIs(
    const UserPtr& user, const std::vector<std::string>& backendSkis) {
    return repository_.findDiagnosticCertificatesUnderBackends(user, backendSkis);
}

// ---- manual selection

CertificatePtr SearchEngine::findCertificateActiveForTesting(const UserPtr& user, CertificateType type) {
    CertificatePtr marked = findCertificateActiveForTestingOrNone(user, type);
    if (!marked) {
        throw certificates::entity::CertificateNotFoundException(
            messages_.getMessage("certificateNotFoundManualSelection"),
            std::string("certificateNotFoundManualSelection"));
    }
    return marked;
}

CertificatePtr SearchEngine::findCertificateActiveForTestingOrNone(const UserPtr& user,
                                                                   CertificateType type) {
    const auto marked = repository_.findActiveForTesting(user, type);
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

template <class T>
ListOf<T> SearchEngine::findCertificateActiveForTestingWithoutValidation(const UserPtr& user,
                                                                         CertificateType type) {
    return repository_.findActiveForTesting<T>(user, type);
}

CertificateList SearchEngine::findEnhancedDiagnosticCertificatesActiveForTest(const UserPtr& user) {
    auto marked = repository_.findActiveForTesting(user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    std::erase_if(marked, [](const CertificatePtr& c) { return c->isSecOCISCert(); });
    return marked;
}

CertificatePtr SearchEngine::findSecOCISCertificateActiveForTesting(const UserPtr& user) {
    auto marked = repository_.findActiveForTesting(user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    std::erase_if(marked, [](const CertificatePtr& c) { return !c->isSecOCISCert(); });
    if (marked.size() > 1) {
        const common::control::KAVROCertificateException error(
            messages_.getMessage("foundMoreSecOcisActiveForTesting"),
            std::string("foundMoreSecOcisActiveForTesting"));
        logger_.logWithExceptionByInfo("000478X", error);
        throw error;
    }
    if (marked.empty()) {
        const certificates::entity::CertificateNotFoundException error(
            messages_.getMessage("certificateNotFound"), std::string("certificateNotFound"));
        logger_.logWithExceptionByInfo("000479X", error);
        throw error;
    }
    return marked.front();
}

template ListOf<Certificate> SearchEngine::findDiagnosticCertificates<Certificate>(const UserPtr&,
                                                                                   const OptionalText&,
                                                                                   const OptionalText&);
template ListOf<MervaneCertificate> SearchEngine::findDiagnosticCertificates<MervaneCertificate>(
    const UserPtr&, const OptionalText&, const OptionalText&);
template ListOf<Certificate> SearchEngine::findCertificateActiveForTestingWithoutValidation<Certificate>(
    const UserPtr&, CertificateType);
template ListOf<MervaneCertificate>
SearchEngine::findCertificateActiveForTestingWithoutValidation<MervaneCertificate>(const UserPtr&,
                                                                                   CertificateType);

}  // namespace mervane::certificates::control::search

// The enhanced-rights lookups (every match, no role priority or tie-break).

#include "certificates/control/search/enhanced_rights_selection.hpp"

#include <algorithm>

#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/search/text_lists.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::search {

namespace ascii = common::control::ascii;

namespace hex = common::control::hex;
using namespace detail;

namespace {

bool same(const OptionalText& a, const OptionalText& b) { return a && b && *a == *b; }

// Items of a services text split at ", ", trimmed and lower-cased, empty ones dropped.
std::set<std::string> serviceSet(const std::string& services) {
    std::set<std::string> items;
    for (const auto& piece : ascii::splitWholeOrDroppingTrailingEmpty(services, ", ")) {
        auto item = ascii::lowerCase(ascii::trimUpToSpace(piece));
        if (!item.empty()) items.insert(std::move(item));
    }
    return items;
}

}  // namespace

EnhancedRightsSelection::EnhancedRightsSelection(SearchEngine& search, ValidityFilters& filters,
                                                 common::control::Logger& logger,
                                                 const common::control::MetadataManager& messages)
    : search_(search), filters_(filters), logger_(logger), messages_(messages) {}

CertificateList findEnhancedUnderDiag(const OptionalText& holderSerial, const CertificateList& certificates) {
    CertificateList found;
    for (const auto& c : certificates) {
        const auto holder = c->getParent();
        const auto backend = holder ? holder->getParent() : nullptr;
        if (!backend) continue;
        if (!same(c->x509.issuer, holder->x509.issuer) || !same(c->x509.issuer, backend->x509.subject))
            continue;
        if (!same(c->getAuthorityKeyIdentifier(), holder->getAuthorityKeyIdentifier()) ||
            !same(c->getAuthorityKeyIdentifier(), backend->getSubjectKeyIdentifier()))
            continue;
        if (c->isSecOCISCert()) continue;
        if (!holder->x509.serialNo ||
            !same(std::string(ascii::trimUpToSpace(*holder->x509.serialNo)), holderSerial))
            continue;
        found.push_back(c);
    }
    return found;
}

CertificateList EnhancedRightsSelection::findEnhancedRightsCertificates(const UserPtr& user,
                                                                        const OptionalText& aki,
                                                                        const OptionalText& holderSerial) {
    const auto serial = hex::omitLeadingZeros(holderSerial);
    return findEnhancedUnderDiag(serial,
                                 search_.findWithQuery<Certificate>(getEnhancedRightsQueryParams(user, aki)));
}

CertificateList EnhancedRightsSelection::findValidEnhancedDiagnosticCertificates(
    const UserPtr& user, const OptionalText& aki, const OptionalText& holderSerial,
    const OptionalText& targetVIN, const OptionalText& targetECU, const OptionalText& services) {
    const auto serial = hex::omitLeadingZeros(holderSerial);
    auto list = search_.findWithQuery<Certificate>(getEnhancedRightsQueryParams(user, aki));
    filters_.validateParent(list, true);
    list = filters_.getValidRegularCertificates(std::move(list));
    return getFilteredCollectAllMatches(findEnhancedUnderDiag(serial, list), targetECU, targetVIN, services);
}

CertificateList EnhancedRightsSelection::findValidEnhancedDiagnosticCertificatesNew(
    const UserPtr& user, const OptionalText& aki, const OptionalText& holderSerial,
    const OptionalText& targetVIN, const OptionalText& targetECU, const OptionalText& services,
    const OptionalText& targetPublicKey) {
    auto list =
        findValidEnhancedDiagnosticCertificates(user, aki, holderSerial, targetVIN, targetECU, services);
    std::erase_if(list, [&](const CertificatePtr& c) {
        if (text::isBlank(c->extensions.targetPublicKey)) return false;
        if (text::isBlank(targetPublicKey)) return true;
        return !ascii::equalsIgnoringCase(*targetPublicKey, *c->extensions.targetPublicKey);
    });
    return list;
}

CertificateList getFilteredCollectAllMatches(const CertificateList& certificates,
                                             const OptionalText& targetECU, const OptionalText& targetVIN,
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
        if (!keep(c->extensions.targetECU, targetECU) || !keep(c->extensions.targetVIN, targetVIN)) continue;
        if (!requested.empty() && !serviceContainsValue(c->extensions.services, requested)) continue;
        found.push_back(c);
    }
    return found;
}

bool serviceContainsValue(const OptionalText& services, const std::set<std::string>& requested) {
    if (!services || requested.empty()) return false;
    const auto offered = serviceSet(*services);
    return std::includes(offered.begin(), offered.end(), requested.begin(), requested.end());
}

std::vector<std::string> serviceStringToList(std::string_view services) {
    std::vector<std::string> items;
    for (const auto& piece : ascii::splitWholeOrDroppingTrailingEmpty(services, ","))
        items.push_back(ascii::lowerCase(ascii::trimUpToSpace(piece)));
    return items;
}

CertificateList EnhancedRightsSelection::findEnhancedRightsCertificatesWithServices(
    const UserPtr& user, const OptionalText& aki, const std::string& services) {
    auto map = getEnhancedRightsQueryParams(user, aki);
    map.add("services", db::EmptyPredicate{false});
    const auto requested = serviceStringToList(services);
    CertificateList found;
    for (const auto& c : search_.findWithQuery<Certificate>(map)) {
        const auto offered = serviceStringToList(c->extensions.services.value_or(std::string()));
        const bool all = std::all_of(requested.begin(), requested.end(), [&](const std::string& s) {
            return std::find(offered.begin(), offered.end(), s) != offered.end();
        });
        if (!all) continue;
        const auto holder = c->getParent();
        logger_.log(common::control::Level::INFO, "000535",
                    messages_.getMessage("enhRightsFoundForService",
                                         {c->x509.serialNo, holder ? holder->x509.serialNo : std::nullopt,
                                          holder ? holder->getSubjectKeyIdentifier() : std::nullopt}),
                    "SearchEngine");
        found.push_back(c);
    }
    return found;
}

// ---- SecOC-IS certificates

namespace {

// A SecOC-IS certificate for the target key under the diagnostic certificate.
bool secOCISMatch(const Certificate& candidate, const OptionalText& targetSki,
                  const Certificate& diagnostic) {
    if (!candidate.isSecOCISCert()) return false;
    if (!targetSki || candidate.extensions.targetSubjectKeyIdentifier != targetSki) return false;
    const auto parent = candidate.getParent();
    return parent && parent->x509.serialNo && diagnostic.x509.serialNo &&
           ascii::trimUpToSpace(*parent->x509.serialNo) == *diagnostic.x509.serialNo;
}

}  // namespace

CertificateList EnhancedRightsSelection::findSecOCISCertificates(const UserPtr& user,
                                                                 const Certificate& diagnostic,
                                                                 const OptionalText& targetVIN,
                                                                 const OptionalText& targetECU,
                                                                 const OptionalText& targetSki) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putText(map, "issuerSerialNumber", diagnostic.store.issuerSerialNumber);
    putText(map, "issuer", diagnostic.x509.issuer);
    putText(map, "targetECU", targetECU);
    auto list = search_.findWithQuery<Certificate>(map);
    filters_.validateParent(list, true);
    list = filters_.getValidRegularCertificates(std::move(list));
    std::erase_if(list, [&](const CertificatePtr& c) { return !secOCISMatch(*c, targetSki, diagnostic); });
    return getFilteredByTargetVINTargetECU(list, targetECU, targetVIN);
}

CertificateList EnhancedRightsSelection::findETMSecOCISCertificates(const UserPtr& user,
                                                                    const Certificate& diagnostic,
                                                                    const OptionalText& targetVIN,
                                                                    const OptionalText& targetECU,
                                                                    const OptionalText& targetSki) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putText(map, "issuerSerialNumber", diagnostic.store.issuerSerialNumber);
    putText(map, "issuer", diagnostic.x509.issuer);
    if (targetECU && !targetECU->empty()) map.literal("targetECU", *targetECU);
    auto list = search_.findWithQuery<Certificate>(map);
    filters_.validateParent(list, true);
    list = filters_.getValidRegularCertificates(std::move(list));
    std::erase_if(list, [&](const CertificatePtr& c) { return !secOCISMatch(*c, targetSki, diagnostic); });
    if (targetVIN && !targetVIN->empty())
        std::erase_if(list, [&](const CertificatePtr& c) { return c->extensions.targetVIN != targetVIN; });
    return list;
}

// ---- manual selection

CertificateList EnhancedRightsSelection::findEnhancedDiagnosticCertificatesActiveForTest(
    const UserPtr& user) {
    auto marked =
        search_.findCertificatesActiveForTesting(user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    std::erase_if(marked, [](const CertificatePtr& c) { return c->isSecOCISCert(); });
    return marked;
}

CertificatePtr EnhancedRightsSelection::findSecOCISCertificateActiveForTesting(const UserPtr& user) {
    auto marked =
        search_.findCertificatesActiveForTesting(user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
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

}  // namespace mervane::certificates::control::search

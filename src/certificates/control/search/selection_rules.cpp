#include "certificates/control/search/selection_rules.hpp"

#include <algorithm>

#include "certificates/control/search/text_lists.hpp"

namespace mervane::certificates::control::search {

// ---- targets

namespace {

bool noTarget(const OptionalText& target) { return text::isEmpty(target); }

}  // namespace

bool arrayContainsValue(const OptionalText& target, const OptionalText& value) {
    if (text::isEmpty(target) || !value) return false;
    if (*target == *value) return true;
    for (const auto& part : text::split(*target, ", ")) {
        if (part == *value) return true;
    }
    return false;
}

CertificateList getMatch(const CertificateList& certificates,
                         const std::function<bool(const Certificate&)>& predicate) {
    CertificateList out;
    for (const auto& c : certificates) {
        if (predicate(*c)) out.push_back(c);
    }
    return out;
}

namespace {

bool wildcard(const Certificate& c) {
    return noTarget(c.extensions.targetECU) && noTarget(c.extensions.targetVIN);
}

}  // namespace

std::vector<detail::Predicate> detail::targetTiers(const OptionalText& targetECU,
                                                   const OptionalText& targetVIN) {
    const bool ecu = !text::isEmpty(targetECU);
    const bool vin = !text::isEmpty(targetVIN);
    const detail::Predicate onlyVin = [targetVIN](const Certificate& c) {
        return noTarget(c.extensions.targetECU) && arrayContainsValue(c.extensions.targetVIN, targetVIN);
    };
    const detail::Predicate onlyEcu = [targetECU](const Certificate& c) {
        return noTarget(c.extensions.targetVIN) && arrayContainsValue(c.extensions.targetECU, targetECU);
    };
    const detail::Predicate both = [targetECU, targetVIN](const Certificate& c) {
        return arrayContainsValue(c.extensions.targetECU, targetECU) &&
               arrayContainsValue(c.extensions.targetVIN, targetVIN);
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
        auto found = getMatch(certificates, tier);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace

CertificateList getCertificatesForTargetECUWildcard(const CertificateList& certificates,
                                                    const OptionalText& targetVIN) {
    return firstTierWithMembers(certificates,
                                detail::targetTiers(std::nullopt, targetVIN.value_or(std::string())));
}

CertificateList getCertificatesForTargetVINWildcard(const CertificateList& certificates,
                                                    const OptionalText& targetECU) {
    return firstTierWithMembers(certificates,
                                detail::targetTiers(targetECU.value_or(std::string()), std::nullopt));
}

CertificateList getCerts4TargetECUAndTargetVIN(const CertificateList& certificates,
                                               const OptionalText& targetECU, const OptionalText& targetVIN) {
    return firstTierWithMembers(certificates, detail::targetTiers(targetECU.value_or(std::string()),
                                                                  targetVIN.value_or(std::string())));
}

CertificateList getFilteredByTargetVINTargetECU(const CertificateList& certificates,
                                                const OptionalText& targetECU,
                                                const OptionalText& targetVIN) {
    return firstTierWithMembers(certificates, detail::targetTiers(targetECU, targetVIN));
}

// ---- newest validity and signature

std::optional<entity::DateTime> validFromOf(const Certificate& certificate) {
    return certificate.x509.validFrom;
}
std::optional<entity::DateTime> validToOf(const Certificate& certificate) { return certificate.x509.validTo; }

bool NewestThenSmallestSignature::operator()(const CertificatePtr& a, const CertificatePtr& b) const {
    const auto first = date(*a);
    const auto second = date(*b);
    if (first != second) return first > second;
    const auto& x = a->x509.signature;
    const auto& y = b->x509.signature;
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x < *y;
}

CertificateList getCertificatesBasedOnValidity(const CertificateList& certificates, const DateOf& date) {
    // An absent date is older than any.
    std::optional<std::optional<entity::DateTime>> newest;
    for (const auto& c : certificates) {
        const auto d = date(*c);
        if (!newest || d > *newest) newest = d;
    }
    return getMatch(certificates, [&](const Certificate& c) { return date(c) == *newest; });
}

CertificateList getCertificatesBasedOnNewestValidFrom(const CertificateList& certificates) {
    return getCertificatesBasedOnValidity(certificates, validFromOf);
}

CertificateList getCertificatesBasedOnValidityPeriod(const CertificateList& certificates) {
    return getCertificatesBasedOnValidity(certificates, validToOf);
}

CertificatePtr getCertificateByValidityAndSignature(const CertificateList& certificates, const DateOf& date) {
    if (certificates.empty()) return nullptr;
    return *std::min_element(certificates.begin(), certificates.end(), NewestThenSmallestSignature{date});
}

CertificatePtr getCertificateByValidityAndSignatureAscending(const CertificateList& certificates) {
    return getCertificateByValidityAndSignature(certificates, validToOf);
}

CertificatePtr getCertificateByNewestValidFromAndSignatureAscending(const CertificateList& certificates) {
    return getCertificateByValidityAndSignature(certificates, validFromOf);
}

}  // namespace mervane::certificates::control::search

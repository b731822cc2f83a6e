#pragma once

// The stateless rules the selection of certificates is made of: target preference (wildcards
// first) and newest validity with the signature as the last tie-break. They work on the lists
// they are given and read nothing else.
//
//   auto best = search::getCertificateByValidityAndSignatureAscending(
//       search::getFilteredByTargetVINTargetECU(candidates, targetECU, targetVIN));
//
// Target lists: a certificate's targetVIN and targetECU join their values with ", "; an empty
// text means any vehicle or ECU (a wildcard certificate).

#include <functional>
#include <optional>
#include <vector>

#include "certificates/control/search/search_types.hpp"

namespace mervane::certificates::control::search {

// The value equals the target text or one of its ", " parts (case-sensitive).
bool arrayContainsValue(const OptionalText& target, const OptionalText& value);
CertificateList getMatch(const CertificateList& certificates,
                         const std::function<bool(const Certificate&)>& predicate);

// Wildcard certificates first, then those naming one requested target, then both.
CertificateList getFilteredByTargetVINTargetECU(const CertificateList& certificates,
                                                const OptionalText& targetECU, const OptionalText& targetVIN);
CertificateList getCertificatesForTargetECUWildcard(const CertificateList& certificates,
                                                    const OptionalText& targetVIN);
CertificateList getCertificatesForTargetVINWildcard(const CertificateList& certificates,
                                                    const OptionalText& targetECU);
CertificateList getCerts4TargetECUAndTargetVIN(const CertificateList& certificates,
                                               const OptionalText& targetECU, const OptionalText& targetVIN);

using DateOf = std::function<std::optional<entity::DateTime>(const Certificate&)>;
// The two dates the newest-validity rule reads.
std::optional<entity::DateTime> validFromOf(const Certificate& certificate);
std::optional<entity::DateTime> validToOf(const Certificate& certificate);

// The order in which every selection breaks a tie: the later date first (an absent date is the
// oldest), then the smaller signature text (byte order; a certificate without signature last).
// Certificates equal in both keep their input order under a stable sort, and min_element gives
// the first of them.
struct NewestThenSmallestSignature {
    DateOf date;
    bool operator()(const CertificatePtr& a, const CertificatePtr& b) const;
};

// The certificates sharing the latest date, in input order.
CertificateList getCertificatesBasedOnValidity(const CertificateList& certificates, const DateOf& date);
CertificateList getCertificatesBasedOnNewestValidFrom(const CertificateList& certificates);
CertificateList getCertificatesBasedOnValidityPeriod(const CertificateList& certificates);
// The first in NewestThenSmallestSignature order by the date; null for none.
CertificatePtr getCertificateByValidityAndSignature(const CertificateList& certificates, const DateOf& date);
CertificatePtr getCertificateByValidityAndSignatureAscending(const CertificateList& certificates);
CertificatePtr getCertificateByNewestValidFromAndSignatureAscending(const CertificateList& certificates);

namespace detail {

using Predicate = std::function<bool(const Certificate&)>;
// The target preference as tiers: the first tier with a member wins.
std::vector<Predicate> targetTiers(const OptionalText& targetECU, const OptionalText& targetVIN);

}  // namespace detail

}  // namespace mervane::certificates::control::search

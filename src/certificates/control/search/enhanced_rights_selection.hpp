#pragma once

// The enhanced-rights certificates of a diagnostic certificate (their holder): the lookups by
// holder, by holder with targets and services, by services alone, the SecOC-IS certificates of
// a target key, and the ones marked "active for testing". Unlike the diagnostic selection they
// answer every match and apply neither role priority nor a tie-break.
//
//   search::EnhancedRightsSelection enhanced(search, filters, logger, messages);
//   auto rights = enhanced.findValidEnhancedDiagnosticCertificates(user, backendSki, serial, vin, ecu,
//                                                                   "0x31, 0x22");
//
// The filters themselves are free functions below. Stateless; reads run in the caller's
// transaction.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_types.hpp"
#include "certificates/control/search/validity_filters.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::search {

// Those whose holder (parent) is the diagnostic certificate with the serial, issued under the
// holder's own issuer; no SecOC-IS certificate.
CertificateList findEnhancedUnderDiag(const OptionalText& holderSerial, const CertificateList& certificates);
// Every certificate for the targets (wildcards included) and services (split at ", ").
CertificateList getFilteredCollectAllMatches(const CertificateList& certificates,
                                             const OptionalText& targetECU, const OptionalText& targetVIN,
                                             const OptionalText& services);
bool serviceContainsValue(const OptionalText& services, const std::set<std::string>& requested);
// Split at ",", trimmed, lower-cased; inner empty items stay, trailing ones are dropped.
std::vector<std::string> serviceStringToList(std::string_view services);

class EnhancedRightsSelection {
public:
    EnhancedRightsSelection(SearchEngine& search, ValidityFilters& filters, common::control::Logger& logger,
                            const common::control::MetadataManager& messages);
    EnhancedRightsSelection(const EnhancedRightsSelection&) = delete;
    EnhancedRightsSelection& operator=(const EnhancedRightsSelection&) = delete;

    CertificateList findEnhancedRightsCertificates(const UserPtr& user, const OptionalText& aki,
                                                   const OptionalText& holderSerial);
    CertificateList findValidEnhancedDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                            const OptionalText& holderSerial,
                                                            const OptionalText& targetVIN,
                                                            const OptionalText& targetECU,
                                                            const OptionalText& services);
    // As above; a certificate with a target public key only for the same key, any letter case.
    CertificateList findValidEnhancedDiagnosticCertificatesNew(const UserPtr& user, const OptionalText& aki,
                                                               const OptionalText& holderSerial,
                                                               const OptionalText& targetVIN,
                                                               const OptionalText& targetECU,
                                                               const OptionalText& services,
                                                               const OptionalText& targetPublicKey);
    // Certificates whose services (split at ",") hold every requested one, each found logged
    // ("000535").
    CertificateList findEnhancedRightsCertificatesWithServices(const UserPtr& user, const OptionalText& aki,
                                                               const std::string& services);

    // ---- SecOC-IS certificates of a diagnostic certificate, with the validity checks
    CertificateList findSecOCISCertificates(const UserPtr& user, const Certificate& diagnostic,
                                            const OptionalText& targetVIN, const OptionalText& targetECU,
                                            const OptionalText& targetSki);
    CertificateList findETMSecOCISCertificates(const UserPtr& user, const Certificate& diagnostic,
                                               const OptionalText& targetVIN, const OptionalText& targetECU,
                                               const OptionalText& targetSki);

    // ---- manual selection ("active for testing")
    // The marked enhanced-rights certificates that are no SecOC-IS certificates.
    CertificateList findEnhancedDiagnosticCertificatesActiveForTest(const UserPtr& user);
    // The one marked SecOC-IS certificate; several: KAVROCertificateException
    // "foundMoreSecOcisActiveForTesting", none: CertificateNotFoundException "certificateNotFound".
    CertificatePtr findSecOCISCertificateActiveForTesting(const UserPtr& user);

private:
    SearchEngine& search_;
    ValidityFilters& filters_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
};

}  // namespace mervane::certificates::control::search

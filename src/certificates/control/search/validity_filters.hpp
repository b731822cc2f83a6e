#pragma once

// The validity filters of extended validation, and the lookups that apply them without a
// selection rule. No dates are compared here: valid means that a certificate passes the checks
// of extended validation.
//
//   search::ValidityFilters filters(search, session, logger, messages, environment);
//   auto valid = filters.getValidRegularCertificates(search.findAllBackends(user));
//
// Extended validation (the session's current user's VALIDATE_CERTS "true", any case, read anew
// on every call): results keep only certificates that pass the chain check (structure, kind
// rules, signature under the parent) and, where a private key is needed, whose single stored
// key pair matches; the parent of the first result must pass the same check
// (CertificateNotFoundException "parentDoesNotPassExtendedValidation"). Off, the filters hand
// back the list they were given. Stateless; reads run in the caller's transaction.

#include <utility>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/search/search_types.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::search {

// Diagnostic, ECU, variant-coding user and device, and time certificates.
bool isUnderBackend(CertificateType type);

class ValidityFilters {
public:
    // The environment gives the chain checks their time, tolerance and clock alert.
    ValidityFilters(SearchEngine& search, SearchSession& session, common::control::Logger& logger,
                    const common::control::MetadataManager& messages,
                    const entity::EntityEnvironment& environment);
    ValidityFilters(const ValidityFilters&) = delete;
    ValidityFilters& operator=(const ValidityFilters&) = delete;
    const entity::EntityEnvironment& environment() const { return environment_; }

    // ---- the filters
    bool isExtendedValidation();
    // Off: the list itself. On: the certificates that pass the chain check, order kept.
    template <class P>
    std::vector<P> getValidRegularCertificates(std::vector<P> certificates);
    template <class P>
    std::vector<P> getValidCertificatesExtends(std::vector<P> certificates) {
        return getValidRegularCertificates(std::move(certificates));
    }
    // Off: the list itself. On: those whose single key pair of the current user matches.
    template <class P>
    std::vector<P> getOnesWithValidPublicKeyAndPrivateKey(std::vector<P> certificates);
    // On, and the first certificate is no root CA: its parent must pass the chain check (and with
    // `parentKey` its key check). A first certificate without stored parent fails like a parent
    // that fails the check.
    template <class P>
    void validateParent(const std::vector<P>& certificates, bool parentKey) {
        validateFirstParent(certificates.empty() ? nullptr : certificates.front().get(), parentKey);
    }
    // The two checks one by one, whatever the setting says.
    bool passesChainCheck(const Certificate& certificate);
    bool keyPairMatches(const Certificate& certificate);

    // ---- lookups with the validity checks
    template <class T = Certificate>
    ListOf<T> findCertByAuthKeyIdentAndSerialNoValid(const UserPtr& user, const OptionalText& aki,
                                                     const OptionalText& serial);
    CertificateList findECUCertificatesByAKIAndECUIdValid(const UserPtr& user, const OptionalText& aki,
                                                          const OptionalText& ecuId);
    CertificateList findValidCertificatesUnderParentByTypeAndPublicKey(const UserPtr& user,
                                                                       const OptionalText& parentSki,
                                                                       CertificateType type,
                                                                       const OptionalText& subjectPublicKey);

private:
    void validateFirstParent(const Certificate* first, bool parentKey);

    SearchEngine& search_;
    SearchSession& session_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    const entity::EntityEnvironment& environment_;
};

}  // namespace mervane::certificates::control::search

#include "certificates/control/search/search_engine.hpp"

#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/search/text_lists.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::search {

namespace hex = common::control::hex;
using entity::CertificateState;

namespace {

std::optional<std::string> ownerIdOf(const Certificate& certificate) {
    if (const auto owner = certificate.getUser()) return owner->getEntityId();
    return certificate.store.storedUserId;
}

}  // namespace

using namespace detail;

SearchEngine::SearchEngine(SearchStores stores, SearchSession& session,
                           const common::control::MetadataManager& messages)
    : repository_(stores.certificates),
      lookups_(stores.lookups),
      identicals_(stores.identicals),
      storeQueries_(stores.storeQueries),
      session_(session),
      messages_(messages) {}

template <class T>
ListOf<T> SearchEngine::findWithQuery(const db::AttributeMap& map) {
    return repository_.findWithQuery<T>(map, 0);
}

template <class T>
std::shared_ptr<T> SearchEngine::first(const db::AttributeMap& map) {
    auto found = findWithQuery<T>(map);
    return found.empty() ? nullptr : found.front();
}

// ---- issued certificates

CertificateList SearchEngine::findAllBackends(const UserPtr& user) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::BACKEND_CA_CERTIFICATE);
    return findWithQuery<Certificate>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesByType(const UserPtr& user, CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putType(map, type);
    return findWithQuery<T>(map);
}

template <class T>
std::shared_ptr<T> SearchEngine::findCertificate(const UserPtr& user, const OptionalText& ski,
                                                 CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    if (type != CertificateType::NO_TYPE) putType(map, type);
    return first<T>(map);
}

CertificatePtr SearchEngine::findCertificateBySkiAndType(const UserPtr& user, const OptionalText& ski,
                                                         CertificateType type) {
    return first<Certificate>(getFindSkiTypeQueryMap(user, ski, type));
}

template <class T>
ListOf<T> SearchEngine::findCertificatesBySkiAndType(const UserPtr& user, const OptionalText& ski,
                                                     CertificateType type) {
    return findWithQuery<T>(getFindSkiTypeQueryMap(user, ski, type));
}

template <class T>
std::shared_ptr<T> SearchEngine::findPKIKnownBackendBySki(const UserPtr& user, const OptionalText& ski) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    putType(map, CertificateType::BACKEND_CA_CERTIFICATE);
    map.equal("pkiKnown", true);
    return first<T>(map);
}

CertificatePtr SearchEngine::findCertificateBySkiAkiAndType(const UserPtr& user, const OptionalText& ski,
                                                            const OptionalText& aki, CertificateType type) {
    return first<Certificate>(getFindBySkiAkiTypeQueryMap(user, ski, aki, type));
}

template <class T>
std::shared_ptr<T> SearchEngine::findPKIKnownCertificateBySkiAkiAndType(const UserPtr& user,
                                                                        const OptionalText& ski,
                                                                        const OptionalText& aki,
                                                                        CertificateType type) {
    auto map = getFindBySkiAkiTypeQueryMap(user, ski, aki, type);
    map.equal("pkiKnown", true);
    return first<T>(map);
}

CertificatePtr SearchEngine::findCertificateById(const UserPtr& user, const OptionalText& entityId) {
    db::AttributeMap map;
    putState(map, CertificateState::ISSUED);
    putUser(map, user);
    putText(map, "entityId", entityId);
    return first<Certificate>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertByAuthKeyIdentAndSerialNo(const UserPtr& user, const OptionalText& aki,
                                                          const OptionalText& serial) {
    auto map = getDefaultQueryParams(user);
    putText(map, "authorityKeyIdentifier", aki);
    putText(map, "serialNo", hex::omitLeadingZeros(serial));
    return findWithQuery<T>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesUnderParent(const UserPtr& user, const CertificatePtr& parent) {
    db::AttributeMap map;
    putUser(map, user);
    putState(map, CertificateState::ISSUED);
    putText(map, "authorityKeyIdentifier", parent ? parent->getSubjectKeyIdentifier() : std::nullopt);
    map.equal("parent", idOf(parent.get()));
    return findWithQuery<T>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesUnderParentByType(const UserPtr& user, const OptionalText& parentSki,
                                                          CertificateType type) {
    return findWithQuery<T>(getFindUnderParentQueryMap(user, parentSki, type));
}

template <class T>
ListOf<T> SearchEngine::findVsmOrNonVsmCertificatesUnderParent(const UserPtr& user,
                                                               const OptionalText& parentSki, bool vsm) {
    auto map = getFindUnderParentQueryMap(user, parentSki, CertificateType::ECU_CERTIFICATE);
    map.literal("specialECU", vsm ? "1" : "");
    return findWithQuery<T>(map);
}

CertificateList SearchEngine::findECUCertificatesByAKIAndECUId(const UserPtr& user, const OptionalText& aki,
                                                               const OptionalText& ecuId) {
    db::AttributeMap map;
    putType(map, CertificateType::ECU_CERTIFICATE);
    putState(map, CertificateState::ISSUED);
    putText(map, "authorityKeyIdentifier", aki);
    // Contained anywhere: the wildcards are ours, the identifier is taken literally.
    if (ecuId)
        map.add("uniqueECUID", db::EscapedLike{"%" + db::escapeLike(*ecuId) + "%"});
    else
        map.equal("uniqueECUID", db::Value());
    putUser(map, user);
    return findWithQuery<Certificate>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesByUser(const UserPtr& user, bool allStates,
                                               const std::optional<db::PageRequest>& page) {
    db::AttributeMap map;
    putUser(map, user);
    if (!allStates) putState(map, CertificateState::ISSUED);
    return repository_.findWithPageableQuery<T>(map, 0, page);
}

std::unique_ptr<db::ParallelRows> SearchEngine::writeCertificatesByUser(
    const UserPtr& user, bool allStates, const std::function<db::ParallelRows::Maker()>& makers) {
    db::AttributeMap map;
    putUser(map, user);
    if (!allStates) putState(map, CertificateState::ISSUED);
    return storeQueries_.writeOldestFirst(map, repository::userIdOf(user).value_or(std::string()), makers);
}

template <class T>
std::vector<std::vector<db::Value>> SearchEngine::findTuples(const UserPtr& user,
                                                             const db::AttributeMap& extra,
                                                             const std::vector<std::string>& columns) {
    auto map = getDefaultQueryParams(user);
    map.merge(extra);
    return repository_.findTupleWithQuery<T>(map, columns, 0);
}

CertificateList SearchEngine::findDiagnosticCertificates(const UserPtr& user, const CertificatePtr& parent) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    map.equal("parent", idOf(parent.get()));
    return findWithQuery<Certificate>(map);
}

template <class T>
ListOf<T> SearchEngine::findDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                   const OptionalText& serial) {
    auto map = getDefaultQueryParams(user);
    putText(map, "serialNo", hex::omitLeadingZeros(serial));
    putType(map, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    // Without a backend key identifier the serial number alone decides, under any backend.
    if (aki && !aki->empty()) putText(map, "authorityKeyIdentifier", aki);
    return findWithQuery<T>(map);
}

// ---- signing requests

CertificatePtr SearchEngine::findCsrByPublicKey(const UserPtr& user, const OptionalText& subjectPublicKey) {
    db::AttributeMap map;
    putState(map, CertificateState::SIGNING_REQUEST);
    putUser(map, user);
    putText(map, "subjectPublicKey", subjectPublicKey);
    return first<Certificate>(map);
}

CertificateList SearchEngine::findCSRsUnderBackend(const UserPtr& user, const CertificatePtr& parent) {
    db::AttributeMap map;
    putState(map, CertificateState::SIGNING_REQUEST);
    putUser(map, user);
    map.equal("parent", idOf(parent.get()));
    return findWithQuery<Certificate>(map);
}

CertificateList SearchEngine::findCSRsUnderBackend(const UserPtr& user, const OptionalText& aki) {
    db::AttributeMap map;
    putState(map, CertificateState::SIGNING_REQUEST);
    putUser(map, user);
    putText(map, "authorityKeyIdentifier", aki);
    return findWithQuery<Certificate>(map);
}

CertificateList SearchEngine::findCSRsUnderDiag(const UserPtr& user, const OptionalText& aki) {
    db::AttributeMap map;
    putUser(map, user);
    putState(map, CertificateState::SIGNING_REQUEST);
    putText(map, "authorityKeyIdentifier", aki);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    return findWithQuery<Certificate>(map);
}

CertificateList SearchEngine::findSecOCISCSRs(const UserPtr& user, const OptionalText& diagSerial,
                                              const OptionalText& targetVIN, const OptionalText& targetECU,
                                              const OptionalText& targetSki, const OptionalText& aki) {
    db::AttributeMap map;
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putState(map, CertificateState::SIGNING_REQUEST);
    putText(map, "authorityKeyIdentifier", aki);
    putText(map, "targetSubjectKeyIdentifier", targetSki);
    putUser(map, user);
    const auto serial = hex::omitLeadingZeros(diagSerial);
    // A requested target must be listed; none requested (absent or empty): the CSR has none.
    auto targetMatches = [](const OptionalText& target, const OptionalText& requested) {
        if (!target) return false;
        if (!requested || requested->empty()) return target->empty();
        return arrayContainsValue(target, requested);
    };
    CertificateList found;
    for (auto& csr : findWithQuery<Certificate>(map)) {
        const auto parent = csr->getParent();
        if (!parent || !parent->x509.serialNo || !serial ||
            common::control::ascii::trimUpToSpace(*parent->x509.serialNo) != *serial)
            continue;
        if (!targetMatches(csr->extensions.targetVIN, targetVIN) ||
            !targetMatches(csr->extensions.targetECU, targetECU))
            continue;
        found.push_back(std::move(csr));
    }
    return found;
}

CertificateList SearchEngine::findTimeCSRs(const UserPtr& user, const OptionalText& backendSki,
                                           const OptionalText& nonce, const OptionalText& targetVIN,
                                           const OptionalText& targetECU) {
    db::AttributeMap map;
    putType(map, CertificateType::TIME_CERTIFICATE);
    putState(map, CertificateState::SIGNING_REQUEST);
    putUser(map, user);
    const OptionalText ecu = targetECU.value_or(std::string());
    auto same = [](const OptionalText& a, const OptionalText& b) { return a && b && *a == *b; };
    CertificateList found;
    for (auto& csr : findWithQuery<Certificate>(map)) {
        const auto parent = csr->getParent();
        if (!parent || !same(parent->getSubjectKeyIdentifier(), backendSki)) continue;
        if (!same(csr->extensions.targetVIN, targetVIN) || !same(csr->extensions.targetECU, ecu) ||
            !same(csr->extensions.nonce, nonce))
            continue;
        found.push_back(std::move(csr));
    }
    return found;
}

// ---- the repository's own queries

CertificateList SearchEngine::findDiagnosticCertificateBySerialNo(const UserPtr& user,
                                                                  const OptionalText& serial) {
    return lookups_.getDiagnosticCertificateBySerialNo(user, serial);
}

CertificateList SearchEngine::findDiagnosticCertificateByAKI(const UserPtr& user, const OptionalText& aki,
                                                             const OptionalText& userRole) {
    const OptionalText stored =
        aki ? OptionalText(crypto::certificate_crypto::addDashesToBase64String(*aki)) : std::nullopt;
    return lookups_.getDiagnosticCertificateByAKI(user, stored, userRole);
}

CertificateList SearchEngine::findIdentical(const Certificate& certificate) {
    return identicals_.getIdenticalCandidates(certificate);
}

CertificatePtr SearchEngine::findETMVSMSimuCertByUUID(const UserPtr& user, const std::string& entityId) {
    const auto found = repository_.findCertificate(entityId);
    if (!found || !*found || !user || !user->getEntityId()) return nullptr;
    return ownerIdOf(**found) == user->getEntityId() ? *found : nullptr;
}

CertificateList SearchEngine::findDiagnosticCertificatesByBackendSKIs(
    const UserPtr& user, const std::vector<std::string>& backendSkis, const OptionalText& userRole,
    const OptionalText& targetECU, const OptionalText& targetVIN) {
    return lookups_.findDiagnosticCertificatesForBackends(user, backendSkis, userRole, targetECU, targetVIN);
}

CertificateList SearchEngine::findDiagnosticCertificatesUnderBackendSKIs(
    const UserPtr& user, const std::vector<std::string>& backendSkis) {
    return lookups_.findDiagnosticCertificatesUnderBackends(user, backendSkis);
}

CertificateList SearchEngine::findDiagnosticCertificatesForCentralAuthentication(
    const UserPtr& user, const OptionalText& aki, const std::vector<std::string>& excludedUserRoles) {
    return lookups_.findDiagnosticCertificateForCentralAuthentication(user, aki, excludedUserRoles);
}

CertificateList SearchEngine::findCertificatesActiveForTesting(const UserPtr& user, CertificateType type) {
    return repository_.findActiveForTesting(user, type);
}

template <class T>
ListOf<T> SearchEngine::findCertificateActiveForTestingWithoutValidation(const UserPtr& user,
                                                                         CertificateType type) {
    return repository_.findActiveForTesting<T>(user, type);
}

// ---- key pairs and issuers

std::optional<users::UserKeyPairPtr> SearchEngine::findSingleKeyPair(const UserPtr& user,
                                                                     const Certificate& certificate) {
    db::AttributeMap map;
    putUser(map, user);
    map.equal("certificate", idOf(&certificate));
    auto pairs = repository_.findWithQuery<users::UserKeyPair>(map, 2);
    if (pairs.size() != 1) return std::nullopt;
    return pairs.front();
}

std::vector<users::UserKeyPairPtr> SearchEngine::findKeyPairs(const UserPtr& user) {
    db::AttributeMap map;
    putUser(map, user);
    return repository_.findWithQuery<users::UserKeyPair>(map, 0);
}

users::UserKeyPairPtr SearchEngine::getUserKeyPairForCertificate(const UserPtr& user,
                                                                 const CertificatePtr& certificate) {
    if (certificate) {
        if (auto pair = findSingleKeyPair(user, *certificate)) return *pair;
    }
    const OptionalText id = certificate ? certificate->getEntityId() : std::nullopt;
    throw certificates::entity::CertificateSigningException(
        messages_.getMessage("noKeyPairFoundForCert", {id}), std::string("noKeyPairFoundForCert"));
}

bool SearchEngine::hasPrivateKey(const CertificatePtr& certificate) {
    if (!certificate) return false;
    const auto pair = findSingleKeyPair(session_.getCurrentUser(), *certificate);
    return pair && (*pair)->getPrivateKey() && !(*pair)->getPrivateKey()->empty();
}

CertificatePtr SearchEngine::getIssuerOfLinkCertificate(const UserPtr& user, const Certificate& link) {
    const auto issuerType = link.getType() == CertificateType::ROOT_CA_LINK_CERTIFICATE
                                ? CertificateType::ROOT_CA_CERTIFICATE
                                : CertificateType::BACKEND_CA_CERTIFICATE;
    return findCertificateBySkiAndType(user, link.getAuthorityKeyIdentifier(), issuerType);
}

// ---- the kinds the templates serve

#define MERVANE_SEARCH_KIND(T)                                                                              \
    template ListOf<T> SearchEngine::findWithQuery<T>(const db::AttributeMap&);                             \
    template std::shared_ptr<T> SearchEngine::first<T>(const db::AttributeMap&);                            \
    template ListOf<T> SearchEngine::findCertificatesByType<T>(const UserPtr&, CertificateType);            \
    template std::shared_ptr<T> SearchEngine::findCertificate<T>(const UserPtr&, const OptionalText&,       \
                                                                 CertificateType);                          \
    template ListOf<T> SearchEngine::findCertificatesBySkiAndType<T>(const UserPtr&, const OptionalText&,   \
                                                                     CertificateType);                      \
    template std::shared_ptr<T> SearchEngine::findPKIKnownBackendBySki<T>(const UserPtr&,                   \
                                                                          const OptionalText&);             \
    template std::shared_ptr<T> SearchEngine::findPKIKnownCertificateBySkiAkiAndType<T>(                    \
        const UserPtr&, const OptionalText&, const OptionalText&, CertificateType);                         \
    template ListOf<T> SearchEngine::findCertByAuthKeyIdentAndSerialNo<T>(                                  \
        const UserPtr&, const OptionalText&, const OptionalText&);                                          \
    template ListOf<T> SearchEngine::findCertificatesUnderParent<T>(const UserPtr&, const CertificatePtr&); \
    template ListOf<T> SearchEngine::findCertificatesUnderParentByType<T>(                                  \
        const UserPtr&, const OptionalText&, CertificateType);                                              \
    template ListOf<T> SearchEngine::findVsmOrNonVsmCertificatesUnderParent<T>(const UserPtr&,              \
                                                                               const OptionalText&, bool);  \
    template ListOf<T> SearchEngine::findCertificatesByUser<T>(const UserPtr&, bool,                        \
                                                               const std::optional<db::PageRequest>&);      \
    template std::vector<std::vector<db::Value>> SearchEngine::findTuples<T>(                               \
        const UserPtr&, const db::AttributeMap&, const std::vector<std::string>&);                          \
    template ListOf<T> SearchEngine::findDiagnosticCertificates<T>(const UserPtr&, const OptionalText&,     \
                                                                   const OptionalText&);                    \
    template ListOf<T> SearchEngine::findCertificateActiveForTestingWithoutValidation<T>(const UserPtr&,    \
                                                                                         CertificateType);

MERVANE_SEARCH_KIND(Certificate)
MERVANE_SEARCH_KIND(MervaneCertificate)
#undef MERVANE_SEARCH_KIND

}  // namespace mervane::certificates::control::search

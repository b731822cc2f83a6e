#include "certificates/control/search/search_engine.hpp"

#include <algorithm>
#include <map>

#include "certificates/control/search/text_lists.hpp"
#include "certificates/control/validation/certificates_validator.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::search {

using common::control::HexUtil;
using entity::CertificateState;
using validation::CertificatesValidator;

namespace {

std::optional<std::string> ownerIdOf(const Certificate& certificate) {
    if (const auto owner = certificate.getUser()) return owner->getEntityId();
    return certificate.getStoredUserId();
}

}  // namespace

using namespace detail;

// ---- attribute maps

db::AttributeMap SearchEngine::getDefaultQueryParams(const UserPtr& user) {
    db::AttributeMap map;
    putUser(map, user);
    putState(map, CertificateState::ISSUED);
    return map;
}

db::AttributeMap SearchEngine::getEnhancedRightsQueryParams(const UserPtr& user, const OptionalText& aki) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putText(map, "authorityKeyIdentifier", aki);
    return map;
}

db::AttributeMap SearchEngine::getFindSkiTypeQueryMap(const UserPtr& user, const OptionalText& ski,
                                                      CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    putType(map, type);
    return map;
}

db::AttributeMap SearchEngine::getFindBySkiAkiTypeQueryMap(const UserPtr& user, const OptionalText& ski,
                                                           const OptionalText& aki, CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putText(map, "subjectKeyIdentifier", ski);
    putText(map, "authorityKeyIdentifier", aki);
    putType(map, type);
    return map;
}

db::AttributeMap SearchEngine::getFindUnderParentQueryMap(const UserPtr& user, const OptionalText& parentSki,
                                                          CertificateType type) {
    db::AttributeMap map;
    putUser(map, user);
    putType(map, type);
    putText(map, "authorityKeyIdentifier", parentSki);
    putState(map, CertificateState::ISSUED);
    return map;
}

// ---- construction and the two query forms

SearchEngine::SearchEngine(repository::CertificateRepository& repository, SearchSession& session,
                           common::control::Logger& logger, const common::control::MetadataManager& messages,
                           const entity::EntityEnvironment& environment)
    : repository_(repository),
      session_(session),
      logger_(logger),
      messages_(messages),
      environment_(environment) {}

template <class T>
ListOf<T> SearchEngine::query(const db::AttributeMap& map) {
    return repository_.findWithQuery<T>(map, 0);
}

template <class T>
std::shared_ptr<T> SearchEngine::first(const db::AttributeMap& map) {
    auto found = query<T>(map);
    return found.empty() ? nullptr : found.front();
}

// ---- issued certificates

CertificateList SearchEngine::findAllBackends(const UserPtr& user) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::BACKEND_CA_CERTIFICATE);
    return query<Certificate>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesByType(const UserPtr& user, CertificateType type) {
    auto map = getDefaultQueryParams(user);
    putType(map, type);
    return query<T>(map);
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
    return query<T>(getFindSkiTypeQueryMap(user, ski, type));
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
    putText(map, "serialNo", HexUtil::omitLeadingZeros(serial));
    return query<T>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesUnderParent(const UserPtr& user, const CertificatePtr& parent) {
    db::AttributeMap map;
    putUser(map, user);
    putState(map, CertificateState::ISSUED);
    putText(map, "authorityKeyIdentifier", parent ? parent->getSubjectKeyIdentifier() : std::nullopt);
    map.equal("parent", idOf(parent.get()));
    return query<T>(map);
}

template <class T>
ListOf<T> SearchEngine::findCertificatesUnderParentByType(const UserPtr& user, const OptionalText& parentSki,
                                                          CertificateType type) {
    return query<T>(getFindUnderParentQueryMap(user, parentSki, type));
}

template <class T>
ListOf<T> SearchEngine::findVsmOrNonVsmCertificatesUnderParent(const UserPtr& user,
                                                               const OptionalText& parentSki, bool vsm) {
    auto map = getFindUnderParentQueryMap(user, parentSki, CertificateType::ECU_CERTIFICATE);
    map.literal("specialECU", vsm ? "1" : "");
    return query<T>(map);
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
    return query<Certificate>(map);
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
    return repository_.writeOldestFirst(map, repository::userIdOf(user).value_or(std::string()), makers);
}

template <class T>
std::vector<std::vector<db::Value>> SearchEngine::findTuples(const UserPtr& user,
                                                             const db::AttributeMap& extra,
                                                             const std::vector<std::string>& columns) {
    auto map = getDefaultQueryParams(user);
    map.merge(extra);
    return repository_.findTupleWithQuery<T>(map, columns, 0);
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
    return query<Certificate>(map);
}

CertificateList SearchEngine::findCSRsUnderBackend(const UserPtr& user, const OptionalText& aki) {
    db::AttributeMap map;
    putState(map, CertificateState::SIGNING_REQUEST);
    putUser(map, user);
    putText(map, "authorityKeyIdentifier", aki);
    return query<Certificate>(map);
}

CertificateList SearchEngine::findCSRsUnderDiag(const UserPtr& user, const OptionalText& aki) {
    db::AttributeMap map;
    putUser(map, user);
    putState(map, CertificateState::SIGNING_REQUEST);
    putText(map, "authorityKeyIdentifier", aki);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    return query<Certificate>(map);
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
    const auto serial = HexUtil::omitLeadingZeros(diagSerial);
    // A requested target must be listed; none requested (absent or empty): the CSR has none.
    auto targetMatches = [](const OptionalText& target, const OptionalText& requested) {
        if (!target) return false;
        if (!requested || requested->empty()) return target->empty();
        return arrayContainsValue(target, requested);
    };
    CertificateList found;
    for (auto& csr : query<Certificate>(map)) {
        const auto parent = csr->getParent();
        if (!parent || !parent->getSerialNo() || !serial || text::trim(*parent->getSerialNo()) != *serial)
            continue;
        if (!targetMatches(csr->getTargetVIN(), targetVIN) || !targetMatches(csr->getTargetECU(), targetECU))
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
    for (auto& csr : query<Certificate>(map)) {
        const auto parent = csr->getParent();
        if (!parent || !same(parent->getSubjectKeyIdentifier(), backendSki)) continue;
        if (!same(csr->getTargetVIN(), targetVIN) || !same(csr->getTargetECU(), ecu) ||
            !same(csr->getNonce(), nonce))
            continue;
        found.push_back(std::move(csr));
    }
    return found;
}

// ---- the repository's own queries

CertificateList SearchEngine::findDiagnosticCertificateBySerialNo(const UserPtr& user,
                                                                  const OptionalText& serial) {
    return repository_.getDiagnosticCertificateBySerialNo(user, serial);
}

CertificateList SearchEngine::findDiagnosticCertificateByAKI(const UserPtr& user, const OptionalText& aki,
                                                             const OptionalText& userRole) {
    const OptionalText stored =
        aki ? OptionalText(crypto::CertificateCryptoEngine::addDashesToBase64String(*aki)) : std::nullopt;
    return repository_.getDiagnosticCertificateByAKI(user, stored, userRole);
}

CertificateList SearchEngine::findIdentical(const Certificate& certificate) {
    return repository_.getIdenticalCandidates(certificate);
}

CertificatePtr SearchEngine::findETMVSMSimuCertByUUID(const UserPtr& user, const std::string& entityId) {
    const auto found = repository_.findCertificate(entityId);
    if (!found || !*found || !user || !user->getEntityId()) return nullptr;
    return ownerIdOf(**found) == user->getEntityId() ? *found : nullptr;
}

// ---- with the validity checks

template <class T>
ListOf<T> SearchEngine::findCertByAuthKeyIdentAndSerialNoValid(const UserPtr& user, const OptionalText& aki,
                                                               const OptionalText& serial) {
    auto list = findCertByAuthKeyIdentAndSerialNo<T>(user, aki, serial);
    validateParent(list, false);
    return getValidCertificatesExtends(std::move(list));
}

CertificateList SearchEngine::findECUCertificatesByAKIAndECUIdValid(const UserPtr& user,
                                                                    const OptionalText& aki,
                                                                    const OptionalText& ecuId) {
    auto list = findECUCertificatesByAKIAndECUId(user, aki, ecuId);
    validateParent(list, false);
    return getValidRegularCertificates(std::move(list));
}

CertificateList SearchEngine::findValidCertificatesUnderParentByTypeAndPublicKey(
    const UserPtr& user, const OptionalText& parentSki, CertificateType type,
    const OptionalText& subjectPublicKey) {
    auto map = getFindUnderParentQueryMap(user, parentSki, type);
    if (subjectPublicKey && !subjectPublicKey->empty()) map.literal("subjectPublicKey", *subjectPublicKey);
    auto list = query<Certificate>(map);
    validateParent(list, type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    list = getValidRegularCertificates(std::move(list));
    if (isUnderBackend(type)) return getOnesWithValidPublicKeyAndPrivateKey(std::move(list));
    return list;
}

namespace {

// A SecOC-IS certificate for the target key under the diagnostic certificate.
bool secOCISMatch(const Certificate& candidate, const OptionalText& targetSki,
                  const Certificate& diagnostic) {
    if (!candidate.isSecOCISCert()) return false;
    if (!targetSki || candidate.getTargetSubjectKeyIdentifier() != targetSki) return false;
    const auto parent = candidate.getParent();
    return parent && parent->getSerialNo() && diagnostic.getSerialNo() &&
           text::trim(*parent->getSerialNo()) == *diagnostic.getSerialNo();
}

}  // namespace

CertificateList SearchEngine::findSecOCISCertificates(const UserPtr& user, const Certificate& diagnostic,
                                                      const OptionalText& targetVIN,
                                                      const OptionalText& targetECU,
                                                      const OptionalText& targetSki) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putText(map, "issuerSerialNumber", diagnostic.getIssuerSerialNumber());
    putText(map, "issuer", diagnostic.getIssuer());
    putText(map, "targetECU", targetECU);
    auto list = query<Certificate>(map);
    validateParent(list, true);
    list = getValidRegularCertificates(std::move(list));
    std::erase_if(list, [&](const CertificatePtr& c) { return !secOCISMatch(*c, targetSki, diagnostic); });
    return getFilteredByTargetVINTargetECU(list, targetECU, targetVIN);
}

CertificateList SearchEngine::findETMSecOCISCertificates(const UserPtr& user, const Certificate& diagnostic,
                                                         const OptionalText& targetVIN,
                                                         const OptionalText& targetECU,
                                                         const OptionalText& targetSki) {
    auto map = getDefaultQueryParams(user);
    putType(map, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    putText(map, "issuerSerialNumber", diagnostic.getIssuerSerialNumber());
    putText(map, "issuer", diagnostic.getIssuer());
    if (targetECU && !targetECU->empty()) map.literal("targetECU", *targetECU);
    auto list = query<Certificate>(map);
    validateParent(list, true);
    list = getValidRegularCertificates(std::move(list));
    std::erase_if(list, [&](const CertificatePtr& c) { return !secOCISMatch(*c, targetSki, diagnostic); });
    if (targetVIN && !targetVIN->empty())
        std::erase_if(list, [&](const CertificatePtr& c) { return c->getTargetVIN() != targetVIN; });
    return list;
}

// ---- validity filters

bool SearchEngine::isExtendedValidation() {
    const auto user = session_.getCurrentUser();
    return user && configuration::UserConfigurationUtil::hasUserExtendedValidation(*user, logger_, messages_);
}

bool SearchEngine::passesChainCheck(const Certificate& certificate) {
    return CertificatesValidator::isValidInChain(certificate, messages_, logger_, environment_);
}

namespace {

// Up to this many certificates have their key pairs looked up one by one.
constexpr std::size_t kKeyPairsLookedUpOneByOne = 8;

// The validator's view of the session: the certificate's key pair is the user's single one.
struct SingleKeyPairLookup {
    std::function<std::optional<users::UserKeyPairPtr>(const Certificate&)> keyPairOf;
    SearchSession& session;
    std::optional<users::UserKeyPairPtr> getCorrelatedKeyPair(const Certificate& certificate) {
        return keyPairOf(certificate);
    }
    std::optional<common::control::Secret> getContainerKey() { return session.getContainerKey(); }
};

}  // namespace

bool SearchEngine::keyPairMatches(const Certificate& certificate) {
    const auto user = session_.getCurrentUser();
    SingleKeyPairLookup lookup{[&](const Certificate& c) { return singleKeyPair(user, c); }, session_};
    return CertificatesValidator::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, certificate,
                                                                                     logger_);
}

template <class P>
std::vector<P> SearchEngine::getValidRegularCertificates(std::vector<P> certificates) {
    if (!isExtendedValidation()) return certificates;
    std::erase_if(certificates, [this](const P& c) { return !c || !passesChainCheck(*c); });
    return certificates;
}

template <class P>
std::vector<P> SearchEngine::getOnesWithValidPublicKeyAndPrivateKey(std::vector<P> certificates) {
    if (!isExtendedValidation()) return certificates;
    const auto user = session_.getCurrentUser();
    if (certificates.size() <= kKeyPairsLookedUpOneByOne) {
        // A few (a signature's or an ownership proof's one): each one's pair by the index, not
        // every pair of the user.
        SingleKeyPairLookup lookup{[&](const Certificate& c) -> std::optional<users::UserKeyPairPtr> {
                                       if (!c.getEntityId()) return std::nullopt;
                                       return singleKeyPair(user, c);
                                   },
                                   session_};
        std::erase_if(certificates, [&](const P& c) {
            return !c || !CertificatesValidator::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(
                             lookup, *c, logger_);
        });
        return certificates;
    }
    // The user's key pairs read once, by certificate; a certificate with two has none.
    db::AttributeMap map;
    putUser(map, user);
    std::map<std::string, std::vector<users::UserKeyPairPtr>> byCertificate;
    for (auto& pair : repository_.findWithQuery<users::UserKeyPair>(map, 0)) {
        if (pair->getCertificate() && pair->getCertificate()->getEntityId())
            byCertificate[*pair->getCertificate()->getEntityId()].push_back(std::move(pair));
    }
    auto single = [&](const Certificate& c) -> std::optional<users::UserKeyPairPtr> {
        if (!c.getEntityId()) return std::nullopt;
        const auto found = byCertificate.find(*c.getEntityId());
        if (found == byCertificate.end() || found->second.size() != 1) return std::nullopt;
        return found->second.front();
    };
    SingleKeyPairLookup lookup{single, session_};
    std::erase_if(certificates, [&](const P& c) {
        return !c || !CertificatesValidator::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, *c,
                                                                                                logger_);
    });
    return certificates;
}

void SearchEngine::validateFirstParent(const Certificate* first, bool parentKey) {
    if (!isExtendedValidation() || !first) return;
    if (first->getType() == CertificateType::ROOT_CA_CERTIFICATE) return;
    const auto parent = first->getParent();
    auto refuse = [&](std::string_view logId) {
        const certificates::entity::CertificateNotFoundException error(
            messages_.getMessage("parentDoesNotPassExtendedValidation"),
            std::string("parentDoesNotPassExtendedValidation"));
        logger_.logWithExceptionByInfo(logId, error);
        throw error;
    };
    // A certificate whose parent is not stored cannot show a valid chain.
    if (!parent || !passesChainCheck(*parent)) refuse("000480X");
    if (parentKey && !keyPairMatches(*parent)) refuse("000481X");
}

bool SearchEngine::isUnderBackend(CertificateType type) {
    switch (type) {
        case CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE:
        case CertificateType::ECU_CERTIFICATE:
        case CertificateType::VARIANT_CODE_USER_CERTIFICATE:
        case CertificateType::TIME_CERTIFICATE:
        case CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE:
            return true;
        default:
            return false;
    }
}

// ---- key pairs and issuers

std::optional<users::UserKeyPairPtr> SearchEngine::singleKeyPair(const UserPtr& user,
                                                                 const Certificate& certificate) {
    db::AttributeMap map;
    putUser(map, user);
    map.equal("certificate", idOf(&certificate));
    auto pairs = repository_.findWithQuery<users::UserKeyPair>(map, 2);
    if (pairs.size() != 1) return std::nullopt;
    return pairs.front();
}

users::UserKeyPairPtr SearchEngine::getUserKeyPairForCertificate(const UserPtr& user,
                                                                 const CertificatePtr& certificate) {
    if (certificate) {
        if (auto pair = singleKeyPair(user, *certificate)) return *pair;
    }
    const OptionalText id = certificate ? certificate->getEntityId() : std::nullopt;
    throw certificates::entity::CertificateSigningException(
        messages_.getMessage("noKeyPairFoundForCert", {id}), std::string("noKeyPairFoundForCert"));
}

bool SearchEngine::hasPrivateKey(const CertificatePtr& certificate) {
    if (!certificate) return false;
    const auto pair = singleKeyPair(session_.getCurrentUser(), *certificate);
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
    template ListOf<T> SearchEngine::query<T>(const db::AttributeMap&);                                     \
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
    template ListOf<T> SearchEngine::findCertByAuthKeyIdentAndSerialNoValid<T>(                             \
        const UserPtr&, const OptionalText&, const OptionalText&);                                          \
    template std::vector<std::shared_ptr<T>> SearchEngine::getValidRegularCertificates(                     \
        std::vector<std::shared_ptr<T>>);                                                                   \
    template std::vector<std::shared_ptr<T>> SearchEngine::getOnesWithValidPublicKeyAndPrivateKey(          \
        std::vector<std::shared_ptr<T>>);

MERVANE_SEARCH_KIND(Certificate)
MERVANE_SEARCH_KIND(MervaneCertificate)
#undef MERVANE_SEARCH_KIND

}  // namespace mervane::certificates::control::search

#include "certificates/control/chain/chain_of_trust.hpp"

#include <algorithm>

#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::chain {

namespace {
constexpr const char* kClass = "ChainOfTrust";

bool sameKeyIdentifier(const Certificate& candidate, const Certificate& certificate) {
    const auto ski = candidate.getSubjectKeyIdentifier();
    return ski && ski == certificate.getAuthorityKeyIdentifier();
}
}  // namespace

CertificateList uniqueness::findIdenticalWithDifferences(const CertificateList& candidates,
                                                         Certificate& certificate, entity::DateTime now) {
    certificate.initializeTransients(now);
    CertificateList out;
    for (const auto& candidate : candidates)
        if (candidate && candidate->identicalWithDifference(certificate)) out.push_back(candidate);
    return out;
}

std::optional<CertificatePtr> ChainOfTrust::getParentOfLinkCertificate(const CertificateList& certificates,
                                                                       const Certificate& linkCertificate) {
    for (const auto& c : certificates)
        if (c && sameKeyIdentifier(*c, linkCertificate)) return c;
    return std::nullopt;
}

std::optional<CertificatePtr> ChainOfTrust::getRootCertificateValidFromStore(
    const CertificateList& certificates, const Certificate& certificate) const {
    return getParentOfLinkCertificate(certificates, certificate);
}

std::optional<CertificatePtr> ChainOfTrust::getBackendCertificateValidFromStore(
    const CertificatePtr& parent, const Certificate& certificate, bool underPKIChain) {
    if (!parent) return std::nullopt;
    for (const auto& child : parent->getChildren()) {
        if (!child || !sameKeyIdentifier(*child, certificate)) continue;
        if (underPKIChain && !s_.profileConfiguration.getPkiKnownHandler().isPKIKnown(*child)) continue;
        return child;
    }
    return std::nullopt;
}

void ChainOfTrust::addChildToParent(const CertificatePtr& parent, const CertificatePtr& child) {
    auto& children = parent->getChildren();
    children.push_back(child);
    try {
        child->setParent(parent);
        s_.repo.create(child);
    } catch (...) {
        // The tree must not show a child that the store does not hold.
        auto it = std::find(children.begin(), children.end(), child);
        if (it != children.end()) children.erase(it);
        throw;
    }
}

void ChainOfTrust::deleteCertificates(const CertificateList& certificates) {
    std::vector<std::string> ids;
    for (const auto& c : certificates)
        if (c && c->getEntityId()) ids.push_back(*c->getEntityId());
    if (ids.empty()) return;
    s_.deleteEngine.deleteInclCertificates(ids);
}

bool ChainOfTrust::verifySignature(const Certificate& issuer, const Certificate& certificate) {
    const entity::RawData* issuerData = issuer.getRawData();
    const entity::RawData* data = certificate.getRawData();
    if (!issuerData || !data) return false;
    return validation::certificate::verifySignature(*issuerData, *data, s_.logger);
}

void ChainOfTrust::replaceLinkCertificate(const CertificatePtr& parent, const CertificatePtr& newLink,
                                          CertificateType linkType) {
    CertificateList sameIssuer;
    for (const auto& child : parent->getChildren())
        if (child && child->getType() == linkType &&
            child->getAuthorityKeyIdentifier() == newLink->getAuthorityKeyIdentifier())
            sameIssuer.push_back(child);
    const CertificateList replaced =
        uniqueness::findIdenticalWithDifferences(sameIssuer, *newLink, s_.clock.wallMillis());
    deleteCertificates(replaced);
    logReplacedCertificate(replaced, *newLink);
}

void ChainOfTrust::logCertificateAlreadyExist(const Certificate& certificate) {
    audit(common::control::Level::INFO, "000016", "certAlreadyExistsWithSubjectKey",
          {certificate.getSubjectKeyIdentifier().value_or("")}, kClass);
}

void ChainOfTrust::logDidNotFindIssuer(const std::string& code, const Certificate& certificate,
                                       CertificateType issuerType) {
    audit(common::control::Level::WARNING, code, "issuerNotFound",
          {std::string(entity::getText(issuerType)), certificate.getPKIRole(),
           certificate.getSubjectKeyIdentifier().value_or("")},
          kClass);
}

void ChainOfTrust::logReplacedCertificate(const CertificateList& replaced, const Certificate& certificate) {
    const std::string signature = certificate.x509.signature.value_or("");
    const std::string publicKey = certificate.x509.subjectPublicKey.value_or("");
    if (replaced.size() >= 2)
        audit(common::control::Level::WARNING, "000052",
              "foundMultipleCertificatesToBeReplacedBySignatureAndPK", {signature, publicKey}, kClass);
    for (const auto& old : replaced)
        audit(
            common::control::Level::INFO, "000051", "certificateWithSignatureAndPKReplaced",
            {old->x509.signature.value_or(""), old->x509.subjectPublicKey.value_or(""), signature, publicKey},
            kClass);
}

void ChainOfTrust::addError(ErrorList& errors, const Certificate& certificate, const std::string& key,
                            const std::vector<std::string>& arguments) {
    errors.emplace_back(certificate.getSubjectKeyIdentifier(), s_.i18n.getMessage(key, arguments), key,
                        arguments);
}

void ChainOfTrust::audit(common::control::Level level, const std::string& code, const std::string& key,
                         const std::vector<std::string>& arguments, const std::string& className) {
    s_.logger.log(level, code, s_.i18n.getEnglishMessage(key, arguments), className);
}

// ---------------------------------------------------------------- manager

ChainOfTrustManager::ChainOfTrustManager(ChainServices services)
    : rootChainOfTrust(services),
      rootLinkChainOfTrust(services),
      backendChainOfTrust(services),
      backendLinkChainOfTrust(services),
      underBackendChainOfTrust(services),
      enhancedRightsChainOfTrust(services) {}

ErrorList ChainOfTrustManager::addCertificateToUserStore(CertificateList& userCertificates,
                                                         CertificatePrivateKeyHolder& holder,
                                                         bool underPKIChain) {
    ErrorList errors;
    doChain(userCertificates, holder, errors, underPKIChain, true);
    return errors;
}

ErrorList ChainOfTrustManager::checkChainOfTrust(CertificateList& userCertificates,
                                                 CertificatePrivateKeyHolder& holder) {
    ErrorList errors;
    doChain(userCertificates, holder, errors, false, false);
    return errors;
}

void ChainOfTrustManager::doChain(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                                  ErrorList& errors, bool underPKIChain, bool addToStore) {
    const auto type = holder.getType();
    if (!type) return;
    ChainOfTrust* handler = nullptr;
    switch (*type) {
        case CertificateType::BACKEND_CA_CERTIFICATE:
            handler = &backendChainOfTrust;
            break;
        case CertificateType::BACKEND_CA_LINK_CERTIFICATE:
            handler = &backendLinkChainOfTrust;
            break;
        case CertificateType::ROOT_CA_CERTIFICATE:
            handler = &rootChainOfTrust;
            break;
        case CertificateType::ROOT_CA_LINK_CERTIFICATE:
            handler = &rootLinkChainOfTrust;
            break;
        case CertificateType::ECU_CERTIFICATE:
        case CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE:
        case CertificateType::TIME_CERTIFICATE:
        case CertificateType::VARIANT_CODE_USER_CERTIFICATE:
        case CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE:
        case CertificateType::ETM_ECU_CERTIFICATE:
        case CertificateType::SEC_OC_MANIFEST_CERTIFICATE:
            handler = &underBackendChainOfTrust;
            break;
        case CertificateType::ENHANCED_RIGHTS_CERTIFICATE:
            handler = &enhancedRightsChainOfTrust;
            break;
        case CertificateType::NO_TYPE:
        case CertificateType::SEC_OC_IS:
        case CertificateType::VIRTUAL_FOLDER:
        case CertificateType::ETM_RRP:
            break;
    }
    if (handler) handler->validateCert(userCertificates, holder, errors, underPKIChain, addToStore);
}

}  // namespace mervane::certificates::control::chain

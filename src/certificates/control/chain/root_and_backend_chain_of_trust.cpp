/*
 * Checks and stores the upper levels of the certificate tree: root CA, root CA link, backend CA
 * and backend CA link. Each validateCert settles who issued the certificate (a root is its own
 * issuer), checks the signature unless the configuration waives it, and goes on to the duplicate
 * test and the store when addToStore is set. Refusals are logged and put into errors rather than
 * thrown, though a root without readable X.509 data raises an exception. The userCertificates list
 * is shared by the steps of an import, and a newly stored root is appended to it, so a root has to
 * be handled before the certificates below it.
 */
#include <string>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/identical_certificates.hpp"
#include "common/control/ascii.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::certificates::control::chain {

namespace ascii = common::control::ascii;

namespace {

// Compares the key texts after trimming whitespace at their ends. A certificate without a key
// matches nothing, not even another one without a key; otherwise a link lacking a key could end up
// under an unrelated parent.
bool sameTrimmedKey(const Certificate& candidate, const Certificate& link) {
    return candidate.x509.subjectPublicKey && link.x509.subjectPublicKey &&
           ascii::trimWhitespace(*candidate.x509.subjectPublicKey) ==
               ascii::trimWhitespace(*link.x509.subjectPublicKey);
}

// An absent identifier becomes empty text, so the messages below keep their number of arguments.
std::string ski(const Certificate& c) { return c.getSubjectKeyIdentifier().value_or(""); }

}  // namespace

// ---------------------------------------------------------------- root CA

bool RootChainOfTrust::selfSignatureVerifies(const entity::MervaneCertificate& certificate) {
    const auto& data = certificate.getCertificateData();
    // Both throws lie outside the try block: unusable stored data reach the caller as an
    // exception, while false is kept for a certificate that could be read but whose signature does
    // not verify.
    if (!data) throw crypto::CertificateException("certificate without stored data");
    const auto x509 = data->getCert();  // a record that is no X.509 certificate fails here
    if (!x509) throw crypto::CertificateException("stored data hold no X.509 certificate");
    try {
        x509->verify(x509->getPublicKey(), crypto::AcceptedSignatures::SystemOnly);
        return true;
    } catch (const crypto::GeneralSecurityException& error) {
        s_.logger.logExceptionOnFinest(error, "RootChainOfTrust");
        return false;
    }
}

void RootChainOfTrust::validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                                    ErrorList& errors, bool, bool addToStore) {
    const auto& root = holder.getCertificate();
    // The configured waiver counts only when the root is to be stored. A mere check (addToStore
    // false) still verifies the signature, since it would otherwise have nothing left to check.
    const bool skipSignature = addToStore && s_.profileConfiguration.isImportWithoutSignatureCheck();
    if (!skipSignature) {
        if (!selfSignatureVerifies(*root)) {
            audit(common::control::Level::WARNING, "000028", "sigVerificationFailedRootSubjKey", {ski(*root)},
                  "RootChainOfTrust");
            addError(errors, *root, "sigVerificationFailedRootSubjKey", {ski(*root)});
            return;
        }
        if (!addToStore) return;
    }
    addCertificate(userCertificates, errors, root);
}

// The duplicate test looks at the owner, the signature and the public key. It comes before create,
// so a root that is already there leaves both the store and userCertificates as they were.
void RootChainOfTrust::addCertificate(CertificateList& userCertificates, ErrorList& errors,
                                      const CertificatePtr& certificate) {
    if (!s_.identicals.checkUniqueSignatureAndSPK(certificate->getUser(), certificate->x509.signature,
                                                  certificate->x509.subjectPublicKey)) {
        logCertificateAlreadyExist(*certificate);
        addError(errors, *certificate, "certAlreadyExistsWithSubjectKey", {ski(*certificate)});
        return;
    }
    s_.repo.create(certificate);
    // Links and backends handled later with this same list find their root through this entry.
    userCertificates.push_back(certificate);
}

// ---------------------------------------------------------------- root CA link

void RootLinkChainOfTrust::validateCert(CertificateList& userCertificates,
                                        CertificatePrivateKeyHolder& holder, ErrorList& errors, bool,
                                        bool addToStore) {
    const CertificatePtr link = holder.getCertificate();
    const auto issuer = getRootCertificateValidFromStore(userCertificates, *link);
    // Finding a root is not enough: its subject must also equal the issuer named in the link. A
    // mismatch is reported just like a missing root.
    if (!issuer || (*issuer)->x509.subject != link->x509.issuer) {
        logDidNotFindIssuer("000109X", *link, CertificateType::ROOT_CA_CERTIFICATE);
        addError(errors, *link, "rootNotFoundIssuedLinkSubjKey", {ski(*link)});
        return;
    }
    if (!s_.profileConfiguration.isImportWithoutSignatureCheck() && !verifySignature(**issuer, *link)) {
        audit(common::control::Level::WARNING, "000110X", "sigVerificationFailedRootLinkSubjKey",
              {ski(*link)}, "RootLinkChainOfTrust");
        addError(errors, *link, "sigVerificationFailedRootLinkSubjKey", {ski(*link)});
        return;
    }
    if (addToStore) addRootLinkCertificate(userCertificates, link, errors);
}

// The parent is the root whose key the link carries, not the root that signed it. Example: root A
// signs a link holding the key of root B. validateCert verifies with A, and here the link becomes
// a child of B. If B is not yet in userCertificates the link is refused, so B has to be stored
// first.
void RootLinkChainOfTrust::addRootLinkCertificate(CertificateList& userCertificates,
                                                  const CertificatePtr& link, ErrorList& errors) {
    CertificatePtr parent;
    for (const auto& c : userCertificates)
        if (c && sameTrimmedKey(*c, *link)) {
            parent = c;
            break;
        }
    if (!parent) {
        audit(common::control::Level::WARNING, "000025", "rootNotFoundAssociatedInputLinkSubjKey",
              {ski(*link)}, "RootLinkChainOfTrust");
        addError(errors, *link, "rootNotFoundAssociatedInputLinkSubjKey", {ski(*link)});
        return;
    }
    if (!s_.profileConfiguration.isUnique(*link)) {
        logCertificateAlreadyExist(*link);
        addError(errors, *link, "certAlreadyExistsWithSubjectKey", {ski(*link)});
        return;
    }
    // Replacement waits until the parent and the uniqueness are settled, so a refused link does
    // not push out a stored one.
    checkCertificateReplacement(parent, link);
    addChildToParent(parent, link);
}

void RootLinkChainOfTrust::checkCertificateReplacement(const CertificatePtr& parent,
                                                       const CertificatePtr& link) {
    if (s_.profileConfiguration.shouldReplaceDuringImport(link->getType()))
        replaceLinkCertificate(parent, link, CertificateType::ROOT_CA_LINK_CERTIFICATE);
}

// ---------------------------------------------------------------- backend CA

void BackendChainOfTrust::validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                                       ErrorList& errors, bool, bool addToStore) {
    const auto& backend = holder.getCertificate();
    // The issuer found here serves twice: the signature is checked against it, and it becomes the
    // parent when the backend is stored.
    const auto issuer = getParentOfLinkCertificate(userCertificates, *backend);
    if (!issuer) {
        logDidNotFindIssuer("000106", *backend, CertificateType::ROOT_CA_CERTIFICATE);
        addError(errors, *backend, "rootNotFoundWhichCouldHaveIssuedBackend", {ski(*backend)});
        return;
    }
    if (!s_.profileConfiguration.isImportWithoutSignatureCheck() && !verifySignature(**issuer, *backend)) {
        audit(common::control::Level::WARNING, "000027", "sigVerificationFailedBackendSubjKey",
              {ski(*backend)}, "BackendChainOfTrust");
        addError(errors, *backend, "sigVerificationFailedBackendSubjKey", {ski(*backend)});
        return;
    }
    if (addToStore) addBackendCertificate(backend, errors, *issuer);
}

void BackendChainOfTrust::addBackendCertificate(const entity::MervaneCertificatePtr& backend,
                                                ErrorList& errors, const CertificatePtr& issuer) {
    auto& pki = s_.profileConfiguration.getPkiKnownHandler();
    if (s_.identicals.checkUniqueSignatureAndSPK(backend->getUser(), backend->x509.signature,
                                                 backend->x509.subjectPublicKey)) {
        // The object returned by updateBackendPkiKnown, not the argument, is what gets attached to
        // the issuer.
        addChildToParent(issuer, pki.updateBackendPkiKnown(backend));
        return;
    }
    // A true result ends the matter for a duplicate: nothing is attached and no error is added.
    if (pki.updateBackendPkiKnownOnIdentical(*backend)) return;
    const std::string zkNo = backend->getZkNo();
    // Both branches put an error into the list. They differ in the message, which names the ZkNo
    // when there is one, and that case is audited at INFO level.
    if (zkNo.empty()) {
        logCertificateAlreadyExist(*backend);
        addError(errors, *backend, "certAlreadyExistsWithSubjectKey", {ski(*backend)});
    } else {
        audit(common::control::Level::INFO, "000016", "certAlreadyExistsWithSubjectKeyAndZkNo",
              {ski(*backend), zkNo}, "BackendChainOfTrust");
        addError(errors, *backend, "certAlreadyExistsWithSubjectKeyAndZkNo", {ski(*backend), zkNo});
    }
}

// ---------------------------------------------------------------- backend CA link

void BackendLinkChainOfTrust::validateCert(CertificateList& userCertificates,
                                           CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                           bool underPKIChain, bool addToStore) {
    const CertificatePtr link = holder.getCertificate();
    // The first entry that yields an issuer decides. If the signature check then fails, the link
    // is refused and later entries are not tried. An empty list goes straight to the not-found
    // error after the loop.
    for (const auto& c : userCertificates) {
        const auto issuer = getBackendCertificateValidFromStore(c, *link, underPKIChain);
        if (!issuer) continue;
        if (!s_.profileConfiguration.isImportWithoutSignatureCheck() && !verifySignature(**issuer, *link)) {
            audit(common::control::Level::WARNING, "000108X", "sigVerificationFailedInputLinkSubjKey",
                  {ski(*link)}, "BackendLinkChainOfTrust");
            addError(errors, *link, "sigVerificationFailedInputLinkSubjKey", {ski(*link)});
            return;
        }
        // What is passed on is the list entry under which the issuer was found, not the issuer
        // itself, because the parent is looked up among the children of that entry.
        if (addToStore) addBackendLinkCertificate(link, errors, c);
        return;
    }
    logDidNotFindIssuer("000035", *link, CertificateType::BACKEND_CA_CERTIFICATE);
    addError(errors, *link, "backendNotFoundIssuedLinkSubjKey", {ski(*link)});
}

// As with root links, the parent is the certificate that shares the link's key. Example: root R
// has the backends B1 and B2, and B1 signs a link holding the key of B2. The issuer is B1,
// grandParent is R, and the link is stored under B2.
void BackendLinkChainOfTrust::addBackendLinkCertificate(const CertificatePtr& link, ErrorList& errors,
                                                        const CertificatePtr& grandParent) {
    CertificatePtr parent;
    for (const auto& child : grandParent->getChildren())
        if (child && sameTrimmedKey(*child, *link)) {
            parent = child;
            break;
        }
    if (!parent) {
        audit(common::control::Level::WARNING, "000031", "backendNotFoundAssociatedInputLink", {ski(*link)},
              "BackendLinkChainOfTrust");
        addError(errors, *link, "backendNotFoundAssociatedInputLink", {ski(*link)});
        return;
    }
    if (!s_.identicals.checkUniqueSignatureAndSPK(link->getUser(), link->x509.signature,
                                                  link->x509.subjectPublicKey)) {
        logCertificateAlreadyExist(*link);
        addError(errors, *link, "certAlreadyExistsWithSubjectKey", {ski(*link)});
        return;
    }
    checkCertificateReplacement(parent, link);
    addChildToParent(parent, link);
}

void BackendLinkChainOfTrust::checkCertificateReplacement(const CertificatePtr& parent,
                                                          const CertificatePtr& link) {
    if (s_.profileConfiguration.shouldReplaceDuringImport(link->getType()))
        replaceLinkCertificate(parent, link, CertificateType::BACKEND_CA_LINK_CERTIFICATE);
}

}  // namespace mervane::certificates::control::chain

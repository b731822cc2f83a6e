/*
 * Validates and stores the certificates below a backend CA, together with the private keys that
 * belong to them. validateCert finds the issuing backend and
 * handleBackendCertificateValidFromStore checks the signature. addUnderBackend then refuses
 * duplicates and hands over to a handler, which calls back into the chain class to complete a
 * stored CSR, store a certificate with its private key, or store it without one. Refusals end up
 * in errors, while storing a key pair outside a transaction throws. On the paths with a key, the
 * key is compared before older certificates are replaced, and that order must stay.
 */
#include <string>
#include <typeinfo>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/identical_certificates.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/secret.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/entity_manager.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::chain {

namespace {

// PKCS#12 files may label a pure Ed25519 key with the standard identifier; it arrives as the
// toolkit's key class. The same seed under the provider's class is what the key match and every
// later reader of a stored key pair expect.
std::shared_ptr<crypto::PrivateKey> providerKey(const std::shared_ptr<crypto::PrivateKey>& key) {
    // A null key also takes the plain return below, because the cast of a null pointer gives null.
    if (const auto* plain = dynamic_cast<const crypto::Ed25519PrivateKey*>(key.get()))
        return std::make_shared<crypto::EdDSAPrivateKey>(plain->raw());
    return key;
}

using common::control::Bytes;
constexpr const char* kClass = "UnderBackendChainOfTrust";
// Absent values become empty text here and in typeText, so messages can be built for incomplete
// certificates too.
std::string ski(const Certificate& c) { return c.getSubjectKeyIdentifier().value_or(""); }
std::string typeText(const Certificate& c) {
    return c.getType() ? std::string(entity::getText(*c.getType())) : std::string();
}
// The owner as the users feature holds it: every certificate owner is one of its users.
users::UserPtr ownerOf(const Certificate& c) { return std::dynamic_pointer_cast<users::User>(c.getUser()); }
}  // namespace

// An ETM_ECU_CERTIFICATE skips the issuer search and travels on with a null backend. For other
// types the first entry that yields a backend decides, even if the signature check fails
// afterwards; the remaining entries are not tried.
void UnderBackendChainOfTrust::validateCert(CertificateList& userCertificates,
                                            CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                            bool underPKIChain, bool addToStore) {
    const auto& c = holder.getCertificate();
    if (c->getType() == CertificateType::ETM_ECU_CERTIFICATE) {
        handleBackendCertificateValidFromStore(holder, nullptr, errors, addToStore);
        return;
    }
    for (const auto& stored : userCertificates) {
        const auto backend = getBackendCertificateValidFromStore(stored, *c, underPKIChain);
        if (!backend) continue;
        handleBackendCertificateValidFromStore(holder, *backend, errors, addToStore);
        return;
    }
    addError(errors, *c, "backendNotFoundIssuedSubjKey", {ski(*c)});
    logDidNotFindIssuer("000112X", *c, CertificateType::BACKEND_CA_CERTIFICATE);
}

void UnderBackendChainOfTrust::handleBackendCertificateValidFromStore(CertificatePrivateKeyHolder& holder,
                                                                      const CertificatePtr& backend,
                                                                      ErrorList& errors, bool addToStore) {
    const auto& c = holder.getCertificate();
    // This test has to stay ahead of the first use of backend, which is null for this type. It
    // also means that no signature is checked here for an ETM_ECU_CERTIFICATE, and that without
    // addToStore the call has no effect.
    if (c->getType() == CertificateType::ETM_ECU_CERTIFICATE) {
        if (addToStore) addUnderBackend(holder, nullptr, errors);
        return;
    }
    const entity::RawData* data = backend->getRawData();
    // The backend record must be marked as a certificate and hold either the original bytes or a
    // parsed certificate. Without this the signature check below would have no issuer certificate
    // to work with.
    const bool holdsX509 = data && data->isCertificate() && (data->getOriginalBytes() || data->getCert());
    if (!holdsX509) {
        logDidNotFindIssuer("000111X", *c, CertificateType::BACKEND_CA_CERTIFICATE);
        addError(errors, *c, "backendNotFoundSubjKey", {ski(*c)});
        return;
    }
    // With the check waived, verifySignature is not called at all. With addToStore false, a
    // certificate that passes leaves no trace, so an unchanged errors list is the sign of success.
    if (s_.profileConfiguration.isImportWithoutSignatureCheck() || verifySignature(*backend, *c)) {
        if (addToStore) addUnderBackend(holder, backend, errors);
        return;
    }
    audit(common::control::Level::WARNING, "000030", "sigVerificationFailedSubjKey", {ski(*c)}, kClass);
    addError(errors, *c, "sigVerificationFailedSubjKey", {ski(*c)});
}

void UnderBackendChainOfTrust::addUnderBackend(CertificatePrivateKeyHolder& holder,
                                               const CertificatePtr& backend, ErrorList& errors) {
    const auto& c = holder.getCertificate();
    if (!s_.profileConfiguration.isUnique(*c)) {
        logCertificateAlreadyExist(*c);
        addError(errors, *c, "certAlreadyExistsWithSubjectKey", {ski(*c)});
        return;
    }
    // The handler's bool result is not used here. In the default handler below, each path that
    // returns false has already put its reason into errors.
    auto handler = s_.profileConfiguration.getAddBackendHandler(*this, s_.searchEngine);
    handler->addUnderBackend(holder, errors, backend);
}

// Completes a stored CSR with the certificate issued for it. Differing types are logged but do not
// stop the import. With extendedValidation the private key kept for the CSR must belong to the
// certificate; without it the key is still read, but not compared.
bool UnderBackendChainOfTrust::addCertificateWithCSR(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                                     const CertificatePtr& certificate,
                                                     const CertificatePtr& csr, bool extendedValidation) {
    if (csr->getType() != certificate->getType()) logCsrTypeDoesNotMatchCertificateType(*csr, *certificate);
    // The key is checked before anything is replaced: a refused certificate costs the store nothing.
    auto privateKey = getPrivateKeyFromKeyPair(csr);
    if (extendedValidation && !matchPublicKeys(privateKey, *certificate, errors)) return false;
    checkIdenticalWithDifferences(&holder, certificate);
    return addETMCertificateWithCSR(holder, errors, certificate, csr, extendedValidation);
}

// Despite its name this also finishes the CSR path for other types, through addCertificateWithCSR.
// The stored CSR entity is updated in place with the content of the certificate, so it keeps its
// entity id, and the incoming certificate object is not stored as a second record.
bool UnderBackendChainOfTrust::addETMCertificateWithCSR(CertificatePrivateKeyHolder& holder, ErrorList&,
                                                        const CertificatePtr& certificate,
                                                        const CertificatePtr& csr, bool) {
    // The first condition prevents a double entry in the log: for other types
    // addCertificateWithCSR has already reported a type mismatch, while the handler sends this
    // type here directly.
    if (certificate->getType() == CertificateType::ETM_ECU_CERTIFICATE &&
        csr->getType() != certificate->getType())
        logCsrTypeDoesNotMatchCertificateType(*csr, *certificate);
    const entity::RawData* data = certificate->getRawData();
    csr->updateCSR(data ? data->getCert() : nullptr, data ? data->getOriginalBytes() : std::nullopt);
    s_.repo.update(csr);
    // The holder must carry the id of the updated CSR record, as no new record was created for the
    // certificate.
    holder.setInternalId(csr->getEntityId());
    return true;
}

// Stores a certificate that arrived together with its private key. The comparison comes first, so
// a key that does not fit changes nothing in the store. The steps after it do not report refusals,
// so the method returns true once they have run.
bool UnderBackendChainOfTrust::addCertificateWithPrivateKey(CertificatePrivateKeyHolder& holder,
                                                            ErrorList& errors, const CertificatePtr& backend,
                                                            const CertificatePtr& certificate,
                                                            bool extendedValidation) {
    const auto privateKey = providerKey(holder.getPrivateKey());
    if (extendedValidation && !matchPublicKeys(privateKey, *certificate, errors)) return false;
    checkIdenticalWithDifferences(&holder, certificate);
    // The key is sealed before add, so an exception while sealing leaves neither the new
    // certificate nor a key pair behind. The pair is persisted last because it refers to the
    // certificate.
    auto keyPair = createUserKeyPair(privateKey, certificate);
    add(backend, certificate);
    storeKeyPair(keyPair);
    return true;
}

// Reached from the handler when there is neither a private key nor a CSR. An ECU_CERTIFICATE may
// be stored without a key, and so may other types when checkCSRExists is off. With it on, a
// SEC_OC_MANIFEST_CERTIFICATE is still accepted, but without the replacement step, and the
// remaining types are refused.
bool UnderBackendChainOfTrust::checkEcuCertAndCsrExists(ErrorList& errors, const CertificatePtr& backend,
                                                        const CertificatePtr& certificate) {
    const auto type = certificate->getType();
    if (type == CertificateType::ECU_CERTIFICATE || !s_.profileConfiguration.checkCSRExists()) {
        // Both switches must be on before anything is replaced. The null argument means that no
        // holder learns which certificates were replaced.
        if (s_.profileConfiguration.shouldReplaceECUCertificate() &&
            s_.profileConfiguration.shouldReplaceDuringImport(type))
            checkIdenticalWithDifferences(nullptr, certificate);
        add(backend, certificate);
        return true;
    }
    if (type == CertificateType::SEC_OC_MANIFEST_CERTIFICATE) {
        add(backend, certificate);
        return true;
    }
    addError(errors, *certificate, "csrAndPrivateKeyNotFoundForSubjKey", {ski(*certificate)});
    audit(common::control::Level::WARNING, "000026", "csrAndPrivateKeyNotFoundForSubjKey",
          {ski(*certificate)}, kClass);
    return false;
}

void UnderBackendChainOfTrust::errorCertificateWithSameAuthKeyAndSerialNumber(const Certificate& certificate,
                                                                              ErrorList& errors) {
    const std::vector<std::string> args{certificate.getAuthorityKeyIdentifier().value_or(""),
                                        certificate.x509.serialNo.value_or("")};
    audit(common::control::Level::WARNING, "000022X", "certAlreadyExistsWithAuthKeyAndSN", args, kClass);
    addError(errors, certificate, "certAlreadyExistsWithAuthKeyAndSN", args);
}

void UnderBackendChainOfTrust::errorHasPrivateKeyAndFoundCSR(const Certificate& certificate,
                                                             ErrorList& errors) {
    addError(errors, certificate, "csrAndPrivateKeyFoundForSubjKey", {ski(certificate)});
    audit(common::control::Level::WARNING, "000026", "csrAndPrivateKeyFoundForSubjKey", {ski(certificate)},
          kClass);
}

// For an ETM_ECU_CERTIFICATE the backend is null: the certificate is created without a parent and
// there is no list to bring in step.
void UnderBackendChainOfTrust::add(const CertificatePtr& backend, const CertificatePtr& certificate) {
    // The parent's children list is not touched here; a loaded list is brought in step so that
    // later certificates of the same import see the new child.
    certificate->setParent(backend);
    s_.repo.create(certificate);
    if (backend && backend->children.loaded()) backend->getChildren().push_back(certificate);
}

// Removes stored certificates that the new one supersedes, as selected by
// findIdenticalWithDifferences. Callers run it before storing the new certificate and after their
// own checks, since the deletion is not undone here if a later step refuses.
void UnderBackendChainOfTrust::checkIdenticalWithDifferences(CertificatePrivateKeyHolder* holder,
                                                             const CertificatePtr& certificate) {
    const auto type = certificate->getType();
    // An ECU_CERTIFICATE needs two switches. If shouldReplaceECUCertificate is false, nothing is
    // replaced even though shouldReplaceDuringImport would allow it; other types depend on the
    // second switch alone.
    if (type == CertificateType::ECU_CERTIFICATE && !s_.profileConfiguration.shouldReplaceECUCertificate())
        return;
    if (!s_.profileConfiguration.shouldReplaceDuringImport(type)) return;
    const CertificateList replaced = uniqueness::findIdenticalWithDifferences(
        s_.searchEngine.findIdentical(*certificate), *certificate, s_.clock.wallMillis());
    if (replaced.empty()) return;
    if (holder) holder->addPossibleReplaceableCertificate(replaced);
    deleteCertificates(replaced);
    logReplacedCertificate(replaced, *certificate);
}

// Derives the public key from the private one and compares it as hex text with subjectPublicKey.
// The comparison is exact, so a difference in letter case or a stray blank counts as a mismatch,
// and so does a certificate without a key. Exceptions of the two kinds caught here do not reach
// the caller.
bool UnderBackendChainOfTrust::matchPublicKeys(const std::shared_ptr<crypto::PrivateKey>& privateKey,
                                               const Certificate& certificate, ErrorList& errors) {
    std::string computed;
    try {
        auto publicKey = crypto::certificate_crypto::calculateEDDSAFromEdDSAPrivate(privateKey);
        computed = s_.userCrypto.getPublicKeyDataInHex(*publicKey);
    } catch (const crypto::GeneralSecurityException& error) {
        s_.logger.logExceptionOnFinest(error, kClass);
        computed.clear();
    } catch (const std::bad_cast& error) {
        // A key of another kind cannot match; refused below like any other mismatch.
        s_.logger.logExceptionOnFinest(error, kClass);
        computed.clear();
    }
    if (certificate.x509.subjectPublicKey && computed == *certificate.x509.subjectPublicKey) return true;
    const std::vector<std::string> args{certificate.x509.subjectPublicKey.value_or(""), computed,
                                        ski(certificate)};
    audit(common::control::Level::WARNING, "000029X", "certPublicKeyDoesntMatchPublicKeyFromPrivateKey", args,
          kClass);
    addError(errors, certificate, "certPublicKeyDoesntMatchPublicKeyFromPrivateKey", args);
    return false;
}

users::UserKeyPairPtr UnderBackendChainOfTrust::createUserKeyPair(
    const std::shared_ptr<crypto::PrivateKey>& privateKey, const CertificatePtr& certificate) {
    // The plain key exists here only as an intermediate step. The pair receives the text sealed
    // with the session's container key, and the plain bytes are wiped before it is built.
    // privateKey must not be null.
    Bytes pkcs8 = privateKey->getEncoded();
    const std::string sealed = s_.userCrypto.encodePrivateKeyUsingContainerKey(
        common::control::textOf(s_.session.getContainerKey()), pkcs8);
    common::control::wipe(pkcs8);
    return std::make_shared<users::UserKeyPair>(certificate->x509.subjectPublicKey.value_or(""), sealed,
                                                ownerOf(*certificate), certificate);
}

void UnderBackendChainOfTrust::storeKeyPair(const users::UserKeyPairPtr& keyPair) {
    auto* tx = s_.repo.transactionManager().current();
    // A key pair is written only within a running transaction, using the entity manager of that
    // transaction. Callers must have opened one before the import reaches this point.
    if (!tx) throw db::TransactionRequiredException("key pair stored outside a transaction");
    auto& em = db::EntityManager::of(*tx);
    em.persist(keyPair, db::entityMeta<users::UserKeyPair>());
    // The pair's row holds the link: only a list already loaded needs it (loading it here would
    // read every key pair of the user for each stored one).
    if (auto user = keyPair->getUser(); user && user->keyPairsLoaded())
        user->getKeyPairs().push_back(keyPair);
}

std::shared_ptr<crypto::PrivateKey> UnderBackendChainOfTrust::getPrivateKeyFromKeyPair(
    const CertificatePtr& csr) {
    auto keyPair = s_.searchEngine.getUserKeyPairForCertificate(csr->getUser(), csr);
    // Counterpart of createUserKeyPair: the stored text is opened with the container key of the
    // current session, so it has to be the key the pair was sealed with.
    Bytes pkcs8 = s_.userCrypto.decodePrivateKeyAndDecryptToByteArray(
        common::control::textOf(s_.session.getContainerKey()), keyPair->getPrivateKey().value_or(""));
    return crypto::certificate_crypto::generatePrivateKey(pkcs8);
}

void UnderBackendChainOfTrust::logCsrTypeDoesNotMatchCertificateType(const Certificate& csr,
                                                                     const Certificate& certificate) {
    audit(common::control::Level::WARNING, "000053", "csrTypeNotMatchCertType",
          {typeText(csr), typeText(certificate), ski(certificate)}, kClass);
}

// ---------------------------------------------------------------- the decision table

bool AddUnderBackendHandlerDefault::addUnderBackend(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                                    const CertificatePtr& backend) {
    // The order of the tests below is the decision itself, and moving one changes the outcome.
    // Example: an ETM_ECU_CERTIFICATE without private key and without CSR passes the first four
    // branches by and reaches checkEcuCertAndCsrExists, which refuses it if checkCSRExists is on.
    const CertificatePtr certificate = holder.getCertificate();
    const auto user = certificate->getUser();
    const CertificatePtr csr = searchEngine_.findCsrByPublicKey(user, certificate->x509.subjectPublicKey);
    const bool extended = chain_.policy().shouldDoExtendedValidation();
    const auto type = certificate->getType();

    // Leaves before the test on authority key and serial number and before any key comparison;
    // that is why it has to come first.
    if (type == CertificateType::ETM_ECU_CERTIFICATE && csr)
        return chain_.addETMCertificateWithCSR(holder, errors, certificate, csr, extended);
    if (extended &&
        !chain_.identicals().checkUniqueAuthKeyAndSN(user, certificate->getAuthorityKeyIdentifier(),
                                                     certificate->x509.serialNo, backend)) {
        chain_.errorCertificateWithSameAuthKeyAndSerialNumber(*certificate, errors);
        return false;
    }
    // Two sources for the key would be in competition. Without this refusal the next branch would
    // take the supplied key and leave the CSR unanswered.
    if (holder.hasPrivateKey() && csr) {
        chain_.errorHasPrivateKeyAndFoundCSR(*certificate, errors);
        return false;
    }
    if (holder.hasPrivateKey())
        return chain_.addCertificateWithPrivateKey(holder, errors, backend, certificate, extended);
    if (csr) return chain_.addCertificateWithCSR(holder, errors, certificate, csr, extended);
    return chain_.checkEcuCertAndCsrExists(errors, backend, certificate);
}

}  // namespace mervane::certificates::control::chain

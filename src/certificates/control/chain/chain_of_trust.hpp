#pragma once

// The chain of trust: places each certificate of an import under the stored certificate that
// issued it. Roots sit at the top of the user's store (the user's certificate list), backend
// CAs under their root, links under the CA whose key they carry, end-entity certificates under
// their backend CA, enhanced-rights certificates under their diagnostic certificate.
//
// Refusals are never thrown: a handler appends one ValidationError to the list it was given and
// writes one audit record. Errors of the repository, the deletion engine and the security
// provider travel to the caller, whose transaction then rolls back. Every write goes through
// the repository inside the caller's transaction; the in-memory tree is changed in place.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/chain/certificate_private_key_holder.hpp"
#include "certificates/control/chain/chain_services.hpp"
#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/validation/validation_error.hpp"
#include "common/control/log_level.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::crypto {
class UserCryptoEngine;
}
namespace mervane::common::control {
class Logger;
}
namespace mervane::certificates::repository {
class CertificateRepository;
class IdenticalCertificates;
}

namespace mervane::certificates::control::chain {

using entity::Certificate;
using entity::CertificateType;
using CertificateList = std::vector<CertificatePtr>;

// The shared services of every handler.
struct ChainServices {
    common::control::Logger& logger;
    repository::CertificateRepository& repo;
    repository::IdenticalCertificates& identicals;
    const common::control::MetadataManager& i18n;
    ChainSession& session;
    MervaneCertificatesConfiguration& profileConfiguration;
    ChainDeleteEngine& deleteEngine;
    search::SearchEngine& searchEngine;
    const crypto::UserCryptoEngine& userCrypto;
    // The time of the certificates prepared as the store shows them.
    const common::control::Clock& clock;
};

namespace uniqueness {

// The candidates that the new certificate supersedes, in candidate order; the certificate is
// prepared as a loaded row is, at `now`.
CertificateList findIdenticalWithDifferences(const CertificateList& candidates, Certificate& certificate,
                                             entity::DateTime now);

}  // namespace uniqueness

class ChainOfTrust {
public:
    explicit ChainOfTrust(ChainServices services) : s_(services) {}
    virtual ~ChainOfTrust() = default;
    ChainOfTrust(const ChainOfTrust&) = delete;
    ChainOfTrust& operator=(const ChainOfTrust&) = delete;

    virtual void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                              ErrorList& errors, bool underPKIChain, bool addToStore) = 0;

    // The first of the list whose subject key identifier is the link's authority key identifier.
    static std::optional<CertificatePtr> getParentOfLinkCertificate(const CertificateList& certificates,
                                                                    const Certificate& linkCertificate);

protected:
    void addChildToParent(const CertificatePtr& parent, const CertificatePtr& child);
    void deleteCertificates(const CertificateList& certificates);
    std::optional<CertificatePtr> getRootCertificateValidFromStore(const CertificateList& certificates,
                                                                   const Certificate& certificate) const;
    std::optional<CertificatePtr> getBackendCertificateValidFromStore(const CertificatePtr& parent,
                                                                      const Certificate& certificate,
                                                                      bool underPKIChain);
    bool verifySignature(const Certificate& issuer, const Certificate& certificate);
    void replaceLinkCertificate(const CertificatePtr& parent, const CertificatePtr& newLink,
                                CertificateType linkType);
    void logCertificateAlreadyExist(const Certificate& certificate);
    void logDidNotFindIssuer(const std::string& code, const Certificate& certificate,
                             CertificateType issuerType);
    void logReplacedCertificate(const CertificateList& replaced, const Certificate& certificate);

    // One ValidationError with the text in the caller's language.
    void addError(ErrorList& errors, const Certificate& certificate, const std::string& key,
                  const std::vector<std::string>& arguments);
    // One audit record with the English text of the key.
    void audit(common::control::Level level, const std::string& code, const std::string& key,
               const std::vector<std::string>& arguments, const std::string& className);

    ChainServices s_;
};

class RootChainOfTrust : public ChainOfTrust {
public:
    using ChainOfTrust::ChainOfTrust;
    void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                      ErrorList& errors, bool underPKIChain, bool addToStore) override;

private:
    void addCertificate(CertificateList& userCertificates, ErrorList& errors,
                        const CertificatePtr& certificate);
    bool selfSignatureVerifies(const entity::MervaneCertificate& certificate);
};

class RootLinkChainOfTrust : public ChainOfTrust {
public:
    using ChainOfTrust::ChainOfTrust;
    void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                      ErrorList& errors, bool underPKIChain, bool addToStore) override;

private:
    void addRootLinkCertificate(CertificateList& userCertificates, const CertificatePtr& link,
                                ErrorList& errors);
    void checkCertificateReplacement(const CertificatePtr& parent, const CertificatePtr& link);
};

class BackendChainOfTrust : public ChainOfTrust {
public:
    using ChainOfTrust::ChainOfTrust;
    void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                      ErrorList& errors, bool underPKIChain, bool addToStore) override;

private:
    void addBackendCertificate(const entity::MervaneCertificatePtr& backend, ErrorList& errors,
                               const CertificatePtr& issuer);
};

class BackendLinkChainOfTrust : public ChainOfTrust {
public:
    using ChainOfTrust::ChainOfTrust;
    void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                      ErrorList& errors, bool underPKIChain, bool addToStore) override;

private:
    void addBackendLinkCertificate(const CertificatePtr& link, ErrorList& errors,
                                   const CertificatePtr& grandParent);
    void checkCertificateReplacement(const CertificatePtr& parent, const CertificatePtr& link);
};

class UnderBackendChainOfTrust : public ChainOfTrust {
public:
    using ChainOfTrust::ChainOfTrust;
    void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                      ErrorList& errors, bool underPKIChain, bool addToStore) override;

    // The ways to store, chosen by the add-under-backend handler.
    bool addCertificateWithCSR(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                               const CertificatePtr& certificate, const CertificatePtr& csr,
                               bool extendedValidation);
    bool addETMCertificateWithCSR(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                  const CertificatePtr& certificate, const CertificatePtr& csr,
                                  bool extendedValidation);
    bool addCertificateWithPrivateKey(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                      const CertificatePtr& backend, const CertificatePtr& certificate,
                                      bool extendedValidation);
    bool checkEcuCertAndCsrExists(ErrorList& errors, const CertificatePtr& backend,
                                  const CertificatePtr& certificate);
    void errorCertificateWithSameAuthKeyAndSerialNumber(const Certificate& certificate, ErrorList& errors);
    void errorHasPrivateKeyAndFoundCSR(const Certificate& certificate, ErrorList& errors);

    repository::IdenticalCertificates& identicals() { return s_.identicals; }
    MervaneCertificatesConfiguration& policy() { return s_.profileConfiguration; }

private:
    void handleBackendCertificateValidFromStore(CertificatePrivateKeyHolder& holder,
                                                const CertificatePtr& backend, ErrorList& errors,
                                                bool addToStore);
    void addUnderBackend(CertificatePrivateKeyHolder& holder, const CertificatePtr& backend,
                         ErrorList& errors);
    void add(const CertificatePtr& backend, const CertificatePtr& certificate);
    void checkIdenticalWithDifferences(CertificatePrivateKeyHolder* holder,
                                       const CertificatePtr& certificate);
    bool matchPublicKeys(const std::shared_ptr<crypto::PrivateKey>& privateKey,
                         const Certificate& certificate, ErrorList& errors);
    users::UserKeyPairPtr createUserKeyPair(const std::shared_ptr<crypto::PrivateKey>& privateKey,
                                            const CertificatePtr& certificate);
    std::shared_ptr<crypto::PrivateKey> getPrivateKeyFromKeyPair(const CertificatePtr& csr);
    void logCsrTypeDoesNotMatchCertificateType(const Certificate& csr, const Certificate& certificate);
    void storeKeyPair(const users::UserKeyPairPtr& keyPair);
};

// Decides how an end-entity certificate enters the store; the work is done by the chain.
class AddUnderBackendHandlerDefault : public IAddUnderBackendHandler {
public:
    AddUnderBackendHandlerDefault(UnderBackendChainOfTrust& chain, search::SearchEngine& searchEngine)
        : chain_(chain), searchEngine_(searchEngine) {}
    bool addUnderBackend(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                         const CertificatePtr& backend) override;

private:
    UnderBackendChainOfTrust& chain_;
    search::SearchEngine& searchEngine_;
};

class EnhancedRightsChainOfTrust : public ChainOfTrust {
public:
    using ChainOfTrust::ChainOfTrust;
    void validateCert(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder,
                      ErrorList& errors, bool underPKIChain, bool addToStore) override;

    // The holder field's issuer name as the enhanced-rights match renders it, and the issuer of
    // a diagnostic certificate in RFC 2253 form: equal only when both read the same.
    static std::string holderIssuerText(const crypto::AttributeCertificateHolder& attribute);
    static std::string diagnosticIssuerText(const crypto::X509Certificate& diagnostic);

private:
    void handleBCertValidFromStore(CertificatePrivateKeyHolder& holder, const CertificatePtr& backend,
                                   ErrorList& errors, bool addToStore);
    bool matchingDiagCertificate(const Certificate& candidate,
                                 const crypto::AttributeCertificateHolder& attribute);
    void checkIfExistsCSRAndAddCertificate(CertificatePrivateKeyHolder& holder,
                                           const CertificatePtr& diagnostic);
    CertificatePtr findCSR(const CertificatePtr& diagnostic, const Certificate& certificate);
    void checkIdenticalWithDifferences(CertificatePrivateKeyHolder& holder, const CertificatePtr& diagnostic,
                                       const CertificatePtr& certificate, const CertificatePtr& takenOverCsr);
    void logHolderNotFound(const Certificate& certificate);
    std::string kindText(const Certificate& certificate, bool english) const;
};

class ChainOfTrustManager {
public:
    explicit ChainOfTrustManager(ChainServices services);

    // Places the certificate; the list is empty when it was placed.
    ErrorList addCertificateToUserStore(CertificateList& userCertificates,
                                        CertificatePrivateKeyHolder& holder, bool underPKIChain);
    // The same checks, nothing written.
    ErrorList checkChainOfTrust(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder);
    void doChain(CertificateList& userCertificates, CertificatePrivateKeyHolder& holder, ErrorList& errors,
                 bool underPKIChain, bool addToStore);

private:
    RootChainOfTrust rootChainOfTrust;
    RootLinkChainOfTrust rootLinkChainOfTrust;
    BackendChainOfTrust backendChainOfTrust;
    BackendLinkChainOfTrust backendLinkChainOfTrust;
    UnderBackendChainOfTrust underBackendChainOfTrust;
    EnhancedRightsChainOfTrust enhancedRightsChainOfTrust;
};

}  // namespace mervane::certificates::control::chain

#pragma once

// What the store service needs of the features above it (the system feature's coupling store)
// and of the parts of the certificate update and the PKI client it reaches on demand. Each is a
// small interface: the composition root binds it to the real component, the tests to a fake.
// Everything the service can name directly (the session, the import guard, the search, import
// and deletion engines, the repositories) it takes as it is.
//
// Each area of the service adds the operations it calls here, next to the ones already there.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "common/control/secret.hpp"

namespace mervane::crypto::ec {
class SigningKey;
}

namespace mervane::certificates::service {

// The workstation's coupling keys (the coupling store of the system feature). Failures are the
// store's own errors (key missing, store corrupted, key not decryptable).
class CouplingKeys {
public:
    virtual ~CouplingKeys() = default;
    // The PKCS#8 DER of the coupling (communication) private key.
    virtual common::control::Secret getPrivateKey() const = 0;
    // The same key made over for ECDSA signatures, shared: the coupling store keeps it for as long
    // as it holds that pair, so a signature pays for itself only. A key that is not one of the
    // curve fails with the crypto layer's error.
    virtual std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const = 0;
    // Base64 of the 32 raw bytes of the workstation's X25519 private key.
    virtual common::control::Secret getX25519PrivateKey() const = 0;
    // Base64 of the workstation's X25519 public key.
    virtual std::string getX25519PublicKey() const = 0;
};

// The PKI backend client, as chosen at start (direct HTTPS or the route through the diagnostic
// product). Failures are the client's own errors.
class PkiBackend {
public:
    virtual ~PkiBackend() = default;
    // Every backend identifier the backend knows (no CA filter), outside an update.
    virtual std::vector<integration::BackendIdentifier> getBackendIdentifiers() = 0;
    // The CA certificates (Base64) of the identifiers' chains, each once.
    virtual std::vector<std::string> getCertificatesChain(
        const std::vector<integration::BackendIdentifier>& identifiers) = 0;
    // The content server's files of the manifest with this hash (lower-case hex), as served: the
    // signature (hex) and the manifest certificate (Base64 of DER). An unreachable server or a
    // missing file is the client's content-server error.
    virtual std::string fetchManifestSignature(const std::string& manifestHash) = 0;
    virtual std::string fetchManifestCertificate(const std::string& manifestHash) = 0;
    // The details of one ETM root replacement package for the holder (Base64 of its PEM). A
    // refusal is CertificateNotFoundException; an unreachable backend gives empty details.
    virtual entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string& packageId, const integration::PkiRRPDetailsHolderRequest& holder) = 0;
};

// The certificate update's tasks that the store service runs on demand, outside an update run.
class UpdateTasksOnDemand {
public:
    virtual ~UpdateTasksOnDemand() = default;
    // The backend task with the update type of the ZK-number mapping: stores the identifiers'
    // ZK numbers and package times on the stored backend CA certificates.
    virtual void updateBackendsForZkNoMapping(
        const std::vector<integration::BackendIdentifier>& identifiers) = 0;
    // A new CSR row for the dynamic permission under the backend, committed in a transaction of
    // its own, through the CSR engine with the rights check on.
    virtual std::shared_ptr<integration::PKICertificateRequest>
    createPKICertificateRequestForDynamicPermission(
        const entity::CertificatePtr& backend, const std::shared_ptr<entity::PermissionEntity>& permission,
        const std::vector<std::string>& targetECUs, const std::vector<std::string>& targetVINs) = 0;
    // A new enhanced-rights CSR row for the permission, the holder and the target ECU key (hex),
    // committed in a transaction of its own.
    virtual std::shared_ptr<integration::PKIEnhancedCertificateRequest> createEnhancedCSRRequest(
        const entity::EnhanceRightsPermissionPtr& permission, const entity::CertificatePtr& holder,
        const std::string& targetEcuPublicKeyHex) = 0;
    // The certificate of a stored CSR row (the request of a dynamic permission) asked of the PKI
    // backend alone; what the answer holds is imported under the PKI chain in a transaction of its
    // own. An answer without certificate imports nothing; the PKI client's errors pass unchanged.
    virtual void downloadAndImportCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) = 0;
    // The time (SecOC-IS) certificate for a stored CSR: sent without retry, the answer imported
    // in transactions of their own; every error of the PKI client passes.
    virtual entity::ImportResult downloadTimeCertificate(
        const std::shared_ptr<integration::PKICertificateRequest>& request) = 0;
    virtual entity::ImportResult downloadSecOCISCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
        const entity::Certificate& signingRequest) = 0;
    // The certificate that such a download stored for the CSR (the CSR row's identifier).
    virtual entity::CertificatePtr findDownloadedTime(const entity::Certificate& signingRequest) = 0;
    virtual entity::CertificatePtr findDownloadedSecocis(const entity::Certificate& signingRequest) = 0;
    // The certificate of a stored enhanced-rights CSR row asked of the PKI backend alone, outside
    // an update; what the answer holds is imported in a transaction of its own. An answer without
    // certificate imports nothing; the PKI client's errors pass unchanged.
    virtual void downloadAndImportEnhanceCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request) = 0;
    // The ETM root replacement package catalogue, downloaded afresh in a transaction of its own;
    // entries lacking a mandatory field are dropped (and recorded).
    virtual std::vector<integration::CertificateETMRootReplacementPackageResult> getRRPListFromPKI() = 0;
    // The package check of the catalogue download: InvalidETMRRPDetailException when it fails.
    virtual void validateETMRRPDetail(const entity::ETMRootReplacementPackage& package) = 0;
    // The ETM ECU certificate for the CSR in the request, asked of the ETM backend once (no
    // retry, no update run), checked and imported in the caller's transaction; the answer as the
    // backend sent it (none when it sent nothing). Errors of the check and the client pass.
    virtual std::optional<integration::ETMECUResponse> downloadETMEcuCertificate(
        const integration::ETMECURequest& request) = 0;
    // The version-4 SecOC-IS certificates of the generation ("KAVRO" or "ETM", the last segment of
    // the address) asked of the PKI backend once, in a transaction of its own; what it sent is
    // imported in one more. The two ECU certificates name the request in failure records.
    virtual std::optional<integration::PkiETMResponse> downloadSecOCETMCertificates(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const entity::Certificate& ecuCertificate, const entity::Certificate& vsmCertificate) = 0;
};

}  // namespace mervane::certificates::service

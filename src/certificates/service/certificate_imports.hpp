#pragma once

// The imports into the current user's store: uploaded files, local paths, remote certificates,
// the encrypted PKCS#12 packages of the signature module (also with ETM root replacement
// packages) and the packages encrypted for the workstation's X25519 key.
//
//   CertificateImportService imports({frame, store, logger, importer, importSession, keys, backup});
//   auto results = imports.importCertificates(files);   // on the shared pool, under the guard
//
// Every import: one at a time (StoreModificationNotAllowed "000367" at once while another runs),
// the guard released on every path once taken and never when refused, the database marked for
// the next backup after a success only. Uploaded and local files are imported on the shared pool.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/control/importing/import_session.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/service/service_ports.hpp"
#include "crypto/key.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::service {

class StoreFrame;
class UserStore;

class CertificateImportService {
public:
    struct Collaborators {
        StoreFrame& frame;
        // The default-user check of the encrypted imports.
        UserStore& store;
        common::control::Logger& logger;
        control::importing::ImportCertificatesEngine& importer;
        control::importing::ImportSession& importSession;
        CouplingKeys& couplingKeys;
        // Marks the database for the next scheduled backup.
        std::function<void()> scheduleBackup;
    };

    explicit CertificateImportService(Collaborators collaborators) : c_(std::move(collaborators)) {}
    virtual ~CertificateImportService() = default;
    CertificateImportService(const CertificateImportService&) = delete;
    CertificateImportService& operator=(const CertificateImportService&) = delete;

    bool allowImportOfPrivateKeys() const { return true; }
    control::importing::ImportResultList importCertificates(const std::vector<entity::FileUploadInfo>& files);
    control::importing::ImportResultList importCertificatesFromLocal(
        const std::vector<entity::LocalImportInput>& inputs);
    control::importing::ImportResultList importRemoteCertificates(
        const std::vector<entity::RemoteCertificateImportInput>& inputs);
    // The default user only (checked before the coupling key is read), then the key, then the
    // guard; the key is wiped on every path, also when the guard is refused.
    entity::EncryptedPKCSImportResult importEncryptedPKCSPackages(
        const std::vector<entity::EncryptedPKCSPackageInput>& packages);
    entity::EncryptedPKCSETMImportResult importEncryptedPKCSETMPackages(
        const std::vector<entity::EncryptedPKCSETMPackageInput>& packages);
    // The key agreed with the sender first, then the guard; each package imported in order.
    std::vector<entity::EncryptedPKCSImportResult> importX25519EncryptedPackage(
        const entity::X25519EncryptedPackageInput& input);
    // Base64 of 32 bytes: HKDF-SHA-256 of the X25519 agreement of the workstation's key with the
    // peer's. InvalidInputException for a peer key that is no Base64, not 32 bytes or of small
    // order (an all-zero agreement); the coupling store's failures pass unchanged.
    std::string getDerivedEncryptionKey(const std::optional<std::string>& peerPublicKey);

protected:
    // The coupling private key of the encrypted imports (virtual: tests watch its wiping).
    virtual std::shared_ptr<crypto::PrivateKey> getCommunicationPrivateKey();

private:
    // The import under the guard, then the backup mark.
    template <class Import>
    auto guardedImport(Import&& import);
    // The default-user check, the coupling key (wiped on every path), then guardedImport.
    template <class Import>
    auto encryptedImport(Import&& import);

    Collaborators c_;
};

}  // namespace mervane::certificates::service

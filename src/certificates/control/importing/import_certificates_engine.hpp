#pragma once

// The one import entry of the certificate store: turns uploaded files, local files, file name
// and Base64 pairs, Base64 lists and encrypted packages into import inputs and hands them with
// the current user to the importer. It parses nothing and writes nothing itself. Every
// operation joins the caller's transaction or runs in one of its own; the Base64 import of the
// system's own jobs always runs in a new one.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/importing/certificates_importer.hpp"
#include "certificates/entity/request_records.hpp"
#include "crypto/key.hpp"

namespace mervane::certificates::control::importing {

struct EngineServices {
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    CertificatesImporter& importer;
    std::function<UserPtr()> currentUser;
    // Clears the session's stored integrity check result.
    std::function<void()> clearIntegrityResult;
    db::TransactionManager* transactions = nullptr;
    // The setting PKCS12_PACKAGE_PASSWORD, read for every package.
    std::function<std::optional<std::string>()> packagePassword;
    // The setting ECIES_PACKAGE_IV (32 hex digits), read for every encrypted package.
    std::function<std::optional<std::string>()> packageIv;
    // Local files larger than this are refused unread.
    std::uintmax_t maxLocalFileSize = 64u * 1024u * 1024u;
};

class ImportCertificatesEngine {
public:
    explicit ImportCertificatesEngine(EngineServices services) : s_(std::move(services)) {}

    ImportResultList importCertificates(const std::vector<entity::FileUploadInfo>& files,
                                        bool allowImportOfPrivateKeys);
    // KAVROCertificateException "cannotReadFileFromPath" (the path HTML-escaped) for a path that
    // is no readable regular file within the size limit; nothing of the list is imported then.
    ImportResultList importCertificatesFromLocal(std::vector<entity::LocalImportInput>& inputs);
    // std::invalid_argument for content that is not strict Base64.
    ImportResultList importRemoteCertificates(std::vector<entity::RemoteCertificateImportInput> inputs,
                                              bool underPKIChain, bool allowImportOfPrivateKeys);
    ImportResultList importCertificatesFromBase64NewTransaction(std::vector<std::string>& certificates,
                                                                bool underPKIChain,
                                                                bool allowImportOfPrivateKeys);
    ImportResultList importCertificatesFromBase64SameTransaction(std::vector<std::string>& certificates,
                                                                 bool underPKIChain,
                                                                 bool allowImportOfPrivateKeys);
    entity::ImportResult checkImportIntoChain(Holder& holder);

    // PKCS12 for a name ending in ".p12" (exact case), with the password when given; else a
    // certificate file without password.
    static entity::ImportInput createImportInput(std::shared_ptr<std::istream> stream, Bytes bytes,
                                                 std::string fileName, std::optional<std::string> password);

    entity::EncryptedPKCSImportResult importEncryptedPKCSPackages(
        const std::vector<entity::EncryptedPKCSPackageInput>& packages, const crypto::PrivateKey& privateKey);
    entity::EncryptedPKCSETMImportResult importRRPEncryptedPKCSPackages(
        const std::vector<entity::EncryptedPKCSETMPackageInput>& packages,
        const crypto::PrivateKey& privateKey);
    // InvalidInputException with the decoder's text for a package that is not Base64.
    std::vector<entity::EncryptedPKCSImportResult> importCertificatesFromEncryptedPackage(
        const std::string& base64, const std::string& password);
    // KAVROCertificateException "backendSerialNumberDecryptionFailed", "pkcsDecodeFailed" or
    // "decryptionOfPKCSPackageFailed".
    void extractImportInput(const crypto::PrivateKey& privateKey, std::vector<entity::ImportInput>& inputs,
                            const entity::EncryptedPKCSPackageInput& package);

private:
    template <class F>
    decltype(auto) inTransaction(bool requiresNew, F&& work);
    ImportResultList base64Import(std::vector<std::string>& certificates, bool underPKIChain,
                                  bool allowImportOfPrivateKeys);
    std::string summary(std::size_t succeeded, std::size_t failed) const;
    UserPtr user() const;
    // crypto::RuntimeFailure when the setting is missing or not 32 hex digits.
    Bytes packageIv() const;

    EngineServices s_;
};

}  // namespace mervane::certificates::control::importing

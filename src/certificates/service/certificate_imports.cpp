#include "certificates/service/certificate_imports.hpp"

#include <memory>
#include <string>
#include <vector>

#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/user_store.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/secret.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/user_crypto_engine.hpp"

namespace mervane::certificates::service {

namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;

}  // namespace

template <class Import>
auto CertificateImportService::guardedImport(Import&& import) {
    control::importing::ImportSessionGuard guard(c_.importSession);
    auto result = import();
    c_.scheduleBackup();
    return result;
}

template <class Import>
auto CertificateImportService::encryptedImport(Import&& import) {
    c_.store.checkDefaultUser();
    // The coupling private key is wiped when the import ends, on every path.
    crypto::WipeKeyOnExit wipe(&c_.logger);
    const std::shared_ptr<crypto::PrivateKey> key = getCommunicationPrivateKey();
    wipe.hold(key);
    return guardedImport([&] { return import(*key); });
}

control::importing::ImportResultList CertificateImportService::importCertificates(
    const std::vector<entity::FileUploadInfo>& files) {
    return c_.frame.inTransaction([&] {
        return guardedImport([&] {
            return c_.frame.awaitAsync([engine = &c_.importer, files, allow = allowImportOfPrivateKeys()] {
                return engine->importCertificates(files, allow);
            });
        });
    });
}

control::importing::ImportResultList CertificateImportService::importCertificatesFromLocal(
    const std::vector<entity::LocalImportInput>& inputs) {
    return c_.frame.inTransaction([&] {
        return guardedImport([&] {
            return c_.frame.awaitAsync([engine = &c_.importer, inputs] {
                std::vector<entity::LocalImportInput> own = inputs;
                return engine->importCertificatesFromLocal(own);
            });
        });
    });
}

control::importing::ImportResultList CertificateImportService::importRemoteCertificates(
    const std::vector<entity::RemoteCertificateImportInput>& inputs) {
    return c_.frame.inTransaction([&] {
        return guardedImport(
            [&] { return c_.importer.importRemoteCertificates(inputs, false, allowImportOfPrivateKeys()); });
    });
}

std::shared_ptr<crypto::PrivateKey> CertificateImportService::getCommunicationPrivateKey() {
    const common::control::Secret stored = c_.couplingKeys.getPrivateKey();
    Bytes pkcs8(stored.bytes().begin(), stored.bytes().end());
    return crypto::UserCryptoEngine(&c_.logger).getCommunicationPrivateKeyFromBytes(pkcs8);
}

entity::EncryptedPKCSImportResult CertificateImportService::importEncryptedPKCSPackages(
    const std::vector<entity::EncryptedPKCSPackageInput>& packages) {
    return c_.frame.inTransaction([&] {
        return encryptedImport([&](const crypto::PrivateKey& key) {
            return c_.importer.importEncryptedPKCSPackages(packages, key);
        });
    });
}

entity::EncryptedPKCSETMImportResult CertificateImportService::importEncryptedPKCSETMPackages(
    const std::vector<entity::EncryptedPKCSETMPackageInput>& packages) {
    return c_.frame.inTransaction([&] {
        return encryptedImport([&](const crypto::PrivateKey& key) {
            return c_.importer.importRRPEncryptedPKCSPackages(packages, key);
        });
    });
}

std::string CertificateImportService::getDerivedEncryptionKey(
    const std::optional<std::string>& peerPublicKey) {
    // The coupling store's own keys: their failures pass unchanged.
    const common::control::Secret ownPrivateText = c_.couplingKeys.getX25519PrivateKey();
    Bytes ownPrivate = base64::decode(ownPrivateText.text());
    const common::control::WipeOnExit wipeOwn(ownPrivate);
    const Bytes ownPublic = base64::decode(c_.couplingKeys.getX25519PublicKey());
    try {
        const Bytes peer = base64::decode(peerPublicKey.value_or(std::string()));
        Bytes derived = crypto::UserCryptoEngine(&c_.logger)
                            .calculateDerivedEncryptionKey(ownPrivate, ownPublic, peer, 32);
        const common::control::WipeOnExit wipeDerived(derived);
        return base64::encode(derived);
    } catch (const std::invalid_argument& e) {
        throw common::control::InvalidInputException(std::string(e.what()));
    } catch (const crypto::CryptoException& e) {
        throw common::control::InvalidInputException(std::string(e.what()));
    }
}

std::vector<entity::EncryptedPKCSImportResult> CertificateImportService::importX25519EncryptedPackage(
    const entity::X25519EncryptedPackageInput& input) {
    return c_.frame.inTransaction([&] {
        std::string key = getDerivedEncryptionKey(input.publicKey);
        const common::control::WipeOnExit wipeKey(key);
        return guardedImport([&] {
            std::vector<entity::EncryptedPKCSImportResult> results;
            for (const auto& package : input.exportedPackages.value_or(std::vector<std::string>())) {
                auto one = c_.importer.importCertificatesFromEncryptedPackage(package, key);
                results.insert(results.end(), std::make_move_iterator(one.begin()),
                               std::make_move_iterator(one.end()));
            }
            return results;
        });
    });
}

}  // namespace mervane::certificates::service

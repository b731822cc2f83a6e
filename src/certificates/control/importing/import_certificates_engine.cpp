#include "certificates/control/importing/import_certificates_engine.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::control::importing {

using common::control::KAVROCertificateException;
using common::control::Level;

namespace {
constexpr const char* kClass = "ImportCertificatesEngine";

std::shared_ptr<std::istream> memoryStream(const Bytes& bytes) {
    return std::make_shared<std::istringstream>(std::string(bytes.begin(), bytes.end()));
}

std::string lastPathElement(const std::string& path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}
}  // namespace

template <class F>
decltype(auto) ImportCertificatesEngine::inTransaction(bool requiresNew, F&& work) {
    if (!s_.transactions) return work();
    return s_.transactions->run(requiresNew ? db::Propagation::RequiresNew : db::Propagation::Required,
                                std::forward<F>(work));
}

UserPtr ImportCertificatesEngine::user() const { return s_.currentUser ? s_.currentUser() : nullptr; }

entity::ImportInput ImportCertificatesEngine::createImportInput(std::shared_ptr<std::istream> stream,
                                                                Bytes bytes, std::string fileName,
                                                                std::optional<std::string> password) {
    entity::ImportInput input;
    const bool pkcs12 = fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".p12") == 0;
    input.stream = std::move(stream);
    input.bytes = std::move(bytes);
    input.fileName = std::move(fileName);
    input.type = pkcs12 ? entity::ImportInputType::PKCS12 : entity::ImportInputType::CERTIFICATE_FILE;
    if (pkcs12) input.password = std::move(password);
    return input;
}

ImportResultList ImportCertificatesEngine::importCertificates(
    const std::vector<entity::FileUploadInfo>& files, bool allowImportOfPrivateKeys) {
    return inTransaction(false, [&] {
        if (s_.clearIntegrityResult) s_.clearIntegrityResult();
        std::vector<entity::ImportInput> inputs;
        for (const auto& file : files)
            inputs.push_back(
                createImportInput(memoryStream(file.content), file.content, file.fileName, std::nullopt));
        auto rows = s_.importer.importCertificates(inputs, user(), allowImportOfPrivateKeys);
        inputs.clear();
        return rows;
    });
}

ImportResultList ImportCertificatesEngine::importCertificatesFromLocal(
    std::vector<entity::LocalImportInput>& entries) {
    return inTransaction(false, [&] {
        std::vector<entity::ImportInput> inputs;
        for (const auto& entry : entries) {
            const std::string path = entry.filePath.value_or(std::string());
            auto refuse = [&](const std::string& reason) {
                s_.logger.logToFile(Level::FINEST, kClass, reason);
                const std::vector<std::string> args{common::control::markup::escapeNamedEntities(path)};
                s_.logger.log(Level::WARNING, "000076",
                              s_.messages.getEnglishMessage("cannotReadFileFromPath", args),
                              "KAVROCertificateException");
                return KAVROCertificateException(s_.messages.getMessage("cannotReadFileFromPath", args),
                                                 "cannotReadFileFromPath");
            };
            // Only regular files of bounded size are read; the error names the path, never content.
            std::error_code ec;
            const auto status = std::filesystem::status(path, ec);
            if (path.empty() || ec || !std::filesystem::is_regular_file(status))
                throw refuse("not a readable regular file");
            const auto size = std::filesystem::file_size(path, ec);
            if (ec || size > s_.maxLocalFileSize) throw refuse("file size unknown or above the limit");
            std::ifstream file(path, std::ios::binary);
            if (!file) throw refuse("cannot open the file");
            Bytes bytes(static_cast<std::size_t>(size));
            if (size && !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
                throw refuse("read error");
            auto stream = memoryStream(bytes);
            inputs.push_back(createImportInput(std::move(stream), std::move(bytes), lastPathElement(path),
                                               entry.password));
        }
        auto rows = s_.importer.importCertificates(inputs, user(), true);
        entries.clear();
        inputs.clear();
        return rows;
    });
}

ImportResultList ImportCertificatesEngine::importRemoteCertificates(
    std::vector<entity::RemoteCertificateImportInput> remote, bool underPKIChain,
    bool allowImportOfPrivateKeys) {
    return inTransaction(false, [&] {
        if (s_.clearIntegrityResult) s_.clearIntegrityResult();
        std::vector<entity::ImportInput> inputs;
        for (const auto& pair : remote) {
            Bytes bytes = common::control::base64::decode(pair.certificateBytes.value_or(std::string()));
            auto stream = memoryStream(bytes);
            inputs.push_back(createImportInput(std::move(stream), std::move(bytes),
                                               pair.fileName.value_or(""), std::nullopt));
        }
        auto rows = s_.importer.importCertificates(inputs, user(), underPKIChain, allowImportOfPrivateKeys);
        inputs.clear();
        return rows;
    });
}

ImportResultList ImportCertificatesEngine::base64Import(std::vector<std::string>& certificates,
                                                        bool underPKIChain, bool allowImportOfPrivateKeys) {
    std::vector<entity::RemoteCertificateImportInput> mapped;
    for (const auto& text : certificates) mapped.push_back({std::string(), text});
    auto rows = importRemoteCertificates(std::move(mapped), underPKIChain, allowImportOfPrivateKeys);
    certificates.clear();
    return rows;
}

ImportResultList ImportCertificatesEngine::importCertificatesFromBase64NewTransaction(
    std::vector<std::string>& certificates, bool underPKIChain, bool allowImportOfPrivateKeys) {
    return inTransaction(true,
                         [&] { return base64Import(certificates, underPKIChain, allowImportOfPrivateKeys); });
}

ImportResultList ImportCertificatesEngine::importCertificatesFromBase64SameTransaction(
    std::vector<std::string>& certificates, bool underPKIChain, bool allowImportOfPrivateKeys) {
    return inTransaction(false,
                         [&] { return base64Import(certificates, underPKIChain, allowImportOfPrivateKeys); });
}

entity::ImportResult ImportCertificatesEngine::checkImportIntoChain(Holder& holder) {
    return inTransaction(false, [&] { return s_.importer.checkImportIntoChain(holder, user()); });
}

void ImportCertificatesEngine::extractImportInput(const crypto::PrivateKey& privateKey,
                                                  std::vector<entity::ImportInput>& inputs,
                                                  const entity::EncryptedPKCSPackageInput& package) {
    auto fail = [&](const std::exception& cause, const char* code, const char* key,
                    std::vector<std::string> args) {
        s_.logger.logToFile(Level::FINEST, kClass, cause.what());
        s_.logger.log(Level::WARNING, code, s_.messages.getEnglishMessage(key, args),
                      "KAVROCertificateException");
        return KAVROCertificateException(s_.messages.getMessage(key, args), key);
    };
    std::string hex;
    try {
        if (!package.backendSubjectKeyIdentifier || package.backendSubjectKeyIdentifier->empty())
            throw std::invalid_argument("the backend subject key identifier is missing");
        hex = common::control::hex::base64ToHex(*package.backendSubjectKeyIdentifier);
    } catch (const std::exception& e) {
        throw fail(e, "000178X", "backendSerialNumberDecryptionFailed", {});
    }
    Bytes encrypted;
    try {
        encrypted = common::control::base64::decode(package.encryptedPKCSPackage.value_or(std::string()));
    } catch (const std::exception& e) {
        throw fail(e, "000177X", "pkcsDecodeFailed", {hex});
    }
    const Bytes iv = packageIv();
    Bytes decrypted;
    try {
        decrypted = pkcs12_import::decryptPKCS12(encrypted, privateKey, iv);
    } catch (const crypto::GeneralSecurityException& e) {
        throw fail(e, "000175X", "decryptionOfPKCSPackageFailed", {hex});
    }
    inputs.push_back(createImportInput(memoryStream(decrypted), decrypted, hex + ".p12",
                                       s_.packagePassword ? s_.packagePassword() : std::nullopt));
}

Bytes ImportCertificatesEngine::packageIv() const {
    const std::optional<std::string> hex = s_.packageIv ? s_.packageIv() : std::nullopt;
    if (!hex || hex->empty()) throw crypto::RuntimeFailure("package IV (ECIES_PACKAGE_IV) is not configured");
    Bytes iv;
    try {
        iv = common::control::hex::hexToBytesChecked(*hex);
    } catch (const std::invalid_argument&) {
    }
    if (iv.size() != 16) throw crypto::RuntimeFailure("package IV (ECIES_PACKAGE_IV) is not 32 hex digits");
    return iv;
}

std::string ImportCertificatesEngine::summary(std::size_t succeeded, std::size_t failed) const {
    return s_.messages.getMessage(
        "pkcsImportResult", std::vector<std::string>{std::to_string(succeeded), std::to_string(failed)});
}

namespace {
void fill(entity::EncryptedPKCSImportResult& out, const ImportResultList& rows) {
    for (const auto& r : rows) out.importResult.push_back(std::make_shared<entity::ImportResult>(r));
}
std::size_t successes(const ImportResultList& rows) {
    std::size_t n = 0;
    for (const auto& r : rows) n += r.isSuccess ? 1 : 0;
    return n;
}
}  // namespace

entity::EncryptedPKCSImportResult ImportCertificatesEngine::importEncryptedPKCSPackages(
    const std::vector<entity::EncryptedPKCSPackageInput>& packages, const crypto::PrivateKey& privateKey) {
    return inTransaction(false, [&] {
        std::vector<entity::ImportInput> inputs;
        for (const auto& package : packages) extractImportInput(privateKey, inputs, package);
        const auto rows = s_.importer.importCertificates(inputs, user(), true);
        entity::EncryptedPKCSImportResult result;
        const auto s = successes(rows);
        result.summary = summary(s, rows.size() - s);
        fill(result, rows);
        inputs.clear();
        return result;
    });
}

entity::EncryptedPKCSETMImportResult ImportCertificatesEngine::importRRPEncryptedPKCSPackages(
    const std::vector<entity::EncryptedPKCSETMPackageInput>& packages, const crypto::PrivateKey& privateKey) {
    return inTransaction(false, [&] {
        std::vector<entity::ImportInput> inputs;
        for (const auto& package : packages) extractImportInput(privateKey, inputs, package);
        const auto current = user();
        const auto rows = s_.importer.importCertificates(inputs, current, true);
        auto rrpRows = s_.importer.importRRP(current, packages);
        std::size_t s = successes(rows), f = rows.size() - successes(rows);
        for (const auto& r : rrpRows) (r.isSuccess ? s : f) += 1;
        entity::EncryptedPKCSETMImportResult result;
        result.summary = summary(s, f);
        fill(result, rows);
        result.rrpImportResults = std::move(rrpRows);
        inputs.clear();
        return result;
    });
}

std::vector<entity::EncryptedPKCSImportResult>
ImportCertificatesEngine::importCertificatesFromEncryptedPackage(const std::string& base64,
                                                                 const std::string& password) {
    return inTransaction(false, [&] {
        Bytes bytes;
        try {
            bytes = common::control::base64::decode(base64);
        } catch (const std::invalid_argument& e) {
            throw common::control::InvalidInputException(std::string(e.what()));
        }
        std::vector<entity::ImportInput> inputs;
        inputs.push_back(createImportInput(memoryStream(bytes), bytes, "EncryptedPackage.p12", password));
        const auto rows = s_.importer.importCertificates(inputs, user(), true);
        entity::EncryptedPKCSImportResult result;
        const auto s = successes(rows);
        result.summary = summary(s, rows.size() - s);
        fill(result, rows);
        return std::vector<entity::EncryptedPKCSImportResult>{std::move(result)};
    });
}

}  // namespace mervane::certificates::control::importing

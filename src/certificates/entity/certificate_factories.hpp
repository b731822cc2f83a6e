#pragma once

// What the import, the store service and the replacement packages share: the import holder and
// its factories, the choice of the certificate marked "active for testing", and the input check
// of coding-data signatures.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"
#include "provider/pkcs12/key_material.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::entity {

using PrivateKeyRef = provider::pkcs12::PrivateKeyRef;

// One certificate read from an import file, with its private key when the file had one.
class CertificatePrivateKeyHolder {
public:
    // The ZK number is written into the certificate only for a backend CA certificate.
    CertificatePrivateKeyHolder(std::string fileName, MervaneCertificatePtr certificate,
                                PrivateKeyRef privateKey, const std::optional<std::string>& zkNo);

    const std::string& getFileName() const { return fileName_; }
    const MervaneCertificatePtr& getCertificate() const { return certificate_; }
    const PrivateKeyRef& getPrivateKey() const { return privateKey_; }

private:
    std::string fileName_;
    MervaneCertificatePtr certificate_;
    PrivateKeyRef privateKey_;
};

class MervaneCertificateHolderFactory {
public:
    // The certificates it makes write their records to `log`.
    explicit MervaneCertificateHolderFactory(ModelLog log) : log_(log) {}

    // An attribute certificate of a PKCS#12 file; absent for any other certificate object.
    std::optional<CertificatePrivateKeyHolder> createCertificateHolder(
        const std::string& fileName, const provider::pkcs12::CertificateObject& certificate,
        const UserPtr& owner) const;
    std::optional<CertificatePrivateKeyHolder> createCertificateHolder(
        const std::string& fileName, const crypto::CertificateObject* certificate,
        const UserPtr& owner) const;
    CertificatePrivateKeyHolder createCertificateHolder(const std::string& fileName,
                                                        const X509Ptr& certificate,
                                                        const std::optional<std::string>& zkNo,
                                                        const UserPtr& owner) const;
    // The key is required (std::invalid_argument without one).
    CertificatePrivateKeyHolder createCertificateHolder(const std::string& fileName,
                                                        const X509Ptr& certificate,
                                                        const PrivateKeyRef& privateKey,
                                                        const std::optional<std::string>& zkNo,
                                                        const UserPtr& owner) const;

private:
    ModelLog log_;
};

class ImportResultFactory {
public:
    ImportResult getImportResult(const CertificatePrivateKeyHolder& holder,
                                 const std::optional<std::string>& message, bool isSuccess) const;
};

namespace testing_use_case {

// The current user (the session's).
using CurrentUser = std::function<UserPtr()>;
// The user's certificates of that type marked active for testing, without validity check.
using FindActiveForTesting =
    std::function<std::vector<MervaneCertificatePtr>(const UserPtr& user, CertificateType type)>;

// The one certificate marked for the use case, else the one marked for the general use case.
// Throws KAVROCertificateException when more than one qualifies, CertificateNotFoundException
// when none does.
MervaneCertificatePtr extractCertificateSpecificUseCase(const CurrentUser& session,
                                                        const common::control::MetadataManager& messages,
                                                        const FindActiveForTesting& search,
                                                        TestingUseCaseType useCase, CertificateType type,
                                                        common::control::Logger& logger);

}  // namespace testing_use_case

namespace signature_input {

// Coding data must be present; a target ECU at most 30 characters; a non-empty target VIN
// exactly 17. Throws InvalidInputException.
void validateVarCodUsrSignaturesInput(const MervaneCreateSignatureInput& input,
                                      const common::control::MetadataManager& messages,
                                      common::control::Logger& logger);
[[noreturn]] void handleInvalidCodingDataException(const std::string& messageKey,
                                                   const common::control::MetadataManager& messages,
                                                   common::control::Logger& logger);

}  // namespace signature_input

}  // namespace mervane::certificates::entity

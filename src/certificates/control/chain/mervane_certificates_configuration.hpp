#pragma once

// The one policy object of import, chain of trust and CSR creation, and the PKI-known handler
// that keeps the pkiKnown mark of backend CA certificates.
//
// Three answers read the current user's VALIDATE_CERTS setting at the moment of the call:
// shouldDoExtendedValidation (value "true", case ignored), isImportWithoutSignatureCheck
// (setting present and not "true") and checkCSRExists (fails without the setting).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/chain/chain_services.hpp"
#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/validation/validation_error.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}
namespace mervane::certificates::repository {
class CertificateRepository;
class IdenticalCertificates;
}

namespace mervane::certificates::control::chain {

class CertificatePrivateKeyHolder;
class UnderBackendChainOfTrust;
using ErrorList = std::vector<validation::ValidationError>;

class IPkiKnownHandler {
public:
    virtual ~IPkiKnownHandler() = default;
    virtual bool isPKIKnown(const entity::Certificate& certificate) const = 0;
    virtual entity::MervaneCertificatePtr updateBackendPkiKnown(
        entity::MervaneCertificatePtr certificate) = 0;
    virtual bool updateBackendPkiKnownOnIdentical(const entity::MervaneCertificate& certificate) = 0;
    virtual void updatePkiKnownForAllUnknownBackends(const std::vector<entity::ImportResult>& received) = 0;
};

class MervanePkiKnownHandler : public IPkiKnownHandler {
public:
    MervanePkiKnownHandler(ChainSession& session, repository::CertificateRepository& repository,
                           repository::IdenticalCertificates& identicals, UpdateStatusSource updateStatus);

    bool isPKIKnown(const entity::Certificate& certificate) const override;
    entity::MervaneCertificatePtr updateBackendPkiKnown(entity::MervaneCertificatePtr certificate) override;
    // Without exactly one stored twin nothing changes and the answer is false.
    bool updateBackendPkiKnownOnIdentical(const entity::MervaneCertificate& certificate) override;
    void updatePkiKnownForAllUnknownBackends(const std::vector<entity::ImportResult>& received) override;

private:
    UpdateStatus status() const { return updateStatus_ ? updateStatus_() : UpdateStatus::NOT_RUNNING; }
    ChainSession& session_;
    repository::CertificateRepository& repository_;
    repository::IdenticalCertificates& identicals_;
    UpdateStatusSource updateStatus_;
};

class IAddUnderBackendHandler {
public:
    virtual ~IAddUnderBackendHandler() = default;
    // True when the certificate was placed; false after a refusal.
    virtual bool addUnderBackend(CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                 const entity::CertificatePtr& backend) = 0;
};

// The answers are virtual so that another product policy can be put in its place. The deletion
// handler is the default one (CertificatesDeleteConfiguration).
class MervaneCertificatesConfiguration : public CertificatesDeleteConfiguration {
public:
    MervaneCertificatesConfiguration(ChainSession& session, repository::IdenticalCertificates& identicals,
                                     common::control::Logger& logger,
                                     const common::control::MetadataManager& messages,
                                     IPkiKnownHandler& pkiKnownHandler);
    ~MervaneCertificatesConfiguration() override = default;

    // A new AddUnderBackendHandlerDefault on every call.
    virtual std::unique_ptr<IAddUnderBackendHandler> getAddBackendHandler(UnderBackendChainOfTrust& chain,
                                                                          search::SearchEngine& searchEngine);
    virtual std::vector<entity::CertificateType> availableCertificateTypesForCSRCreation() const;
    virtual std::vector<std::string> certificateImportNotAllowedInvalidFields(
        std::optional<entity::CertificateType> type, const std::optional<std::string>& targetVIN,
        const std::optional<std::string>& targetECU) const;
    // MervaneConfigurationException "couldNotFindConfiguration" without the setting.
    virtual bool checkCSRExists();
    virtual std::vector<entity::MervaneCertificateSummary> convertToCertificateSummary(
        const std::vector<entity::CertificatePtr>& certificates) const;
    // 9999-12-31 00:00 local time.
    virtual std::chrono::sys_seconds getCSRValidTo() const;
    virtual entity::CertificatePtr getMatchingRolledBackCertificate(
        const entity::Certificate& certificate) const;
    virtual IPkiKnownHandler& getPkiKnownHandler() { return pkiKnownHandler_; }
    virtual bool isCertificateImportNotAllowed(const entity::Certificate& certificate) const;
    virtual bool isImportWithoutSignatureCheck();
    virtual bool isSubjectValid(const entity::Certificate& certificate) const;
    virtual bool isUnique(const entity::Certificate& certificate);
    virtual bool isUserRoleValid(const entity::Certificate& certificate) const;
    virtual void logCertificateImportNotAllowed(const entity::Certificate& certificate);
    virtual bool shouldDoExtendedValidation();
    virtual bool shouldReplaceDuringImport(std::optional<entity::CertificateType> type) const;
    virtual bool shouldReplaceECUCertificate() const;

private:
    ChainSession& session_;
    repository::IdenticalCertificates& identicals_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    IPkiKnownHandler& pkiKnownHandler_;
};

}  // namespace mervane::certificates::control::chain

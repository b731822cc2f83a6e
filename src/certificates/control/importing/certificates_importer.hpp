#pragma once

// The per-import pipeline: reads every input into holders, refuses private keys where they are
// not allowed, orders the holders so that issuers come first (stable, by certificate level),
// asks the import policy, validates and places each certificate through the chain of trust.
// Every input and certificate ends as result rows in processing order; only an error of the
// chain of trust or the store ends the call. Private keys are destroyed whatever happens.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/validation/validation_error.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::certificates::control::importing {

using entity::CertificatePtr;
using users::UserPtr;
using ErrorList = std::vector<validation::ValidationError>;

// The policy questions of an import.
class CertificatesImportConfiguration {
public:
    virtual ~CertificatesImportConfiguration() = default;
    virtual std::vector<std::string> certificateImportNotAllowedInvalidFields(
        std::optional<entity::CertificateType> type, const std::optional<std::string>& targetVIN,
        const std::optional<std::string>& targetECU) const = 0;
    virtual bool isCertificateImportNotAllowed(const entity::Certificate& certificate) const = 0;
    virtual void logCertificateImportNotAllowed(const entity::Certificate& certificate) = 0;
    virtual bool isSubjectValid(const entity::Certificate& certificate) const = 0;
    virtual CertificatePtr getMatchingRolledBackCertificate(const entity::Certificate& certificate) const = 0;
    virtual bool isUserRoleValid(const entity::Certificate& certificate) const = 0;
    virtual bool shouldDoExtendedValidation() = 0;
};

// The product policy object under the import's interface.
class MervaneImportConfiguration : public CertificatesImportConfiguration {
public:
    explicit MervaneImportConfiguration(chain::MervaneCertificatesConfiguration& policy) : policy_(policy) {}
    std::vector<std::string> certificateImportNotAllowedInvalidFields(
        std::optional<entity::CertificateType> type, const std::optional<std::string>& targetVIN,
        const std::optional<std::string>& targetECU) const override {
        return policy_.certificateImportNotAllowedInvalidFields(type, targetVIN, targetECU);
    }
    bool isCertificateImportNotAllowed(const entity::Certificate& c) const override {
        return policy_.isCertificateImportNotAllowed(c);
    }
    void logCertificateImportNotAllowed(const entity::Certificate& c) override {
        policy_.logCertificateImportNotAllowed(c);
    }
    bool isSubjectValid(const entity::Certificate& c) const override { return policy_.isSubjectValid(c); }
    CertificatePtr getMatchingRolledBackCertificate(const entity::Certificate& c) const override {
        return policy_.getMatchingRolledBackCertificate(c);
    }
    bool isUserRoleValid(const entity::Certificate& c) const override { return policy_.isUserRoleValid(c); }
    bool shouldDoExtendedValidation() override { return policy_.shouldDoExtendedValidation(); }

private:
    chain::MervaneCertificatesConfiguration& policy_;
};

// Placing a certificate under its issuer, or only checking that it could be placed.
class ChainPlacement {
public:
    virtual ~ChainPlacement() = default;
    virtual ErrorList addCertificateToUserStore(chain::CertificateList& userCertificates, Holder& holder,
                                                bool underPKIChain) = 0;
    virtual ErrorList checkChainOfTrust(chain::CertificateList& userCertificates, Holder& holder) = 0;
};

class ChainOfTrustPlacement : public ChainPlacement {
public:
    explicit ChainOfTrustPlacement(chain::ChainOfTrustManager& manager) : manager_(manager) {}
    ErrorList addCertificateToUserStore(chain::CertificateList& userCertificates, Holder& holder,
                                        bool underPKIChain) override {
        return manager_.addCertificateToUserStore(userCertificates, holder, underPKIChain);
    }
    ErrorList checkChainOfTrust(chain::CertificateList& userCertificates, Holder& holder) override {
        return manager_.checkChainOfTrust(userCertificates, holder);
    }

private:
    chain::ChainOfTrustManager& manager_;
};

// The validator's two forms, bound to the validation::certificate functions by default.
struct ImportValidation {
    std::function<validation::ValidationResult(const entity::Certificate&)> extendedValidation;
    std::function<validation::ValidationResult(const entity::Certificate&, bool deleteExpired)>
        basicValidation;
    static ImportValidation standard(const common::control::MetadataManager& messages,
                                     const entity::EntityEnvironment& environment);
};

// What the import of ETM root replacement packages needs of the replacement-package feature.
// A package travels as an opaque handle between these steps.
struct RrpImportServices {
    using Package = std::shared_ptr<void>;
    std::function<chain::CertificateList(const UserPtr&, const std::string& serialNoHex)>
        findDiagnosticBySerialNo;
    std::function<Package(const entity::ImportRRP&, const CertificatePtr& diagnostic, const UserPtr& owner)>
        build;
    // InvalidETMRRPDetailException when the content is invalid.
    std::function<void(const Package&)> validateETMRRPDetail;
    // A row when the format is invalid.
    std::function<std::optional<entity::RRPImportResult>(const Package&)> isValidRRPFormat;
    // Stores the package and builds its row.
    std::function<entity::RRPImportResult(const Package&)> createRRPWithDetails;
    // id, serial number of the diagnostic parent, signing backend key identifier of a package.
    std::function<entity::RRPImportResult(const Package&)> describe;
};

struct ImporterServices {
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    AbstractCertificateFactory& factory;
    CertificatesImportConfiguration& policy;
    ChainPlacement& chain;
    // Stores the user after a certificate was placed (a merge of the user and its certificates).
    std::function<void(const UserPtr&)> storeUser;
    // The per-certificate transaction boundary; without it no transaction is opened.
    db::TransactionManager* transactions = nullptr;
    // The setting pkcs12.default.password.
    std::function<std::optional<std::string>()> defaultPkcs12Password;
    ImportValidation validation;
    std::function<UserPtr()> currentUser;
    RrpImportServices rrp;
    // Opens a group of the audit records that one import writes (see logs::LogsRepository::Group):
    // they are queued as they come and the import waits for them once, when it ends. Empty: each
    // record is written before the logging call returns.
    std::function<std::shared_ptr<void>()> groupAuditRecords = {};
};

class CertificatesImporter {
public:
    explicit CertificatesImporter(ImporterServices services);

    ImportResultList importCertificates(std::vector<entity::ImportInput>& inputs, const UserPtr& user,
                                        bool underPKIChain, bool allowImportOfPrivateKeys);
    ImportResultList importCertificates(std::vector<entity::ImportInput>& inputs, const UserPtr& user,
                                        bool allowImportOfPrivateKeys);
    ImportResultList importCertificatesUnderPKIChain(const UserPtr& user,
                                                     std::vector<entity::ImportInput>& inputs,
                                                     bool allowImportOfPrivateKeys);
    // Validation and chain check of one certificate; nothing stored.
    entity::ImportResult checkImportIntoChain(Holder& holder, const UserPtr& user);
    std::vector<entity::RRPImportResult> importRRP(
        const UserPtr& user, const std::vector<entity::EncryptedPKCSETMPackageInput>& packages);
    // The replacement-package feature sits above the import; the composition root hands its
    // services in once both exist, before the first import.
    void setRrpServices(RrpImportServices services) { s_.rrp = std::move(services); }

    // Ascending certificate level; a certificate without type sorts with NO_TYPE.
    static bool getSortComparator(const Holder& a, const Holder& b);

    void importCertificate(const UserPtr& user, ImportResultList& results, Holder& holder,
                           bool underPKIChain);
    void processImport(const UserPtr& user, ImportResultList& results, Holder& holder, bool underPKIChain);
    void addCertificateToUserStore(const UserPtr& user, ImportResultList& results, Holder& holder,
                                   entity::CertificateType typeForMessages, bool underPKIChain);

private:
    ImportResultList run(std::vector<entity::ImportInput>& inputs, const UserPtr& user, bool underPKIChain,
                         bool allowImportOfPrivateKeys);
    std::vector<Holder> getCertificatesToImport(std::vector<entity::ImportInput>& inputs, const UserPtr& user,
                                                ImportResultList& results, bool allowImportOfPrivateKeys);
    entity::ImportResult row(const Holder& holder, const std::optional<std::string>& message,
                             bool success) const;
    void extractErrorResults(ImportResultList& results, const Holder& holder, const ErrorList& errors,
                             entity::CertificateType typeForMessages);
    std::string typeText(entity::CertificateType type, bool english) const;
    bool deleteExpired(const UserPtr& user) const;

    ImporterServices s_;
};

}  // namespace mervane::certificates::control::importing

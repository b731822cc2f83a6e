#pragma once

// The store integrity check: every certificate of a user's store is validated again, its
// signature verified under its issuer, its key pair matched where its kind carries one and its
// key identifiers compared with the certificate above it. The outcome is one entry per failing
// certificate, the count of checked certificates and an XML report of the whole store.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "certificates/control/validation/validation_error.hpp"
#include "certificates/entity/certificate.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::certificates::control::importing {

struct SystemIntegrityCheckError {
    std::string certificateId;
    std::vector<std::string> errorMessages;
    std::vector<std::string> messageIds;
    std::string toString() const;
};

// The one outcome of the last check, held by the session; every operation takes its lock.
class SystemIntegrityCheckResult {
public:
    void clear();
    void updateIntegrityCheckXML(std::string xml);
    void updateTotalNumberOfCheckedCertificates(std::int32_t count);
    void updateErrosList(const std::vector<SystemIntegrityCheckError>& errors);
    // The three values in one locked step.
    void publish(std::string xml, const std::vector<SystemIntegrityCheckError>& errors, std::int32_t count);

    std::string getIntegrityCheckXML() const;
    std::vector<SystemIntegrityCheckError> getIntegrityCheckErrors() const;
    std::int32_t getTotalNumberOfCheckedCertificates() const;
    // Count and list read together.
    std::pair<std::int32_t, std::vector<SystemIntegrityCheckError>> snapshot() const;
    std::string toString() const;

private:
    mutable std::mutex mutex_;
    std::int32_t totalNumberOfCheckedCertificates_ = 0;
    std::vector<SystemIntegrityCheckError> integrityCheckErrors_;
    std::string integrityCheckXML_;
};

// The JSON summary for the browser interface.
struct SystemIntegrityCheckResultWithoutReport {
    SystemIntegrityCheckResultWithoutReport(std::int32_t count,
                                            const std::vector<SystemIntegrityCheckError>& errors);
    explicit SystemIntegrityCheckResultWithoutReport(const SystemIntegrityCheckResult& result);
    std::int32_t totalNumberOfCheckedCertificates = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> integrityCheckErrorMap;
    std::int32_t totalNumberOfFailedChecks = 0;
    nlohmann::json toJson() const;
};

class SystemIntegrityChecker {
public:
    // What the check asks of the validator and the store; the composition root binds them to
    // the validation::certificate functions, the session's key pairs and the repository.
    struct Checks {
        std::function<validation::ValidationResult(const entity::Certificate&)> extendedValidation;
        // issuer's data, certificate's data
        std::function<bool(const entity::RawData*, const entity::RawData*)> verifySignature;
        // For the five kinds under a backend that carry a key pair.
        std::function<bool(const entity::Certificate&)> keyPairMatches;
        std::function<void()> clearContext;
        // Reads the whole tree under the user's top certificates at once (else each certificate
        // reads its own children).
        std::function<void(const entity::UserPtr&, const std::vector<entity::CertificatePtr>&)> loadTrees;
        // keyPairMatches for one check of the user's store, which may read every key pair of the
        // store at once (else keyPairMatches looks each one up).
        std::function<std::function<bool(const entity::Certificate&)>(const entity::UserPtr&)>
            keyPairCheckFor;
    };

    SystemIntegrityChecker(const common::control::MetadataManager& messages, Checks checks);

    void checkSystemIntegrity(const entity::UserPtr& user, SystemIntegrityCheckResult& result);
    void checkCertificatesIntegrity(const std::vector<entity::CertificatePtr>& topCertificates,
                                    SystemIntegrityCheckResult& result);

    // The report's element name of a kind.
    static std::string getCertificateTypeFromEnum(const std::optional<entity::CertificateType>& type);
    // Issuer's data for the signature check.
    static const entity::RawData* getIssuerCertificateData(const entity::Certificate& certificate);

private:
    struct Run;
    void check(Run& run, const std::vector<entity::CertificatePtr>& topCertificates,
               SystemIntegrityCheckResult& result);
    std::optional<SystemIntegrityCheckError> validateCertificate(const Run& run,
                                                                 const entity::Certificate& certificate);
    void getErrorsFromValidation(Run& run, const entity::Certificate& top,
                                 const entity::Certificate& certificate);
    void addKeysNotMatchError(Run& run, const entity::Certificate& certificate, const std::string& key);
    std::string createReport(Run& run, const std::vector<entity::Certificate*>& flattened,
                             const entity::Certificate& top);

    const common::control::MetadataManager& messages_;
    Checks checks_;
};

}  // namespace mervane::certificates::control::importing

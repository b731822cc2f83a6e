#pragma once

// Time certificates of the current user for a backend, a nonce, a vehicle and an ECU: the stored
// certificate, else a stored CSR or one created on the pool and, while the backend login is
// valid, its download on the pool.
//
//   TimeCertificatesService time({frame, errors, logger, messages, ...});
//   auto result = time.getTimeCert(ski, nonce, vin, ecu);
//
// What runs on the pool enters through its own transaction on the worker, so the CSR row and the
// import commit there, before the request's own transaction ends. Every answer, the not-found one
// too, marks the database for the next backup; a raised failure marks nothing.

#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/service/certificate_downloads.hpp"
#include "users/session.hpp"

namespace mervane::certificates::service {

class TimeCertificatesService {
public:
    using Collaborators = CertificateDownloadCollaborators;

    explicit TimeCertificatesService(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // Backend key identifier in stored hex, nonce as Base64 of 32 bytes.
    entity::ExtendedCertificateWithSNResult getTimeCert(const std::optional<std::string>& backendSki,
                                                        const std::optional<std::string>& nonce,
                                                        const std::optional<std::string>& targetVIN,
                                                        const std::optional<std::string>& targetECU);

    // ---- steps
    // The issued certificate, or the CSR that waits for it.
    entity::CertificatePtr getTimeCertForAutomaticSelection(const users::UserPtr& user,
                                                            const std::string& backendSki,
                                                            const std::string& nonce,
                                                            const std::string& targetVIN,
                                                            const std::string& targetECU);
    entity::CertificatePtr handleTimeCertCRSEmpty(const users::UserPtr& user, const std::string& backendSki,
                                                  const std::string& nonce, const std::string& targetVIN,
                                                  const std::string& targetECU);
    entity::CertificatePtr createCSRForTimeCertificate(const std::string& backendSki,
                                                       const std::string& nonce, const std::string& targetVIN,
                                                       const std::string& targetECU);
    // The CSR itself while the backend login is not valid.
    entity::CertificatePtr downloadTimeCertificate(const entity::CertificatePtr& csr);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service

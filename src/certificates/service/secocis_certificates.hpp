#pragma once

// SecOC-IS certificates of the current user (interface versions 1 to 3) for a diagnostic
// certificate, an ECU and a vehicle: the stored certificate, else a stored CSR or one created on
// the pool and, while the backend login is valid, its download on the pool.
//
//   SecocisCertificatesService secocis({frame, errors, logger, messages, ...});
//   auto result = secocis.getSecOCISCert(request);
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

class SecocisCertificatesService {
public:
    using Collaborators = CertificateDownloadCollaborators;

    explicit SecocisCertificatesService(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // Any version of the request (version 1 without target VIN).
    entity::ExtendedCertificateWithSNResult getSecOCISCert(const entity::ISecOCIsInput& request);

    // ---- steps
    entity::CertificatePtr getSecOCISCertForAutomaticSelection(const users::UserPtr& user,
                                                               const entity::ISecOCIsInput& request);
    entity::CertificatePtr handleSecOCISCertsResult(const std::vector<entity::CertificatePtr>& stored,
                                                    const entity::CertificatePtr& diagnostic,
                                                    const users::UserPtr& user,
                                                    const entity::CertificatePtr& ecuCertificate,
                                                    const std::string& serialHex,
                                                    const std::optional<std::string>& targetVIN,
                                                    const std::optional<std::string>& targetECU);
    entity::CertificatePtr createCSRSecocis(const users::UserPtr& user, const std::string& serialHex,
                                            const std::optional<std::string>& targetVIN,
                                            const std::optional<std::string>& targetECU,
                                            const entity::CertificatePtr& diagnostic,
                                            const entity::CertificatePtr& ecuCertificate);
    // A stored CSR for the same holder, ECU key and targets (000057), else a new one.
    entity::CertificatePtr processCSRsSecocis(const users::UserPtr& user, const std::string& serialHex,
                                              const std::optional<std::string>& targetVIN,
                                              const std::optional<std::string>& targetECU,
                                              const entity::CertificatePtr& diagnostic,
                                              const entity::CertificatePtr& ecuCertificate);
    entity::CertificatePtr createCSRForSecOCISCertificate(const entity::CertificatePtr& diagnostic,
                                                          const std::optional<std::string>& targetVIN,
                                                          const std::optional<std::string>& targetECU,
                                                          const std::optional<std::string>& ecuSki);
    entity::CertificatePtr downloadSecocis(const entity::CertificatePtr& diagnostic,
                                           const entity::CertificatePtr& csr);
    entity::CertificatePtr downloadSecOCISCertificate(const entity::CertificatePtr& diagnostic,
                                                      const entity::CertificatePtr& csr);

private:
    // SecOCISException "000501X" when a field the request's version needs is absent or empty.
    void checkMandatoryParametersForSecOCIs(const entity::ISecOCIsInput& request);

    Collaborators c_;
};

}  // namespace mervane::certificates::service

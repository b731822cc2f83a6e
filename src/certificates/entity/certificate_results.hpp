#pragma once

// Result records of the certificate operations that carry certificate bytes. Byte values are
// held as Base64 text.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "certificates/entity/certificate_pki_state.hpp"
#include "common/control/bytes.hpp"
#include "common/control/json_members.hpp"
#include "common/control/kavro_result.hpp"

// The records are the same in every interface version; versioned shapes are types of their own.
#define MERVANE_SAME_IN_EVERY_VERSION(Self)                                       \
    std::unique_ptr<common::control::KAVROResult> toVersion(int) const override { \
        return std::make_unique<Self>(*this);                                     \
    }

namespace mervane::certificates::entity {

using common::control::Bytes;
using common::control::KAVROResult;
using OptText = std::optional<std::string>;

class Certificate;
class MervaneCertificate;

class CertificateResult : public KAVROResult {
public:
    CertificateResult() = default;
    explicit CertificateResult(OptText certificateData) : certificateData_(std::move(certificateData)) {}
    MERVANE_SAME_IN_EVERY_VERSION(CertificateResult)

    const OptText& getCertificateData() const { return certificateData_; }
    void setCertificateData(OptText v) { certificateData_ = std::move(v); }
    nlohmann::json toJson() const override;

private:
    OptText certificateData_;
};

class CertificateWithSNResult : public CertificateResult {
public:
    CertificateWithSNResult() = default;
    // Base64 of the certificate bytes and of the serial bytes (absent when absent).
    CertificateWithSNResult(const Bytes& certificate, const std::optional<Bytes>& serialNumber);
    // The not-found form: only an error message.
    static CertificateWithSNResult withError(std::string errorMessage);
    MERVANE_SAME_IN_EVERY_VERSION(CertificateWithSNResult)

    const OptText& getSerialNumber() const { return serialNumber_; }
    void setSerialNumber(OptText v) { serialNumber_ = std::move(v); }
    nlohmann::json toJson() const override;

private:
    OptText serialNumber_;
};

class CertificateWithSNAndIssuerSNResult : public CertificateWithSNResult {
public:
    CertificateWithSNAndIssuerSNResult() = default;
    CertificateWithSNAndIssuerSNResult(const Bytes& certificate, const std::optional<Bytes>& serialNumber,
                                       const Bytes& issuerSerialNumber);
    MERVANE_SAME_IN_EVERY_VERSION(CertificateWithSNAndIssuerSNResult)

    const OptText& getIssuerSerialNumber() const { return issuerSerialNumber_; }
    void setIssuerSerialNumber(OptText v) { issuerSerialNumber_ = std::move(v); }
    nlohmann::json toJson() const override;

private:
    OptText issuerSerialNumber_;
};

// Element record of replacement packages.
class CertificateWithSnSkiResult : public CertificateWithSNResult {
public:
    CertificateWithSnSkiResult() = default;
    CertificateWithSnSkiResult(const Bytes& certificate, const std::optional<Bytes>& serialNumber,
                               const std::optional<Bytes>& subjectKeyIdentifier);
    MERVANE_SAME_IN_EVERY_VERSION(CertificateWithSnSkiResult)

    const OptText& getSubjectKeyIdentifier() const { return subjectKeyIdentifier_; }
    void setSubjectKeyIdentifier(OptText v) { subjectKeyIdentifier_ = std::move(v); }
    nlohmann::json toJson() const override;

private:
    OptText subjectKeyIdentifier_;
};

class CertificateWithSNAndUserRoleResult : public CertificateWithSNResult {
public:
    CertificateWithSNAndUserRoleResult() = default;
    // userRoleNumber is the role code of a non-empty role text; a text that is no role's
    // display text throws InvalidInputException "Invalid user role".
    CertificateWithSNAndUserRoleResult(const Bytes& certificate, const std::optional<Bytes>& serialNumber,
                                       OptText userRole);
    MERVANE_SAME_IN_EVERY_VERSION(CertificateWithSNAndUserRoleResult)

    const OptText& getUserRole() const { return userRole_; }
    const OptText& getUserRoleNumber() const { return userRoleNumber_; }
    void setUserRole(OptText role);
    nlohmann::json toJson() const override;

private:
    OptText userRole_;
    OptText userRoleNumber_;
};

// The later interface versions add the backend's ZK number and keep the plain record.
class ExtendedCertificateResult : public CertificateResult {
public:
    ExtendedCertificateResult(const CertificateResult& base, OptText zkNo);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedCertificateResult)
    const OptText& getZkNo() const { return zkNo_; }
    const CertificateResult& getCertificateResult() const { return base_; }
    nlohmann::json toJson() const override;

private:
    CertificateResult base_;
    OptText zkNo_;
};

class ExtendedCertificateWithSNResult : public CertificateWithSNResult {
public:
    ExtendedCertificateWithSNResult(const CertificateWithSNResult& base, OptText backendZkNo);
    // The not-found form: the message in this record and in the kept plain one.
    static ExtendedCertificateWithSNResult withError(const std::string& errorMessage);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedCertificateWithSNResult)
    const OptText& getBackendZkNo() const { return backendZkNo_; }
    const CertificateWithSNResult& getCertificateWithSNResult() const { return base_; }
    nlohmann::json toJson() const override;

private:
    CertificateWithSNResult base_;
    OptText backendZkNo_;
};

class ExtendedCertificateWithSNAndIssuerSNResult : public CertificateWithSNAndIssuerSNResult {
public:
    ExtendedCertificateWithSNAndIssuerSNResult(const CertificateWithSNAndIssuerSNResult& base,
                                               OptText backendZkNo);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedCertificateWithSNAndIssuerSNResult)
    const OptText& getBackendZkNo() const { return backendZkNo_; }
    const CertificateWithSNAndIssuerSNResult& getBase() const { return base_; }
    nlohmann::json toJson() const override;

private:
    CertificateWithSNAndIssuerSNResult base_;
    OptText backendZkNo_;
};

class ExtendedCertificateWithSnSkiResult : public CertificateWithSnSkiResult {
public:
    ExtendedCertificateWithSnSkiResult(const CertificateWithSnSkiResult& base, OptText zkNo);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedCertificateWithSnSkiResult)
    const OptText& getZkNo() const { return zkNo_; }
    const CertificateWithSnSkiResult& getBase() const { return base_; }
    nlohmann::json toJson() const override;

private:
    CertificateWithSnSkiResult base_;
    OptText zkNo_;
};

class ExtendedCertificateWithSNAndUserRoleResult : public CertificateWithSNAndUserRoleResult {
public:
    ExtendedCertificateWithSNAndUserRoleResult(const CertificateWithSNAndUserRoleResult& base,
                                               OptText backendZkNo);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedCertificateWithSNAndUserRoleResult)
    const OptText& getBackendZkNo() const { return backendZkNo_; }
    const CertificateWithSNAndUserRoleResult& getBase() const { return base_; }
    nlohmann::json toJson() const override;

private:
    CertificateWithSNAndUserRoleResult base_;
    OptText backendZkNo_;
};

struct CertificateUserRoleResult {
    OptText userRole;
    OptText userRoleNumber;
    nlohmann::json toJson() const;
};

class RootOrBackendResult : public KAVROResult {
public:
    RootOrBackendResult() = default;
    // "ROOT" for a root CA certificate, else "BACKEND"; the stored bytes in Base64.
    explicit RootOrBackendResult(const MervaneCertificate& certificate);
    MERVANE_SAME_IN_EVERY_VERSION(RootOrBackendResult)
    const OptText& getType() const { return type_; }
    const OptText& getCertificate() const { return certificate_; }
    nlohmann::json toJson() const override;

private:
    OptText type_;
    OptText certificate_;
};

class ECUCertificateResponse : public KAVROResult {
public:
    ECUCertificateResponse() = default;
    ECUCertificateResponse(OptText certificateData, OptText serialNumber, OptText ecuId)
        : certificateData(std::move(certificateData)),
          serialNumber(std::move(serialNumber)),
          ecuId(std::move(ecuId)) {}
    MERVANE_SAME_IN_EVERY_VERSION(ECUCertificateResponse)
    OptText certificateData;
    OptText serialNumber;
    OptText ecuId;  // comma-separated unique ECU ids
    std::string toString() const;
    nlohmann::json toJson() const override;
};

class CertificateSummary : public KAVROResult {
public:
    CertificateSummary() = default;
    explicit CertificateSummary(const Certificate& certificate);
    MERVANE_SAME_IN_EVERY_VERSION(CertificateSummary)
    OptText id, subject, authorityKeyIdentifier, issuer, serialNo, certificateType, userRole, targetVIN;
    std::optional<std::int64_t> validTo, validFrom;
    OptText linkCertTs;
    std::optional<CertificatePKIState> pkiState;
    // toJson's object; appendJson writes it as text (what toJson().dump() gives) without
    // building it, through the caller's scratch members.
    nlohmann::json toJson() const override;
    void appendJson(std::string& out, common::control::JsonMembers& scratch) const;

protected:
    virtual void writeMembers(common::control::JsonMembers& members) const;
};

class MervaneCertificateSummary : public CertificateSummary {
public:
    MervaneCertificateSummary() = default;
    explicit MervaneCertificateSummary(const Certificate& certificate);
    MERVANE_SAME_IN_EVERY_VERSION(MervaneCertificateSummary)
    OptText targetECU, nonce, status, zkNo, ecuPackageTs;

protected:
    void writeMembers(common::control::JsonMembers& members) const override;
};

// One certificate in five export text forms.
struct CertificateHexFormatOutput {
    CertificateHexFormatOutput() = default;
    CertificateHexFormatOutput(OptText configurator5, OptText cArray, OptText CANoe, OptText der, OptText pem)
        : configurator5(std::move(configurator5)),
          cArray(std::move(cArray)),
          CANoe(std::move(CANoe)),
          der(std::move(der)),
          pem(std::move(pem)) {}
    OptText configurator5, cArray, CANoe, der, pem;
    std::string toString() const;
    nlohmann::json toJson() const;
};

}  // namespace mervane::certificates::entity

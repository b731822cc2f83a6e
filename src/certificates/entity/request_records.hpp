#pragma once

// Request and result records of the certificate operations: replacement packages, ETM root
// replacement packages, imports, deletion, signing and SecOC-IS. Inputs read from JSON with
// fromJson (missing or null members stay absent); results write toJson (absent as null).

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "common/control/ascii.hpp"
#include "common/control/bytes.hpp"

namespace mervane::provider::pkcs12 {
class ZkNoValidator;
}
namespace mervane::common::control {
template <class Record>
class JsonFields;
}

namespace mervane::certificates::entity {

using OptTexts = std::optional<std::vector<std::string>>;

// ---- enumerations

enum class ReplacementTarget { ECU, BACKEND, ROOT };
enum class RootOrBackend { ROOT, BACKEND };
enum class ImportInputType { PKCS12, CERTIFICATE_FILE };
enum class Generation { ETM, KAVRO };

std::string_view name(ReplacementTarget target);
std::optional<ReplacementTarget> replacementTargetFromName(std::string_view name);
std::string_view name(RootOrBackend value);
CertificateType getCertificateType(RootOrBackend value);
std::string_view name(Generation value);
std::optional<Generation> generationFromName(std::string_view name);

// ---- replacement packages

class AbstractCertificateReplacementPackageInput {
public:
    virtual ~AbstractCertificateReplacementPackageInput() = default;
    OptText certificate;                 // Base64 of the ECU certificate
    OptText targetBackendCertSubjKeyId;  // Base64 of 20 bytes
    OptText uniqueEcuId;                 // plain text, at most 30 bytes
    virtual std::optional<ReplacementTarget> getTarget() const = 0;
    virtual OptText getTargetVIN() const = 0;
};

struct CertificateReplacementPackageV1Input {
    OptText certificate;
    std::optional<ReplacementTarget> target;
    OptText targetBackendCertSubjKeyId;
    // The members it is read from, which the interface document shows.
    static const common::control::JsonFields<CertificateReplacementPackageV1Input>& fields();
    static CertificateReplacementPackageV1Input fromJson(const nlohmann::json& json);
};

class CertificateReplacementPackageV2Input : public AbstractCertificateReplacementPackageInput {
public:
    std::optional<ReplacementTarget> target;
    std::optional<ReplacementTarget> getTarget() const override { return target; }
    OptText getTargetVIN() const override { return std::nullopt; }
    static const common::control::JsonFields<CertificateReplacementPackageV2Input>& fields();
    static CertificateReplacementPackageV2Input fromJson(const nlohmann::json& json);
};

class CertificateReplacementPackageV3Input : public AbstractCertificateReplacementPackageInput {
public:
    OptText targetVIN;
    // The target is determined by the service, never read from the request.
    void setDeterminedTarget(std::optional<ReplacementTarget> target) { determinedTarget_ = target; }
    std::optional<ReplacementTarget> getTarget() const override { return determinedTarget_; }
    OptText getTargetVIN() const override { return targetVIN; }
    static const common::control::JsonFields<CertificateReplacementPackageV3Input>& fields();
    static CertificateReplacementPackageV3Input fromJson(const nlohmann::json& json);

private:
    std::optional<ReplacementTarget> determinedTarget_;
};

class CertificateReplacementPackageV1Result : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(CertificateReplacementPackageV1Result)
    std::optional<ReplacementTarget> target;
    std::optional<Bytes> ecuCertificate, backendCertificate, rootCertificate, linkCertificate;
    nlohmann::json toJson() const override;
};

class CertificateReplacementPackageExtendedResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(CertificateReplacementPackageExtendedResult)
    std::optional<ReplacementTarget> target;
    std::shared_ptr<ExtendedCertificateWithSnSkiResult> ecuCertificate, backendCertificate, rootCertificate,
        linkCertificate;
    nlohmann::json toJson() const override;
};

struct ChainReplacementPackageInput {
    OptText targetBackendCertSubjKeyId;  // Base64 of 20 bytes, or a ZK number
    OptText sourceBackendCertSubjKeyId;
    static const common::control::JsonFields<ChainReplacementPackageInput>& fields();
    static ChainReplacementPackageInput fromJson(const nlohmann::json& json);
};

class ChainReplacementPackageResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(ChainReplacementPackageResult)
    std::shared_ptr<ExtendedCertificateWithSnSkiResult> rootCertificate, backendCertificate, linkCertificate;
    nlohmann::json toJson() const override;
};

// ---- ETM root replacement packages

struct ImportRRP {
    OptText packageId, diagCertSerialNumber, sourceEtmRootCert, sourceEtmRootSki, targetEtmRootCert,
        targetEtmRootCertSki, newEtmIntermediateSki, rootReplacementPublicKey, ehrCert,
        kavroSigningBackendSki, kavroRrpSignature, targetEtmRootCertSig, asnrOfEtmTargetRoot, ehrProfileId,
        name, description;
    static const common::control::JsonFields<ImportRRP>& fields();
    static ImportRRP fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

struct ImportRRPV3Input {
    OptText packageId, sourceEtmRootCert, targetEtmRootCert, targetEtmRootCertSig, rootReplacementPublicKey,
        ehrCert, kavroRrpSignature, name, asnrOfETMTargetRoot, newETMIntermediateSki;
    static const common::control::JsonFields<ImportRRPV3Input>& fields();
    static ImportRRPV3Input fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    // Names of the required members that are absent or empty, in member order.
    std::vector<std::string> missingMembers() const;
};

struct ImportRRPV3Result {
    ImportRRPV3Result() = default;
    ImportRRPV3Result(OptText packageId, OptText message, bool success = false)
        : packageId(std::move(packageId)), success(success), message(std::move(message)) {}
    OptText packageId;
    bool success = false;
    OptText message;
    nlohmann::json toJson() const;
};

struct RRPImportResult {
    OptText id, serialNumberHolderCert, backendSubjectKeyIdentifierKavro;
    bool isSuccess = false;
    OptText message;
    std::string toString() const;
    nlohmann::json toJson() const;
};

struct RRPSearchDetails {
    OptText rootReplacementPublicKey, sourceEtmRootSki, targetEtmRootSkiOrAsnr, diagCertSerialNumber;
    // Rewrites the members into their stored hex forms (a ZK number, as `zkNumbers` tells, stays
    // as it is); throws std::invalid_argument for a member that is not Base64.
    void convertFromBase64ToHex(const provider::pkcs12::ZkNoValidator& zkNumbers);
    friend bool operator==(const RRPSearchDetails&, const RRPSearchDetails&) = default;
    std::int32_t hashCode() const;
    std::string toString() const;
    static const common::control::JsonFields<RRPSearchDetails>& fields();
    static RRPSearchDetails fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

struct RRPSearchDetailsByIdInput {
    OptText packageId, diagCertSerialNumber;
    std::string toString() const;
    static const common::control::JsonFields<RRPSearchDetailsByIdInput>& fields();
    static RRPSearchDetailsByIdInput fromJson(const nlohmann::json& json);
};

class RootReplacementPackageDetailsResult : public KAVROResult {
public:
    RootReplacementPackageDetailsResult() = default;
    // The certificates are normalised to Base64 of their DER; the signatures and the key arrive
    // as hex text and are kept in Base64.
    RootReplacementPackageDetailsResult(const OptText& ehrCert, const OptText& targetEtmRootCert,
                                        const std::string& targetEtmRootCertSig,
                                        const std::string& kavroRrpSignature,
                                        const std::string& rootReplacementPublicKey);
    MERVANE_SAME_IN_EVERY_VERSION(RootReplacementPackageDetailsResult)
    OptText ehrCert, targetEtmRootCert, targetEtmRootCertSig, kavroRrpSignature, rootReplacementPublicKey;
    bool isInvalid() const;
    std::string toString() const;
    static RootReplacementPackageDetailsResult fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const override;
};

// ---- imports

struct ImportInput {
    std::shared_ptr<std::istream> stream;
    std::optional<Bytes> bytes;
    OptText fileName;
    std::optional<ImportInputType> type;
    OptText password;
    bool isPKCS12() const { return type == ImportInputType::PKCS12; }
    bool hasPassword() const { return password.has_value(); }
};

struct LocalImportInput {
    OptText filePath;  // "/" as separator
    OptText password;
    bool hasPassword() const { return password.has_value(); }
    static const common::control::JsonFields<LocalImportInput>& fields();
    static LocalImportInput fromJson(const nlohmann::json& json);
};

struct RemoteCertificateImportInput {
    OptText fileName;
    OptText certificateBytes;  // Base64 of the file
    static const common::control::JsonFields<RemoteCertificateImportInput>& fields();
    static RemoteCertificateImportInput fromJson(const nlohmann::json& json);
};

// One uploaded file of a multipart request.
struct FileUploadInfo {
    Bytes content;
    std::string fileName;
};

class ImportResult {
public:
    ImportResult() = default;
    ImportResult(OptText fileName, OptText subjectKeyIdentifier, OptText authorityKeyIdentifier,
                 OptText message, bool isSuccess)
        : fileName(std::move(fileName)),
          subjectKeyIdentifier(std::move(subjectKeyIdentifier)),
          authorityKeyIdentifier(std::move(authorityKeyIdentifier)),
          message(std::move(message)),
          isSuccess(isSuccess) {}
    virtual ~ImportResult() = default;
    OptText fileName, subjectKeyIdentifier, authorityKeyIdentifier, message;
    bool isSuccess = false;
    std::string toString() const;
    virtual nlohmann::json toJson() const;
};

class ExtendedImportResult : public ImportResult {
public:
    using ImportResult::ImportResult;
    OptText internalId, backendZkNo;
    nlohmann::json toJson() const override;
};

struct EncryptedPKCSPackageInput {
    OptText backendSubjectKeyIdentifier;  // Base64 of 20 bytes
    OptText encryptedPKCSPackage;
    static const common::control::JsonFields<EncryptedPKCSPackageInput>& fields();
    static EncryptedPKCSPackageInput fromJson(const nlohmann::json& json);
};

struct EncryptedPKCSETMPackageInput : EncryptedPKCSPackageInput {
    OptText backendZkNo, backendEcuPackageTs;
    std::optional<std::vector<ImportRRP>> importRrp;
    static const common::control::JsonFields<EncryptedPKCSETMPackageInput>& fields();
    static EncryptedPKCSETMPackageInput fromJson(const nlohmann::json& json);
};

class EncryptedPKCSImportResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(EncryptedPKCSImportResult)
    OptText summary;
    std::vector<std::shared_ptr<ImportResult>> importResult;
    nlohmann::json toJson() const override;
};

class EncryptedPKCSETMImportResult : public EncryptedPKCSImportResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(EncryptedPKCSETMImportResult)
    // Also readable as importResultRrp.
    std::vector<RRPImportResult> rrpImportResults;
    const std::vector<RRPImportResult>& getImportResultRrp() const { return rrpImportResults; }
    nlohmann::json toJson() const override;
};

struct X25519EncryptedPackageInput {
    OptText publicKey;
    OptTexts exportedPackages;
    friend bool operator==(const X25519EncryptedPackageInput&, const X25519EncryptedPackageInput&) = default;
    std::string toString() const;
    static const common::control::JsonFields<X25519EncryptedPackageInput>& fields();
    static X25519EncryptedPackageInput fromJson(const nlohmann::json& json);
};

struct EncryptedDiagnosisCertificateInput {
    OptText testerPublicKey;
    static const common::control::JsonFields<EncryptedDiagnosisCertificateInput>& fields();
    static EncryptedDiagnosisCertificateInput fromJson(const nlohmann::json& json);
};

// ---- deletion

class AbstractDeleteCertificates {
public:
    virtual ~AbstractDeleteCertificates() = default;
    OptText certificateId;
    bool isCertificate = false;
    OptText serialNo, subjectKeyIdentifier, authKeyIdentifier, publicKey;
    // Kept as the kind; written as its display text.
    std::optional<CertificateType> certificateType;
    virtual nlohmann::json toJson() const;
};

class DeleteCertificatesResult : public AbstractDeleteCertificates {
public:
    bool isSuccess = false;
    OptText message;
    nlohmann::json toJson() const override;
};

class ExtendedDeleteCertificatesResult : public DeleteCertificatesResult {
public:
    ExtendedDeleteCertificatesResult(const DeleteCertificatesResult& base, OptText zkNo,
                                     OptText backendEcuPackageTs);
    OptText zkNo, backendEcuPackageTs;
    const DeleteCertificatesResult& getDeleteCertificatesResult() const { return base_; }
    nlohmann::json toJson() const override;

private:
    DeleteCertificatesResult base_;
};

class DeleteCertificatesInfo : public AbstractDeleteCertificates {
public:
    OptText targetSubjectKeyIdentifier, zkNo, ecuPackageTs;
    nlohmann::json toJson() const override;
};

struct DeleteCertificateModel {
    OptText authorityKeyIdentifier;  // Base64 of 20 bytes (or a ZK number in version 3)
    OptText serialNo;                // Base64 of at most 16 bytes
    static const common::control::JsonFields<DeleteCertificateModel>& fields();
    static DeleteCertificateModel fromJson(const nlohmann::json& json);
};

struct DeleteCertificates {
    bool all = false;
    // Read from "pairs"; "models" is accepted as the same list.
    std::optional<std::vector<DeleteCertificateModel>> pairs;
    static const common::control::JsonFields<DeleteCertificates>& fields();
    static DeleteCertificates fromJson(const nlohmann::json& json);
};

// The body of the extended-validation switch: {"enable": true}; a body without the member, or
// with null, switches it off.
struct Enablement {
    bool enable = false;
    static const common::control::JsonFields<Enablement>& fields();
    static Enablement fromJson(const nlohmann::json& json);
};

// ---- signing

class CreateCSRResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(CreateCSRResult)
    OptText internalID, subjectPublicKey;
    nlohmann::json toJson() const override;
};

struct EcuSignRequestInput {
    OptText challenge, backendSubjectKeyIdentifier, ecuId, ecuSerialNumber;
    static const common::control::JsonFields<EcuSignRequestInput>& fields();
    static EcuSignRequestInput fromJson(const nlohmann::json& json);
};

class EcuSignRequestResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(EcuSignRequestResult)
    OptText signature, ecuCertificate;
    std::optional<std::int64_t> expirationDate;
    OptText serialNumber;
    nlohmann::json toJson() const override;
};

class ExtendedEcuSignRequestResult : public EcuSignRequestResult {
public:
    ExtendedEcuSignRequestResult(const EcuSignRequestResult& base, OptText backendZkNo);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedEcuSignRequestResult)
    OptText backendZkNo;
    const EcuSignRequestResult& getEcuSignRequestResult() const { return base_; }
    nlohmann::json toJson() const override;

private:
    EcuSignRequestResult base_;
};

class VariantCoding : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(VariantCoding)
    OptText signature, varCodingCertificate;
    std::optional<std::int64_t> expirationDate;
    OptText serialNumber;
    nlohmann::json toJson() const override;
};

class ExtendedVariantCoding : public VariantCoding {
public:
    // The base must carry an expiration date (std::invalid_argument otherwise).
    ExtendedVariantCoding(const VariantCoding& base, OptText backendZkNo);
    // No certificate signed: only the message, here and in the embedded result.
    explicit ExtendedVariantCoding(const std::string& errorMessage);
    MERVANE_SAME_IN_EVERY_VERSION(ExtendedVariantCoding)
    OptText backendZkNo;
    const VariantCoding& getVariantCoding() const { return base_; }
    nlohmann::json toJson() const override;

private:
    VariantCoding base_;
};

struct MervaneCreateSignatureInput {
    OptText codingData;  // Base64
    OptText targetECU, targetVIN;
    static const common::control::JsonFields<MervaneCreateSignatureInput>& fields();
    static MervaneCreateSignatureInput fromJson(const nlohmann::json& json);
};

class MervaneCreateSignatureResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(MervaneCreateSignatureResult)
    OptText signature, certificateData;
    std::optional<std::int64_t> validTo;
    OptText serialNumber, backendSubjectKeyIdentifier;
    nlohmann::json toJson() const override;
};

struct SecureVariantCodingInput {
    OptText backendSubjectKeyIdentifier, data, targetECU, targetVIN;
    static const common::control::JsonFields<SecureVariantCodingInput>& fields();
    static SecureVariantCodingInput fromJson(const nlohmann::json& json);
};

struct SignatureCheckHolder {
    OptText message, signature, ecuCertificate;
    static const common::control::JsonFields<SignatureCheckHolder>& fields();
    static SignatureCheckHolder fromJson(const nlohmann::json& json);
};

struct CheckOwnershipInput {
    OptText ecuChallenge, backendCertSubjKeyId, serialNumber;
    static const common::control::JsonFields<CheckOwnershipInput>& fields();
    static CheckOwnershipInput fromJson(const nlohmann::json& json);
};

class Ownership : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(Ownership)
    OptText ecuProofOfOwnership;
    std::string toString() const;
    nlohmann::json toJson() const override;
};

struct ETMEcuInput {
    OptText csr, hardwarePartNumber, aki, comment;
    static const common::control::JsonFields<ETMEcuInput>& fields();
    static ETMEcuInput fromJson(const nlohmann::json& json);
};

struct SignETMVSMSimuRequest {
    OptText challenge;
    static const common::control::JsonFields<SignETMVSMSimuRequest>& fields();
    static SignETMVSMSimuRequest fromJson(const nlohmann::json& json);
};

class SignETMVSMSimuResponse : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(SignETMVSMSimuResponse)
};

// ---- SecOC-IS

class ISecOCIsInput {
public:
    virtual ~ISecOCIsInput() = default;
    virtual OptText getEcuCertificate() const = 0;
    virtual OptText getBackendCertSubjKeyId() const = 0;
    virtual OptText getDiagCertSerialNumber() const = 0;
    virtual OptText getTargetECU() const = 0;
    virtual OptText getTargetVIN() const = 0;
    virtual bool isInvalid() const = 0;
};

class AbstractSecOCISInput : public ISecOCIsInput {
public:
    OptText ecuCertificate, backendCertSubjKeyId, diagCertSerialNumber, targetECU, targetVIN;
    OptText getEcuCertificate() const override { return ecuCertificate; }
    OptText getBackendCertSubjKeyId() const override { return backendCertSubjKeyId; }
    OptText getDiagCertSerialNumber() const override { return diagCertSerialNumber; }
    OptText getTargetECU() const override { return targetECU; }
    OptText getTargetVIN() const override { return targetVIN; }
};

class SecOCISInput : public AbstractSecOCISInput {
public:
    bool isInvalid() const override;
    static const common::control::JsonFields<SecOCISInput>& fields();
    static SecOCISInput fromJson(const nlohmann::json& json);
};

// Version 1 accepts a request without target VIN.
class SecOCISInputV1 : public AbstractSecOCISInput {
public:
    bool isInvalid() const override;
    static const common::control::JsonFields<SecOCISInputV1>& fields();
    static SecOCISInputV1 fromJson(const nlohmann::json& json);
};

class SecOCISInputV2 : public SecOCISInput {
public:
    static const common::control::JsonFields<SecOCISInputV2>& fields();
    static SecOCISInputV2 fromJson(const nlohmann::json& json);
};

class SecOCISInputV3 : public SecOCISInputV2 {
public:
    static const common::control::JsonFields<SecOCISInputV3>& fields();
    static SecOCISInputV3 fromJson(const nlohmann::json& json);
};

// Parts of the version-4 SecOC-IS request.
struct ECU {
    OptText diagCertSerialNumber;
    // Absent or empty serial number; a text of blanks counts as given.
    bool isInvalid() const;
    static const common::control::JsonFields<ECU>& fields();
    static ECU fromJson(const nlohmann::json& json);
};

struct VSM {
    OptText ecuCertificate, diagCertSerialNumber, targetVIN, vsmCertificate;
    bool isInvalid() const;
    static const common::control::JsonFields<VSM>& fields();
    static VSM fromJson(const nlohmann::json& json);
};

struct SecOcKAVROETMInput {
    std::optional<Generation> generation;
    std::optional<VSM> vsm;  // JSON "VSM"
    std::optional<ECU> ecu;  // JSON "ECU"
    static const common::control::JsonFields<SecOcKAVROETMInput>& fields();
    static SecOcKAVROETMInput fromJson(const nlohmann::json& json);
};

// ---- further records

struct EnhancedRightsItem {
    OptText serialNoHolder, serialNoEnhRightsCert, services;
    std::string toString() const;
    nlohmann::json toJson() const;
};

class EnhancedRightsResponse : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(EnhancedRightsResponse)
    OptText backendSubjectKeyIdentifier, backendZkNo;
    std::vector<EnhancedRightsItem> certificates;
    nlohmann::json toJson() const override;
};

using IdMap = std::map<std::string, std::vector<std::string>>;

struct ActiveForTestingCertificates {
    ActiveForTestingCertificates() = default;
    explicit ActiveForTestingCertificates(IdMap data) : data(std::move(data)) {}
    IdMap mapping;
    IdMap data;
    const IdMap& getData() const { return data; }
    nlohmann::json toJson() const;
};

struct CertificatesUseCaseHolder {
    CertificatesUseCaseHolder() = default;
    explicit CertificatesUseCaseHolder(IdMap data) : data(std::move(data)) {}
    IdMap map;
    IdMap data;
    const IdMap& getData() const { return data; }
    nlohmann::json toJson() const;
};

// Import rows and backend identifiers of a backend download. The identifier type belongs to the
// backend client; it is looked up by its optional text `subjectKeyIdentifier`.
template <class BackendIdentifier>
class DownloadBackendsResult {
public:
    DownloadBackendsResult() = default;
    DownloadBackendsResult(std::vector<std::shared_ptr<ImportResult>> importResult,
                           std::vector<BackendIdentifier> backendIdentifiers)
        : importResult(std::move(importResult)), backendIdentifiers(std::move(backendIdentifiers)) {}

    std::vector<std::shared_ptr<ImportResult>> importResult;
    std::vector<BackendIdentifier> backendIdentifiers;

    bool importExecuted() const { return !importResult.empty(); }

    // The first identifier whose key identifier equals the text without "-", ignoring case.
    std::optional<BackendIdentifier> getBackendIdentifierBasedOnSki(const std::string& ski) const {
        std::string wanted;
        for (char c : ski) {
            if (c != '-') wanted.push_back(c);
        }
        for (const auto& identifier : backendIdentifiers) {
            const auto& candidate = identifier.subjectKeyIdentifier;
            if (candidate && common::control::ascii::equalsIgnoringCase(*candidate, wanted))
                return identifier;
        }
        return std::nullopt;
    }
};

struct DateFilter {
    std::optional<DateTime> start;
    std::optional<DateTime> end;
};

class KAVROPKIResult : public KAVROResult {
public:
    MERVANE_SAME_IN_EVERY_VERSION(KAVROPKIResult)
    OptText pkiErrorMessage;
    std::optional<std::int32_t> pkiStatusCode;
    nlohmann::json toJson() const override;
};

class RollbackCertificate : public KAVROResult {
public:
    enum class RollbackMode { ROLLBACK_ON, ROLLBACK_OFF };
    MERVANE_SAME_IN_EVERY_VERSION(RollbackCertificate)
    OptText backendKeyIdentifier, serialNumber;
    std::optional<RollbackMode> rollbackMode;
    nlohmann::json toJson() const override;
};

struct UpdateCertificatesRetryInfo {
    OptText endpoint;
    std::optional<std::int32_t> maxRetries, currentRetry, nextRetryTime;
    std::optional<std::int64_t> nextRetryTimestamp;
    nlohmann::json toJson() const;
};

struct UpdateCertificateMetrics {
    OptText status, detailsStep, details;
    std::optional<UpdateCertificatesRetryInfo> updateCertificatesRetryInfo;
    bool metricsAvailable = false;
    bool errorMetrics = false;
    bool didFailAllRetries = false;
    bool running = false;
    nlohmann::json toJson() const;
};

}  // namespace mervane::certificates::entity

#pragma once

// The value records the PKI backend client writes as request bodies and reads from answers,
// and the SecOC-IS records the versioned REST interface exchanges for the same certificates.
// They hold no logic beyond validity flags, completeness tests and their text forms, which log
// records show character for character. Their JSON members are tables in pki_json.cpp.
//
// The ECU and link certificate records of the downloads (VsmCertificateRequest,
// NonVsmCertificateRequest, PKIEcuCertificateResponse, PKILinkCertificateResponse) belong to the
// import feature's download handler and are mapped here too; ECU, VSM and SecOcKAVROETMInput of
// the version-4 SecOC-IS request are the certificate model's (request_records.hpp).
//
// Absent values are optionals; records compare by identity unless equality is declared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "certificates/control/importing/download_certificates_handler.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "certificates/entity/validation_state.hpp"
#include "common/control/kavro_result.hpp"

namespace mervane::common::control {
template <class Record>
class JsonFields;
}

namespace mervane::certificates::integration {

using OptText = std::optional<std::string>;
using OptTexts = std::optional<std::vector<std::string>>;
using OptDate = std::optional<entity::DateTime>;

using control::importing::NonVsmCertificateRequest;
using control::importing::PKIEcuCertificateResponse;
using control::importing::PKILinkCertificateResponse;
using control::importing::VsmCertificateRequest;

// ---- requests the client writes

// The stored certificates that the certificate of a full update's request replaces: deleted once
// that certificate is imported (update/task/replaced_certificates.hpp), kept when the request is
// refused or fails; never sent. The requests of one backend and certificate type share one list
// of candidates, each less its own twins (the stored certificate its signing request renews):
// the first import deletes the candidates, and a later one finds only what is still stored,
// instead of every request carrying, and asking the store for, the whole list again.
class ReplacedCertificates {
public:
    ReplacedCertificates() = default;
    // A list of its own.
    explicit ReplacedCertificates(std::vector<std::string> ids);
    // Candidates shared with other requests, less `twins`.
    static ReplacedCertificates shared(std::shared_ptr<std::vector<std::string>> candidates,
                                       std::unordered_set<std::string> twins);

    // Nothing was listed for the request.
    bool empty() const noexcept { return !listed_; }
    // The identifiers still to delete for the request, in order: the listed ones that no
    // deletion of another request of the list has taken.
    std::vector<std::string> pending() const;
    // `gone` (from pending()) were deleted: no request of the list asks for them again.
    void deleted(const std::vector<std::string>& gone);
    // The request lists nothing any more; the other requests keep their lists.
    void clear();

private:
    std::shared_ptr<std::vector<std::string>> candidates_;
    std::unordered_set<std::string> twins_;
    bool listed_ = false;
};

// One signing request for the certificate-issuing resources. Only enrollmentId, csr and
// caIdentifier travel; the rest is local. The update's pending list holds these by identity.
class PKICertificateRequest {
public:
    PKICertificateRequest() = default;
    PKICertificateRequest(OptText csr, OptText caIdentifier, OptText certificateType)
        : csr(std::move(csr)),
          caIdentifier(std::move(caIdentifier)),
          certificateType(std::move(certificateType)) {}
    PKICertificateRequest(OptText enrollmentId, OptText csr, OptText caIdentifier, OptText certificateType)
        : enrollmentId(std::move(enrollmentId)),
          csr(std::move(csr)),
          caIdentifier(std::move(caIdentifier)),
          certificateType(std::move(certificateType)) {}
    virtual ~PKICertificateRequest() = default;

    OptText internalCSRId;  // the stored signing request it stands for; never sent
    OptText enrollmentId;
    OptText csr;  // Base64 of the PKCS#10 DER
    OptText caIdentifier;
    OptText certificateType;  // the CertificateType's constant name; never sent
    bool notBasedOnPermission = false;
    // The stored certificates the issued one replaces (full update); never sent.
    ReplacedCertificates replacedCertificateIds;

    virtual std::string toString() const;
};

// A request bound to a holder certificate (enhanced rights, SecOC-IS).
class PKIEnhancedCertificateRequest : public PKICertificateRequest {
public:
    PKIEnhancedCertificateRequest() = default;
    PKIEnhancedCertificateRequest(OptText csr, OptText caIdentifier, OptText certificateType,
                                  OptText holderCertificate)
        : PKICertificateRequest(std::move(csr), std::move(caIdentifier), std::move(certificateType)),
          holderCertificate(std::move(holderCertificate)) {}
    PKIEnhancedCertificateRequest(OptText enrollmentId, OptText csr, OptText caIdentifier,
                                  OptText certificateType, OptText holderCertificate)
        : PKICertificateRequest(std::move(enrollmentId), std::move(csr), std::move(caIdentifier),
                                std::move(certificateType)),
          holderCertificate(std::move(holderCertificate)) {}

    OptText holderCertificate;  // Base64 of the holder certificate

    std::string toString() const override;
};

struct ETMECURequest {
    static constexpr std::string_view HARDWARE_PART_NO = "9988776655";
    static constexpr std::string_view REQUEST_COMMENT = "Created by Mervane";

    OptText csr;
    OptText hardwarePartNumber = std::string(HARDWARE_PART_NO);
    OptText aki;
    OptText comment = std::string(REQUEST_COMMENT);
};

struct PkiRRPDetailsHolderRequest {
    OptText holder;  // Base64 of the holder certificate
    std::string toString() const;
};

// The version-4 SecOC-IS ETM request; its JSON members are capitalised as the backend wants.
struct PkiVSMETMRequest {
    OptText holderCertificate;           // "holderCertificateVSM"
    OptText eCUCertificate;              // "ECUCertificate"
    OptText vsmCertificate;              // "VSMCertificate"
    OptText vin;                         // "vin"
    OptText holderCertificateTargetECU;  // left out when absent
};

// ---- answers the client reads

struct EnhancedRightsPermission : entity::ValidationState {
    EnhancedRightsPermission() { setValid(true); }

    OptText enrollmentId;
    OptTexts targetECU;
    OptTexts targetVIN;
    OptTexts serviceIds;  // "sid": hex texts, with or without "0x"
    OptText renewal;
    OptText lifeTime;
    OptTexts specifiedByCSR;
    OptText targetECUPubKey;

    std::string toString() const;
};

// One element of the permissions answer; also built from a stored permission row, whose
// identifier and bookkeeping it then carries. The validity flag is the validator's verdict and
// never travels in JSON.
struct Permission : entity::ValidationState {
    Permission() { setValid(true); }

    OptText entityId;
    OptText enrollmentId;
    OptTexts validCAs;
    OptTexts targetECU;
    OptTexts targetVIN;
    OptText renewal;
    OptText pkiRole;
    OptText userRole;  // "0x06"
    OptText requester;
    OptText assignee;
    OptText assigner;
    OptDate validity;
    OptText lifetime;
    OptText review;
    OptTexts uniqueECUID;
    OptText specialECU;
    std::optional<std::vector<EnhancedRightsPermission>> services;
    OptDate createTimestamp;
    OptDate updateTimestamp;
    OptText createUser;
    OptText updateUser;
    OptTexts specifiedByCSR;  // not empty for a dynamic permission

    std::string toString() const;
};

// One CA of the backend-identifiers answer.
struct BackendIdentifier {
    static constexpr std::string_view ROOT_CA = "ROOT_CA";
    static constexpr std::string_view BACKEND_CA = "SUB_CA";

    OptText subjectKeyIdentifier;    // "ski"
    OptText authorityKeyIdentifier;  // "aki"
    OptText zkNo;
    OptText ecuPackageTs;
    OptText type;      // ROOT_CA or BACKEND_CA, compared ignoring case
    OptText pkiState;  // "state": a CertificatePKIState text
    OptText linkCertTs;

    std::string toString() const;
};

struct NonVsmIdentifier {
    OptText subjectKeyIdentifier;  // "ski"
    OptText subject;               // "cn"
    OptTexts ecuUniqueIds;

    std::string toString() const;
};

struct PKICertificateResponse {
    OptText certificate;  // Base64 of the issued certificate's DER
    std::string toString() const;
};

struct ETMECUResponse {
    OptText id;
    OptText certificate;
};

// Member names are matched ignoring letter case.
struct PkiETMResponse {
    OptText secOcCertForTargetECU;  // left out when absent
    OptText secOcCertForVSM;
};

// One package of the ETM root-replacement catalogue.
class CertificateETMRootReplacementPackageResult : public common::control::KAVROResult {
public:
    OptText id;
    bool active = false;
    OptDate created;
    OptDate lastUpdated;
    OptText sourceEtmRoot;
    bool visible = false;
    OptText ehrProfileId;
    OptText targetEtmRoot;
    OptText name;
    OptText description;
    OptText sourceEtmRootSki;
    OptText targetEtmRootSki;
    OptText newEtmIntermediateSki;
    OptText rootReplacementPublicKey;
    OptText kavroSigningBackendSki;
    OptText asnrOfEtmTargetRoot;
    OptText targetEtmRootSignature;

    // A member its table marks mandatory is absent or empty (the description and the A-SNR may
    // be empty).
    bool isInvalid() const;
};

// ---- SecOC-IS records of the REST interface

// The refusal of a version-4 SecOC-IS request, read from the PKI's error text.
struct SecOCISErrorResponse {
    static constexpr std::string_view MESSAGE = "Could not get SecOC Certificate from PKI";

    OptText message;
    OptText pkiMessage;
    OptText pkiCode;
    std::int32_t pkiStatusCode = 0;
    OptText pkiCorrelationId;

    // The JSON after the first ": " of the text; its first array element gives the PKI fields
    // (a member holding null gives the text "null"), any other JSON leaves them absent.
    // KAVROException with the reader's message for malformed JSON; a text without ": ", and an
    // element lacking a member, leave the PKI fields absent.
    static SecOCISErrorResponse parsePkiErrorResponse(const std::string& text);
    std::string toString() const;
};

struct SecOCISManifest {
    OptText manifest;  // Base64
    friend bool operator==(const SecOCISManifest&, const SecOCISManifest&) = default;
    std::string toString() const;
    // The members the REST interface reads it from (pki_json::read), which its document shows.
    static const common::control::JsonFields<SecOCISManifest>& fields();
};

struct SecOCISManifestImportRequest {
    OptText manifest;     // Base64
    OptText signature;    // hex
    OptText certificate;  // Base64
    friend bool operator==(const SecOCISManifestImportRequest&,
                           const SecOCISManifestImportRequest&) = default;
    std::string toString() const;
    static const common::control::JsonFields<SecOCISManifestImportRequest>& fields();
};

struct SecOCISManifestImport {
    OptText hash;  // SHA-512 of the manifest, hex
    OptText signature;
    OptText certificate;
    friend bool operator==(const SecOCISManifestImport&, const SecOCISManifestImport&) = default;
    std::string toString() const;
};

// An import and its outcome; two outcomes are equal when success and message agree.
struct SecOCISManifestImportResult {
    OptText hash;
    OptText signature;
    OptText certificate;
    bool success = false;
    OptText errorMessage;

    friend bool operator==(const SecOCISManifestImportResult& a, const SecOCISManifestImportResult& b) {
        return a.success == b.success && a.errorMessage == b.errorMessage;
    }
    std::string toString() const;
};

// Text forms of the download handler's answer records.
std::string toString(const PKIEcuCertificateResponse& response);
std::string toString(const PKILinkCertificateResponse& response);

}  // namespace mervane::certificates::integration

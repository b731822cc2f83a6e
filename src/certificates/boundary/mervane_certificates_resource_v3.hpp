#pragma once

// The version-3 certificate interface for diagnostic tools (/v3/certificates, /v3/signpayload)
// and the unversioned paths that forward to it. Each operation checks its input, converts the
// backend identifiers and serial numbers it is given, calls one operation of the store service
// on the current user's store and answers as the resource base does.
//
//   MervaneCertificatesResourceV3 v3(wiring, deletions);
//   v3.registerRoutes(router);                        // /v3/...
//   AbstractMervaneCertificatesResource(v3).registerRoutes(router);   // /certificates/... forwarders
//
// Identifiers: a backend named in a query parameter (Base64 of its 20-byte key identifier or its
// ZK number) becomes the stored hex identifier; one named in a body field is rewritten as the
// Base64 of the stored identifier when it was a ZK number; serial numbers in query parameters
// are Base64 and become hex.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/boundary/abstract_certificates_resource.hpp"
#include "certificates/boundary/parameter_forms.hpp"
#include "common/boundary/http.hpp"

namespace mervane::common::control {
class OperationSynchronizer;
}
namespace mervane::provider::pkcs12 {
class ZkNoValidator;
}
namespace mervane::certificates::service {
class CertificateImportService;
class DeletionAndExportService;
class DiagnosticSelectionService;
class EcuCertificatesService;
class EnhancedRightsService;
class EtmRootReplacementPackagesService;
class ExtendedValidationService;
class ReplacementPackagesService;
class SecocisCertificatesService;
class SigningService;
class StoreListingService;
class TimeCertificatesService;
class ZkNoMappingService;
}  // namespace mervane::certificates::service
namespace mervane::certificates::update {
class UpdateControl;
}
namespace mervane::certificates::control::importing {
class AbstractCertificateFactory;
}
namespace mervane::certificates::integration {
class PkiErrorDetails;
}
namespace mervane::certificates::entity {
class ExtendedDeleteCertificatesResult;
struct CertificateJsonOptions;
}  // namespace mervane::certificates::entity

namespace mervane::certificates::boundary {

// The use cases of the current user's store that the version-3 operations call.
struct StoreUseCasesV3 {
    service::StoreListingService& listing;
    service::CertificateImportService& imports;
    service::DeletionAndExportService& deletionAndExport;
    service::ZkNoMappingService& zkNoMapping;
    service::ExtendedValidationService& validationSwitch;
    service::EcuCertificatesService& ecuCertificates;
    service::SigningService& signing;
    service::DiagnosticSelectionService& diagnosticSelection;
    service::EnhancedRightsService& enhancedRights;
    service::TimeCertificatesService& timeCertificates;
    service::SecocisCertificatesService& secocisCertificates;
    service::ReplacementPackagesService& replacementPackages;
    service::EtmRootReplacementPackagesService& etmRootReplacementPackages;
};

struct CertificatesResourceWiring {
    common::control::Logger& logger;
    common::control::MetadataManager& metadata;
    users::UserInteraction& userInteraction;
    StoreUseCasesV3 store;
    // Start, cancel and metrics of the certificate update.
    update::UpdateControl& updates;
    // Reads the target ECU certificate of the enhanced-rights search.
    control::importing::AbstractCertificateFactory& factory;
    const provider::pkcs12::ZkNoValidator& zkNumbers;
};

class MervaneCertificatesResourceV3 : public AbstractCertificatesResource {
public:
    using Request = common::boundary::HttpRequest;
    using Response = common::boundary::HttpResponse;
    using Operation = Response (MervaneCertificatesResourceV3::*)(const Request&);

    static constexpr std::string_view CLASS_NAME = "MervaneCertificatesResourceV3";
    static constexpr std::string_view BACKEND_SKI_MISSING =
        "Required String parameter 'BackendCert-Subject-KeyIdentifier' is not present";
    static constexpr std::string_view ALL_PARAMETERS_MANDATORY = "Wrong input. All parameters are mandatory.";
    static constexpr std::string_view INTEGRITY_REPORT_FILE = "system_integrity_check_report.xml";

    // One endpoint: its method, its /v3 path (empty: none), its unversioned path (empty: none),
    // the operation both serve, and what the interface document says of it: the query
    // parameters ("A*,B", "*" marks a mandatory one), the media type of the body (empty: none)
    // and of the answer (empty: JSON; several separated by ","), and whether it reads X-Client-ID.
    struct Endpoint {
        std::string_view method;
        std::string_view v3Path;
        std::string_view unversionedPath;
        Operation operation;
        std::string_view query = {};
        std::string_view body = {};
        std::string_view answer = {};
        bool clientId = false;
        // A lookup that may write: it selects (and unmarks), requests or downloads a
        // certificate, or replaces the integrity report. Another site may not make a browser
        // send it.
        bool changesState = false;
    };
    // The interface document's facts of the endpoint.
    static common::boundary::RouteDocumentation documentation(
        const Endpoint& endpoint,
        parameter_forms::BackendKeys keys = parameter_forms::BackendKeys::BASE64_OR_ZK_NUMBER);
    // Every endpoint this resource serves, in the order registered.
    static const std::vector<Endpoint>& endpoints();

    // `deletions` is the composition's one lock around the deletion of all certificates or of
    // listed pairs, which the /v1, /v2 and unversioned paths reach through this resource.
    MervaneCertificatesResourceV3(CertificatesResourceWiring wiring,
                                  common::control::OperationSynchronizer& deletions);

    // The /v3 paths.
    void registerRoutes(common::boundary::Router& router);

    // ---- lookups and selection
    Response allV3(const Request& request);
    Response listCertificatesV3(const Request& request);
    Response getCertByIDV3(const Request& request);
    Response getDiagCertV3(const Request& request);
    Response checkActiveDiagCertV3(const Request& request);
    Response getDiagCertIdRoleV3(const Request& request);
    Response getDiagCertForCentralAuthenticationV3(const Request& request);
    Response enhRightsV3(const Request& request);
    Response getEnhRightIdV3(const Request& request);
    Response timeCertV3(const Request& request);
    Response secOCISCertV3(const Request& request);
    Response secureVariantCodingV3(const Request& request);
    Response checkOwnershipV3(const Request& request);
    Response getECUCertificateV3(const Request& request);
    Response getRootAndBackendsV3(const Request& request);
    Response zkNoMappingV3(const Request& request);
    Response checkSystemIntegrityV3(const Request& request);
    Response getIntegrityCheckLogFileV3(const Request& request);

    // ---- imports, signing, deletion, packages, update control
    Response importCertificatesFromPathsV3(const Request& request);
    Response importEncryptedPKCSPackageV3(const Request& request);
    Response importX25519EncryptedPackageV3(const Request& request);
    Response importRRPsV3(const Request& request);
    Response signEcuRequestV3(const Request& request);
    Response signaturesV3(const Request& request);
    Response signatureCheckV3(const Request& request);
    Response signPayload(const Request& request);
    Response deleteCertificatesV3(const Request& request);
    Response deleteCertificatesUsingIdsV3(const Request& request);
    Response certificateReplacementPackageV3(const Request& request);
    Response chainReplacementPackageV3(const Request& request);
    Response etmRootReplacementPackage(const Request& request);
    Response etmRootReplacementPackageById(const Request& request);
    Response enableExtendedValidationV3(const Request& request);
    Response updateFullCertificatesV3(const Request& request);
    Response updateDifferentialCertificatesV3(const Request& request);
    Response updateCertificatesMetricsV3(const Request& request);

    // The full or differential update for the request's client id; answers only once the run
    // has ended. Also the update of versions 1 and 2.
    enum class UpdateKind { FULL, DIFFERENTIAL };
    Response update(const Request& request, UpdateKind kind);
    // The update's answer body: "<kind> update started" with the metrics' path, or
    // "<kind> update not started: UNAUTHORIZED".
    static nlohmann::ordered_json updateAnswer(std::string_view kind, bool ran);

    // The answer to a SecOC-IS download the PKI refused: no status gives 204 without body, a
    // status of 900 or above the blacklist text, any other the backend's message, each with that
    // status. A status HTTP cannot carry (outside 100 to 599, or no number) goes out as 502 with
    // the same body.
    static Response secOcFailureAnswer(const integration::PkiErrorDetails& failure);
    static constexpr std::string_view SECOC_BLACKLISTED =
        "Blacklist Error: The SKI for requested secocis certificate is blacklisted.";

    // The deletions of every version, each run and answered row by row: by issuer key and serial
    // (or everything), one at a time under the deletion lock, with identifiers given as ZK
    // numbers resolved or not; by the ids of the path, without the lock.
    std::vector<entity::ExtendedDeleteCertificatesResult> deleteByModels(const Request& request,
                                                                         bool resolveIdentifiers);
    std::vector<entity::ExtendedDeleteCertificatesResult> deleteByIds(const Request& request);

    // The pattern ZK numbers are checked with (the setting "zk.no.regexp"), for the document.
    std::string zkNumberPattern() const;

    // ---- identifier conversions
    // The stored hex key identifier of the backend a query value names.
    std::string hexBackendSki(const std::optional<std::string>& identifier);
    // A body field naming a backend by ZK number becomes the Base64 of its stored identifier.
    void convertBodyIdentifier(std::optional<std::string>& identifier);
    // Base64 serial number to the stored hex form (std::invalid_argument for no Base64).
    static std::optional<std::string> serialToHex(const std::optional<std::string>& base64);
    // The ids of a path value: every white-space run removed, then split at ",".
    static std::vector<std::string> splitIds(std::string_view value);

protected:
    // How a certificate's JSON is written here: with the installation's status labels.
    entity::CertificateJsonOptions withStatusLabels() const;

    StoreUseCasesV3 store_;
    update::UpdateControl& updates_;
    control::importing::AbstractCertificateFactory& factory_;
    common::control::OperationSynchronizer& deletions_;
    const provider::pkcs12::ZkNoValidator& zkNumbers_;
};

// The unversioned /certificates paths that reach the version-3 operations with the same
// arguments and nothing added (the base of the browser interface's resource).
class AbstractMervaneCertificatesResource {
public:
    explicit AbstractMervaneCertificatesResource(MervaneCertificatesResourceV3& v3) : v3_(v3) {}
    virtual ~AbstractMervaneCertificatesResource() = default;

    void registerRoutes(common::boundary::Router& router);

protected:
    MervaneCertificatesResourceV3& v3_;
};

}  // namespace mervane::certificates::boundary

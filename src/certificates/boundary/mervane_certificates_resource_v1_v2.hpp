#pragma once

// The certificate interfaces of versions 1 and 2 (/v1/certificates, /v2/certificates) for older
// diagnostic tools: one resource, created once per version, that reaches the store operations of
// the version-3 resource and differs from it in the same ways throughout:
//   - a backend or authority named in a query parameter must be Base64 of its key identifier
//     (it becomes hex as it is; a ZK number is read as Base64 too and so names nothing), and a
//     backend named in a body goes to the store as it came;
//   - the answers are the plain results: the version-3 answer without "zkNo", "backendZkNo" and
//     "backendEcuPackageTs";
//   - a few checks come in another order or not at all, and the call records of version 3
//     ("000047") are not written.
// The integrity report download, the update endpoints and the metrics run the version-3 code.
//
//   MervaneCertificatesResourceV1V2 v1(wiring, v3, MervaneCertificatesResourceV1V2::Version::V1);
//   v1.registerRoutes(router);   // /v1/certificates/..., marked deprecated in the document

#include <string>
#include <string_view>
#include <vector>

#include "certificates/boundary/abstract_certificates_resource.hpp"
#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "common/boundary/http.hpp"

namespace mervane::certificates::boundary {

// The use cases of the current user's store that the lookups of versions 1 and 2 call.
struct StoreUseCasesV1V2 {
    service::DiagnosticSelectionService& diagnosticSelection;
    service::SigningService& signing;
    service::EcuCertificatesService& ecuCertificates;
    service::DeletionAndExportService& deletionAndExport;
    service::ReplacementPackagesService& replacementPackages;
    service::EnhancedRightsService& enhancedRights;
    service::TimeCertificatesService& timeCertificates;
    service::SecocisCertificatesService& secocisCertificates;
};

struct CertificatesResourceV1V2Wiring {
    common::control::Logger& logger;
    common::control::MetadataManager& metadata;
    users::UserInteraction& userInteraction;
    StoreUseCasesV1V2 store;
};

class MervaneCertificatesResourceV1V2 : public AbstractCertificatesResource {
public:
    using Request = common::boundary::HttpRequest;
    using Response = common::boundary::HttpResponse;
    using Operation = Response (MervaneCertificatesResourceV1V2::*)(const Request&);

    enum class Version { V1 = 1, V2 = 2 };

    static constexpr std::string_view CLASS_NAME = "MervaneCertificatesResourceV1V2";

    // One endpoint: its method, its path below /vN/certificates (empty: the collection itself),
    // whether version 1 has it (version 2 has them all), the operation, and the interface
    // document's facts as in the version-3 table (query "A*,B", body and answer media types,
    // whether it reads X-Client-ID).
    struct Endpoint {
        std::string_view method;
        std::string_view path;
        bool inVersion1;
        Operation operation;
        std::string_view query = {};
        std::string_view body = {};
        std::string_view answer = {};
        bool clientId = false;
        // As in version 3: a lookup that may write.
        bool changesState = false;
    };
    static const std::vector<Endpoint>& endpoints();
    // "/v1/certificates" or "/v2/certificates".
    static std::string prefix(Version version);

    MervaneCertificatesResourceV1V2(CertificatesResourceV1V2Wiring wiring, MervaneCertificatesResourceV3& v3,
                                    Version version);

    // The version's paths, each with its row of the interface document (marked deprecated).
    void registerRoutes(common::boundary::Router& router);

    // ---- the same as version 3
    Response all(const Request& request);
    Response listCertificates(const Request& request);
    Response importCertificatesFromPaths(const Request& request);
    Response importEncryptedPKCSPackage(const Request& request);
    Response getIntegrityCheckLogFile(const Request& request);
    Response updateFullCertificates(const Request& request);
    Response updateDifferentialCertificates(const Request& request);
    Response updateCertificatesMetrics(const Request& request);

    // ---- lookups: Base64 identifiers, plain answers
    Response getCertByID(const Request& request);
    Response diagCert(const Request& request);
    Response checkActiveDiagCert(const Request& request);
    Response getDiagCertIdRole(const Request& request);
    Response getDiagCertForCentralAuthentication(const Request& request);
    Response enhRights(const Request& request);
    Response timeCert(const Request& request);
    Response secOCISCert(const Request& request);
    Response secureVariantCoding(const Request& request);
    Response checkOwnership(const Request& request);
    Response checkSystemIntegrity(const Request& request);

    // ---- signing, deletion, packages
    Response certificateReplacementPackage(const Request& request);
    Response signEcuRequest(const Request& request);
    Response signatureCheck(const Request& request);
    Response signatures(const Request& request);
    Response deleteCertificates(const Request& request);
    Response deleteCertificatesUsingIds(const Request& request);

    // The stored hex form of a Base64 key identifier (std::invalid_argument for no Base64).
    static std::string base64ToHex(const std::optional<std::string>& identifier);

private:
    StoreUseCasesV1V2 store_;
    MervaneCertificatesResourceV3& v3_;
    Version version_;
};

}  // namespace mervane::certificates::boundary

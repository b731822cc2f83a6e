#pragma once

// The version-4 certificate interface for diagnostic tools (/v4/certificates, /v4/etm): SecOC-IS
// certificates of both generations in one request, SecOC-IS manifest data (stored, fetched from
// the content server or imported), the import of encrypted ETM production packages, and the ETM
// certificate of a simulated VSM with the signing of challenges by its key.
//
//   MervaneCertificatesResourceV4 v4({logger, metadata, interaction, kavro, etm, manifests, imports, vsm});
//   v4.registerRoutes(router);
//
// Each endpoint reads its body through the frame's reader and its field rules, calls one service
// operation and answers as the resource base does. Only two failures are answered here: the PKI's
// refusal of a SecOC-IS download (its status and its error record) and a manifest the store
// cannot provide (404 with the same error record); everything else goes to the error mapping.
// The manifest endpoints neither count as user activity nor take the request's language.

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "certificates/boundary/abstract_certificates_resource.hpp"
#include "common/boundary/http.hpp"

namespace mervane::certificates::service {
class CertificateImportService;
class EtmVsmSimulationService;
class SecOcETMCertificatesService;
class SecOcKAVROCertificatesService;
class SecocisCertificateManifestService;
}  // namespace mervane::certificates::service
namespace mervane::provider::pkcs12 {
class ZkNoValidator;
}
namespace mervane::certificates::repository {
struct ManifestData;
}
namespace mervane::certificates::integration {
class CertificatesUpdateNoSessionException;
}
namespace mervane::certificates::entity {
class CertificateNotFoundException;
}  // namespace mervane::certificates::entity

namespace mervane::certificates::boundary {

// The JSON of one manifest row; absent and empty members are left out.
nlohmann::ordered_json toJson(const repository::ManifestData& data);

struct CertificatesResourceV4Wiring {
    common::control::Logger& logger;
    common::control::MetadataManager& metadata;
    users::UserInteraction& userInteraction;
    // The two generations of the SecOC-IS search.
    service::SecOcKAVROCertificatesService& secOcKavro;
    service::SecOcETMCertificatesService& secOcEtm;
    service::SecocisCertificateManifestService& manifests;
    // The production packages.
    service::CertificateImportService& imports;
    // The VSM simulation certificate and its signatures.
    service::EtmVsmSimulationService& vsmSimulation;
    // The ZK numbers of the bodies, as the interface document shows them.
    const provider::pkcs12::ZkNoValidator& zkNumbers;
};

class MervaneCertificatesResourceV4 : public AbstractCertificatesResource {
public:
    using Request = common::boundary::HttpRequest;
    using Response = common::boundary::HttpResponse;
    using Operation = Response (MervaneCertificatesResourceV4::*)(const Request&);

    static constexpr std::string_view CLASS_NAME = "MervaneCertificatesResourceV4";
    // The group of these routes in the interface document.
    static constexpr std::string_view TAG = "Mervane Public API V4";
    static constexpr std::string_view UNAUTHORIZED = "UNAUTHORIZED";

    // One endpoint: method, path, operation and what the interface document says of it (query
    // parameters as "a*,b" with "*" marking a mandatory one, the media type of the body).
    struct Endpoint {
        std::string_view method;
        std::string_view path;
        Operation operation;
        std::string_view query = {};
        std::string_view body = {};
    };
    static const std::vector<Endpoint>& endpoints();
    static common::boundary::RouteDocumentation documentation(const Endpoint& endpoint);

    explicit MervaneCertificatesResourceV4(CertificatesResourceV4Wiring wiring);

    void registerRoutes(common::boundary::Router& router);

    Response secOCISCertV4(const Request& request);
    Response fetchSecOCISManifestDataFromCDN(const Request& request);
    Response getSecOCISManifestDataV4(const Request& request);
    Response importSecOCISManifestDataV4(const Request& request);
    Response importEncryptedPKCSETMPackageV4(const Request& request);
    Response etmEcuVsmSimuCertificateV4(const Request& request);
    Response signETMECUCertificate(const Request& request);

    // The answer to a SecOC-IS download the PKI refused: 401 as "UNAUTHORIZED"; any other status
    // with the error record read from the PKI's error text and the status that record names. A
    // status an answer cannot carry (none, 0, outside 100 to 599) goes out as 502, same body.
    static Response secOcEtmFailureAnswer(const integration::CertificatesUpdateNoSessionException& failure);
    // A manifest the store could not provide: 404 with the failure's reason as both messages.
    static Response manifestNotFoundAnswer(const entity::CertificateNotFoundException& failure);

private:
    service::SecOcKAVROCertificatesService& secOcKavro_;
    service::SecOcETMCertificatesService& secOcEtm_;
    service::SecocisCertificateManifestService& manifests_;
    service::CertificateImportService& imports_;
    service::EtmVsmSimulationService& vsmSimulation_;
    const provider::pkcs12::ZkNoValidator& zkNumbers_;
};

}  // namespace mervane::certificates::boundary

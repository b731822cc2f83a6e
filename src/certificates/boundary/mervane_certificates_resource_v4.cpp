#include "certificates/boundary/mervane_certificates_resource_v4.hpp"

#include <nlohmann/json.hpp>

#include "certificates/boundary/interface_facts.hpp"
#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/boundary/request_input.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/pki_json.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/service/certificate_imports.hpp"
#include "certificates/service/etm_vsm_simulation.hpp"
#include "certificates/service/secoc_etm_certificates_service.hpp"
#include "certificates/service/secocis_certificate_manifest_service.hpp"
#include "certificates/service/secocis_v4.hpp"
#include "common/control/decimal.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::boundary {

using common::boundary::HttpResponse;
using integration::SecOCISErrorResponse;
using Request = MervaneCertificatesResourceV4::Request;
using Response = MervaneCertificatesResourceV4::Response;
using V4 = MervaneCertificatesResourceV4;
namespace pki_json = integration::pki_json;

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

void putText(nlohmann::ordered_json& json, const char* name, const std::optional<std::string>& value) {
    if (value && !value->empty()) json[name] = *value;
}

// A status text as the PKI client hands it on: decimal digits, or nothing usable.
std::optional<long long> decimal(const std::string& text) {
    if (text.size() > 12) return std::nullopt;
    return common::control::decimal::parseDigits<long long>(text);
}

Response errorAnswer(const SecOCISErrorResponse& error, int status) {
    return AbstractCertificatesResource::jsonAnswer(pki_json::write(error), status);
}

}  // namespace

nlohmann::ordered_json toJson(const repository::ManifestData& data) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    putText(json, "manifestHash", data.manifestHash);
    putText(json, "manifestSignature", data.manifestSignature);
    putText(json, "certificate", data.certificate);
    putText(json, "ecuInstance", data.ecuInstance);
    return json;
}

const std::vector<V4::Endpoint>& V4::endpoints() {
    // clang-format off
    static const std::vector<Endpoint> table{
        {"POST", "/v4/certificates/search/secOCISCert", &V4::secOCISCertV4, "", "application/json"},
        {"POST", "/v4/certificates/search/secOCISCert/manifest", &V4::fetchSecOCISManifestDataFromCDN, "", "application/json"},
        {"GET", "/v4/certificates/manifestData/{id}", &V4::getSecOCISManifestDataV4},
        {"POST", "/v4/certificates/import/secOCISCert/manifest", &V4::importSecOCISManifestDataV4, "", "application/json"},
        {"POST", "/v4/certificates/importProductionCerts", &V4::importEncryptedPKCSETMPackageV4, "", "application/json"},
        {"POST", "/v4/etm/ecu/vsm/simu", &V4::etmEcuVsmSimuCertificateV4, "aki"},
        {"POST", "/v4/etm/sign/{uuid}", &V4::signETMECUCertificate, "", "application/json"},
    };
    // clang-format on
    return table;
}

common::boundary::RouteDocumentation V4::documentation(const Endpoint& endpoint) {
    // The facts are told as for version 3; only the group differs.
    auto doc = MervaneCertificatesResourceV3::documentation(
        {endpoint.method, endpoint.path, {}, nullptr, endpoint.query, endpoint.body});
    doc.tag = std::string(TAG);
    return doc;
}

V4::MervaneCertificatesResourceV4(CertificatesResourceV4Wiring wiring)
    : AbstractCertificatesResource(wiring.logger, wiring.metadata, wiring.userInteraction),
      secOcKavro_(wiring.secOcKavro),
      secOcEtm_(wiring.secOcEtm),
      manifests_(wiring.manifests),
      imports_(wiring.imports),
      vsmSimulation_(wiring.vsmSimulation),
      zkNumbers_(wiring.zkNumbers) {}

void V4::registerRoutes(common::boundary::Router& router) {
    for (const auto& endpoint : endpoints()) {
        common::boundary::RouteOptions options;
        options.documentation = documentation(endpoint);
        options.completeDocumentation =
            [this, operation = endpoint.operation](common::boundary::RouteDocumentation& doc) {
                describe(doc, v4Facts(operation), zkNumbers_.pattern());
            };
        router.add(
            endpoint.method, endpoint.path,
            [this, operation = endpoint.operation](const Request& request) {
                return (this->*operation)(request);
            },
            options);
    }
}

Response V4::secOcEtmFailureAnswer(const integration::CertificatesUpdateNoSessionException& failure) {
    const auto status = decimal(failure.getPkiStatusCode());
    if (status == 401) {
        SecOCISErrorResponse error;
        error.message = std::string(UNAUTHORIZED);
        error.pkiMessage = std::string(UNAUTHORIZED);
        error.pkiStatusCode = 401;
        return errorAnswer(error, 401);
    }
    const auto error = SecOCISErrorResponse::parsePkiErrorResponse(failure.getPkiErrorMessage());
    return errorAnswer(error, answerablePkiStatus(error.pkiStatusCode));
}

Response V4::manifestNotFoundAnswer(const entity::CertificateNotFoundException& failure) {
    // The manifest service raises ("NOT_FOUND", why); any other carries its text.
    const std::string detail = failure.getMessage() == "NOT_FOUND" && failure.getMessageKey()
                                   ? *failure.getMessageKey()
                                   : failure.getMessage();
    SecOCISErrorResponse error;
    error.message = detail;
    error.pkiMessage = detail;
    error.pkiStatusCode = 404;
    return errorAnswer(error, 404);
}

Response V4::secOCISCertV4(const Request& request) {
    const auto input = readRecord<entity::SecOcKAVROETMInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    validateSecOcETMInput(input);
    std::optional<integration::PkiETMResponse> answer;
    try {
        answer = *input.generation == entity::Generation::KAVRO
                     ? secOcKavro_.getSecOcKAVROCert(input, "KAVRO")
                     : secOcEtm_.getSecOCETMCert(input, "ETM");
    } catch (const integration::CertificatesUpdateNoSessionException& failure) {
        return secOcEtmFailureAnswer(failure);
    }
    // The PKI answered without a body: nothing to give.
    if (!answer) return withNoCache(HttpResponse::empty(204));
    return jsonAnswer(pki_json::write(*answer));
}

Response V4::fetchSecOCISManifestDataFromCDN(const Request& request) {
    const auto manifest = readPkiRecord<integration::SecOCISManifest>(request);
    checkConstraints(manifest);
    try {
        return jsonAnswer(pki_json::write(manifests_.getSecManifestData(manifest)));
    } catch (const entity::CertificateNotFoundException& failure) {
        return manifestNotFoundAnswer(failure);
    }
}

Response V4::getSecOCISManifestDataV4(const Request& request) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : manifests_.getManifestData(request.pathParameter("id").value_or("")))
        rows.push_back(toJson(row));
    return jsonAnswer(rows);
}

Response V4::importSecOCISManifestDataV4(const Request& request) {
    const auto items = readPkiRecords<integration::SecOCISManifestImportRequest>(request);
    checkConstraints(items);
    return jsonAnswer(pki_json::writeList(manifests_.importSecOCISManifestData(items)));
}

Response V4::importEncryptedPKCSETMPackageV4(const Request& request) {
    const auto packages = readRecords<entity::EncryptedPKCSETMPackageInput>(request);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(imports_.importEncryptedPKCSETMPackages(packages).toJson());
}

Response V4::etmEcuVsmSimuCertificateV4(const Request& request) {
    resetTimerAndAddRequestMetaData(request);
    const auto aki = request.queryParameter("aki").value_or(std::string());
    return jsonAnswer(pki_json::write(vsmSimulation_.getETMEcuVsmSimuCertificate(aki)));
}

Response V4::signETMECUCertificate(const Request& request) {
    const auto body = readRecord<entity::SignETMVSMSimuRequest>(request);
    checkConstraints(body);
    resetTimerAndAddRequestMetaData(request);
    const std::string uuid = request.pathParameter("uuid").value_or("");
    // No certificate named: an empty answer, nothing signed.
    if (blank(uuid)) return jsonAnswer(entity::ExtendedEcuSignRequestResult({}, std::nullopt).toJson());
    return jsonAnswer(vsmSimulation_.getVSMSimuCertrSignedByEcuPrivateKey(body, uuid).toJson());
}

}  // namespace mervane::certificates::boundary

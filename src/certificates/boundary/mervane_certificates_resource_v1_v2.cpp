#include "certificates/boundary/mervane_certificates_resource_v1_v2.hpp"

#include <nlohmann/json.hpp>

#include "certificates/boundary/interface_facts.hpp"
#include "certificates/boundary/request_input.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/service/deletion_and_export.hpp"
#include "certificates/service/diagnostic_selection.hpp"
#include "certificates/service/ecu_certificates.hpp"
#include "certificates/service/enhanced_rights.hpp"
#include "certificates/service/replacement_packages.hpp"
#include "certificates/service/secocis_certificates.hpp"
#include "certificates/service/signing.hpp"
#include "certificates/service/time_certificates.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"

namespace mervane::certificates::boundary {

using common::boundary::HttpResponse;
using Request = MervaneCertificatesResourceV1V2::Request;
using Response = MervaneCertificatesResourceV1V2::Response;
using Self = MervaneCertificatesResourceV1V2;
using V3 = MervaneCertificatesResourceV3;

namespace {

std::string required(std::string_view name) {
    return "Required String parameter '" + std::string(name) + "' is not present";
}

// The plain results: each extended result keeps the plain one's members and adds its ZK-number
// members; the plain writer of the same object leaves those out, so a plain answer carries
// exactly the values the version-3 answer carries.
nlohmann::json plain(const entity::ExtendedCertificateResult& r) { return r.CertificateResult::toJson(); }
nlohmann::json plain(const entity::ExtendedCertificateWithSNResult& r) {
    return r.CertificateWithSNResult::toJson();
}
nlohmann::json plain(const entity::ExtendedCertificateWithSNAndUserRoleResult& r) {
    return r.CertificateWithSNAndUserRoleResult::toJson();
}
nlohmann::json plain(const entity::ExtendedCertificateWithSNAndIssuerSNResult& r) {
    return r.CertificateWithSNAndIssuerSNResult::toJson();
}
nlohmann::json plain(const entity::ExtendedVariantCoding& r) { return r.VariantCoding::toJson(); }
nlohmann::json plain(const entity::ExtendedEcuSignRequestResult& r) {
    return r.EcuSignRequestResult::toJson();
}
nlohmann::json plain(const entity::ExtendedDeleteCertificatesResult& r) {
    return r.DeleteCertificatesResult::toJson();
}

template <class Rows>
nlohmann::json plainRows(const Rows& rows) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& row : rows) array.push_back(plain(row));
    return array;
}

// Version 1's package: the certificates themselves instead of their records.
entity::CertificateReplacementPackageV1Result packageV1(
    const entity::CertificateReplacementPackageExtendedResult& package) {
    entity::CertificateReplacementPackageV1Result result;
    result.setErrorMessage(package.getErrorMessage());
    result.target = package.target;
    auto bytesOf = [](const std::shared_ptr<entity::ExtendedCertificateWithSnSkiResult>& record)
        -> std::optional<common::control::Bytes> {
        if (!record || !record->getCertificateData()) return std::nullopt;
        return common::control::base64::decode(*record->getCertificateData());
    };
    result.ecuCertificate = bytesOf(package.ecuCertificate);
    result.backendCertificate = bytesOf(package.backendCertificate);
    result.rootCertificate = bytesOf(package.rootCertificate);
    result.linkCertificate = bytesOf(package.linkCertificate);
    return result;
}

template <class Result>
Response lookupAnswer(const Result& result) {
    // A lookup that found nothing carries its reason and answers "not found" with it.
    return AbstractCertificatesResource::jsonAnswer(plain(result), result.getErrorMessage() ? 404 : 200);
}

}  // namespace

const std::vector<Self::Endpoint>& Self::endpoints() {
    constexpr bool CHANGES_STATE = true;
    // clang-format off
    static const std::vector<Endpoint> table{
        {"GET", "", true, &Self::all},
        {"GET", "/list", true, &Self::listCertificates},
        {"GET", "/search", true, &Self::getCertByID, "AuthorityKeyIdentifier*,SerialNumber*"},
        {"GET", "/search/diag", true, &Self::diagCert, "BackendCert-Subject-KeyIdentifier*,TargetECU,TargetVIN,UserRole", "", "", false, CHANGES_STATE},
        {"GET", "/search/diag/active", true, &Self::checkActiveDiagCert, "BackendCert-Subject-KeyIdentifier*,DiagCertSerialNumber*,TargetECU,TargetVIN,UserRole"},
        {"GET", "/search/diag/role", false, &Self::getDiagCertIdRole, "BackendCert-Subject-KeyIdentifier*,SerialNumber*"},
        {"POST", "/search/diag/checkOwnership", true, &Self::checkOwnership, "", "application/json"},
        {"GET", "/search/enhRights", true, &Self::enhRights, "BackendCert-Subject-KeyIdentifier*,DiagCertSerialNumber*,Services,TargetECU,TargetVIN"},
        {"POST", "/search/secOCISCert", true, &Self::secOCISCert, "", "application/json"},
        {"GET", "/search/timeCert", true, &Self::timeCert, "BackendCert-Subject-KeyIdentifier*,Nonce*,TargetVIN*,TargetECU", "", "", false, CHANGES_STATE},
        {"POST", "/search/secureVariantCoding", true, &Self::secureVariantCoding, "", "application/json"},
        {"GET", "/diagCertForCentralAuthentication", true, &Self::getDiagCertForCentralAuthentication, "BackendCert-Subject-KeyIdentifier*,TargetVIN", "", "", false, CHANGES_STATE},
        {"POST", "/search/certificateReplacementPackage", true, &Self::certificateReplacementPackage, "", "application/json"},
        {"POST", "/signECU", true, &Self::signEcuRequest, "", "application/json"},
        {"POST", "/signatureCheck", true, &Self::signatureCheck, "", "application/json"},
        {"POST", "/signatures", true, &Self::signatures, "", "application/json"},
        {"POST", "/import/fromLocal", true, &Self::importCertificatesFromPaths, "", "application/json"},
        {"POST", "/importProductionCerts", true, &Self::importEncryptedPKCSPackage, "", "application/json"},
        {"DELETE", "", true, &Self::deleteCertificates, "all", "application/json"},
        {"DELETE", "/{ids}", true, &Self::deleteCertificatesUsingIds},
        {"GET", "/checkSystemIntegrity", true, &Self::checkSystemIntegrity, "", "", "application/xml", false, CHANGES_STATE},
        {"GET", "/checkSystemIntegrityLog", true, &Self::getIntegrityCheckLogFile, "", "", "application/xml"},
        {"POST", "/update/full", true, &Self::updateFullCertificates, "", "", "", true},
        {"POST", "/update/differential", true, &Self::updateDifferentialCertificates, "", "", "", true},
        {"GET", "/update/metrics", true, &Self::updateCertificatesMetrics, "", "", "", true},
    };
    // clang-format on
    return table;
}

std::string Self::prefix(Version version) {
    return version == Version::V1 ? "/v1/certificates" : "/v2/certificates";
}

Self::MervaneCertificatesResourceV1V2(CertificatesResourceV1V2Wiring wiring,
                                      MervaneCertificatesResourceV3& v3, Version version)
    : AbstractCertificatesResource(wiring.logger, wiring.metadata, wiring.userInteraction),
      store_(wiring.store),
      v3_(v3),
      version_(version) {}

void Self::registerRoutes(common::boundary::Router& router) {
    for (const auto& endpoint : endpoints()) {
        if (version_ == Version::V1 && !endpoint.inVersion1) continue;
        common::boundary::RouteOptions options;
        // These versions take backends and issuers as Base64 key identifiers only.
        options.documentation = V3::documentation(V3::Endpoint{endpoint.method,
                                                               endpoint.path,
                                                               {},
                                                               nullptr,
                                                               endpoint.query,
                                                               endpoint.body,
                                                               endpoint.answer,
                                                               endpoint.clientId},
                                                  parameter_forms::BackendKeys::BASE64_ONLY);
        options.completeDocumentation = [this, operation = endpoint.operation, v1 = version_ == Version::V1](
                                            common::boundary::RouteDocumentation& doc) {
            describe(doc, v1v2Facts(operation, v1), v3_.zkNumberPattern());
        };
        options.documentation.deprecated = true;
        options.changesState = endpoint.changesState;
        router.add(
            endpoint.method, prefix(version_) + std::string(endpoint.path),
            [this, operation = endpoint.operation](const Request& request) {
                return (this->*operation)(request);
            },
            options);
    }
}

std::string Self::base64ToHex(const std::optional<std::string>& identifier) {
    return common::control::hex::base64ToHex(identifier.value_or(std::string()));
}

// ---- the same as version 3

Response Self::all(const Request& request) { return v3_.allV3(request); }
Response Self::listCertificates(const Request& request) { return v3_.listCertificatesV3(request); }
Response Self::importCertificatesFromPaths(const Request& request) {
    return v3_.importCertificatesFromPathsV3(request);
}
Response Self::importEncryptedPKCSPackage(const Request& request) {
    return v3_.importEncryptedPKCSPackageV3(request);
}
Response Self::getIntegrityCheckLogFile(const Request& request) {
    return v3_.getIntegrityCheckLogFileV3(request);
}
Response Self::updateFullCertificates(const Request& request) {
    return v3_.update(request, V3::UpdateKind::FULL);
}
Response Self::updateDifferentialCertificates(const Request& request) {
    return v3_.update(request, V3::UpdateKind::DIFFERENTIAL);
}
Response Self::updateCertificatesMetrics(const Request& request) {
    return v3_.updateCertificatesMetricsV3(request);
}

// ---- lookups

Response Self::getCertByID(const Request& request) {
    const auto aki = request.queryParameter("AuthorityKeyIdentifier");
    const auto serial = request.queryParameter("SerialNumber");
    validateRequiredParam(
        MandatoryValues().add(aki, required("AuthorityKeyIdentifier")).add(serial, required("SerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexAki = base64ToHex(aki);
    return jsonAnswer(plain(store_.ecuCertificates.getCertificate(hexAki, V3::serialToHex(serial))));
}

Response Self::diagCert(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const MandatoryValues mandatory = MandatoryValues().add(backend, std::string(V3::BACKEND_SKI_MISSING));
    // Version 1 refuses the missing key before the request counts as activity, version 2 after.
    if (version_ == Version::V1) {
        validateRequiredParam(mandatory);
        resetTimerAndAddRequestMetaData(request);
    } else {
        resetTimerAndAddRequestMetaData(request);
        validateRequiredParam(mandatory);
    }
    const std::string hexBackend = base64ToHex(backend);
    const auto userRole = request.queryParameter("UserRole");
    validateUserRole(userRole);
    const std::string targetVIN = request.queryParameter("TargetVIN").value_or(std::string());
    const std::string targetECU = request.queryParameter("TargetECU").value_or(std::string());
    if (version_ == Version::V1)
        return jsonAnswer(
            store_.diagnosticSelection.getDiagCert(hexBackend, targetVIN, targetECU, userRoleByte(userRole))
                .toJson());
    return jsonAnswer(plain(store_.diagnosticSelection.getDiagExtendedCert(hexBackend, targetVIN, targetECU,
                                                                           userRoleByte(userRole))));
}

Response Self::checkActiveDiagCert(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto serial = request.queryParameter("DiagCertSerialNumber");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(V3::BACKEND_SKI_MISSING))
                              .add(serial, required("DiagCertSerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    // The identifiers are converted before the role is looked at.
    const std::string hexBackend = base64ToHex(backend);
    const auto hexSerial = V3::serialToHex(serial);
    const auto userRole = request.queryParameter("UserRole");
    validateUserRole(userRole);
    return jsonAnswer(nlohmann::json(store_.diagnosticSelection.checkActiveDiagCert(
        hexBackend, hexSerial, request.queryParameter("TargetECU"), request.queryParameter("TargetVIN"),
        userRoleByte(userRole))));
}

Response Self::getDiagCertIdRole(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto serial = request.queryParameter("SerialNumber");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(V3::BACKEND_SKI_MISSING))
                              .add(serial, required("SerialNumber")));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = base64ToHex(backend);
    return jsonAnswer(
        store_.diagnosticSelection.checkDiagnosticPresence(hexBackend, V3::serialToHex(serial)).toJson());
}

Response Self::getDiagCertForCentralAuthentication(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    validateRequiredParam(MandatoryValues().add(backend, std::string(V3::BACKEND_SKI_MISSING)));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = base64ToHex(backend);
    // These versions know no production flag.
    return jsonAnswer(plain(store_.diagnosticSelection.getDiagCertForCentralAuthentication(
        hexBackend, std::nullopt, request.queryParameter("TargetVIN"))));
}

Response Self::enhRights(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto holderSerial = request.queryParameter("DiagCertSerialNumber");
    const MandatoryValues mandatory = MandatoryValues()
                                          .add(backend, std::string(V3::BACKEND_SKI_MISSING))
                                          .add(holderSerial, required("DiagCertSerialNumber"));
    if (version_ == Version::V1)
        validateRequiredParamEnhCert(mandatory);
    else
        validateRequiredParam(mandatory);
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = base64ToHex(backend);
    return jsonAnswer(plainRows(store_.enhancedRights.getEnhDiagCert(
        hexBackend, V3::serialToHex(holderSerial), request.queryParameter("TargetVIN"),
        request.queryParameter("TargetECU"), request.queryParameter("Services"))));
}

Response Self::timeCert(const Request& request) {
    const auto backend = request.queryParameter("BackendCert-Subject-KeyIdentifier");
    const auto nonce = request.queryParameter("Nonce");
    const auto targetVIN = request.queryParameter("TargetVIN");
    validateRequiredParam(MandatoryValues()
                              .add(backend, std::string(V3::BACKEND_SKI_MISSING))
                              .add(nonce, required("Nonce"))
                              .add(targetVIN, required("TargetVIN")));
    resetTimerAndAddRequestMetaData(request);
    const std::string hexBackend = base64ToHex(backend);
    return lookupAnswer(store_.timeCertificates.getTimeCert(hexBackend, nonce, targetVIN,
                                                            request.queryParameter("TargetECU")));
}

Response Self::secOCISCert(const Request& request) {
    // A refusal of the PKI reaches the general error answers here.
    if (version_ == Version::V1) {
        const auto input = readRecord<entity::SecOCISInputV1>(request);
        checkConstraints(input);
        resetTimerAndAddRequestMetaData(request);
        return lookupAnswer(store_.secocisCertificates.getSecOCISCert(input));
    }
    const auto input = readRecord<entity::SecOCISInputV2>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    return lookupAnswer(store_.secocisCertificates.getSecOCISCert(input));
}

Response Self::secureVariantCoding(const Request& request) {
    const auto input = readRecord<entity::SecureVariantCodingInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    return lookupAnswer(store_.signing.secureVariantCoding(input));
}

Response Self::checkOwnership(const Request& request) {
    const auto input = readRecord<entity::CheckOwnershipInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(store_.signing.checkOwnership(input).toJson());
}

Response Self::checkSystemIntegrity(const Request& request) {
    // Version 2 answers and records as version 3; version 1 writes no record.
    if (version_ == Version::V2) return v3_.checkSystemIntegrityV3(request);
    resetTimerAndAddRequestMetaData(request);
    auto& result = store_.deletionAndExport.checkSystemIntegrity();
    auto answer = withNoCache(HttpResponse::text(200, result.getIntegrityCheckXML()));
    answer.setHeader("Content-Type", "application/xml");
    return answer;
}

// ---- signing, deletion, packages

Response Self::certificateReplacementPackage(const Request& request) {
    auto mandatory = [](const auto& input) {
        return MandatoryValues()
            .add(input.certificate, "Invalid certificate type: ECU_CERTIFICATE.")
            .add(input.targetBackendCertSubjKeyId,
                 "Invalid subject key identifier: null. The length is 20 bytes.");
    };
    // The target is the client's, not determined here.
    if (version_ == Version::V1) {
        const auto input = readRecord<entity::CertificateReplacementPackageV1Input>(request);
        checkConstraints(input);
        validateRequiredParam(mandatory(input));
        resetTimerAndAddRequestMetaData(request);
        return jsonAnswer(
            packageV1(store_.replacementPackages.getCertificateReplacementPackageV1(input)).toJson());
    }
    const auto input = readRecord<entity::CertificateReplacementPackageV2Input>(request);
    checkConstraints(input);
    validateRequiredParam(mandatory(input));
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(store_.replacementPackages.getCertificateReplacementPackage(input, false).toJson());
}

Response Self::signEcuRequest(const Request& request) {
    const auto input = readRecord<entity::EcuSignRequestInput>(request);
    checkConstraints(input);
    resetTimerAndAddRequestMetaData(request);
    return jsonAnswer(plain(store_.ecuCertificates.getDataSignedByEcuPrivateKey(input)));
}

Response Self::signatureCheck(const Request& request) {
    // Without a body the reader's refusal (which always throws here), not the text of version 3
    // that names the mandatory parameters; with one, the same check and call.
    if (hasNoBody(request)) readRecord<entity::SignatureCheckHolder>(request);
    return v3_.signatureCheckV3(request);
}

Response Self::signatures(const Request& request) {
    // Version 2 also holds the body to its rules.
    if (version_ == Version::V2 && !hasNoBody(request))
        checkConstraints(readRecord<entity::MervaneCreateSignatureInput>(request));
    return v3_.signaturesV3(request);
}

Response Self::deleteCertificates(const Request& request) {
    // The models go to the store as they came: no ZK number is resolved here.
    return jsonAnswer(plainRows(v3_.deleteByModels(request, false)));
}

Response Self::deleteCertificatesUsingIds(const Request& request) {
    return jsonAnswer(plainRows(v3_.deleteByIds(request)));
}

}  // namespace mervane::certificates::boundary

#include "certificates/boundary/request_input.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "certificates/entity/input_forms.hpp"
#include "certificates/entity/request_records.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/error_answers.hpp"

namespace mervane::certificates::boundary {

namespace {

using OptText = std::optional<std::string>;

[[noreturn]] void violated(std::string_view field, std::string_view rule) {
    throw BodyConstraintException(std::string(field) + ": " + std::string(rule));
}

void required(std::string_view field, const OptText& value) {
    if (!value) violated(field, "must not be null");
}

bool present(const OptText& value) { return value && !value->empty(); }

// The forms the interface document shows for these members (entity/input_forms.hpp).
void vin(std::string_view field, const OptText& value) {
    if (present(value) && !entity::forms::isVin(*value))
        violated(field, "must be 17 letters, digits, underscores or question marks");
}

void ecuName(std::string_view field, const OptText& value) {
    if (present(value) && !entity::forms::isEcuName(*value))
        violated(field, "must be at most 30 letters, digits, underscores or question marks");
}

// Base64 of at least `minimum` and at most `maximum` bytes.
void base64(std::string_view field, const OptText& value, std::size_t minimum = 0,
            std::size_t maximum = SIZE_MAX) {
    if (!present(value)) return;
    const auto bytes = common::control::base64::tryDecode(*value);
    if (!bytes) violated(field, "must be Base64");
    if (bytes->size() < minimum || bytes->size() > maximum) {
        violated(field, minimum == maximum
                            ? "must be Base64 of " + std::to_string(minimum) + " bytes"
                            : "must be Base64 of at most " + std::to_string(maximum) + " bytes");
    }
}

}  // namespace

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    answers.add<BodyConstraintException>(
        [](const BodyConstraintException& e, const common::control::ErrorAnswerContext& c) {
            common::control::BadRequestResult body;
            body.status = 400;
            body.error = "Bad Request";
            body.message = std::string(e.what());
            body.path = c.path();
            body.timeStamp = c.clock().epochMillis();
            return c.json(400, body.toJson());
        });
}

bool hasNoBody(const common::boundary::HttpRequest& request) {
    const std::string_view body = common::control::ascii::trimBlanksTabsAndLineEnds(request.body);
    return body.empty() || body == "null";
}

// Version 1 takes a request without target VIN.
void checkConstraints(const entity::SecOCISInputV1& input) { vin("targetVIN", input.targetVIN); }

void checkConstraints(const entity::SecOCISInputV2& input) {
    required("targetVIN", input.targetVIN);
    vin("targetVIN", input.targetVIN);
}

void checkConstraints(const entity::SecOCISInputV3& input) {
    checkConstraints(static_cast<const entity::SecOCISInputV2&>(input));
}

void checkConstraints(const entity::MervaneCreateSignatureInput& input) {
    base64("codingData", input.codingData);
    ecuName("targetECU", input.targetECU);
    vin("targetVIN", input.targetVIN);
}

void checkConstraints(const entity::CertificateReplacementPackageV1Input& input) {
    required("certificate", input.certificate);
}

void checkConstraints(const entity::CertificateReplacementPackageV2Input& input) {
    required("certificate", input.certificate);
    required("targetBackendCertSubjKeyId", input.targetBackendCertSubjKeyId);
    required("uniqueEcuId", input.uniqueEcuId);
}

void checkConstraints(const entity::SecureVariantCodingInput& input) {
    required("backendSubjectKeyIdentifier", input.backendSubjectKeyIdentifier);
    required("data", input.data);
    required("targetECU", input.targetECU);
    required("targetVIN", input.targetVIN);
    // The backend may be named by its ZK number too, so its identifier has no Base64 rule here.
    base64("data", input.data);
    ecuName("targetECU", input.targetECU);
    vin("targetVIN", input.targetVIN);
}

void checkConstraints(const entity::CheckOwnershipInput& input) {
    required("ecuChallenge", input.ecuChallenge);
    required("backendCertSubjKeyId", input.backendCertSubjKeyId);
    required("serialNumber", input.serialNumber);
    base64("ecuChallenge", input.ecuChallenge);
    base64("serialNumber", input.serialNumber, 0, *entity::forms::SERIAL_NUMBER_BYTES.most);
}

void checkConstraints(const entity::EcuSignRequestInput& input) {
    required("challenge", input.challenge);
    required("backendSubjectKeyIdentifier", input.backendSubjectKeyIdentifier);
    required("ecuId", input.ecuId);
}

void checkConstraints(const entity::LocalImportInput& input) { required("filePath", input.filePath); }

void checkConstraints(const entity::ImportRRPV3Input& input) {
    // Every member is required and at least one character long.
    auto filled = [](std::string_view field, const OptText& value) {
        required(field, value);
        if (value->empty()) violated(field, "must not be empty");
    };
    filled("packageId", input.packageId);
    filled("sourceEtmRootCert", input.sourceEtmRootCert);
    filled("targetEtmRootCert", input.targetEtmRootCert);
    filled("targetEtmRootCertSig", input.targetEtmRootCertSig);
    filled("rootReplacementPublicKey", input.rootReplacementPublicKey);
    filled("ehrCert", input.ehrCert);
    filled("kavroRrpSignature", input.kavroRrpSignature);
    filled("name", input.name);
    filled("asnrOfETMTargetRoot", input.asnrOfETMTargetRoot);
    filled("newETMIntermediateSki", input.newETMIntermediateSki);
}

void checkConstraints(const entity::DeleteCertificateModel& input) {
    required("authorityKeyIdentifier", input.authorityKeyIdentifier);
    required("serialNo", input.serialNo);
}

void checkConstraints(const entity::SignatureCheckHolder& input) {
    required("message", input.message);
    required("signature", input.signature);
    required("ecuCertificate", input.ecuCertificate);
}

void checkConstraints(const entity::CertificateReplacementPackageV3Input& input) {
    required("certificate", input.certificate);
    required("targetBackendCertSubjKeyId", input.targetBackendCertSubjKeyId);
    required("uniqueEcuId", input.uniqueEcuId);
}

void checkConstraints(const entity::SecOcKAVROETMInput& input) {
    if (input.ecu)
        base64("ECU.diagCertSerialNumber", input.ecu->diagCertSerialNumber, 0,
               *entity::forms::SERIAL_NUMBER_BYTES.most);
}

void checkConstraints(const entity::SignETMVSMSimuRequest& input) { required("challenge", input.challenge); }

void checkConstraints(const integration::SecOCISManifest& input) { required("manifest", input.manifest); }

void checkConstraints(const integration::SecOCISManifestImportRequest& input) {
    required("manifest", input.manifest);
    required("signature", input.signature);
    required("certificate", input.certificate);
}

}  // namespace mervane::certificates::boundary

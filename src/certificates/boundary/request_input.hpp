#pragma once

// The request bodies of the certificate resources: read through the frame's one body reader
// (406 for a type that is not JSON, 400 for text that is not JSON or no body, 404 for JSON that
// does not fit the record), then checked against the record's field rules before the endpoint's
// own code runs. A rule that fails is answered 400 with the bad-request report naming the field:
//
//   const auto input = readRecord<entity::CheckOwnershipInput>(request);
//   checkConstraints(input);   // BodyConstraintException "serialNumber: must not be null"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/integration/pki_json.hpp"
#include "common/boundary/http.hpp"
#include "common/boundary/request_body.hpp"
#include "common/control/json_fields.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::control {
class ErrorAnswers;
}
namespace mervane::certificates::entity {
struct SecureVariantCodingInput;
struct CheckOwnershipInput;
struct EcuSignRequestInput;
struct LocalImportInput;
struct ImportRRPV3Input;
struct DeleteCertificateModel;
struct SignatureCheckHolder;
struct SecOcKAVROETMInput;
struct SignETMVSMSimuRequest;
struct MervaneCreateSignatureInput;
struct CertificateReplacementPackageV1Input;
class SecOCISInputV1;
class SecOCISInputV2;
class SecOCISInputV3;
class CertificateReplacementPackageV2Input;
class CertificateReplacementPackageV3Input;
}  // namespace mervane::certificates::entity

namespace mervane::certificates::boundary {

// A request body that breaks a field rule of its record (400, bad-request report).
class BodyConstraintException : public std::runtime_error, public common::control::ErrorCause {
public:
    using std::runtime_error::runtime_error;
};

// Registers the answer of BodyConstraintException.
void addErrorAnswers(common::control::ErrorAnswers& answers);

// The body as one record (T::fromJson); a member of the wrong kind is a JsonMappingException.
template <class T>
T readRecord(const common::boundary::HttpRequest& request) {
    const auto json = common::boundary::readJson(request);
    if (!json->is_object()) throw common::control::JsonMappingException("the body is not a JSON object");
    try {
        return T::fromJson(*json);
    } catch (const common::control::RecordReadException& e) {
        throw common::control::JsonMappingException(e.what());
    } catch (const nlohmann::json::exception& e) {
        throw common::control::JsonMappingException(e.what());
    }
}

// The body as a JSON array of records.
template <class T>
std::vector<T> readRecords(const common::boundary::HttpRequest& request) {
    const auto json = common::boundary::readJson(request);
    if (!json->is_array()) throw common::control::JsonMappingException("the body is not a JSON array");
    std::vector<T> records;
    records.reserve(json->size());
    try {
        for (const auto& element : *json) {
            if (!element.is_object()) throw common::control::JsonMappingException("an element is no object");
            records.push_back(T::fromJson(element));
        }
    } catch (const common::control::RecordReadException& e) {
        throw common::control::JsonMappingException(e.what());
    } catch (const nlohmann::json::exception& e) {
        throw common::control::JsonMappingException(e.what());
    }
    return records;
}

// The body as one of the PKI client's records that the interface shares (pki_json::read).
template <class T>
T readPkiRecord(const common::boundary::HttpRequest& request) {
    const auto json = common::boundary::readJson(request);
    if (!json->is_object()) throw common::control::JsonMappingException("the body is not a JSON object");
    try {
        return integration::pki_json::read<T>(*json);
    } catch (const std::exception& e) {
        throw common::control::JsonMappingException(e.what());
    }
}

// The body as a JSON array of those records.
template <class T>
std::vector<T> readPkiRecords(const common::boundary::HttpRequest& request) {
    const auto json = common::boundary::readJson(request);
    if (!json->is_array()) throw common::control::JsonMappingException("the body is not a JSON array");
    std::vector<T> records;
    records.reserve(json->size());
    for (const auto& element : *json) {
        if (!element.is_object()) throw common::control::JsonMappingException("an element is no object");
        try {
            records.push_back(integration::pki_json::read<T>(element));
        } catch (const std::exception& e) {
            throw common::control::JsonMappingException(e.what());
        }
    }
    return records;
}

// True when the request carries no body (nothing but white space) or the JSON null.
bool hasNoBody(const common::boundary::HttpRequest& request);

// The field rules of the records. Required texts must be present; a format rule applies to a
// present, non-empty text (an empty one is left to the endpoint's own check).
void checkConstraints(const entity::SecOCISInputV1& input);
void checkConstraints(const entity::SecOCISInputV2& input);
void checkConstraints(const entity::SecOCISInputV3& input);
void checkConstraints(const entity::MervaneCreateSignatureInput& input);
void checkConstraints(const entity::CertificateReplacementPackageV1Input& input);
void checkConstraints(const entity::CertificateReplacementPackageV2Input& input);
void checkConstraints(const entity::SecureVariantCodingInput& input);
void checkConstraints(const entity::CheckOwnershipInput& input);
void checkConstraints(const entity::EcuSignRequestInput& input);
void checkConstraints(const entity::LocalImportInput& input);
void checkConstraints(const entity::ImportRRPV3Input& input);
void checkConstraints(const entity::DeleteCertificateModel& input);
void checkConstraints(const entity::SignatureCheckHolder& input);
void checkConstraints(const entity::CertificateReplacementPackageV3Input& input);
// The VSM and ECU parts' completeness is the endpoint's own check (000501X); only the ECU
// serial's form is a field rule.
void checkConstraints(const entity::SecOcKAVROETMInput& input);
void checkConstraints(const entity::SignETMVSMSimuRequest& input);
void checkConstraints(const integration::SecOCISManifest& input);
void checkConstraints(const integration::SecOCISManifestImportRequest& input);
template <class T>
void checkConstraints(const std::vector<T>& inputs) {
    for (const auto& input : inputs) checkConstraints(input);
}

}  // namespace mervane::certificates::boundary

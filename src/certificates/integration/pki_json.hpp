#pragma once

// JSON of the PKI records, mapped by hand so that what travels is exactly what the backend and
// the diagnostic tools expect:
//
//   std::string body = pki_json::write(request).dump();               // members in field order
//   auto identifier = pki_json::read<BackendIdentifier>(element);    // RecordReadException
//
// Written: members in field order (a base record's first); an absent value is null, except in
// Permission, EnhancedRightsPermission (nulls left out) and the two members PkiVSMETMRequest
// .holderCertificateTargetECU and PkiETMResponse.secOcCertForTargetECU (left out when absent).
// Dates are written as milliseconds since 1970.
// Read: a missing or null member leaves its field absent (false for a truth value). Permission,
// EnhancedRightsPermission, BackendIdentifier, PKICertificateRequest and its enhanced form and
// the three certificate answers skip unknown members; every other answer record refuses them,
// and PkiETMResponse matches names ignoring letter case. A member of the wrong JSON type fails.
// Dates are read from a number of milliseconds or an ISO 8601 date-time text (a zone of "Z" or
// an offset, none meaning UTC). The SecOC-IS records of the REST interface skip unknown members,
// as the REST interface reads its bodies.

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "certificates/integration/pki_records.hpp"

namespace mervane::certificates::integration {

// A JSON value that does not fit the record.
class RecordReadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace pki_json {

nlohmann::ordered_json write(const PKICertificateRequest& request);  // the enhanced form too
nlohmann::ordered_json write(const NonVsmCertificateRequest& request);
nlohmann::ordered_json write(const VsmCertificateRequest& request);
nlohmann::ordered_json write(const ETMECURequest& request);
nlohmann::ordered_json write(const PkiRRPDetailsHolderRequest& request);
nlohmann::ordered_json write(const PkiVSMETMRequest& request);
nlohmann::ordered_json write(const EnhancedRightsPermission& permission);
nlohmann::ordered_json write(const Permission& permission);
nlohmann::ordered_json write(const BackendIdentifier& identifier);
nlohmann::ordered_json write(const NonVsmIdentifier& identifier);
nlohmann::ordered_json write(const PKICertificateResponse& response);
nlohmann::ordered_json write(const PKIEcuCertificateResponse& response);
nlohmann::ordered_json write(const PKILinkCertificateResponse& response);
nlohmann::ordered_json write(const ETMECUResponse& response);
nlohmann::ordered_json write(const PkiETMResponse& response);
nlohmann::ordered_json write(const CertificateETMRootReplacementPackageResult& result);
nlohmann::ordered_json write(const entity::RootReplacementPackageDetailsResult& result);
nlohmann::ordered_json write(const SecOCISErrorResponse& response);
nlohmann::ordered_json write(const SecOCISManifest& manifest);
nlohmann::ordered_json write(const SecOCISManifestImportRequest& request);
nlohmann::ordered_json write(const SecOCISManifestImport& import);
nlohmann::ordered_json write(const SecOCISManifestImportResult& result);

// A JSON array of the records, in order.
template <class Record>
nlohmann::ordered_json writeList(const std::vector<Record>& records) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& record : records) list.push_back(write(record));
    return list;
}

// Reads one record; RecordReadException when the value does not fit it. Defined for every
// record above, and for a text (an element of the chain answer).
template <class Record>
Record read(const nlohmann::json& value);
template <>
std::string read<std::string>(const nlohmann::json& value);
template <>
PKICertificateRequest read<PKICertificateRequest>(const nlohmann::json& value);
template <>
PKIEnhancedCertificateRequest read<PKIEnhancedCertificateRequest>(const nlohmann::json& value);
template <>
NonVsmCertificateRequest read<NonVsmCertificateRequest>(const nlohmann::json& value);
template <>
VsmCertificateRequest read<VsmCertificateRequest>(const nlohmann::json& value);
template <>
ETMECURequest read<ETMECURequest>(const nlohmann::json& value);
template <>
PkiRRPDetailsHolderRequest read<PkiRRPDetailsHolderRequest>(const nlohmann::json& value);
template <>
PkiVSMETMRequest read<PkiVSMETMRequest>(const nlohmann::json& value);
template <>
EnhancedRightsPermission read<EnhancedRightsPermission>(const nlohmann::json& value);
template <>
Permission read<Permission>(const nlohmann::json& value);
template <>
BackendIdentifier read<BackendIdentifier>(const nlohmann::json& value);
template <>
NonVsmIdentifier read<NonVsmIdentifier>(const nlohmann::json& value);
template <>
PKICertificateResponse read<PKICertificateResponse>(const nlohmann::json& value);
template <>
PKIEcuCertificateResponse read<PKIEcuCertificateResponse>(const nlohmann::json& value);
template <>
PKILinkCertificateResponse read<PKILinkCertificateResponse>(const nlohmann::json& value);
template <>
ETMECUResponse read<ETMECUResponse>(const nlohmann::json& value);
template <>
PkiETMResponse read<PkiETMResponse>(const nlohmann::json& value);
template <>
CertificateETMRootReplacementPackageResult read<CertificateETMRootReplacementPackageResult>(
    const nlohmann::json& value);
template <>
entity::RootReplacementPackageDetailsResult read<entity::RootReplacementPackageDetailsResult>(
    const nlohmann::json& value);
template <>
SecOCISErrorResponse read<SecOCISErrorResponse>(const nlohmann::json& value);
template <>
SecOCISManifest read<SecOCISManifest>(const nlohmann::json& value);
template <>
SecOCISManifestImportRequest read<SecOCISManifestImportRequest>(const nlohmann::json& value);
template <>
SecOCISManifestImport read<SecOCISManifestImport>(const nlohmann::json& value);
template <>
SecOCISManifestImportResult read<SecOCISManifestImportResult>(const nlohmann::json& value);

// The answer forms: a JSON array of records (RecordReadException for anything else), a JSON
// array of texts (the chain answer).
template <class Record>
std::vector<Record> readList(const nlohmann::json& value) {
    if (!value.is_array()) throw RecordReadException("A JSON array is expected");
    std::vector<Record> records;
    records.reserve(value.size());
    for (const auto& element : value) records.push_back(read<Record>(element));
    return records;
}

// A date as the records read it; absent when the text or number is no date.
std::optional<entity::DateTime> readDate(const nlohmann::json& value);

}  // namespace pki_json
}  // namespace mervane::certificates::integration

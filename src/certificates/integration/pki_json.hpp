#pragma once

// JSON of the PKI records, through one field table per record (common/control/json_fields.hpp)
// so that what travels is exactly what the backend and the diagnostic tools expect:
//
//   std::string body = pki_json::write(request).dump();               // members in table order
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
// an offset, none meaning UTC). The two SecOC-IS manifest records of the REST interface skip
// unknown members and keep their defaults for missing ones, as the REST interface reads its
// bodies; their tables (Record::fields()) are the ones the interface document shows.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/entity_environment.hpp"
#include "certificates/integration/pki_records.hpp"
#include "common/control/json_fields.hpp"

namespace mervane::certificates::integration {

// A JSON value that does not fit the record.
using common::control::RecordReadException;

namespace pki_json {

// The table of each record: its members, how each is read and written, and whether the record
// skips unknown members, matches names ignoring case or leaves nulls out.
template <class Record>
const common::control::JsonFields<Record>& fieldsOf();
template <>
const common::control::JsonFields<PKICertificateRequest>& fieldsOf<PKICertificateRequest>();
template <>
const common::control::JsonFields<PKIEnhancedCertificateRequest>& fieldsOf<PKIEnhancedCertificateRequest>();
template <>
const common::control::JsonFields<NonVsmCertificateRequest>& fieldsOf<NonVsmCertificateRequest>();
template <>
const common::control::JsonFields<VsmCertificateRequest>& fieldsOf<VsmCertificateRequest>();
template <>
const common::control::JsonFields<ETMECURequest>& fieldsOf<ETMECURequest>();
template <>
const common::control::JsonFields<PkiRRPDetailsHolderRequest>& fieldsOf<PkiRRPDetailsHolderRequest>();
template <>
const common::control::JsonFields<PkiVSMETMRequest>& fieldsOf<PkiVSMETMRequest>();
template <>
const common::control::JsonFields<EnhancedRightsPermission>& fieldsOf<EnhancedRightsPermission>();
template <>
const common::control::JsonFields<Permission>& fieldsOf<Permission>();
template <>
const common::control::JsonFields<BackendIdentifier>& fieldsOf<BackendIdentifier>();
template <>
const common::control::JsonFields<NonVsmIdentifier>& fieldsOf<NonVsmIdentifier>();
template <>
const common::control::JsonFields<PKICertificateResponse>& fieldsOf<PKICertificateResponse>();
template <>
const common::control::JsonFields<PKIEcuCertificateResponse>& fieldsOf<PKIEcuCertificateResponse>();
template <>
const common::control::JsonFields<PKILinkCertificateResponse>& fieldsOf<PKILinkCertificateResponse>();
template <>
const common::control::JsonFields<ETMECUResponse>& fieldsOf<ETMECUResponse>();
template <>
const common::control::JsonFields<PkiETMResponse>& fieldsOf<PkiETMResponse>();
template <>
const common::control::JsonFields<CertificateETMRootReplacementPackageResult>&
fieldsOf<CertificateETMRootReplacementPackageResult>();
template <>
const common::control::JsonFields<entity::RootReplacementPackageDetailsResult>&
fieldsOf<entity::RootReplacementPackageDetailsResult>();
template <>
const common::control::JsonFields<SecOCISErrorResponse>& fieldsOf<SecOCISErrorResponse>();
template <>
const common::control::JsonFields<SecOCISManifest>& fieldsOf<SecOCISManifest>();
template <>
const common::control::JsonFields<SecOCISManifestImportRequest>& fieldsOf<SecOCISManifestImportRequest>();
template <>
const common::control::JsonFields<SecOCISManifestImport>& fieldsOf<SecOCISManifestImport>();
template <>
const common::control::JsonFields<SecOCISManifestImportResult>& fieldsOf<SecOCISManifestImportResult>();

// One record as JSON, through its table.
template <class Record>
nlohmann::ordered_json write(const Record& record) {
    return fieldsOf<Record>().write(record);
}
// A signing request through its base: the enhanced form adds its holder last.
nlohmann::ordered_json write(const PKICertificateRequest& request);

// A JSON array of the records, in order.
template <class Record>
nlohmann::ordered_json writeList(const std::vector<Record>& records) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& record : records) list.push_back(write(record));
    return list;
}

// Reads one record through its table; RecordReadException when the value does not fit it.
template <class Record>
Record read(const nlohmann::json& value) {
    return fieldsOf<Record>().read(value);
}
// A text (an element of the chain answer).
template <>
std::string read<std::string>(const nlohmann::json& value);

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

#include "certificates/integration/pki_json.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "certificates/entity/request_records.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/decimal.hpp"
#include "common/control/json_fields.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::integration {

using common::control::JsonFields;
using common::control::JsonShape;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- text forms

std::string t(const OptText& value) { return value.value_or("null"); }

std::string t(const OptTexts& value) {
    if (!value) return "null";
    std::string text = "[";
    for (std::size_t i = 0; i < value->size(); ++i) text += (i ? ", " : "") + (*value)[i];
    return text + "]";
}

std::string t(const OptDate& value) { return value ? entity::time_text::dateText(*value) : "null"; }

std::string t(bool value) { return value ? "true" : "false"; }

// ---- dates

bool digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    if (from + count > text.size()) return false;
    const auto number = common::control::decimal::parseDigits<int>(text.substr(from, count));
    if (!number) return false;
    value = *number;
    return true;
}

// yyyy-MM-dd, optionally followed by THH:mm[:ss[.fraction]] and Z or an offset (+hh, +hh:mm,
// +hhmm); no zone means UTC.
std::optional<entity::DateTime> parseIsoDateTime(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0;
    if (!digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, mo) ||
        text[7] != '-' || !digits(text, 8, 2, d))
        return std::nullopt;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    milliseconds within{0};
    std::size_t at = 10;
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != 't') return std::nullopt;
        int h = 0, mi = 0, s = 0;
        if (!digits(text, at + 1, 2, h) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, mi))
            return std::nullopt;
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!digits(text, at + 1, 2, s)) return std::nullopt;
            at += 3;
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                ++at;
                int fraction = 0, places = 0;
                while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
                    if (places < 3) fraction = fraction * 10 + (text[at] - '0');
                    ++places;
                    ++at;
                }
                if (places == 0) return std::nullopt;
                for (int p = places; p < 3; ++p) fraction *= 10;
                within += milliseconds(fraction);
            }
        }
        if (h > 23 || mi > 59 || s > 59) return std::nullopt;
        within += hours(h) + minutes(mi) + seconds(s);
        if (at < text.size()) {
            if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
                at = text.size();
            } else if (text[at] == '+' || text[at] == '-') {
                const int sign = text[at] == '+' ? 1 : -1;
                int oh = 0, om = 0;
                if (!digits(text, at + 1, 2, oh)) return std::nullopt;
                std::size_t next = at + 3;
                if (next < text.size()) {
                    if (text[next] == ':') ++next;
                    if (!digits(text, next, 2, om) || next + 2 != text.size()) return std::nullopt;
                }
                if (oh > 18 || om > 59) return std::nullopt;
                within -= sign * (hours(oh) + minutes(om));
                at = text.size();
            } else {
                return std::nullopt;
            }
        }
    }
    return entity::DateTime(sys_days(date).time_since_epoch() + within);
}

}  // namespace

// ---- text forms of the records

std::string PKICertificateRequest::toString() const {
    return "PKICertificateRequest{enrollmentId='" + t(enrollmentId) + "', csr='" + t(csr) +
           "', caIdentifier='" + t(caIdentifier) + "', certificateType='" + t(certificateType) + "'}";
}

std::string PKIEnhancedCertificateRequest::toString() const {
    return "PKIEnhancedCertificateRequest{holderCertificate='" + t(holderCertificate) + "', csr='" + t(csr) +
           "', caIdentifier='" + t(caIdentifier) + "', certificateType='" + t(certificateType) +
           "', enrollmentId='" + t(enrollmentId) + "'}";
}

std::string PkiRRPDetailsHolderRequest::toString() const {
    return "PkiRRPDetailsHolderRequest{holder='" + t(holder) + "'}";
}

std::string EnhancedRightsPermission::toString() const {
    return "EnhancedRightsPermission{enrollmentId=" + t(enrollmentId) + ", targetECU=" + t(targetECU) +
           ", targetVIN=" + t(targetVIN) + ", serviceIds=" + t(serviceIds) + ", renewal=" + t(renewal) +
           ", lifeTime=" + t(lifeTime) + ", specifiedByCSR=" + t(specifiedByCSR) +
           ", targetECUPubKey=" + t(targetECUPubKey) + "}";
}

std::string Permission::toString() const {
    std::string serviceText = "null";
    if (services) {
        serviceText = "[";
        for (std::size_t i = 0; i < services->size(); ++i)
            serviceText += (i ? ", " : "") + (*services)[i].toString();
        serviceText += "]";
    }
    return "Permission(entityId=" + t(entityId) + ", enrollmentId=" + t(enrollmentId) +
           ", validCAs=" + t(validCAs) + ", targetECU=" + t(targetECU) + ", targetVIN=" + t(targetVIN) +
           ", renewal=" + t(renewal) + ", pkiRole=" + t(pkiRole) + ", userRole=" + t(userRole) +
           ", requester=" + t(requester) + ", assignee=" + t(assignee) + ", assigner=" + t(assigner) +
           ", validity=" + t(validity) + ", lifetime=" + t(lifetime) + ", review=" + t(review) +
           ", uniqueECUID=" + t(uniqueECUID) + ", specialECU=" + t(specialECU) + ", services=" + serviceText +
           ", valid=" + t(isValid()) + ", createTimestamp=" + t(createTimestamp) +
           ", updateTimestamp=" + t(updateTimestamp) + ", createUser=" + t(createUser) +
           ", updateUser=" + t(updateUser) + ", specifiedByCSR=" + t(specifiedByCSR) + ")";
}

std::string BackendIdentifier::toString() const {
    return "BackendIdentifier{subjectKeyIdentifier='" + t(subjectKeyIdentifier) +
           "', authorityKeyIdentifier='" + t(authorityKeyIdentifier) + "', zkNo='" + t(zkNo) +
           "', ecuPackageTs='" + t(ecuPackageTs) + "', type='" + t(type) + "', pkiState='" + t(pkiState) +
           "', linkCertTs='" + t(linkCertTs) + "'}";
}

std::string NonVsmIdentifier::toString() const {
    return "NonVsmIdentifier{subjectKeyIdentifier='" + t(subjectKeyIdentifier) + "', subject='" + t(subject) +
           "', ecuUniqueIds=" + t(ecuUniqueIds) + "}";
}

std::string PKICertificateResponse::toString() const {
    return "PKICertificateResponse{certificate='" + t(certificate) + "'}";
}

std::string toString(const PKIEcuCertificateResponse& response) {
    return "PKIEcuCertificateResponse{ecuCert='" + t(response.ecuCert) + "'}";
}

std::string toString(const PKILinkCertificateResponse& response) {
    return "PKILinkCertificateResponse{linkCert='" + t(response.linkCert) + "'}";
}

std::string SecOCISErrorResponse::toString() const {
    return "SecOCISErrorResponse(message=" + t(message) + ", pkiMessage=" + t(pkiMessage) +
           ", pkiCode=" + t(pkiCode) + ", pkiStatusCode=" + std::to_string(pkiStatusCode) +
           ", pkiCorrelationId=" + t(pkiCorrelationId) + ")";
}

// The two manifest records travel both ways: the interface reads them from its bodies (and
// documents them), the answers write them.
const common::control::JsonFields<SecOCISManifest>& SecOCISManifest::fields() {
    using F = common::control::JsonFields<SecOCISManifest>;
    static const F table{
        "SecOCISManifest",
        {},
        {F::text("manifest", &SecOCISManifest::manifest, "Base64 of the manifest").required()}};
    return table;
}

const common::control::JsonFields<SecOCISManifestImportRequest>& SecOCISManifestImportRequest::fields() {
    using F = common::control::JsonFields<SecOCISManifestImportRequest>;
    using R = SecOCISManifestImportRequest;
    // The import refuses a request with any of them missing or empty, and a certificate that is
    // not Base64.
    static const F table{
        "SecOCISManifestImportRequest",
        {},
        {F::text("manifest", &R::manifest,
                 JsonShape::text("Base64 of the manifest (not empty)").withLength(1, std::nullopt).withExample("AAAA"))
             .required(),
         F::text("signature", &R::signature,
                 JsonShape::text("Hex of the manifest's signature (not empty)")
                     .withLength(1, std::nullopt)
                     .withExample("0A1B"))
             .required(),
         F::text("certificate", &R::certificate, common::control::forms::base64("The signer's certificate", {1}))
             .required()}};
    return table;
}

std::string SecOCISManifest::toString() const { return "SecOCISManifest(manifest=" + t(manifest) + ")"; }

std::string SecOCISManifestImportRequest::toString() const {
    return "SecOCISManifestImportRequest(manifest=" + t(manifest) + ", signature=" + t(signature) +
           ", certificate=" + t(certificate) + ")";
}

std::string SecOCISManifestImport::toString() const {
    return "SecOCISManifestImport(hash=" + t(hash) + ", signature=" + t(signature) +
           ", certificate=" + t(certificate) + ")";
}

std::string SecOCISManifestImportResult::toString() const {
    return "SecOCISManifestImportResult(success=" + t(success) + ", errorMessage=" + t(errorMessage) + ")";
}

// ---- the PKI's error text of a refused SecOC-IS request

namespace {

// A member as a text the way a JSON tree node gives it: null as "null", numbers and truth
// values in their JSON form, containers as the empty text.
OptText nodeText(const json& element, const char* name) {
    if (!element.is_object()) return std::nullopt;
    auto it = element.find(name);
    if (it == element.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_null()) return std::string("null");
    if (it->is_structured()) return std::string();
    return it->dump();
}

std::int32_t nodeInt(const json& element, const char* name) {
    if (!element.is_object()) return 0;
    auto it = element.find(name);
    if (it == element.end()) return 0;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        const auto value = it->get<std::int64_t>();
        return static_cast<std::int32_t>(value);
    }
    if (it->is_number_float()) {
        // Out of range (or not finite) the cast would be undefined.
        const double value = it->get<double>();
        if (!(value > static_cast<double>(INT32_MIN) - 1.0 && value < static_cast<double>(INT32_MAX) + 1.0))
            return 0;
        return static_cast<std::int32_t>(value);
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        try {
            std::size_t used = 0;
            const long long value = std::stoll(text, &used);
            if (used == text.size() && value >= INT32_MIN && value <= INT32_MAX)
                return static_cast<std::int32_t>(value);
        } catch (const std::exception&) {
        }
    }
    return 0;
}

}  // namespace

SecOCISErrorResponse SecOCISErrorResponse::parsePkiErrorResponse(const std::string& text) {
    SecOCISErrorResponse response;
    response.message = std::string(MESSAGE);
    const auto split = text.find(": ");
    if (split == std::string::npos) return response;
    const std::string payload = text.substr(split + 2);
    json tree;
    try {
        tree = json::parse(payload);
    } catch (const json::exception& e) {  // a number out of range is no parse_error
        throw common::control::KAVROException(std::string(e.what()));
    }
    if (tree.is_array() && !tree.empty()) {
        const json& first = tree.front();
        response.pkiMessage = nodeText(first, "message");
        response.pkiCode = nodeText(first, "code");
        response.pkiStatusCode = nodeInt(first, "statusCode");
        response.pkiCorrelationId = nodeText(first, "correlationId");
    }
    return response;
}

namespace pki_json {

std::optional<entity::DateTime> readDate(const json& value) {
    if (value.is_number_integer()) return db::fromMillis(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
        const auto millis = value.get<std::uint64_t>();
        if (millis > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return db::fromMillis(static_cast<std::int64_t>(millis));
    }
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    // Milliseconds as a text: digits, a minus sign at most, and short enough for any date.
    if (text.size() <= 18 && !text.starts_with('+'))
        if (const auto millis = common::control::decimal::parse<std::int64_t>(text))
            return db::fromMillis(*millis);
    return parseIsoDateTime(text);
}

// ---- the tables

namespace {

// A backend record read from a missing or null member holds nothing there, whatever a new record
// holds; most skip the members they do not name, the answers of one request refuse them.
namespace rules = common::control;
constexpr rules::RecordRules kSkipsUnknown{.unknown = rules::Unknown::Skip, .missing = rules::Missing::Clear};
constexpr rules::RecordRules kRefusesUnknown{.unknown = rules::Unknown::Refuse,
                                             .missing = rules::Missing::Clear};
// The permissions leave out what they do not hold.
constexpr rules::RecordRules kPermissionRules{
    .unknown = rules::Unknown::Skip, .nulls = rules::Nulls::Omit, .missing = rules::Missing::Clear};
// The version-4 SecOC-IS answer names its members in any letter case.
constexpr rules::RecordRules kEtmAnswerRules{
    .unknown = rules::Unknown::Refuse, .names = rules::Names::IgnoreCase, .missing = rules::Missing::Clear};

// Milliseconds since 1970 or an ISO 8601 date-time (readDate); written as milliseconds.
template <class Record>
typename JsonFields<Record>::Field date(std::string name, std::optional<entity::DateTime> Record::*field) {
    return JsonFields<Record>::custom(
        std::move(name), common::control::JsonShape::int64(),
        [field](const json& m, Record& r) -> std::string {
            auto value = readDate(m);
            if (!value) return "is not a date";
            r.*field = value;
            return {};
        },
        [field](Record& r) { r.*field = std::nullopt; },
        [field](const Record& r) -> std::optional<ordered_json> {
            if (!(r.*field)) return std::nullopt;
            return ordered_json(db::toMillis(*(r.*field)));
        });
}

}  // namespace

template <>
const JsonFields<PKICertificateRequest>& fieldsOf<PKICertificateRequest>() {
    using F = JsonFields<PKICertificateRequest>;
    using R = PKICertificateRequest;
    static const F table{"PKICertificateRequest",
                         kSkipsUnknown,
                         {F::text("enrollmentId", &R::enrollmentId), F::text("csr", &R::csr),
                          F::text("caIdentifier", &R::caIdentifier)}};
    return table;
}

template <>
const JsonFields<PKIEnhancedCertificateRequest>& fieldsOf<PKIEnhancedCertificateRequest>() {
    using F = JsonFields<PKIEnhancedCertificateRequest>;
    using R = PKIEnhancedCertificateRequest;
    static const F table{
        "PKIEnhancedCertificateRequest",
        kSkipsUnknown,
        {F::text("enrollmentId", &R::enrollmentId), F::text("csr", &R::csr),
         F::text("caIdentifier", &R::caIdentifier), F::text("holderCertificate", &R::holderCertificate)}};
    return table;
}

ordered_json write(const PKICertificateRequest& request) {
    if (const auto* enhanced = dynamic_cast<const PKIEnhancedCertificateRequest*>(&request))
        return fieldsOf<PKIEnhancedCertificateRequest>().write(*enhanced);
    return fieldsOf<PKICertificateRequest>().write(request);
}

template <>
const JsonFields<NonVsmCertificateRequest>& fieldsOf<NonVsmCertificateRequest>() {
    using F = JsonFields<NonVsmCertificateRequest>;
    using R = NonVsmCertificateRequest;
    static const F table{"NonVsmCertificateRequest",
                         kRefusesUnknown,
                         {F::text("caId", &R::caId), F::text("ski", &R::ski), F::text("cn", &R::cn),
                          F::texts("ecuUniqueIds", &R::ecuUniqueIds)}};
    return table;
}

template <>
const JsonFields<VsmCertificateRequest>& fieldsOf<VsmCertificateRequest>() {
    using F = JsonFields<VsmCertificateRequest>;
    using R = VsmCertificateRequest;
    static const F table{
        "VsmCertificateRequest",
        kRefusesUnknown,
        {F::text("caId", &R::caId), F::text("vsmCert", &R::vsmCert), F::text("vin", &R::vin)}};
    return table;
}

template <>
const JsonFields<ETMECURequest>& fieldsOf<ETMECURequest>() {
    using F = JsonFields<ETMECURequest>;
    using R = ETMECURequest;
    static const F table{"ETMECURequest",
                         kRefusesUnknown,
                         {F::text("csr", &R::csr), F::text("hardwarePartNumber", &R::hardwarePartNumber),
                          F::text("aki", &R::aki), F::text("comment", &R::comment)}};
    return table;
}

template <>
const JsonFields<PkiRRPDetailsHolderRequest>& fieldsOf<PkiRRPDetailsHolderRequest>() {
    using F = JsonFields<PkiRRPDetailsHolderRequest>;
    static const F table{"PkiRRPDetailsHolderRequest",
                         kRefusesUnknown,
                         {F::text("holder", &PkiRRPDetailsHolderRequest::holder)}};
    return table;
}

template <>
const JsonFields<PkiVSMETMRequest>& fieldsOf<PkiVSMETMRequest>() {
    using F = JsonFields<PkiVSMETMRequest>;
    using R = PkiVSMETMRequest;
    static const F table{
        "PkiVSMETMRequest",
        kRefusesUnknown,
        {F::text("holderCertificateVSM", &R::holderCertificate),
         F::text("ECUCertificate", &R::eCUCertificate), F::text("VSMCertificate", &R::vsmCertificate),
         F::text("vin", &R::vin),
         F::text("holderCertificateTargetECU", &R::holderCertificateTargetECU).leftOutWhenAbsent()}};
    return table;
}

template <>
const JsonFields<EnhancedRightsPermission>& fieldsOf<EnhancedRightsPermission>() {
    using F = JsonFields<EnhancedRightsPermission>;
    using R = EnhancedRightsPermission;
    static const F table{
        "EnhancedRightsPermission",
        kPermissionRules,
        {F::text("enrollmentId", &R::enrollmentId), F::texts("targetECU", &R::targetECU),
         F::texts("targetVIN", &R::targetVIN), F::texts("sid", &R::serviceIds),
         F::text("renewal", &R::renewal), F::text("lifeTime", &R::lifeTime),
         F::texts("specifiedByCSR", &R::specifiedByCSR), F::text("targetECUPubKey", &R::targetECUPubKey)}};
    return table;
}

// The validity flag is the validator's verdict and never travels.
template <>
const JsonFields<Permission>& fieldsOf<Permission>() {
    using F = JsonFields<Permission>;
    using R = Permission;
    static const F table{"Permission",
                         kPermissionRules,
                         {F::text("entityId", &R::entityId),
                          F::text("enrollmentId", &R::enrollmentId),
                          F::texts("validCAs", &R::validCAs),
                          F::texts("targetECU", &R::targetECU),
                          F::texts("targetVIN", &R::targetVIN),
                          F::text("renewal", &R::renewal),
                          F::text("pkiRole", &R::pkiRole),
                          F::text("userRole", &R::userRole),
                          F::text("requester", &R::requester),
                          F::text("assignee", &R::assignee),
                          F::text("assigner", &R::assigner),
                          date<R>("validity", &R::validity),
                          F::text("lifetime", &R::lifetime),
                          F::text("review", &R::review),
                          F::texts("uniqueECUID", &R::uniqueECUID),
                          F::text("specialECU", &R::specialECU),
                          F::records("services", &R::services, fieldsOf<EnhancedRightsPermission>()),
                          date<R>("createTimestamp", &R::createTimestamp),
                          date<R>("updateTimestamp", &R::updateTimestamp),
                          F::text("createUser", &R::createUser),
                          F::text("updateUser", &R::updateUser),
                          F::texts("specifiedByCSR", &R::specifiedByCSR)}};
    return table;
}

template <>
const JsonFields<BackendIdentifier>& fieldsOf<BackendIdentifier>() {
    using F = JsonFields<BackendIdentifier>;
    using R = BackendIdentifier;
    static const F table{
        "BackendIdentifier",
        kSkipsUnknown,
        {F::text("ski", &R::subjectKeyIdentifier), F::text("aki", &R::authorityKeyIdentifier),
         F::text("zkNo", &R::zkNo), F::text("ecuPackageTs", &R::ecuPackageTs), F::text("type", &R::type),
         F::text("state", &R::pkiState), F::text("linkCertTs", &R::linkCertTs)}};
    return table;
}

template <>
const JsonFields<NonVsmIdentifier>& fieldsOf<NonVsmIdentifier>() {
    using F = JsonFields<NonVsmIdentifier>;
    using R = NonVsmIdentifier;
    static const F table{"NonVsmIdentifier",
                         kRefusesUnknown,
                         {F::text("ski", &R::subjectKeyIdentifier), F::text("cn", &R::subject),
                          F::texts("ecuUniqueIds", &R::ecuUniqueIds)}};
    return table;
}

template <>
const JsonFields<PKICertificateResponse>& fieldsOf<PKICertificateResponse>() {
    using F = JsonFields<PKICertificateResponse>;
    static const F table{"PKICertificateResponse",
                         kSkipsUnknown,
                         {F::text("certificate", &PKICertificateResponse::certificate)}};
    return table;
}

template <>
const JsonFields<PKIEcuCertificateResponse>& fieldsOf<PKIEcuCertificateResponse>() {
    using F = JsonFields<PKIEcuCertificateResponse>;
    static const F table{"PKIEcuCertificateResponse",
                         kSkipsUnknown,
                         {F::text("ecuCert", &PKIEcuCertificateResponse::ecuCert)}};
    return table;
}

template <>
const JsonFields<PKILinkCertificateResponse>& fieldsOf<PKILinkCertificateResponse>() {
    using F = JsonFields<PKILinkCertificateResponse>;
    static const F table{"PKILinkCertificateResponse",
                         kSkipsUnknown,
                         {F::text("linkCert", &PKILinkCertificateResponse::linkCert)}};
    return table;
}

template <>
const JsonFields<ETMECUResponse>& fieldsOf<ETMECUResponse>() {
    using F = JsonFields<ETMECUResponse>;
    static const F table{
        "ETMECUResponse",
        kRefusesUnknown,
        {F::text("id", &ETMECUResponse::id), F::text("certificate", &ETMECUResponse::certificate)}};
    return table;
}

template <>
const JsonFields<PkiETMResponse>& fieldsOf<PkiETMResponse>() {
    using F = JsonFields<PkiETMResponse>;
    using R = PkiETMResponse;
    static const F table{"PkiETMResponse",
                         kEtmAnswerRules,
                         {F::text("secOcCertForTargetECU", &R::secOcCertForTargetECU).leftOutWhenAbsent(),
                          F::text("secOcCertForVSM", &R::secOcCertForVSM)}};
    return table;
}

namespace {
// The base record's member of the two ETM root-replacement answers.
template <class Record>
typename JsonFields<Record>::Field errorMessage() {
    return JsonFields<Record>::textThrough(
        "errorMessage", [](const Record& r) -> const OptText& { return r.getErrorMessage(); },
        [](Record& r, OptText message) { r.setErrorMessage(std::move(message)); });
}
}  // namespace

// The mandatory members are those a catalogue entry must carry to be taken (isInvalid).
template <>
const JsonFields<CertificateETMRootReplacementPackageResult>&
fieldsOf<CertificateETMRootReplacementPackageResult>() {
    using R = CertificateETMRootReplacementPackageResult;
    using F = JsonFields<R>;
    static const F table{
        "CertificateETMRootReplacementPackageResult",
        kRefusesUnknown,
        {errorMessage<R>(), F::text("id", &R::id).required(), F::flag("active", &R::active),
         date<R>("created", &R::created).required(), date<R>("lastUpdated", &R::lastUpdated).required(),
         F::text("sourceEtmRoot", &R::sourceEtmRoot).required(), F::flag("visible", &R::visible),
         F::text("ehrProfileId", &R::ehrProfileId).required(),
         F::text("targetEtmRoot", &R::targetEtmRoot).required(), F::text("name", &R::name).required(),
         F::text("description", &R::description),
         F::text("sourceEtmRootSki", &R::sourceEtmRootSki).required(),
         F::text("targetEtmRootSki", &R::targetEtmRootSki).required(),
         F::text("newEtmIntermediateSki", &R::newEtmIntermediateSki).required(),
         F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey).required(),
         F::text("kavroSigningBackendSki", &R::kavroSigningBackendSki).required(),
         F::text("asnrOfEtmTargetRoot", &R::asnrOfEtmTargetRoot),
         F::text("targetEtmRootSignature", &R::targetEtmRootSignature).required()}};
    return table;
}

template <>
const JsonFields<entity::RootReplacementPackageDetailsResult>&
fieldsOf<entity::RootReplacementPackageDetailsResult>() {
    using R = entity::RootReplacementPackageDetailsResult;
    using F = JsonFields<R>;
    static const F table{"RootReplacementPackageDetailsResult",
                         kRefusesUnknown,
                         {errorMessage<R>(), F::text("ehrCert", &R::ehrCert),
                          F::text("targetEtmRootCert", &R::targetEtmRootCert),
                          F::text("targetEtmRootCertSig", &R::targetEtmRootCertSig),
                          F::text("kavroRrpSignature", &R::kavroRrpSignature),
                          F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey)}};
    return table;
}

template <>
const JsonFields<SecOCISErrorResponse>& fieldsOf<SecOCISErrorResponse>() {
    using F = JsonFields<SecOCISErrorResponse>;
    using R = SecOCISErrorResponse;
    static const F table{"SecOCISErrorResponse",
                         kSkipsUnknown,
                         {F::text("message", &R::message), F::text("pkiMessage", &R::pkiMessage),
                          F::text("pkiCode", &R::pkiCode), F::int32("pkiStatusCode", &R::pkiStatusCode),
                          F::text("pkiCorrelationId", &R::pkiCorrelationId)}};
    return table;
}

template <>
const JsonFields<SecOCISManifest>& fieldsOf<SecOCISManifest>() {
    return SecOCISManifest::fields();
}

template <>
const JsonFields<SecOCISManifestImportRequest>& fieldsOf<SecOCISManifestImportRequest>() {
    return SecOCISManifestImportRequest::fields();
}

template <>
const JsonFields<SecOCISManifestImport>& fieldsOf<SecOCISManifestImport>() {
    using F = JsonFields<SecOCISManifestImport>;
    using R = SecOCISManifestImport;
    static const F table{"SecOCISManifestImport",
                         kSkipsUnknown,
                         {F::text("hash", &R::hash), F::text("signature", &R::signature),
                          F::text("certificate", &R::certificate)}};
    return table;
}

template <>
const JsonFields<SecOCISManifestImportResult>& fieldsOf<SecOCISManifestImportResult>() {
    using F = JsonFields<SecOCISManifestImportResult>;
    using R = SecOCISManifestImportResult;
    static const F table{"SecOCISManifestImportResult",
                         kSkipsUnknown,
                         {F::text("hash", &R::hash), F::text("signature", &R::signature),
                          F::text("certificate", &R::certificate), F::flag("success", &R::success),
                          F::text("errorMessage", &R::errorMessage)}};
    return table;
}

// ---- the readers of their own

template <>
std::string read<std::string>(const json& value) {
    if (!value.is_string()) throw RecordReadException("Cannot read a text: the element is not a JSON string");
    return value.get<std::string>();
}

}  // namespace pki_json

bool CertificateETMRootReplacementPackageResult::isInvalid() const {
    return pki_json::fieldsOf<CertificateETMRootReplacementPackageResult>().lacksRequired(*this);
}

}  // namespace mervane::certificates::integration

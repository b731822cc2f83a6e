#include "certificates/integration/pki_json.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "certificates/entity/request_records.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/json_fields.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::integration {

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
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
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

const common::control::JsonFields<SecOCISManifest>& SecOCISManifest::fields() {
    using F = common::control::JsonFields<SecOCISManifest>;
    static const F table{F::text("manifest", &SecOCISManifest::manifest, "Base64 of the manifest", true)};
    return table;
}

const common::control::JsonFields<SecOCISManifestImportRequest>& SecOCISManifestImportRequest::fields() {
    using F = common::control::JsonFields<SecOCISManifestImportRequest>;
    using R = SecOCISManifestImportRequest;
    // The import refuses a request with any of them missing or empty, and a certificate that is
    // not Base64.
    static const F table{F::text("manifest", &R::manifest,
                                 JsonShape::text("Base64 of the manifest (not empty)")
                                     .withLength(1, std::nullopt)
                                     .withExample("AAAA"),
                                 true),
                         F::text("signature", &R::signature,
                                 JsonShape::text("Hex of the manifest's signature (not empty)")
                                     .withLength(1, std::nullopt)
                                     .withExample("0A1B"),
                                 true),
                         F::text("certificate", &R::certificate,
                                 common::control::forms::base64("The signer's certificate", {1}), true)};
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
    if (!text.empty() && text.size() <= 18 &&
        std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                    [](unsigned char c) { return std::isdigit(c); }) &&
        text != "-")
        return db::fromMillis(std::stoll(text));
    return parseIsoDateTime(text);
}

// ---- the tables

template <>
const PkiFields<PKICertificateRequest>& fieldsOf<PKICertificateRequest>() {
    using F = PkiFields<PKICertificateRequest>;
    using R = PKICertificateRequest;
    static const F table{"PKICertificateRequest",
                         {.unknown = Unknown::Skip},
                         {F::text("enrollmentId", &R::enrollmentId), F::text("csr", &R::csr),
                          F::text("caIdentifier", &R::caIdentifier)}};
    return table;
}

template <>
const PkiFields<PKIEnhancedCertificateRequest>& fieldsOf<PKIEnhancedCertificateRequest>() {
    using F = PkiFields<PKIEnhancedCertificateRequest>;
    using R = PKIEnhancedCertificateRequest;
    static const F table{
        "PKIEnhancedCertificateRequest",
        {.unknown = Unknown::Skip},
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
const PkiFields<NonVsmCertificateRequest>& fieldsOf<NonVsmCertificateRequest>() {
    using F = PkiFields<NonVsmCertificateRequest>;
    using R = NonVsmCertificateRequest;
    static const F table{"NonVsmCertificateRequest",
                         {.unknown = Unknown::Refuse},
                         {F::text("caId", &R::caId), F::text("ski", &R::ski), F::text("cn", &R::cn),
                          F::texts("ecuUniqueIds", &R::ecuUniqueIds)}};
    return table;
}

template <>
const PkiFields<VsmCertificateRequest>& fieldsOf<VsmCertificateRequest>() {
    using F = PkiFields<VsmCertificateRequest>;
    using R = VsmCertificateRequest;
    static const F table{
        "VsmCertificateRequest",
        {.unknown = Unknown::Refuse},
        {F::text("caId", &R::caId), F::text("vsmCert", &R::vsmCert), F::text("vin", &R::vin)}};
    return table;
}

template <>
const PkiFields<ETMECURequest>& fieldsOf<ETMECURequest>() {
    using F = PkiFields<ETMECURequest>;
    using R = ETMECURequest;
    static const F table{"ETMECURequest",
                         {.unknown = Unknown::Refuse},
                         {F::text("csr", &R::csr), F::text("hardwarePartNumber", &R::hardwarePartNumber),
                          F::text("aki", &R::aki), F::text("comment", &R::comment)}};
    return table;
}

template <>
const PkiFields<PkiRRPDetailsHolderRequest>& fieldsOf<PkiRRPDetailsHolderRequest>() {
    using F = PkiFields<PkiRRPDetailsHolderRequest>;
    static const F table{"PkiRRPDetailsHolderRequest",
                         {.unknown = Unknown::Refuse},
                         {F::text("holder", &PkiRRPDetailsHolderRequest::holder)}};
    return table;
}

template <>
const PkiFields<PkiVSMETMRequest>& fieldsOf<PkiVSMETMRequest>() {
    using F = PkiFields<PkiVSMETMRequest>;
    using R = PkiVSMETMRequest;
    static const F table{
        "PkiVSMETMRequest",
        {.unknown = Unknown::Refuse},
        {F::text("holderCertificateVSM", &R::holderCertificate),
         F::text("ECUCertificate", &R::eCUCertificate), F::text("VSMCertificate", &R::vsmCertificate),
         F::text("vin", &R::vin),
         F::text("holderCertificateTargetECU", &R::holderCertificateTargetECU).leftOutWhenAbsent()}};
    return table;
}

template <>
const PkiFields<EnhancedRightsPermission>& fieldsOf<EnhancedRightsPermission>() {
    using F = PkiFields<EnhancedRightsPermission>;
    using R = EnhancedRightsPermission;
    static const F table{
        "EnhancedRightsPermission",
        {.unknown = Unknown::Skip, .nulls = Nulls::Omit},
        {F::text("enrollmentId", &R::enrollmentId), F::texts("targetECU", &R::targetECU),
         F::texts("targetVIN", &R::targetVIN), F::texts("sid", &R::serviceIds),
         F::text("renewal", &R::renewal), F::text("lifeTime", &R::lifeTime),
         F::texts("specifiedByCSR", &R::specifiedByCSR), F::text("targetECUPubKey", &R::targetECUPubKey)}};
    return table;
}

// The validity flag is the validator's verdict and never travels.
template <>
const PkiFields<Permission>& fieldsOf<Permission>() {
    using F = PkiFields<Permission>;
    using R = Permission;
    static const F table{"Permission",
                         {.unknown = Unknown::Skip, .nulls = Nulls::Omit},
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
                          F::date("validity", &R::validity),
                          F::text("lifetime", &R::lifetime),
                          F::text("review", &R::review),
                          F::texts("uniqueECUID", &R::uniqueECUID),
                          F::text("specialECU", &R::specialECU),
                          F::records("services", &R::services, fieldsOf<EnhancedRightsPermission>()),
                          F::date("createTimestamp", &R::createTimestamp),
                          F::date("updateTimestamp", &R::updateTimestamp),
                          F::text("createUser", &R::createUser),
                          F::text("updateUser", &R::updateUser),
                          F::texts("specifiedByCSR", &R::specifiedByCSR)}};
    return table;
}

template <>
const PkiFields<BackendIdentifier>& fieldsOf<BackendIdentifier>() {
    using F = PkiFields<BackendIdentifier>;
    using R = BackendIdentifier;
    static const F table{
        "BackendIdentifier",
        {.unknown = Unknown::Skip},
        {F::text("ski", &R::subjectKeyIdentifier), F::text("aki", &R::authorityKeyIdentifier),
         F::text("zkNo", &R::zkNo), F::text("ecuPackageTs", &R::ecuPackageTs), F::text("type", &R::type),
         F::text("state", &R::pkiState), F::text("linkCertTs", &R::linkCertTs)}};
    return table;
}

template <>
const PkiFields<NonVsmIdentifier>& fieldsOf<NonVsmIdentifier>() {
    using F = PkiFields<NonVsmIdentifier>;
    using R = NonVsmIdentifier;
    static const F table{"NonVsmIdentifier",
                         {.unknown = Unknown::Refuse},
                         {F::text("ski", &R::subjectKeyIdentifier), F::text("cn", &R::subject),
                          F::texts("ecuUniqueIds", &R::ecuUniqueIds)}};
    return table;
}

template <>
const PkiFields<PKICertificateResponse>& fieldsOf<PKICertificateResponse>() {
    using F = PkiFields<PKICertificateResponse>;
    static const F table{"PKICertificateResponse",
                         {.unknown = Unknown::Skip},
                         {F::text("certificate", &PKICertificateResponse::certificate)}};
    return table;
}

template <>
const PkiFields<PKIEcuCertificateResponse>& fieldsOf<PKIEcuCertificateResponse>() {
    using F = PkiFields<PKIEcuCertificateResponse>;
    static const F table{"PKIEcuCertificateResponse",
                         {.unknown = Unknown::Skip},
                         {F::text("ecuCert", &PKIEcuCertificateResponse::ecuCert)}};
    return table;
}

template <>
const PkiFields<PKILinkCertificateResponse>& fieldsOf<PKILinkCertificateResponse>() {
    using F = PkiFields<PKILinkCertificateResponse>;
    static const F table{"PKILinkCertificateResponse",
                         {.unknown = Unknown::Skip},
                         {F::text("linkCert", &PKILinkCertificateResponse::linkCert)}};
    return table;
}

template <>
const PkiFields<ETMECUResponse>& fieldsOf<ETMECUResponse>() {
    using F = PkiFields<ETMECUResponse>;
    static const F table{
        "ETMECUResponse",
        {.unknown = Unknown::Refuse},
        {F::text("id", &ETMECUResponse::id), F::text("certificate", &ETMECUResponse::certificate)}};
    return table;
}

template <>
const PkiFields<PkiETMResponse>& fieldsOf<PkiETMResponse>() {
    using F = PkiFields<PkiETMResponse>;
    using R = PkiETMResponse;
    static const F table{"PkiETMResponse",
                         {.unknown = Unknown::Refuse, .names = Names::IgnoreCase},
                         {F::text("secOcCertForTargetECU", &R::secOcCertForTargetECU).leftOutWhenAbsent(),
                          F::text("secOcCertForVSM", &R::secOcCertForVSM)}};
    return table;
}

namespace {
// The base record's member of the two ETM root-replacement answers.
template <class Record>
typename PkiFields<Record>::Field errorMessage() {
    return PkiFields<Record>::text(
        "errorMessage", [](const Record& r) -> const OptText& { return r.getErrorMessage(); },
        [](Record& r, OptText message) { r.setErrorMessage(std::move(message)); });
}
}  // namespace

// The mandatory members are those a catalogue entry must carry to be taken (isInvalid).
template <>
const PkiFields<CertificateETMRootReplacementPackageResult>&
fieldsOf<CertificateETMRootReplacementPackageResult>() {
    using R = CertificateETMRootReplacementPackageResult;
    using F = PkiFields<R>;
    static const F table{
        "CertificateETMRootReplacementPackageResult",
        {.unknown = Unknown::Refuse},
        {errorMessage<R>(), F::text("id", &R::id).mandatory(), F::flag("active", &R::active),
         F::date("created", &R::created).mandatory(), F::date("lastUpdated", &R::lastUpdated).mandatory(),
         F::text("sourceEtmRoot", &R::sourceEtmRoot).mandatory(), F::flag("visible", &R::visible),
         F::text("ehrProfileId", &R::ehrProfileId).mandatory(),
         F::text("targetEtmRoot", &R::targetEtmRoot).mandatory(), F::text("name", &R::name).mandatory(),
         F::text("description", &R::description),
         F::text("sourceEtmRootSki", &R::sourceEtmRootSki).mandatory(),
         F::text("targetEtmRootSki", &R::targetEtmRootSki).mandatory(),
         F::text("newEtmIntermediateSki", &R::newEtmIntermediateSki).mandatory(),
         F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey).mandatory(),
         F::text("kavroSigningBackendSki", &R::kavroSigningBackendSki).mandatory(),
         F::text("asnrOfEtmTargetRoot", &R::asnrOfEtmTargetRoot),
         F::text("targetEtmRootSignature", &R::targetEtmRootSignature).mandatory()}};
    return table;
}

template <>
const PkiFields<entity::RootReplacementPackageDetailsResult>&
fieldsOf<entity::RootReplacementPackageDetailsResult>() {
    using R = entity::RootReplacementPackageDetailsResult;
    using F = PkiFields<R>;
    static const F table{"RootReplacementPackageDetailsResult",
                         {.unknown = Unknown::Refuse},
                         {errorMessage<R>(), F::text("ehrCert", &R::ehrCert),
                          F::text("targetEtmRootCert", &R::targetEtmRootCert),
                          F::text("targetEtmRootCertSig", &R::targetEtmRootCertSig),
                          F::text("kavroRrpSignature", &R::kavroRrpSignature),
                          F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey)}};
    return table;
}

template <>
const PkiFields<SecOCISErrorResponse>& fieldsOf<SecOCISErrorResponse>() {
    using F = PkiFields<SecOCISErrorResponse>;
    using R = SecOCISErrorResponse;
    static const F table{"SecOCISErrorResponse",
                         {.unknown = Unknown::Skip},
                         {F::text("message", &R::message), F::text("pkiMessage", &R::pkiMessage),
                          F::text("pkiCode", &R::pkiCode), F::int32("pkiStatusCode", &R::pkiStatusCode),
                          F::text("pkiCorrelationId", &R::pkiCorrelationId)}};
    return table;
}

template <>
const PkiFields<SecOCISManifest>& fieldsOf<SecOCISManifest>() {
    using F = PkiFields<SecOCISManifest>;
    static const F table{
        "SecOCISManifest", {.unknown = Unknown::Skip}, {F::text("manifest", &SecOCISManifest::manifest)}};
    return table;
}

template <>
const PkiFields<SecOCISManifestImportRequest>& fieldsOf<SecOCISManifestImportRequest>() {
    using F = PkiFields<SecOCISManifestImportRequest>;
    using R = SecOCISManifestImportRequest;
    static const F table{"SecOCISManifestImportRequest",
                         {.unknown = Unknown::Skip},
                         {F::text("manifest", &R::manifest), F::text("signature", &R::signature),
                          F::text("certificate", &R::certificate)}};
    return table;
}

template <>
const PkiFields<SecOCISManifestImport>& fieldsOf<SecOCISManifestImport>() {
    using F = PkiFields<SecOCISManifestImport>;
    using R = SecOCISManifestImport;
    static const F table{"SecOCISManifestImport",
                         {.unknown = Unknown::Skip},
                         {F::text("hash", &R::hash), F::text("signature", &R::signature),
                          F::text("certificate", &R::certificate)}};
    return table;
}

template <>
const PkiFields<SecOCISManifestImportResult>& fieldsOf<SecOCISManifestImportResult>() {
    using F = PkiFields<SecOCISManifestImportResult>;
    using R = SecOCISManifestImportResult;
    static const F table{"SecOCISManifestImportResult",
                         {.unknown = Unknown::Skip},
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

namespace {
template <class Record>
Record readRequestBody(const json& value, const char* record) {
    try {
        return Record::fields().read(value);
    } catch (const json::exception& e) {
        throw RecordReadException(std::string("Cannot read ") + record + ": " + e.what());
    }
}
}  // namespace

template <>
SecOCISManifest read<SecOCISManifest>(const json& value) {
    return readRequestBody<SecOCISManifest>(value, "SecOCISManifest");
}

template <>
SecOCISManifestImportRequest read<SecOCISManifestImportRequest>(const json& value) {
    return readRequestBody<SecOCISManifestImportRequest>(value, "SecOCISManifestImportRequest");
}

}  // namespace pki_json

bool CertificateETMRootReplacementPackageResult::isInvalid() const {
    return pki_json::fieldsOf<CertificateETMRootReplacementPackageResult>().lacksMandatory(*this);
}

}  // namespace mervane::certificates::integration

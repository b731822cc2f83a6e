#include "certificates/integration/pki_json.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <vector>

#include "certificates/entity/request_records.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/json_fields.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::integration {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// ---- reading

enum class Unknown { Skip, Refuse };
enum class Names { Exact, IgnoreCase };

// The members of one JSON object, taken one by one; finish() refuses what was not taken.
class In {
public:
    In(const json& value, std::string_view record, Unknown unknown, Names names = Names::Exact)
        : value_(value), record_(record), unknown_(unknown), names_(names) {
        if (!value.is_object()) fail("a JSON object is expected");
    }

    OptText text(std::string_view name) {
        const json* member = take(name);
        if (!member) return std::nullopt;
        if (!member->is_string()) fail("member \"" + std::string(name) + "\" is not a text");
        return member->get<std::string>();
    }

    OptTexts texts(std::string_view name) {
        const json* member = take(name);
        if (!member) return std::nullopt;
        if (!member->is_array()) fail("member \"" + std::string(name) + "\" is not a list of texts");
        std::vector<std::string> list;
        list.reserve(member->size());
        for (const auto& element : *member) {
            if (!element.is_string())
                fail("member \"" + std::string(name) + "\" holds an element that is not a text");
            list.push_back(element.get<std::string>());
        }
        return list;
    }

    OptDate date(std::string_view name) {
        const json* member = take(name);
        if (!member) return std::nullopt;
        auto date = pki_json::readDate(*member);
        if (!date) fail("member \"" + std::string(name) + "\" is not a date");
        return date;
    }

    bool flag(std::string_view name) {
        const json* member = take(name);
        if (!member) return false;
        if (!member->is_boolean()) fail("member \"" + std::string(name) + "\" is not a truth value");
        return member->get<bool>();
    }

    template <class Record>
    std::optional<std::vector<Record>> records(std::string_view name) {
        const json* member = take(name);
        if (!member) return std::nullopt;
        if (!member->is_array()) fail("member \"" + std::string(name) + "\" is not a list");
        std::vector<Record> list;
        for (const auto& element : *member) list.push_back(pki_json::read<Record>(element));
        return list;
    }

    void finish() const {
        if (unknown_ == Unknown::Skip) return;
        for (const auto& [name, ignored] : value_.items()) {
            const bool known = std::any_of(taken_.begin(), taken_.end(), [&](const std::string& t) {
                return names_ == Names::IgnoreCase ? sameIgnoringCase(t, name) : t == name;
            });
            if (!known) fail("unrecognized member \"" + name + "\"");
        }
    }

private:
    // The member, or null when it is missing or JSON null.
    const json* take(std::string_view name) {
        taken_.emplace_back(name);
        const json* found = nullptr;
        if (names_ == Names::Exact) {
            auto it = value_.find(std::string(name));
            if (it != value_.end()) found = &*it;
        } else {
            for (auto it = value_.begin(); it != value_.end(); ++it) {
                if (sameIgnoringCase(it.key(), name)) {
                    found = &*it;
                    break;
                }
            }
        }
        return found && !found->is_null() ? found : nullptr;
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw RecordReadException("Cannot read " + record_ + ": " + why);
    }

    const json& value_;
    std::string record_;
    Unknown unknown_;
    Names names_;
    std::vector<std::string> taken_;
};

// ---- writing

enum class Nulls { Write, Omit };

class Out {
public:
    explicit Out(Nulls nulls = Nulls::Write) : nulls_(nulls) {}

    Out& text(const char* name, const OptText& value) {
        if (value)
            json_[name] = *value;
        else
            absent(name);
        return *this;
    }
    Out& texts(const char* name, const OptTexts& value) {
        if (value)
            json_[name] = *value;
        else
            absent(name);
        return *this;
    }
    Out& date(const char* name, const OptDate& value) {
        if (value)
            json_[name] = db::toMillis(*value);
        else
            absent(name);
        return *this;
    }
    Out& flag(const char* name, bool value) {
        json_[name] = value;
        return *this;
    }
    Out& number(const char* name, std::int64_t value) {
        json_[name] = value;
        return *this;
    }
    template <class Record>
    Out& records(const char* name, const std::optional<std::vector<Record>>& value) {
        if (value)
            json_[name] = pki_json::writeList(*value);
        else
            absent(name);
        return *this;
    }
    // Left out when absent, whatever the record's rule.
    Out& optionalText(const char* name, const OptText& value) {
        if (value) json_[name] = *value;
        return *this;
    }

    ordered_json take() { return std::move(json_); }

private:
    void absent(const char* name) {
        if (nulls_ == Nulls::Write) json_[name] = nullptr;
    }

    Nulls nulls_;
    ordered_json json_ = ordered_json::object();
};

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
    static const F table{F::text("manifest", &R::manifest, "Base64 of the manifest", true),
                         F::text("signature", &R::signature, "Hex of the manifest's signature", true),
                         F::text("certificate", &R::certificate, "Base64 of the signer's certificate", true)};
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

// ---- writers

ordered_json write(const PKICertificateRequest& request) {
    Out out;
    out.text("enrollmentId", request.enrollmentId)
        .text("csr", request.csr)
        .text("caIdentifier", request.caIdentifier);
    if (const auto* enhanced = dynamic_cast<const PKIEnhancedCertificateRequest*>(&request))
        out.text("holderCertificate", enhanced->holderCertificate);
    return out.take();
}

ordered_json write(const NonVsmCertificateRequest& request) {
    return Out()
        .text("caId", request.caId)
        .text("ski", request.ski)
        .text("cn", request.cn)
        .texts("ecuUniqueIds", request.ecuUniqueIds)
        .take();
}

ordered_json write(const VsmCertificateRequest& request) {
    return Out().text("caId", request.caId).text("vsmCert", request.vsmCert).text("vin", request.vin).take();
}

ordered_json write(const ETMECURequest& request) {
    return Out()
        .text("csr", request.csr)
        .text("hardwarePartNumber", request.hardwarePartNumber)
        .text("aki", request.aki)
        .text("comment", request.comment)
        .take();
}

ordered_json write(const PkiRRPDetailsHolderRequest& request) {
    return Out().text("holder", request.holder).take();
}

ordered_json write(const PkiVSMETMRequest& request) {
    return Out()
        .text("holderCertificateVSM", request.holderCertificate)
        .text("ECUCertificate", request.eCUCertificate)
        .text("VSMCertificate", request.vsmCertificate)
        .text("vin", request.vin)
        .optionalText("holderCertificateTargetECU", request.holderCertificateTargetECU)
        .take();
}

ordered_json write(const EnhancedRightsPermission& permission) {
    return Out(Nulls::Omit)
        .text("enrollmentId", permission.enrollmentId)
        .texts("targetECU", permission.targetECU)
        .texts("targetVIN", permission.targetVIN)
        .texts("sid", permission.serviceIds)
        .text("renewal", permission.renewal)
        .text("lifeTime", permission.lifeTime)
        .texts("specifiedByCSR", permission.specifiedByCSR)
        .text("targetECUPubKey", permission.targetECUPubKey)
        .take();
}

ordered_json write(const Permission& permission) {
    return Out(Nulls::Omit)
        .text("entityId", permission.entityId)
        .text("enrollmentId", permission.enrollmentId)
        .texts("validCAs", permission.validCAs)
        .texts("targetECU", permission.targetECU)
        .texts("targetVIN", permission.targetVIN)
        .text("renewal", permission.renewal)
        .text("pkiRole", permission.pkiRole)
        .text("userRole", permission.userRole)
        .text("requester", permission.requester)
        .text("assignee", permission.assignee)
        .text("assigner", permission.assigner)
        .date("validity", permission.validity)
        .text("lifetime", permission.lifetime)
        .text("review", permission.review)
        .texts("uniqueECUID", permission.uniqueECUID)
        .text("specialECU", permission.specialECU)
        .records("services", permission.services)
        .date("createTimestamp", permission.createTimestamp)
        .date("updateTimestamp", permission.updateTimestamp)
        .text("createUser", permission.createUser)
        .text("updateUser", permission.updateUser)
        .texts("specifiedByCSR", permission.specifiedByCSR)
        .take();
}

ordered_json write(const BackendIdentifier& identifier) {
    return Out()
        .text("ski", identifier.subjectKeyIdentifier)
        .text("aki", identifier.authorityKeyIdentifier)
        .text("zkNo", identifier.zkNo)
        .text("ecuPackageTs", identifier.ecuPackageTs)
        .text("type", identifier.type)
        .text("state", identifier.pkiState)
        .text("linkCertTs", identifier.linkCertTs)
        .take();
}

ordered_json write(const NonVsmIdentifier& identifier) {
    return Out()
        .text("ski", identifier.subjectKeyIdentifier)
        .text("cn", identifier.subject)
        .texts("ecuUniqueIds", identifier.ecuUniqueIds)
        .take();
}

ordered_json write(const PKICertificateResponse& response) {
    return Out().text("certificate", response.certificate).take();
}

ordered_json write(const PKIEcuCertificateResponse& response) {
    return Out().text("ecuCert", response.ecuCert).take();
}

ordered_json write(const PKILinkCertificateResponse& response) {
    return Out().text("linkCert", response.linkCert).take();
}

ordered_json write(const ETMECUResponse& response) {
    return Out().text("id", response.id).text("certificate", response.certificate).take();
}

ordered_json write(const PkiETMResponse& response) {
    return Out()
        .optionalText("secOcCertForTargetECU", response.secOcCertForTargetECU)
        .text("secOcCertForVSM", response.secOcCertForVSM)
        .take();
}

ordered_json write(const CertificateETMRootReplacementPackageResult& result) {
    return Out()
        .text("errorMessage", result.getErrorMessage())
        .text("id", result.id)
        .flag("active", result.active)
        .date("created", result.created)
        .date("lastUpdated", result.lastUpdated)
        .text("sourceEtmRoot", result.sourceEtmRoot)
        .flag("visible", result.visible)
        .text("ehrProfileId", result.ehrProfileId)
        .text("targetEtmRoot", result.targetEtmRoot)
        .text("name", result.name)
        .text("description", result.description)
        .text("sourceEtmRootSki", result.sourceEtmRootSki)
        .text("targetEtmRootSki", result.targetEtmRootSki)
        .text("newEtmIntermediateSki", result.newEtmIntermediateSki)
        .text("rootReplacementPublicKey", result.rootReplacementPublicKey)
        .text("kavroSigningBackendSki", result.kavroSigningBackendSki)
        .text("asnrOfEtmTargetRoot", result.asnrOfEtmTargetRoot)
        .text("targetEtmRootSignature", result.targetEtmRootSignature)
        .take();
}

ordered_json write(const entity::RootReplacementPackageDetailsResult& result) {
    return Out()
        .text("errorMessage", result.getErrorMessage())
        .text("ehrCert", result.ehrCert)
        .text("targetEtmRootCert", result.targetEtmRootCert)
        .text("targetEtmRootCertSig", result.targetEtmRootCertSig)
        .text("kavroRrpSignature", result.kavroRrpSignature)
        .text("rootReplacementPublicKey", result.rootReplacementPublicKey)
        .take();
}

ordered_json write(const SecOCISErrorResponse& response) {
    return Out()
        .text("message", response.message)
        .text("pkiMessage", response.pkiMessage)
        .text("pkiCode", response.pkiCode)
        .number("pkiStatusCode", response.pkiStatusCode)
        .text("pkiCorrelationId", response.pkiCorrelationId)
        .take();
}

ordered_json write(const SecOCISManifest& manifest) {
    return Out().text("manifest", manifest.manifest).take();
}

ordered_json write(const SecOCISManifestImportRequest& request) {
    return Out()
        .text("manifest", request.manifest)
        .text("signature", request.signature)
        .text("certificate", request.certificate)
        .take();
}

ordered_json write(const SecOCISManifestImport& import) {
    return Out()
        .text("hash", import.hash)
        .text("signature", import.signature)
        .text("certificate", import.certificate)
        .take();
}

ordered_json write(const SecOCISManifestImportResult& result) {
    return Out()
        .text("hash", result.hash)
        .text("signature", result.signature)
        .text("certificate", result.certificate)
        .flag("success", result.success)
        .text("errorMessage", result.errorMessage)
        .take();
}

// ---- readers

template <>
std::string read<std::string>(const json& value) {
    if (!value.is_string()) throw RecordReadException("Cannot read a text: the element is not a JSON string");
    return value.get<std::string>();
}

template <>
PKICertificateRequest read<PKICertificateRequest>(const json& value) {
    In in(value, "PKICertificateRequest", Unknown::Skip);
    PKICertificateRequest request;
    request.enrollmentId = in.text("enrollmentId");
    request.csr = in.text("csr");
    request.caIdentifier = in.text("caIdentifier");
    return request;
}

template <>
PKIEnhancedCertificateRequest read<PKIEnhancedCertificateRequest>(const json& value) {
    In in(value, "PKIEnhancedCertificateRequest", Unknown::Skip);
    PKIEnhancedCertificateRequest request;
    request.enrollmentId = in.text("enrollmentId");
    request.csr = in.text("csr");
    request.caIdentifier = in.text("caIdentifier");
    request.holderCertificate = in.text("holderCertificate");
    return request;
}

template <>
NonVsmCertificateRequest read<NonVsmCertificateRequest>(const json& value) {
    In in(value, "NonVsmCertificateRequest", Unknown::Refuse);
    NonVsmCertificateRequest request;
    request.caId = in.text("caId");
    request.ski = in.text("ski");
    request.cn = in.text("cn");
    request.ecuUniqueIds = in.texts("ecuUniqueIds").value_or(std::vector<std::string>{});
    in.finish();
    return request;
}

template <>
VsmCertificateRequest read<VsmCertificateRequest>(const json& value) {
    In in(value, "VsmCertificateRequest", Unknown::Refuse);
    VsmCertificateRequest request{in.text("caId"), in.text("vsmCert"), in.text("vin")};
    in.finish();
    return request;
}

template <>
ETMECURequest read<ETMECURequest>(const json& value) {
    In in(value, "ETMECURequest", Unknown::Refuse);
    ETMECURequest request;
    request.csr = in.text("csr");
    request.hardwarePartNumber = in.text("hardwarePartNumber");
    request.aki = in.text("aki");
    request.comment = in.text("comment");
    in.finish();
    return request;
}

template <>
PkiRRPDetailsHolderRequest read<PkiRRPDetailsHolderRequest>(const json& value) {
    In in(value, "PkiRRPDetailsHolderRequest", Unknown::Refuse);
    PkiRRPDetailsHolderRequest request{in.text("holder")};
    in.finish();
    return request;
}

template <>
PkiVSMETMRequest read<PkiVSMETMRequest>(const json& value) {
    In in(value, "PkiVSMETMRequest", Unknown::Refuse);
    PkiVSMETMRequest request;
    request.holderCertificate = in.text("holderCertificateVSM");
    request.eCUCertificate = in.text("ECUCertificate");
    request.vsmCertificate = in.text("VSMCertificate");
    request.vin = in.text("vin");
    request.holderCertificateTargetECU = in.text("holderCertificateTargetECU");
    in.finish();
    return request;
}

template <>
EnhancedRightsPermission read<EnhancedRightsPermission>(const json& value) {
    In in(value, "EnhancedRightsPermission", Unknown::Skip);
    EnhancedRightsPermission permission;
    permission.enrollmentId = in.text("enrollmentId");
    permission.targetECU = in.texts("targetECU");
    permission.targetVIN = in.texts("targetVIN");
    permission.serviceIds = in.texts("sid");
    permission.renewal = in.text("renewal");
    permission.lifeTime = in.text("lifeTime");
    permission.specifiedByCSR = in.texts("specifiedByCSR");
    permission.targetECUPubKey = in.text("targetECUPubKey");
    return permission;
}

template <>
Permission read<Permission>(const json& value) {
    In in(value, "Permission", Unknown::Skip);
    Permission permission;
    permission.entityId = in.text("entityId");
    permission.enrollmentId = in.text("enrollmentId");
    permission.validCAs = in.texts("validCAs");
    permission.targetECU = in.texts("targetECU");
    permission.targetVIN = in.texts("targetVIN");
    permission.renewal = in.text("renewal");
    permission.pkiRole = in.text("pkiRole");
    permission.userRole = in.text("userRole");
    permission.requester = in.text("requester");
    permission.assignee = in.text("assignee");
    permission.assigner = in.text("assigner");
    permission.validity = in.date("validity");
    permission.lifetime = in.text("lifetime");
    permission.review = in.text("review");
    permission.uniqueECUID = in.texts("uniqueECUID");
    permission.specialECU = in.text("specialECU");
    permission.services = in.records<EnhancedRightsPermission>("services");
    permission.createTimestamp = in.date("createTimestamp");
    permission.updateTimestamp = in.date("updateTimestamp");
    permission.createUser = in.text("createUser");
    permission.updateUser = in.text("updateUser");
    permission.specifiedByCSR = in.texts("specifiedByCSR");
    return permission;
}

template <>
BackendIdentifier read<BackendIdentifier>(const json& value) {
    In in(value, "BackendIdentifier", Unknown::Skip);
    BackendIdentifier identifier;
    identifier.subjectKeyIdentifier = in.text("ski");
    identifier.authorityKeyIdentifier = in.text("aki");
    identifier.zkNo = in.text("zkNo");
    identifier.ecuPackageTs = in.text("ecuPackageTs");
    identifier.type = in.text("type");
    identifier.pkiState = in.text("state");
    identifier.linkCertTs = in.text("linkCertTs");
    return identifier;
}

template <>
NonVsmIdentifier read<NonVsmIdentifier>(const json& value) {
    In in(value, "NonVsmIdentifier", Unknown::Refuse);
    NonVsmIdentifier identifier{in.text("ski"), in.text("cn"), in.texts("ecuUniqueIds")};
    in.finish();
    return identifier;
}

template <>
PKICertificateResponse read<PKICertificateResponse>(const json& value) {
    In in(value, "PKICertificateResponse", Unknown::Skip);
    return PKICertificateResponse{in.text("certificate")};
}

template <>
PKIEcuCertificateResponse read<PKIEcuCertificateResponse>(const json& value) {
    In in(value, "PKIEcuCertificateResponse", Unknown::Skip);
    return PKIEcuCertificateResponse{in.text("ecuCert")};
}

template <>
PKILinkCertificateResponse read<PKILinkCertificateResponse>(const json& value) {
    In in(value, "PKILinkCertificateResponse", Unknown::Skip);
    return PKILinkCertificateResponse{in.text("linkCert")};
}

template <>
ETMECUResponse read<ETMECUResponse>(const json& value) {
    In in(value, "ETMECUResponse", Unknown::Refuse);
    ETMECUResponse response{in.text("id"), in.text("certificate")};
    in.finish();
    return response;
}

template <>
PkiETMResponse read<PkiETMResponse>(const json& value) {
    In in(value, "PkiETMResponse", Unknown::Refuse, Names::IgnoreCase);
    PkiETMResponse response{in.text("secOcCertForTargetECU"), in.text("secOcCertForVSM")};
    in.finish();
    return response;
}

template <>
CertificateETMRootReplacementPackageResult read<CertificateETMRootReplacementPackageResult>(
    const json& value) {
    In in(value, "CertificateETMRootReplacementPackageResult", Unknown::Refuse);
    CertificateETMRootReplacementPackageResult result;
    result.setErrorMessage(in.text("errorMessage"));
    result.id = in.text("id");
    result.active = in.flag("active");
    result.created = in.date("created");
    result.lastUpdated = in.date("lastUpdated");
    result.sourceEtmRoot = in.text("sourceEtmRoot");
    result.visible = in.flag("visible");
    result.ehrProfileId = in.text("ehrProfileId");
    result.targetEtmRoot = in.text("targetEtmRoot");
    result.name = in.text("name");
    result.description = in.text("description");
    result.sourceEtmRootSki = in.text("sourceEtmRootSki");
    result.targetEtmRootSki = in.text("targetEtmRootSki");
    result.newEtmIntermediateSki = in.text("newEtmIntermediateSki");
    result.rootReplacementPublicKey = in.text("rootReplacementPublicKey");
    result.kavroSigningBackendSki = in.text("kavroSigningBackendSki");
    result.asnrOfEtmTargetRoot = in.text("asnrOfEtmTargetRoot");
    result.targetEtmRootSignature = in.text("targetEtmRootSignature");
    in.finish();
    return result;
}

template <>
entity::RootReplacementPackageDetailsResult read<entity::RootReplacementPackageDetailsResult>(
    const json& value) {
    In in(value, "RootReplacementPackageDetailsResult", Unknown::Refuse);
    entity::RootReplacementPackageDetailsResult result;
    result.setErrorMessage(in.text("errorMessage"));
    result.ehrCert = in.text("ehrCert");
    result.targetEtmRootCert = in.text("targetEtmRootCert");
    result.targetEtmRootCertSig = in.text("targetEtmRootCertSig");
    result.kavroRrpSignature = in.text("kavroRrpSignature");
    result.rootReplacementPublicKey = in.text("rootReplacementPublicKey");
    in.finish();
    return result;
}

template <>
SecOCISErrorResponse read<SecOCISErrorResponse>(const json& value) {
    In in(value, "SecOCISErrorResponse", Unknown::Skip);
    SecOCISErrorResponse response;
    response.message = in.text("message");
    response.pkiMessage = in.text("pkiMessage");
    response.pkiCode = in.text("pkiCode");
    response.pkiCorrelationId = in.text("pkiCorrelationId");
    if (auto it = value.find("pkiStatusCode"); it != value.end() && !it->is_null()) {
        if (!it->is_number_integer())
            throw RecordReadException(
                "Cannot read SecOCISErrorResponse: member \"pkiStatusCode\" is not a whole number");
        const auto code = it->get<std::int64_t>();
        if (code < INT32_MIN || code > INT32_MAX)
            throw RecordReadException(
                "Cannot read SecOCISErrorResponse: member \"pkiStatusCode\" is out of range");
        response.pkiStatusCode = static_cast<std::int32_t>(code);
    }
    return response;
}

template <>
SecOCISManifest read<SecOCISManifest>(const json& value) {
    try {
        return SecOCISManifest::fields().read(value);
    } catch (const json::exception& e) {
        throw RecordReadException(std::string("Cannot read SecOCISManifest: ") + e.what());
    }
}

template <>
SecOCISManifestImportRequest read<SecOCISManifestImportRequest>(const json& value) {
    try {
        return SecOCISManifestImportRequest::fields().read(value);
    } catch (const json::exception& e) {
        throw RecordReadException(std::string("Cannot read SecOCISManifestImportRequest: ") + e.what());
    }
}

template <>
SecOCISManifestImport read<SecOCISManifestImport>(const json& value) {
    In in(value, "SecOCISManifestImport", Unknown::Skip);
    return SecOCISManifestImport{in.text("hash"), in.text("signature"), in.text("certificate")};
}

template <>
SecOCISManifestImportResult read<SecOCISManifestImportResult>(const json& value) {
    In in(value, "SecOCISManifestImportResult", Unknown::Skip);
    SecOCISManifestImportResult result;
    result.hash = in.text("hash");
    result.signature = in.text("signature");
    result.certificate = in.text("certificate");
    result.success = in.flag("success");
    result.errorMessage = in.text("errorMessage");
    return result;
}

}  // namespace pki_json
}  // namespace mervane::certificates::integration

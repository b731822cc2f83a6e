/*
 * Builds the result records that carry certificates to callers and writes them as JSON. Byte
 * values are held as Base64 text. In the CertificateResult family, toJson starts from the base
 * class's object and adds its own members, so a derived record keeps the fields of the simpler
 * one; the Extended kinds are rebuilt from a finished record plus one extra number. The summaries
 * work differently: writeMembers lists their fields once, and both the JSON tree and the direct
 * text output are produced from it.
 */
#include "certificates/entity/certificate_results.hpp"

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/json_io.hpp"
#include "certificates/entity/user_role.hpp"
#include "common/control/base64.hpp"
#include "common/control/json_members.hpp"

namespace mervane::certificates::entity {

namespace base64 = common::control::base64;
using common::control::JsonMembers;
using json_io::put;

namespace {
// Keeps absent and empty apart: no value stays absent, zero bytes give the empty text.
OptText b64(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return base64::encode(*bytes);
}
// Decoded again, so a rebuilt record holds exactly what the bytes give; absent becomes "".
Bytes decoded(const OptText& text) { return base64::decode(text.value_or(std::string())); }
std::optional<std::int64_t> millis(const std::optional<DateTime>& time) {
    if (!time) return std::nullopt;
    // count() gives ticks of DateTime's own unit, so the number is in milliseconds only as long as
    // DateTime is a millisecond time point.
    return time->time_since_epoch().count();
}
// For the toString methods only: an absent value prints as null, just as a value holding the text
// "null" would.
std::string t(const OptText& v) { return v ? *v : std::string("null"); }
}  // namespace

nlohmann::json CertificateResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["certificateData"] = put(certificateData_);
    return json;
}

CertificateWithSNResult::CertificateWithSNResult(const Bytes& certificate,
                                                 const std::optional<Bytes>& serialNumber)
    : CertificateResult(base64::encode(certificate)), serialNumber_(b64(serialNumber)) {}

CertificateWithSNResult CertificateWithSNResult::withError(std::string errorMessage) {
    // Starts from the default constructor, so no certificate is needed and the message is the one
    // thing set here.
    CertificateWithSNResult result;
    result.setErrorMessage(std::move(errorMessage));
    return result;
}

nlohmann::json CertificateWithSNResult::toJson() const {
    auto json = CertificateResult::toJson();
    json["serialNumber"] = put(serialNumber_);
    return json;
}

CertificateWithSNAndIssuerSNResult::CertificateWithSNAndIssuerSNResult(
    const Bytes& certificate, const std::optional<Bytes>& serialNumber, const Bytes& issuerSerialNumber)
    : CertificateWithSNResult(certificate, serialNumber),
      issuerSerialNumber_(base64::encode(issuerSerialNumber)) {}

nlohmann::json CertificateWithSNAndIssuerSNResult::toJson() const {
    auto json = CertificateWithSNResult::toJson();
    json["issuerSerialNumber"] = put(issuerSerialNumber_);
    return json;
}

CertificateWithSnSkiResult::CertificateWithSnSkiResult(const Bytes& certificate,
                                                       const std::optional<Bytes>& serialNumber,
                                                       const std::optional<Bytes>& subjectKeyIdentifier)
    : CertificateWithSNResult(certificate, serialNumber), subjectKeyIdentifier_(b64(subjectKeyIdentifier)) {}

nlohmann::json CertificateWithSnSkiResult::toJson() const {
    auto json = CertificateWithSNResult::toJson();
    json["subjectKeyIdentifier"] = put(subjectKeyIdentifier_);
    return json;
}

CertificateWithSNAndUserRoleResult::CertificateWithSNAndUserRoleResult(
    const Bytes& certificate, const std::optional<Bytes>& serialNumber, OptText userRole)
    : CertificateWithSNResult(certificate, serialNumber) {
    // Goes through the setter, not the initializer list, so the role number is derived along with
    // the text.
    setUserRole(std::move(userRole));
}

// Keeps role text and role number in step, so both should change only through here. The old number
// is cleared first, and an absent or empty role therefore leaves no number behind.
void CertificateWithSNAndUserRoleResult::setUserRole(OptText role) {
    userRoleNumber_.reset();
    // Has to run before role is moved from on the next line. The code is stored as decimal text,
    // not as a number.
    if (role && !role->empty()) userRoleNumber_ = std::to_string(user_roles::getByteFromText(role));
    userRole_ = std::move(role);
}

nlohmann::json CertificateWithSNAndUserRoleResult::toJson() const {
    auto json = CertificateWithSNResult::toJson();
    json["userRole"] = put(userRole_);
    json["userRoleNumber"] = put(userRoleNumber_);
    return json;
}

ExtendedCertificateResult::ExtendedCertificateResult(const CertificateResult& base, OptText zkNo)
    : CertificateResult(base64::encode(decoded(base.getCertificateData()))),
      base_(base),
      zkNo_(std::move(zkNo)) {}

nlohmann::json ExtendedCertificateResult::toJson() const {
    auto json = CertificateResult::toJson();
    json["zkNo"] = put(zkNo_);
    return json;
}

ExtendedCertificateWithSNResult::ExtendedCertificateWithSNResult(const CertificateWithSNResult& base,
                                                                 OptText backendZkNo)
    : CertificateWithSNResult(decoded(base.getCertificateData()), decoded(base.getSerialNumber())),
      base_(base),
      backendZkNo_(std::move(backendZkNo)) {}

ExtendedCertificateWithSNResult ExtendedCertificateWithSNResult::withError(const std::string& errorMessage) {
    ExtendedCertificateWithSNResult result(CertificateWithSNResult::withError(errorMessage), std::nullopt);
    // The constructor passes on only certificate data and serial number, so the message held by
    // the base record does not reach the new object's own error field. Without this line the
    // result would look like a success with empty data.
    result.setErrorMessage(errorMessage);
    return result;
}

nlohmann::json ExtendedCertificateWithSNResult::toJson() const {
    auto json = CertificateWithSNResult::toJson();
    json["backendZkNo"] = put(backendZkNo_);
    return json;
}

ExtendedCertificateWithSNAndIssuerSNResult::ExtendedCertificateWithSNAndIssuerSNResult(
    const CertificateWithSNAndIssuerSNResult& base, OptText backendZkNo)
    : CertificateWithSNAndIssuerSNResult(decoded(base.getCertificateData()), decoded(base.getSerialNumber()),
                                         decoded(base.getIssuerSerialNumber())),
      base_(base),
      backendZkNo_(std::move(backendZkNo)) {}

nlohmann::json ExtendedCertificateWithSNAndIssuerSNResult::toJson() const {
    auto json = CertificateWithSNAndIssuerSNResult::toJson();
    json["backendZkNo"] = put(backendZkNo_);
    return json;
}

ExtendedCertificateWithSnSkiResult::ExtendedCertificateWithSnSkiResult(const CertificateWithSnSkiResult& base,
                                                                       OptText zkNo)
    : CertificateWithSnSkiResult(decoded(base.getCertificateData()), decoded(base.getSerialNumber()),
                                 decoded(base.getSubjectKeyIdentifier())),
      base_(base),
      zkNo_(std::move(zkNo)) {}

nlohmann::json ExtendedCertificateWithSnSkiResult::toJson() const {
    auto json = CertificateWithSnSkiResult::toJson();
    json["zkNo"] = put(zkNo_);
    return json;
}

ExtendedCertificateWithSNAndUserRoleResult::ExtendedCertificateWithSNAndUserRoleResult(
    const CertificateWithSNAndUserRoleResult& base, OptText backendZkNo)
    : CertificateWithSNAndUserRoleResult(decoded(base.getCertificateData()), decoded(base.getSerialNumber()),
                                         base.getUserRole()),
      base_(base),
      backendZkNo_(std::move(backendZkNo)) {}

nlohmann::json ExtendedCertificateWithSNAndUserRoleResult::toJson() const {
    auto json = CertificateWithSNAndUserRoleResult::toJson();
    json["backendZkNo"] = put(backendZkNo_);
    return json;
}

nlohmann::json CertificateUserRoleResult::toJson() const {
    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string. No base object is merged in, so these two members are the whole output.
    return nlohmann::json{{"userRole", put(userRole)}, {"userRoleNumber", put(userRoleNumber)}};
}

RootOrBackendResult::RootOrBackendResult(const MervaneCertificate& certificate)
    : type_(certificate.getType() == CertificateType::ROOT_CA_CERTIFICATE ? "ROOT" : "BACKEND") {
    // Both the raw data record and its original bytes can be missing. In either case certificate_
    // is left unset and the type is still reported.
    const RawData* raw = certificate.getRawData();
    auto bytes = raw ? raw->getOriginalBytes() : std::nullopt;
    if (bytes) certificate_ = base64::encode(*bytes);
}

nlohmann::json RootOrBackendResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["type"] = put(type_);
    json["certificate"] = put(certificate_);
    return json;
}

std::string ECUCertificateResponse::toString() const {
    // Values are printed without quotes, so a comma inside one cannot be told from a separator;
    // the text suits logs, not parsing.
    return "ECUCertificateResponse(certificateData=" + t(certificateData) +
           ", serialNumber=" + t(serialNumber) + ", ecuId=" + t(ecuId) + ")";
}

nlohmann::json ECUCertificateResponse::toJson() const {
    auto json = KAVROResult::toJson();
    json["certificateData"] = put(certificateData);
    json["serialNumber"] = put(serialNumber);
    json["ecuId"] = put(ecuId);
    return json;
}

// Dates are turned into numbers at this point, and writing the summary later reads only its own
// members, not the certificate.
CertificateSummary::CertificateSummary(const Certificate& c)
    : id(c.getEntityId()),
      subject(c.x509.subject),
      authorityKeyIdentifier(c.getAuthorityKeyIdentifier()),
      issuer(c.x509.issuer),
      serialNo(c.x509.serialNo),
      certificateType(c.getPKIRole()),
      userRole(c.extensions.userRole),
      targetVIN(c.extensions.targetVIN),
      validTo(millis(c.x509.validTo)),
      validFrom(millis(c.x509.validFrom)),
      linkCertTs(c.extensions.linkCertTs),
      pkiState(c.store.pkiState) {}

nlohmann::json CertificateSummary::toJson() const {
    // Builds a JSON tree from the same member list that appendJson writes as text, so a field
    // added to writeMembers appears in both.
    JsonMembers members;
    writeMembers(members);
    return members.toJson();
}

void CertificateSummary::appendJson(std::string& out, JsonMembers& scratch) const {
    // The scratch object can be shared by many summaries, so it must be emptied first; otherwise
    // members of the previous one would be written again.
    scratch.clear();
    writeMembers(scratch);
    scratch.appendTo(out);
}

void CertificateSummary::writeMembers(JsonMembers& members) const {
    members.text("errorMessage", getErrorMessage());
    members.text("id", id);
    members.text("subject", subject);
    members.text("authorityKeyIdentifier", authorityKeyIdentifier);
    members.text("issuer", issuer);
    members.text("serialNo", serialNo);
    members.text("certificateType", certificateType);
    members.text("userRole", userRole);
    members.text("targetVIN", targetVIN);
    // integer() is given a plain number, so absence is settled here: a time of 0 is written as 0,
    // and only a missing date becomes null. The key is present either way.
    const auto number = [&](const char* name, const std::optional<std::int64_t>& value) {
        if (value)
            members.integer(name, *value);
        else
            members.null(name);
    };
    number("validTo", validTo);
    number("validFrom", validFrom);
    members.text("linkCertTs", linkCertTs);
    // Writes the value text ("active", "preactivation" or ""), not the enumerator's name that the
    // type's own to_json uses. NONE therefore appears as "" and a missing state as null.
    if (pkiState)
        members.text("pkiState", std::string_view(getValue(*pkiState)));
    else
        members.null("pkiState");
}

MervaneCertificateSummary::MervaneCertificateSummary(const Certificate& c)
    : CertificateSummary(c),
      targetECU(c.extensions.targetECU),
      nonce(c.extensions.nonce),
      status(c.workstation.storedStatus),
      zkNo(c.getZkNo()),
      ecuPackageTs(c.getEcuPackageTs()) {}

void MervaneCertificateSummary::writeMembers(JsonMembers& members) const {
    // The common members are written by this call and come first; without it the output would hold
    // only the five fields below.
    CertificateSummary::writeMembers(members);
    members.text("targetECU", targetECU);
    members.text("nonce", nonce);
    members.text("status", status);
    members.text("zkNo", zkNo);
    members.text("ecuPackageTs", ecuPackageTs);
}

std::string CertificateHexFormatOutput::toString() const {
    return "CertificateHexFormatOutput{configurator5='" + t(configurator5) + "', cArray='" + t(cArray) +
           "', CANoe='" + t(CANoe) + "', der='" + t(der) + "', pem='" + t(pem) + "'}";
}

nlohmann::json CertificateHexFormatOutput::toJson() const {
    // The key here is lower-case "canoe", while toString prints "CANoe"; readers of the JSON
    // depend on this spelling.
    return nlohmann::json{{"configurator5", put(configurator5)},
                          {"cArray", put(cArray)},
                          {"canoe", put(CANoe)},
                          {"der", put(der)},
                          {"pem", put(pem)}};
}

}  // namespace mervane::certificates::entity

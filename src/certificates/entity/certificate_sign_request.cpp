#include "certificates/entity/certificate_sign_request.hpp"

#include <nlohmann/json.hpp>

#include "certificates/entity/time_text.hpp"

namespace mervane::certificates::entity {

CertificateSignRequest::CertificateSignRequest(OptText subject_, OptText certificateType_, OptText userRole_,
                                               OptText targetECU_, OptText targetVIN_, OptText nonce_,
                                               OptText services_, OptText uniqueECUID_, OptText specialECU_,
                                               std::optional<DateTime> validTo_, OptText parentId_,
                                               OptText userId_, OptText algorithmIdentifier_,
                                               OptText version_, OptText prodQualifier_, OptText signature_,
                                               OptText authorityKeyIdentifier_, OptText targetECUPubKey_)
    : certificateType(std::move(certificateType_)),
      userRole(std::move(userRole_)),
      targetECU(std::move(targetECU_)),
      targetVIN(std::move(targetVIN_)),
      nonce(std::move(nonce_)),
      services(std::move(services_)),
      uniqueECUID(std::move(uniqueECUID_)),
      specialECU(std::move(specialECU_)),
      parentId(std::move(parentId_)),
      userId(std::move(userId_)),
      validTo(validTo_),
      authorityKeyIdentifier(std::move(authorityKeyIdentifier_)),
      subject(std::move(subject_)),
      algorithmIdentifier(std::move(algorithmIdentifier_)),
      version(version_ && !version_->empty() ? std::move(version_) : OptText("0.1")),
      prodQualifier(std::move(prodQualifier_)),
      signature(std::move(signature_)),
      targetECUPubKey(std::move(targetECUPubKey_)) {
    setValid(true);
}

std::int32_t CertificateSignRequest::retrieveProdQualifierForCSR() const {
    return prodQualifier == std::string("Production") ? 1 : 0;
}

std::string CertificateSignRequest::toString() const {
    auto t = [](const OptText& v) { return v ? *v : std::string("null"); };
    return "CertificateSignRequest [certificateType=" + t(certificateType) + ", userRole=" + t(userRole) +
           ", targetECU=" + t(targetECU) + ", targetVIN=" + t(targetVIN) + ", nonce=" + t(nonce) +
           ", services=" + t(services) + ", uniqueECUID=" + t(uniqueECUID) + ", specialECU=" + t(specialECU) +
           ", validTo=" + (validTo ? time_text::dateText(*validTo) : std::string("null")) +
           ", targetSubjectKeyIdentifier=" + t(targetSubjectKeyIdentifier) + ", subject=" + t(subject) +
           ", algorithmIdentifier=" + t(algorithmIdentifier) + ", version=" + t(version) +
           ", prodQualifier=" + t(prodQualifier) + ", CSR=" + t(signature) + "]";
}

namespace {
nlohmann::json text(const OptText& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
OptText readText(const nlohmann::json& json, const char* name) {
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

void to_json(nlohmann::json& json, const CertificateSignRequest& r) {
    json = nlohmann::json::object();
    json["certificateType"] = text(r.certificateType);
    json["userRole"] = text(r.userRole);
    json["targetECU"] = text(r.targetECU);
    json["targetVIN"] = text(r.targetVIN);
    json["nonce"] = text(r.nonce);
    json["services"] = text(r.services);
    json["uniqueECUID"] = text(r.uniqueECUID);
    json["specialECU"] = text(r.specialECU);
    json["parentId"] = text(r.parentId);
    json["validTo"] =
        r.validTo ? nlohmann::json(time_text::dateOnlyText(*r.validTo)) : nlohmann::json(nullptr);
    json["targetSubjectKeyIdentifier"] = text(r.targetSubjectKeyIdentifier);
    json["authorityKeyIdentifier"] = text(r.authorityKeyIdentifier);
    json["subject"] = text(r.subject);
    json["algorithmIdentifier"] = text(r.algorithmIdentifier);
    json["version"] = text(r.version);
    json["prodQualifier"] = text(r.prodQualifier);
    json["signature"] = text(r.signature);
    json["targetECUPubKey"] = text(r.targetECUPubKey);
}

void from_json(const nlohmann::json& json, CertificateSignRequest& r) {
    r.certificateType = readText(json, "certificateType");
    r.userRole = readText(json, "userRole");
    r.targetECU = readText(json, "targetECU");
    r.targetVIN = readText(json, "targetVIN");
    r.nonce = readText(json, "nonce");
    r.services = readText(json, "services");
    r.uniqueECUID = readText(json, "uniqueECUID");
    r.specialECU = readText(json, "specialECU");
    r.parentId = readText(json, "parentId");
    if (auto validTo = readText(json, "validTo")) {
        r.validTo = time_text::parseDate(*validTo);
        if (!r.validTo)
            throw nlohmann::json::type_error::create(302, "validTo is not a yyyy-MM-dd date", &json);
    } else {
        r.validTo.reset();
    }
    r.targetSubjectKeyIdentifier = readText(json, "targetSubjectKeyIdentifier");
    r.authorityKeyIdentifier = readText(json, "authorityKeyIdentifier");
    r.subject = readText(json, "subject");
    r.algorithmIdentifier = readText(json, "algorithmIdentifier");
    r.version = readText(json, "version");
    r.prodQualifier = readText(json, "prodQualifier");
    r.signature = readText(json, "signature");
    r.targetECUPubKey = readText(json, "targetECUPubKey");
    // The JSON reader builds the request like the default constructor: valid until checked.
    r.setValid(true);
}

}  // namespace mervane::certificates::entity

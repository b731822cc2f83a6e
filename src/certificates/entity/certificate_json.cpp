#include <initializer_list>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/entity/time_text.hpp"
#include "certificates/entity/virtual_certificate.hpp"

namespace mervane::certificates::entity {

namespace {

using View = CertificatesView;

constexpr std::initializer_list<View> kAll{View::Management, View::Detail, View::SelectionView,
                                           View::SelectionEnhancedRightsView};
constexpr std::initializer_list<View> kMDS{View::Management, View::Detail, View::SelectionView};
constexpr std::initializer_list<View> kMD{View::Management, View::Detail};
constexpr std::initializer_list<View> kD{View::Detail};
constexpr std::initializer_list<View> kSE{View::SelectionView, View::SelectionEnhancedRightsView};
constexpr std::initializer_list<View> kM{View::Management};

bool in(View view, std::initializer_list<View> views) {
    for (View v : views) {
        if (v == view) return true;
    }
    return false;
}

template <class T>
nlohmann::json value(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json dateValue(const std::optional<DateTime>& v) {
    return v ? nlohmann::json(time_text::isoText(*v)) : nlohmann::json(nullptr);
}

// Writes a member only in its views; a folder node leaves out the members it hides.
class Writer {
public:
    Writer(nlohmann::json& json, View view) : json_(json), view_(view) {}
    template <class F>
    void put(const char* name, std::initializer_list<View> views, F&& make) {
        if (in(view_, views)) json_[name] = make();
    }

private:
    nlohmann::json& json_;
    View view_;
};

}  // namespace

nlohmann::json Certificate::toJson(CertificatesView view, const CertificateJsonOptions& options) const {
    nlohmann::json json = nlohmann::json::object();
    writeJson(json, view, options);
    return json;
}

void Certificate::writeJson(nlohmann::json& json, CertificatesView view,
                            const CertificateJsonOptions&) const {
    Writer w(json, view);
    w.put("id", kAll, [&] { return value(getEntityId()); });
    w.put("subject", kMDS, [&] { return value(subject_); });
    w.put("serialNo", kMDS, [&] { return value(serialNo_); });
    w.put("uniqueECUID", kMDS, [&] { return value(uniqueECUID_); });
    w.put("specialECU", kMDS, [&] { return value(specialECU_); });
    w.put("subjectKeyIdentifier", kMDS, [&] { return value(getSubjectKeyIdentifier()); });
    w.put("nonce", kMDS, [&] { return value(nonce_); });
    w.put("userRole", kMDS, [&] { return value(userRole_); });
    w.put("issuer", kAll, [&] { return value(issuer_); });
    w.put("baseCertificateID", kAll, [&] { return value(baseCertificateID_); });
    w.put("services", kAll, [&] { return value(services_); });
    w.put("targetSubjectKeyIdentifier", kAll, [&] { return value(targetSubjectKeyIdentifier_); });
    w.put("targetVIN", kAll, [&] { return value(targetVIN_); });
    w.put("targetECU", kAll, [&] { return value(targetECU_); });
    w.put("signature", kMD, [&] { return value(signature_); });
    w.put("subjectPublicKey", kMD, [&] { return value(subjectPublicKey_); });
    w.put("issuerSerialNumber", kMD, [&] { return value(issuerSerialNumber_); });
    w.put("authorityKeyIdentifier", kMD, [&] { return value(getAuthorityKeyIdentifier()); });
    w.put("type", kMD, [&] { return value(getType()); });
    w.put("state", kMD, [&] { return value(getState()); });
    w.put("pkiState", kMD, [&] { return value(pkiState_); });
    w.put("validFrom", kMD, [&] { return dateValue(validFrom_); });
    w.put("validTo", kMD, [&] { return dateValue(validTo_); });
    w.put("hasChildren", kMD, [&] { return nlohmann::json(hasChildren()); });
    w.put("parentId", kMD, [&] { return value(parentId_); });
    w.put("validityStrengthColor", kMD, [&] { return value(validityStrengthColor_); });
    w.put("zkNo", kMD, [&] { return nlohmann::json(getZkNo()); });
    w.put("ecuPackageTs", kMD, [&] { return value(getEcuPackageTs()); });
    w.put("linkCertTs", kMD, [&] { return value(linkCertTs_); });
    w.put("version", kD, [&] { return value(version_); });
    w.put("algorithmIdentifier", kD, [&] { return value(algorithmIdentifier_); });
    w.put("prodQualifier", kD, [&] { return value(prodQualifier_); });
    w.put("keyUsageText", kD, [&] { return value(keyUsageText_); });
    w.put("basicConstraintsText", kD, [&] { return value(basicConstraintsText_); });
    w.put("pkirole", kMD, [&] { return nlohmann::json(getPKIRole()); });
    w.put("secOCISCert", kMD, [&] { return nlohmann::json(isSecOCISCert()); });
    w.put("optimisticLockingVersion", kAll, [&] { return value(optimisticLockingVersion_); });
    w.put("enrollmentId", kAll, [&] { return value(enrollmentId_); });
    w.put("targetPublicKey", kAll, [&] { return value(targetPublicKey_); });
}

void MervaneCertificate::writeJson(nlohmann::json& json, CertificatesView view,
                                   const CertificateJsonOptions& options) const {
    Certificate::writeJson(json, view, options);
    Writer w(json, view);
    w.put("activeForTesting", kMD, [&] { return nlohmann::json(activeForTesting_); });
    w.put("status", kMD, [&] {
        return value(options.statusLabels ? options.statusLabels->getMappedStatus(status_) : getStatus());
    });
    if (forVsmSimulation_) w.put("forVsmSimulation", kM, [&] { return nlohmann::json(*forVsmSimulation_); });
    w.put("pkiKnown", kMD, [&] { return value(pkiKnown_); });
    w.put("description", kSE,
          [&] { return value(options.describe ? (*options.describe)(*this) : std::nullopt); });
    w.put("validToDateTime", kSE, [&] { return value(getValidToDateTime()); });
}

void VirtualCertificate::writeJson(nlohmann::json& json, CertificatesView view,
                                   const CertificateJsonOptions& options) const {
    MervaneCertificate::writeJson(json, view, options);
    for (const char* hidden : {"serialNo",
                               "nonce",
                               "uniqueECUID",
                               "signature",
                               "specialECU",
                               "subjectPublicKey",
                               "baseCertificateID",
                               "subjectKeyIdentifier",
                               "issuerSerialNumber",
                               "services",
                               "targetSubjectKeyIdentifier",
                               "targetVIN",
                               "userRole",
                               "targetECU",
                               "validFrom",
                               "validTo",
                               "issuer",
                               "validityStrengthColor",
                               "activeForTesting",
                               "status",
                               "secOCISCert",
                               "pkirole"}) {
        json.erase(hidden);
    }
    Writer w(json, view);
    w.put("totalCerts", kM, [&] { return nlohmann::json(totalCerts_); });
    w.put("certsWithPrivateKey", kM, [&] { return nlohmann::json(certsWithPrivateKey_); });
    w.put("certsWithoutPrivateKey", kM, [&] { return nlohmann::json(certsWithoutPrivateKey_); });
    w.put("childrenIds", kM,
          [&] { return childrenIds_ ? nlohmann::json(*childrenIds_) : nlohmann::json(nullptr); });
}

}  // namespace mervane::certificates::entity

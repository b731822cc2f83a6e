// The certificate-specific parts of Filter: the type-specific text search and the one-line
// descriptions.

#include <map>

#include "certificates/entity/time_text.hpp"
#include "certificates/repository/filter.hpp"

namespace mervane::certificates::repository {

using entity::Certificate;
using entity::CertificateType;

namespace {

using Field = std::function<std::optional<std::string>(const Certificate&)>;

std::optional<std::string> validTo(const Certificate& c) {
    if (!c.x509.validTo) return std::nullopt;
    return entity::time_text::timestampText(*c.x509.validTo);
}

const Field kSubject = [](const Certificate& c) { return c.x509.subject; };
const Field kIssuer = [](const Certificate& c) { return c.x509.issuer; };
const Field kSerial = [](const Certificate& c) { return c.x509.serialNo; };
const Field kSki = [](const Certificate& c) { return c.getSubjectKeyIdentifier(); };
const Field kValidTo = validTo;
const Field kUniqueEcuId = [](const Certificate& c) { return c.extensions.uniqueECUID; };
const Field kTargetEcu = [](const Certificate& c) { return c.extensions.targetECU; };
const Field kTargetVin = [](const Certificate& c) { return c.extensions.targetVIN; };
const Field kBaseCertificateId = [](const Certificate& c) { return c.x509.baseCertificateID; };
const Field kTargetSki = [](const Certificate& c) { return c.extensions.targetSubjectKeyIdentifier; };
const Field kUserRole = [](const Certificate& c) { return c.extensions.userRole; };
const Field kNonce = [](const Certificate& c) { return c.extensions.nonce; };
const Field kServices = [](const Certificate& c) { return c.extensions.services; };

// English (United States) folding of the ASCII letters; other characters stay as they are.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::vector<Field> searchedFields(CertificateType type) {
    switch (type) {
        case CertificateType::BACKEND_CA_CERTIFICATE:
            return {kSubject, kSerial, kSki, kIssuer};
        case CertificateType::ROOT_CA_CERTIFICATE:
            return {kSubject, kSerial, kSki};
        case CertificateType::ROOT_CA_LINK_CERTIFICATE:
        case CertificateType::BACKEND_CA_LINK_CERTIFICATE:
            return {kSubject, kIssuer, kValidTo};
        case CertificateType::ECU_CERTIFICATE:
            return {kValidTo, kSubject, kIssuer, kSerial, kUniqueEcuId};
        case CertificateType::ENHANCED_RIGHTS_CERTIFICATE:
            return {kValidTo, kTargetEcu, kTargetVin, kBaseCertificateId, kIssuer, kTargetSki};
        case CertificateType::SEC_OC_IS:
            return {kValidTo, kTargetEcu, kTargetVin, kBaseCertificateId, kIssuer, kSerial, kTargetSki};
        case CertificateType::TIME_CERTIFICATE:
            return {kValidTo, kTargetEcu, kTargetVin, kSubject, kIssuer, kUserRole, kSerial, kNonce};
        default:
            return {kValidTo, kTargetEcu, kTargetVin, kSubject, kIssuer, kUserRole, kSerial};
    }
}

using Description = std::function<std::string(const Certificate&)>;

Description joined(std::vector<Field> fields) {
    return [fields = std::move(fields)](const Certificate& c) {
        std::string out;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += "  ";
            out += fields[i](c).value_or("null");
        }
        return out;
    };
}
Description constant(std::string text) {
    return [text = std::move(text)](const Certificate&) { return text; };
}

const std::map<CertificateType, Description>& descriptions() {
    static const std::map<CertificateType, Description> table = [] {
        std::map<CertificateType, Description> t;
        t[CertificateType::NO_TYPE] = constant("Invalid Certificate type");
        t[CertificateType::VIRTUAL_FOLDER] = constant("Virtual folder type");
        t[CertificateType::ROOT_CA_CERTIFICATE] = joined({kSubject, kSerial, kSki});
        t[CertificateType::BACKEND_CA_CERTIFICATE] = joined({kSubject, kIssuer, kSerial, kSki});
        t[CertificateType::ROOT_CA_LINK_CERTIFICATE] = joined({kSubject, kIssuer, kValidTo});
        t[CertificateType::BACKEND_CA_LINK_CERTIFICATE] = t[CertificateType::ROOT_CA_LINK_CERTIFICATE];
        t[CertificateType::ECU_CERTIFICATE] = joined({kSubject, kIssuer, kSerial, kUniqueEcuId, kValidTo});
        t[CertificateType::ETM_ECU_CERTIFICATE] = t[CertificateType::ECU_CERTIFICATE];
        t[CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE] =
            joined({kSubject, kUserRole, kIssuer, kSerial, kTargetEcu, kTargetVin, kValidTo});
        t[CertificateType::VARIANT_CODE_USER_CERTIFICATE] =
            joined({kSubject, kIssuer, kSerial, kTargetEcu, kTargetVin, kValidTo});
        t[CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE] =
            t[CertificateType::VARIANT_CODE_USER_CERTIFICATE];
        t[CertificateType::TIME_CERTIFICATE] =
            joined({kSubject, kUserRole, kIssuer, kSerial, kNonce, kTargetEcu, kTargetVin, kValidTo});
        t[CertificateType::SEC_OC_IS] =
            joined({kIssuer, kBaseCertificateId, kTargetSki, kTargetEcu, kTargetVin, kValidTo});
        t[CertificateType::ENHANCED_RIGHTS_CERTIFICATE] =
            joined({kIssuer, kBaseCertificateId, kServices, kTargetEcu, kTargetVin, kValidTo});
        return t;
    }();
    return table;
}

}  // namespace

CertificatePredicate Filter::getFilterPredicatedBasedOnType(CertificateType type,
                                                            const std::string& searchText) {
    return [fields = searchedFields(type), wanted = folded(searchText)](const Certificate& c) {
        for (const auto& field : fields) {
            auto value = field(c);
            if (value && folded(*value).find(wanted) != std::string::npos) return true;
        }
        return false;
    };
}

std::string Filter::getFilterDescription(const Certificate& certificate) {
    // A certificate without a type is described like one of no valid type.
    CertificateType type = certificate.getType().value_or(CertificateType::NO_TYPE);
    if (certificate.isSecOCISCert()) type = CertificateType::SEC_OC_IS;
    const auto& table = descriptions();
    auto it = table.find(type);
    // The root replacement package and the manifest certificate have no description.
    if (it == table.end()) return std::string();
    return it->second(certificate);
}

entity::CertificateDescriber Filter::describer() {
    return [](const entity::MervaneCertificate& c) -> std::optional<std::string> {
        return getFilterDescription(c);
    };
}

}  // namespace mervane::certificates::repository

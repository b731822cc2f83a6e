#include "certificates/entity/status_name_mapper.hpp"

#include <algorithm>
#include <cctype>

#include "certificates/entity/status.hpp"
#include "common/control/ascii.hpp"

namespace mervane::certificates::entity {

StatusNameMapper::StatusNameMapper(ReadProperty readProperty) {
    for (Status status : statusValues()) labels_.at(static_cast<std::size_t>(status)) = getLabel(status);
    static constexpr std::pair<const char*, Status> kKeys[] = {
        {"STATUS_0", Status::CREATED_CSR},
        {"STATUS_1", Status::CERTIFICATE},
        {"STATUS_2", Status::TIMEOUT},
        {"STATUS_3", Status::NO_PERMISSIONS},
    };
    for (const auto& [key, status] : kKeys) {
        std::string label = readProperty ? readProperty(key) : std::string();
        if (!label.empty()) labels_.at(static_cast<std::size_t>(status)) = std::move(label);
    }
}

std::vector<std::string> StatusNameMapper::getOrdinalIfContains(
    const std::optional<std::string>& filter) const {
    std::vector<std::string> codes;
    if (!filter) return codes;
    const std::string needle = common::control::ascii::lowerCase(*filter);
    for (Status status : statusValues()) {
        if (common::control::ascii::lowerCase(label(status)).find(needle) != std::string::npos)
            codes.emplace_back(getValue(status));
    }
    return codes;
}

std::string StatusNameMapper::getOrdinalIfMatch(const std::string& text) const {
    for (Status status : statusValues()) {
        if (label(status) == text) return std::string(getValue(status));
    }
    return text;
}

const std::string& StatusNameMapper::label(Status status) const {
    return labels_.at(static_cast<std::size_t>(status));
}

std::optional<std::string> StatusNameMapper::getMappedStatus(const std::optional<std::string>& status) const {
    if (!status) return status;
    const bool digits = !status->empty() && std::all_of(status->begin(), status->end(),
                                                        [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits) return status;
    if (auto known = statusFromCode(*status)) return label(*known);
    return status;
}

const std::vector<std::string_view>& field_names::names() {
    static const std::vector<std::string_view> names{"subject",
                                                     "issuer",
                                                     "serialNo",
                                                     "signature",
                                                     "version",
                                                     "uniqueECUID",
                                                     "specialECU",
                                                     "subjectPublicKey",
                                                     "baseCertificateID",
                                                     "subjectKeyIdentifier",
                                                     "keyUsage",
                                                     "keyUsageText",
                                                     "basicConstraints",
                                                     "basicConstraintsText",
                                                     "issuerSerialNumber",
                                                     "authorityKeyIdentifier",
                                                     "services",
                                                     "nonce",
                                                     "algorithmIdentifier",
                                                     "prodQualifier",
                                                     "targetSubjectKeyIdentifier",
                                                     "type",
                                                     "pkirole",
                                                     "targetVIN",
                                                     "userRole",
                                                     "targetECU",
                                                     "pkcs10Signature",
                                                     "state",
                                                     "validFrom",
                                                     "validTo",
                                                     "validityStrength",
                                                     "validityStrengthColor",
                                                     "status"};
    return names;
}

bool field_names::contains(const std::optional<std::string>& text) {
    if (!text) return false;
    const auto& all = names();
    return std::find(all.begin(), all.end(), *text) != all.end();
}

}  // namespace mervane::certificates::entity

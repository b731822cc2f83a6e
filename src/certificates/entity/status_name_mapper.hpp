#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/entity/status.hpp"

namespace mervane::certificates::entity {

// The labels of the certificate statuses for one installation: the configured ones ("STATUS_0"
// .. "STATUS_3") over the built-in ones, and the way back from a label typed into a column
// filter to the status codes. Each composition keeps its own; nothing else changes with it.
class StatusNameMapper {
public:
    using ReadProperty = std::function<std::string(std::string_view key)>;

    // Reads the labels at once (init).
    explicit StatusNameMapper(ReadProperty readProperty);
    // From the configuration service (anything with readProperty(key) -> text).
    template <class Configurator>
    requires requires(const Configurator& c) {
        { c.readProperty(std::string_view()) } -> std::convertible_to<std::string>;
    }
    explicit StatusNameMapper(const Configurator& configurator)
        : StatusNameMapper(ReadProperty(
              [&configurator](std::string_view key) { return configurator.readProperty(key); })) {}

    // Codes of every status whose label contains the text, ignoring case; all six for the
    // empty text, none for an absent one.
    std::vector<std::string> getOrdinalIfContains(const std::optional<std::string>& filter) const;
    // Code of the first status whose label equals the text exactly, else the text itself.
    std::string getOrdinalIfMatch(const std::string& text) const;
    // The label of a status.
    const std::string& label(Status status) const;
    // A stored status as shown: the label of a status code, any other text as it stands.
    std::optional<std::string> getMappedStatus(const std::optional<std::string>& status) const;

private:
    std::array<std::string, 6> labels_;
};

// The certificate properties the certificate table offers column filter options for.
enum class FieldName {
    subject,
    issuer,
    serialNo,
    signature,
    version,
    uniqueECUID,
    specialECU,
    subjectPublicKey,
    baseCertificateID,
    subjectKeyIdentifier,
    keyUsage,
    keyUsageText,
    basicConstraints,
    basicConstraintsText,
    issuerSerialNumber,
    authorityKeyIdentifier,
    services,
    nonce,
    algorithmIdentifier,
    prodQualifier,
    targetSubjectKeyIdentifier,
    type,
    pkirole,
    targetVIN,
    userRole,
    targetECU,
    pkcs10Signature,
    state,
    validFrom,
    validTo,
    validityStrength,
    validityStrengthColor,
    status,
};

namespace field_names {

const std::vector<std::string_view>& names();
// Exact (case-sensitive) match of one of the names.
bool contains(const std::optional<std::string>& text);

}  // namespace field_names

}  // namespace mervane::certificates::entity

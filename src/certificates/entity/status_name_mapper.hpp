#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::certificates::entity {

// Gives the certificate statuses the labels configured for the installation ("STATUS_0" ..
// "STATUS_3") and maps labels typed into a column filter back to status codes. One instance,
// created at start-up before requests are served.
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

private:
    void init(const ReadProperty& readProperty);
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

struct FieldNames {
    static const std::vector<std::string_view>& names();
    // Exact (case-sensitive) match of one of the names.
    static bool contains(const std::optional<std::string>& text);
};

}  // namespace mervane::certificates::entity

#include "certificates/replacement/rrp_validator.hpp"

#include <regex>

#include "common/control/hex.hpp"

namespace mervane::certificates::replacement::rrp_validator {

namespace {

using Text = std::optional<std::string>;

std::size_t decodedLength(const Text& hex) {
    if (!hex) return 0;
    return common::control::hex::hexToBytesUnchecked(*hex).size();
}

bool profileIdValid(const Text& id) {
    static const std::regex pattern("^[0-9A-Za-z_-]{7,14}$");
    return id && std::regex_match(*id, pattern);
}

}  // namespace

bool containsHex(std::optional<std::string_view> text) {
    if (!text) return false;
    std::size_t digits = 0;
    for (char c : *text) {
        if (c == '-') continue;
        if (!common::control::hex::isHexDigit(c)) return false;
        ++digits;
    }
    return digits > 0;
}

std::optional<entity::RRPImportResult> isValidRRPFormat(const entity::ETMRootReplacementPackage& p) {
    const char* message = nullptr;
    if (decodedLength(p.targetETMRootSignature) < 1)
        message =
            "Error: No valid ETM Root Replacement Authority signature for New ETM Target Root Certificate "
            "submitted";
    else if (decodedLength(p.rootReplacementPublicKey) < 1)
        message = "Error: Root Replacement Authority Public Key MUST be not empty";
    else if (!containsHex(p.rootReplacementPublicKey))
        message = "Error: Root Replacement Authority Public Key MUST consist of hex characters";
    else if (decodedLength(p.newETMIntermediateSki) != 20)
        message = "Error: SKID of ETM Intermediate Certificates needs to be 20 bytes (40 Hex characters)";
    else if (!containsHex(p.newETMIntermediateSki))
        message = "Error: Submitted ETM Intermediate SKID MUST consist of hex characters";
    else if (decodedLength(p.kavroSigningBackendSki) != 20)
        message = "Error: KAVRO Signing Backend SKID needs to be 20 bytes (40 Hex characters)";
    else if (!containsHex(p.kavroSigningBackendSki))
        message = "Error: KAVRO Signing Backend SKID MUST consist of hex characters";
    else if (!profileIdValid(p.ehrProfileID))
        message = "Error: Enhanced Right Profile ID's format is invalid";
    if (message == nullptr) return std::nullopt;

    entity::RRPImportResult row;
    row.id = p.getEntityId();
    if (const auto holder = p.getDiagParent()) row.serialNumberHolderCert = holder->x509.serialNo;
    row.backendSubjectKeyIdentifierKavro = p.kavroSigningBackendSki;
    row.message = message;
    row.isSuccess = false;
    return row;
}

}  // namespace mervane::certificates::replacement::rrp_validator

#pragma once

#include <string_view>

namespace mervane::crypto {

// Certificate kinds that select the extension set of a signing request.
enum class CryptoCertificateType {
    NO_TYPE,
    BACKEND_CA_CERTIFICATE,
    BACKEND_CA_LINK_CERTIFICATE,
    ROOT_CA_CERTIFICATE,
    ROOT_CA_LINK_CERTIFICATE,
    ECU_CERTIFICATE,
    DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
    ENHANCED_RIGHTS_CERTIFICATE,
    TIME_CERTIFICATE,
    VARIANT_CODE_USER_CERTIFICATE,
    VARIANT_CODING_DEVICE_CERTIFICATE,
    SEC_OC_IS,
    VIRTUAL_FOLDER,
    ETM_ECU_CERTIFICATE,
};

std::string_view displayText(CryptoCertificateType type);
std::string_view constantName(CryptoCertificateType type);
// Display text or constant name, ignoring case; NO_TYPE and unknown texts throw CryptoException
// "Invalid certificate type".
CryptoCertificateType cryptoCertificateTypeFromString(std::string_view text);

}  // namespace mervane::crypto

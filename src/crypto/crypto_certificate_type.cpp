#include "crypto/crypto_certificate_type.hpp"

#include <algorithm>
#include <cctype>

#include "crypto/crypto_exception.hpp"

namespace mervane::crypto {

namespace {
struct Entry {
    CryptoCertificateType type;
    std::string_view name;
    std::string_view display;
};
constexpr Entry kEntries[] = {
    {CryptoCertificateType::NO_TYPE, "NO_TYPE", "No Type"},
    {CryptoCertificateType::BACKEND_CA_CERTIFICATE, "BACKEND_CA_CERTIFICATE", "Backend CA Certificate"},
    {CryptoCertificateType::BACKEND_CA_LINK_CERTIFICATE, "BACKEND_CA_LINK_CERTIFICATE",
     "Backend CA Link Certificate"},
    {CryptoCertificateType::ROOT_CA_CERTIFICATE, "ROOT_CA_CERTIFICATE", "Root CA Certificate"},
    {CryptoCertificateType::ROOT_CA_LINK_CERTIFICATE, "ROOT_CA_LINK_CERTIFICATE", "Root CA Link Certificate"},
    {CryptoCertificateType::ECU_CERTIFICATE, "ECU_CERTIFICATE", "ECU Certificate"},
    {CryptoCertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE",
     "Diagnostic Authentication Certificate"},
    {CryptoCertificateType::ENHANCED_RIGHTS_CERTIFICATE, "ENHANCED_RIGHTS_CERTIFICATE",
     "Enhanced Rights Certificate"},
    {CryptoCertificateType::TIME_CERTIFICATE, "TIME_CERTIFICATE", "Time Certificate"},
    {CryptoCertificateType::VARIANT_CODE_USER_CERTIFICATE, "VARIANT_CODE_USER_CERTIFICATE",
     "Variant Coding User Certificate"},
    {CryptoCertificateType::VARIANT_CODING_DEVICE_CERTIFICATE, "VARIANT_CODING_DEVICE_CERTIFICATE",
     "Variant Coding Device Certificate"},
    {CryptoCertificateType::SEC_OC_IS, "SEC_OC_IS", "SecOcIs Certificate"},
    {CryptoCertificateType::VIRTUAL_FOLDER, "VIRTUAL_FOLDER", "Virtual folder"},
    {CryptoCertificateType::ETM_ECU_CERTIFICATE, "ETM_ECU_CERTIFICATE", "ETM ECU Certificate"},
};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::string_view displayText(CryptoCertificateType type) {
    for (const auto& e : kEntries)
        if (e.type == type) return e.display;
    return "No Type";
}

std::string_view constantName(CryptoCertificateType type) {
    for (const auto& e : kEntries)
        if (e.type == type) return e.name;
    return "NO_TYPE";
}

CryptoCertificateType cryptoCertificateTypeFromString(std::string_view text) {
    CryptoCertificateType result = CryptoCertificateType::NO_TYPE;
    for (const auto& e : kEntries)
        if (equalsIgnoreCase(text, e.display) || equalsIgnoreCase(text, e.name)) result = e.type;
    if (result == CryptoCertificateType::NO_TYPE) throw CryptoException("Invalid certificate type");
    return result;
}

}  // namespace mervane::crypto

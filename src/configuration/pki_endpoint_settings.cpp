#include "configuration/pki_endpoint_settings.hpp"

#include <Poco/URI.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "configuration/mervane_configurator.hpp"

namespace mervane::configuration {

namespace {

constexpr std::array<std::string_view, PKI_URL_PROPERTY_COUNT> KEYS = {
    "pki.environment",
    "pki.base.url",
    "pki.revoke.url",
    "pki.logout.url",
    "pki.backends.url.v2",
    "pki.chain.url",
    "pki.permissions.url",
    "pki.certificate.end-user.url",
    "pki.time.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url.v4",
    "pki.enhanced.certificate.end-user.url",
    "pki.link.certificate.end-user.url",
    "pki.certificate.vsm.url",
    "pki.identifiers.non.vsm.url",
    "pki.certificate.non.vsm.url",
    "pki.etm.rrp.url",
    "pki.etm.ecu.token",
    "pki.etm.ecu.url",
    "test.pki.base.url",
    "test.pki.logout.url",
    "prod.pki.base.url",
    "prod.pki.logout.url",
};

constexpr std::array<std::string_view, 19> ENVIRONMENT_KEYS = {
    "pki.environment",
    "pki.base.url",
    "pki.logout.url",
    "REVOKE_TOKEN_URI",
    "pki.revoke.url",
    "pki.backends.url.v2",
    "pki.chain.url",
    "pki.permissions.url",
    "pki.certificate.end-user.url",
    "pki.time.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url.v4",
    "pki.enhanced.certificate.end-user.url",
    "pki.link.certificate.end-user.url",
    "pki.certificate.vsm.url",
    "pki.identifiers.non.vsm.url",
    "pki.certificate.non.vsm.url",
    "pki.etm.rrp.url",
    "pki.etm.ecu.url",
};

constexpr std::array<std::string_view, 14> RECOMPOSED_KEYS = {
    "pki.revoke.url",
    "pki.backends.url.v2",
    "pki.chain.url",
    "pki.permissions.url",
    "pki.certificate.end-user.url",
    "pki.time.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url.v4",
    "pki.enhanced.certificate.end-user.url",
    "pki.link.certificate.end-user.url",
    "pki.certificate.vsm.url",
    "pki.identifiers.non.vsm.url",
    "pki.certificate.non.vsm.url",
    "pki.etm.rrp.url",
};

constexpr std::array<std::string_view, 17> WRITTEN_BACK_KEYS = {
    "pki.revoke.url",
    "pki.logout.url",
    "pki.backends.url.v2",
    "pki.chain.url",
    "pki.permissions.url",
    "pki.certificate.end-user.url",
    "pki.time.certificate.end-user.url",
    "pki.enhanced.certificate.end-user.url",
    "pki.link.certificate.end-user.url",
    "pki.certificate.vsm.url",
    "pki.identifiers.non.vsm.url",
    "pki.certificate.non.vsm.url",
    "pki.secocis.certificate.end-user.url",
    "pki.secocis.certificate.end-user.url.v4",
    "REVOKE_TOKEN_URI",
    "pki.etm.rrp.url",
    "pki.etm.ecu.url",
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace

std::string_view propertyOf(PkiUrlProperty constant) { return KEYS[static_cast<std::size_t>(constant)]; }
bool isBaseUrl(PkiUrlProperty constant) { return constant == PkiUrlProperty::PKI_BASE_URL; }

std::optional<PkiUrlProperty> getFromProperty(std::string_view key) {
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (KEYS[i] == key) return static_cast<PkiUrlProperty>(i);
    }
    return std::nullopt;
}

MervanePkiAndOidcPropertiesManager::MervanePkiAndOidcPropertiesManager(const AbstractConfigurator& c) {
    pkiRevokeUrl_ = c.readProperty("pki.revoke.url");
    pkiBackendIdentifiersUrlV2_ = c.readProperty("pki.backends.url.v2");
    pkiCertificatesChainUrl_ = c.readProperty("pki.chain.url");
    pkiPermissionsUrl_ = c.readProperty("pki.permissions.url");
    pkiCertificatesEndUserUrl_ = c.readProperty("pki.certificate.end-user.url");
    pkiTimeCertificatesUrl_ = c.readProperty("pki.time.certificate.end-user.url");
    pkiSecOCISCertificatesUrl_ = c.readProperty("pki.secocis.certificate.end-user.url");
    pkiSecOCISCertificatesUrlV4_ = c.readProperty("pki.secocis.certificate.end-user.url.v4");
    pkiEnhancedRightsCertificatesUrl_ = c.readProperty("pki.enhanced.certificate.end-user.url");
    pkiLinkCertificateUrl_ = c.readProperty("pki.link.certificate.end-user.url");
    pkiEtmRRPUrl_ = c.readProperty("pki.etm.rrp.url");
    pkiETMEcuCertificatesUrl_ = c.readProperty("pki.etm.ecu.url");
    cdnManifestSecocisBaseUrl_ = c.readProperty("cdn.base.url");
    pkiEnvironment_ = c.readProperty("pki.environment");
    pkiBaseUrl_ = c.readProperty("pki.base.url");
    logoutUrl_ = c.readProperty("pki.logout.url");
    oidcRevokeTokenUri_ = c.readProperty("REVOKE_TOKEN_URI");
    pkiCertificateVsmUrl_ = c.readProperty("pki.certificate.vsm.url");
    pkiIdentifiersNonVsmUrl_ = c.readProperty("pki.identifiers.non.vsm.url");
    pkiCertificateNonVsmUrl_ = c.readProperty("pki.certificate.non.vsm.url");
}

namespace {
struct FieldOf {
    std::string_view key;
    std::string (MervanePkiAndOidcPropertiesManager::*get)() const;
    void (MervanePkiAndOidcPropertiesManager::*set)(std::string);
};
using M = MervanePkiAndOidcPropertiesManager;
const std::array<FieldOf, 17> FIELDS = {{
    {"pki.revoke.url", &M::getPkiRevokeUrl, &M::setPkiRevokeUrl},
    {"pki.logout.url", &M::getLogoutUrl, &M::setLogoutUrl},
    {"REVOKE_TOKEN_URI", &M::getOidcRevokeTokenUri, &M::setOidcRevokeTokenUri},
    {"pki.backends.url.v2", &M::getPkiBackendIdentifiersUrlV2, &M::setPkiBackendIdentifiersUrlV2},
    {"pki.chain.url", &M::getPkiCertificatesChainUrl, &M::setPkiCertificatesChainUrl},
    {"pki.permissions.url", &M::getPkiPermissionsUrl, &M::setPkiPermissionsUrl},
    {"pki.certificate.end-user.url", &M::getPkiCertificatesEndUserUrl, &M::setPkiCertificatesEndUserUrl},
    {"pki.time.certificate.end-user.url", &M::getPkiTimeCertificatesUrl, &M::setPkiTimeCertificatesUrl},
    {"pki.secocis.certificate.end-user.url", &M::getPkiSecOCISCertificatesUrl,
     &M::setPkiSecOCISCertificatesUrl},
    {"pki.secocis.certificate.end-user.url.v4", &M::getPkiSecOCISCertificatesUrlV4,
     &M::setPkiSecOCISCertificatesUrlV4},
    {"pki.enhanced.certificate.end-user.url", &M::getPkiEnhancedRightsCertificatesUrl,
     &M::setPkiEnhancedRightsCertificatesUrl},
    {"pki.link.certificate.end-user.url", &M::getPkiLinkCertificateUrl, &M::setPkiLinkCertificateUrl},
    {"pki.certificate.vsm.url", &M::getPkiCertificateVsmUrl, &M::setPkiCertificateVsmUrl},
    {"pki.identifiers.non.vsm.url", &M::getPkiIdentifiersNonVsmUrl, &M::setPkiIdentifiersNonVsmUrl},
    {"pki.certificate.non.vsm.url", &M::getPkiCertificateNonVsmUrl, &M::setPkiCertificateNonVsmUrl},
    {"pki.etm.rrp.url", &M::getPkiEtmRRPUrl, &M::setPkiEtmRRPUrl},
    {"pki.etm.ecu.url", &M::getPkiETMEcuCertificatesUrl, &M::setPkiETMEcuCertificatesUrl},
}};
}  // namespace

std::optional<std::string> MervanePkiAndOidcPropertiesManager::valueOf(std::string_view key) const {
    if (key == "pki.environment") return pkiEnvironment_;
    if (key == "pki.base.url") return pkiBaseUrl_;
    for (const auto& f : FIELDS) {
        if (f.key == key) return (this->*f.get)();
    }
    return std::nullopt;
}

bool MervanePkiAndOidcPropertiesManager::setValueOf(std::string_view key, std::string value) {
    for (const auto& f : FIELDS) {
        if (f.key == key) {
            (this->*f.set)(std::move(value));
            return true;
        }
    }
    return false;
}

void PkiEnvironmentManager::setEnvironmentProperties() {
    std::lock_guard lock(mutex_);
    for (auto key : ENVIRONMENT_KEYS) {
        environment_[std::string(key)] = holder_.valueOf(key).value_or(std::string());
    }
}

void PkiEnvironmentManager::storeOriginalPkiValues() {
    std::lock_guard lock(mutex_);
    if (auto it = environment_.find("pki.environment"); it != environment_.end()) {
        environment_[std::string(BACKUP_PREFIX) + "pki.environment"] = it->second;
    }
    for (int i = 1; i < PKI_URL_PROPERTY_COUNT; ++i) {
        auto constant = static_cast<PkiUrlProperty>(i);
        if (isBaseUrl(constant)) continue;
        auto it = environment_.find(propertyOf(constant));
        if (it != environment_.end())
            environment_[std::string(BACKUP_PREFIX) + std::string(propertyOf(constant))] = it->second;
    }
}

void PkiEnvironmentManager::handleEnvironment() {
    recomposeUrlsBasedOnPkiEnvironment();
    handleDefaultUrlsAfterSetOfPkiEnvironment();
}

void PkiEnvironmentManager::recomposeUrlsBasedOnPkiEnvironment() {
    const std::string newBase = holder_.getPkiBaseUrl();
    const std::string oldBase = holder_.getPkiBaseUrl();
    {
        std::lock_guard lock(mutex_);
        environment_["pki.base.url"] = newBase;
    }
    for (auto key : RECOMPOSED_KEYS) composeUrlsForPkiEnvironment(key, newBase, oldBase);
}

void PkiEnvironmentManager::composeUrlsForPkiEnvironment(std::string_view key, const std::string& newBaseUrl,
                                                         const std::string& oldBaseUrl) {
    auto constant = getFromProperty(key);
    if (!constant) return;
    std::lock_guard lock(mutex_);
    const std::string source =
        isBaseUrl(*constant) ? std::string(key) : std::string(BACKUP_PREFIX) + std::string(key);
    auto it = environment_.find(source);
    // Without a value captured at start-up the current value stays.
    if (it == environment_.end()) return;
    environment_[std::string(key)] = replaceAll(it->second, oldBaseUrl, newBaseUrl);
}

void PkiEnvironmentManager::handleDefaultUrlsAfterSetOfPkiEnvironment() {
    std::lock_guard lock(mutex_);
    for (auto key : WRITTEN_BACK_KEYS) {
        auto it = environment_.find(key);
        if (it != environment_.end()) holder_.setValueOf(key, it->second);
    }
}

std::optional<std::string> PkiEnvironmentManager::environmentValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = environment_.find(key);
    if (it == environment_.end()) return std::nullopt;
    return it->second;
}

std::optional<BusinessEnvironment> businessEnvironmentOf(std::string_view name) {
    if (name == "AFTERSALES") return BusinessEnvironment::AFTERSALES;
    if (name == "PRODUCTION") return BusinessEnvironment::PRODUCTION;
    if (name == "DEVELOPMENT_INTERNAL") return BusinessEnvironment::DEVELOPMENT_INTERNAL;
    if (name == "DEVELOPMENT_SUPPLIER") return BusinessEnvironment::DEVELOPMENT_SUPPLIER;
    if (name == "REACT") return BusinessEnvironment::REACT;
    return std::nullopt;
}

std::string business_division::getMapping(BusinessEnvironment environment,
                                          const std::optional<std::string>& pkiEnvironment,
                                          const std::optional<std::string>& pkiBaseUrl,
                                          const HostResolver& resolve) {
    std::string division;
    switch (environment) {
        case BusinessEnvironment::AFTERSALES:
            division = "D";
            break;
        case BusinessEnvironment::PRODUCTION:
            division = "P";
            break;
        case BusinessEnvironment::DEVELOPMENT_INTERNAL:
            division = "E";
            break;
        case BusinessEnvironment::DEVELOPMENT_SUPPLIER:
            division = "S";
            break;
        case BusinessEnvironment::REACT:
            break;
    }
    return division + getPKIMapping(pkiEnvironment, pkiBaseUrl, resolve);
}

std::string business_division::getPKIMapping(const std::optional<std::string>& pkiEnvironment,
                                             const std::optional<std::string>& pkiBaseUrl,
                                             const HostResolver& resolve) {
    if (isLocalhostUrl(pkiBaseUrl, resolve)) return "L";
    return pkiEnvironment && *pkiEnvironment == "PROD" ? "P" : "I";
}

std::string business_division::getPKIMappingFull(const std::optional<std::string>& pkiEnvironment,
                                                 const std::optional<std::string>& pkiBaseUrl,
                                                 const HostResolver& resolve) {
    if (pkiEnvironment && *pkiEnvironment == "-") return "-";
    if (isLocalhostUrl(pkiBaseUrl, resolve)) return "LOCAL";
    return pkiEnvironment && *pkiEnvironment == "PROD" ? "PROD" : "INT";
}

namespace {

// A loopback or the wildcard address, in numeric form; nothing for a text that is no address.
std::optional<bool> isLocalAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const std::uint32_t a = ntohl(v4.s_addr);
        return a == 0 || (a >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6);
    }
    return std::nullopt;
}

}  // namespace

HostResolver systemHostResolver() {
    return [](const std::string& host) -> std::optional<std::string> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
        // The first address decides, as one resolution of the name gives it.
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (found->ai_family == AF_INET) {
            address = &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        } else if (found->ai_family == AF_INET6) {
            address = &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
        }
        if (!address || !inet_ntop(found->ai_family, address, text, sizeof text)) return std::nullopt;
        return std::string(text);
    };
}

bool business_division::isLocalhostUrl(const std::optional<std::string>& url, const HostResolver& resolve) {
    if (!url) return false;
    std::string host;
    try {
        Poco::URI uri(*url);
        if (uri.getScheme().empty()) return false;
        host = uri.getHost();
    } catch (const std::exception&) {
        return false;
    }
    if (host.empty()) return false;
    if (const auto numeric = isLocalAddress(host)) return *numeric;
    const auto address = resolve ? resolve(host) : std::nullopt;
    return address && isLocalAddress(*address).value_or(false);
}

}  // namespace mervane::configuration

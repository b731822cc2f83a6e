#pragma once

// The addresses of the outside endpoints (PKI backend, ETM service, manifest content server,
// token revocation, logout), the snapshot of them taken at start-up and re-applied at every
// single-sign-on login, and the business-division letters of the version strings.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::configuration {

class AbstractConfigurator;

enum class PkiUrlProperty {
    PKI_ENVIRONMENT,
    PKI_BASE_URL,
    PKI_REVOKE_URL,
    LOGOUT_URL,
    PKI_BACKEND_IDENTIFIERS_URL_V2,
    PKI_CERTIFICATES_CHAIN,
    PKI_USER_PERMISSIONS,
    PKI_CERTIFICATES_URL,
    PKI_TIME_CERTIFICATES_URL,
    PKI_SECOCIS_CERTIFICATES_URL,
    PKI_SECOCIS_CERTIFICATES_URL_V4,
    PKI_ENHANCED_RIGHTS_CERTIFICATES_URL,
    PKI_LINK_CERTIFICATES_URL,
    PKI_CERTIFICATES_VSM_URL,
    PKI_IDENTIFIERS_NON_VSM_URL,
    PKI_CERTIFICATES_NON_VSM_URL,
    PKI_ETM_RRP_URL,
    ETM_ECU_TOKEN,
    ETM_ECU_URL,
    TEST_PKI_BASE_URL,
    TEST_PKI_LOGOUT_URL,
    PROD_PKI_BASE_URL,
    PROD_PKI_LOGOUT_URL,
};
inline constexpr int PKI_URL_PROPERTY_COUNT = 23;

std::string_view propertyOf(PkiUrlProperty constant);
bool isBaseUrl(PkiUrlProperty constant);
// The constant whose key equals the text exactly.
std::optional<PkiUrlProperty> getFromProperty(std::string_view key);

// The one holder of the endpoint addresses; each filled from its key when created. The base
// URL, the environment and the content-server URL have no setter.
class MervanePkiAndOidcPropertiesManager {
public:
    explicit MervanePkiAndOidcPropertiesManager(const AbstractConfigurator& configurator);
    virtual ~MervanePkiAndOidcPropertiesManager() = default;

#define MERVANE_PKI_FIELD(Name, field) \
    std::string get##Name() const {    \
        std::lock_guard lock(mutex_);  \
        return field;                  \
    }                                  \
    void set##Name(std::string v) {    \
        std::lock_guard lock(mutex_);  \
        field = std::move(v);          \
    }
    MERVANE_PKI_FIELD(PkiRevokeUrl, pkiRevokeUrl_)
    MERVANE_PKI_FIELD(PkiBackendIdentifiersUrlV2, pkiBackendIdentifiersUrlV2_)
    MERVANE_PKI_FIELD(PkiCertificatesChainUrl, pkiCertificatesChainUrl_)
    MERVANE_PKI_FIELD(PkiPermissionsUrl, pkiPermissionsUrl_)
    MERVANE_PKI_FIELD(PkiCertificatesEndUserUrl, pkiCertificatesEndUserUrl_)
    MERVANE_PKI_FIELD(PkiTimeCertificatesUrl, pkiTimeCertificatesUrl_)
    MERVANE_PKI_FIELD(PkiSecOCISCertificatesUrl, pkiSecOCISCertificatesUrl_)
    MERVANE_PKI_FIELD(PkiSecOCISCertificatesUrlV4, pkiSecOCISCertificatesUrlV4_)
    MERVANE_PKI_FIELD(PkiEnhancedRightsCertificatesUrl, pkiEnhancedRightsCertificatesUrl_)
    MERVANE_PKI_FIELD(PkiLinkCertificateUrl, pkiLinkCertificateUrl_)
    MERVANE_PKI_FIELD(PkiEtmRRPUrl, pkiEtmRRPUrl_)
    MERVANE_PKI_FIELD(PkiETMEcuCertificatesUrl, pkiETMEcuCertificatesUrl_)
    MERVANE_PKI_FIELD(LogoutUrl, logoutUrl_)
    MERVANE_PKI_FIELD(OidcRevokeTokenUri, oidcRevokeTokenUri_)
    MERVANE_PKI_FIELD(PkiCertificateVsmUrl, pkiCertificateVsmUrl_)
    MERVANE_PKI_FIELD(PkiIdentifiersNonVsmUrl, pkiIdentifiersNonVsmUrl_)
    MERVANE_PKI_FIELD(PkiCertificateNonVsmUrl, pkiCertificateNonVsmUrl_)
#undef MERVANE_PKI_FIELD
    const std::string& getCdnManifestSecocisBaseUrl() const { return cdnManifestSecocisBaseUrl_; }
    const std::string& getPkiEnvironment() const { return pkiEnvironment_; }
    const std::string& getPkiBaseUrl() const { return pkiBaseUrl_; }

    // The current value under a handled key (as the environment manager names them); none
    // for a key it does not handle.
    std::optional<std::string> valueOf(std::string_view key) const;
    // Writes a handled key's value through its setter; false for a key without one.
    bool setValueOf(std::string_view key, std::string value);

private:
    mutable std::mutex mutex_;
    std::string pkiRevokeUrl_, pkiBackendIdentifiersUrlV2_, pkiCertificatesChainUrl_, pkiPermissionsUrl_,
        pkiCertificatesEndUserUrl_, pkiTimeCertificatesUrl_, pkiSecOCISCertificatesUrl_,
        pkiSecOCISCertificatesUrlV4_, pkiEnhancedRightsCertificatesUrl_, pkiLinkCertificateUrl_,
        pkiEtmRRPUrl_, pkiETMEcuCertificatesUrl_, cdnManifestSecocisBaseUrl_;
    std::string pkiEnvironment_, pkiBaseUrl_, logoutUrl_, oidcRevokeTokenUri_, pkiCertificateVsmUrl_,
        pkiIdentifiersNonVsmUrl_, pkiCertificateNonVsmUrl_;
};

// Captures the addresses at start-up and puts them back at every single-sign-on login.
class PkiEnvironmentManager {
public:
    static constexpr std::string_view BACKUP_PREFIX = "backup.mervane.";

    explicit PkiEnvironmentManager(MervanePkiAndOidcPropertiesManager& holder) : holder_(holder) {}

    void setEnvironmentProperties();
    void storeOriginalPkiValues();
    void handleEnvironment();
    void recomposeUrlsBasedOnPkiEnvironment();
    void composeUrlsForPkiEnvironment(std::string_view key, const std::string& newBaseUrl,
                                      const std::string& oldBaseUrl);
    void handleDefaultUrlsAfterSetOfPkiEnvironment();

    std::optional<std::string> environmentValue(std::string_view key) const;

private:
    MervanePkiAndOidcPropertiesManager& holder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> environment_;
};

// The facade that the start-up and the login call.
class MervanePkiManager {
public:
    explicit MervanePkiManager(PkiEnvironmentManager& environment) : environment_(environment) {}
    virtual ~MervanePkiManager() = default;
    virtual void backupPkiValues() { environment_.storeOriginalPkiValues(); }
    virtual void setPkiEnvironmentProperties() { environment_.handleEnvironment(); }
    virtual void setStartUpEnvironment() { environment_.setEnvironmentProperties(); }

private:
    PkiEnvironmentManager& environment_;
};

enum class BusinessEnvironment { AFTERSALES, PRODUCTION, DEVELOPMENT_INTERNAL, DEVELOPMENT_SUPPLIER, REACT };
// The constant of that name; none for any other text.
std::optional<BusinessEnvironment> businessEnvironmentOf(std::string_view name);

// The first address a host name resolves to, in numeric form ("127.0.0.1", "::1"); nothing when it
// does not resolve.
using HostResolver = std::function<std::optional<std::string>(const std::string& host)>;
// The resolver of the operating system (getaddrinfo).
HostResolver systemHostResolver();

// The mappings name the PKI "L" (local) when its URL's host is this machine; a test passes a
// resolver of its own instead of asking the system's.
namespace business_division {

// The division letter followed by the PKI letter.
std::string getMapping(BusinessEnvironment environment, const std::optional<std::string>& pkiEnvironment,
                       const std::optional<std::string>& pkiBaseUrl,
                       const HostResolver& resolve = systemHostResolver());
// "L", "P" or "I".
std::string getPKIMapping(const std::optional<std::string>& pkiEnvironment,
                          const std::optional<std::string>& pkiBaseUrl,
                          const HostResolver& resolve = systemHostResolver());
// "-", "LOCAL", "PROD" or "INT".
std::string getPKIMappingFull(const std::optional<std::string>& pkiEnvironment,
                              const std::optional<std::string>& pkiBaseUrl,
                              const HostResolver& resolve = systemHostResolver());
// The URL's host is, or resolves to, a loopback or the wildcard address; false for any
// failure. A numeric host is not looked up.
bool isLocalhostUrl(const std::optional<std::string>& url,
                    const HostResolver& resolve = systemHostResolver());

}  // namespace business_division

}  // namespace mervane::configuration

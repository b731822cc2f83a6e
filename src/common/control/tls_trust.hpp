#pragma once

// Outbound TLS trust of the HTTPS client (libcurl over OpenSSL). The trust is the union of the
// CA certificates built in for the active configuration profile and the platform's default
// trust store; host names are always checked and TLS 1.2 is the lowest protocol version.
//
// Start-up calls SSLValidation::configure once with the composition's OutboundTls; the backend
// client then prepares every handle with outboundTls.configure(handle) and runs it with
// OutboundTls::perform(handle), which turns a refused chain into CertificateTrustException.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/openssl_handles.hpp"

namespace mervane::common::control {

class Logger;
class OutboundTls;

// Resource name -> PEM text of the built-in CA certificates.
const std::map<std::string_view, std::string_view>& builtinCaCertificates();

// A certificate chain that no trust manager accepts.
class CertificateTrustException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shared ownership of one certificate (up-referenced).
std::shared_ptr<X509> shareCertificate(X509* certificate);

// Subject name, most specific attribute first, separated by a comma and a blank.
std::string subjectName(const X509* certificate);

class X509TrustManager {
public:
    virtual ~X509TrustManager() = default;
    // chain: end-entity certificate first. param: the TLS layer's verification parameters
    // (host name, depth) or null. Throws CertificateTrustException when not trusted.
    virtual void checkServerTrusted(const std::vector<X509*>& chain, std::string_view authType,
                                    const X509_VERIFY_PARAM* param = nullptr) const = 0;
    virtual void checkClientTrusted(const std::vector<X509*>& chain, std::string_view authType,
                                    const X509_VERIFY_PARAM* param = nullptr) const = 0;
    virtual std::vector<std::shared_ptr<X509>> getAcceptedIssuers() const = 0;
};

// Standard X.509 path validation against one store of trusted certificates.
class StoreTrustManager : public X509TrustManager {
public:
    // Trusts exactly these certificates.
    static std::shared_ptr<StoreTrustManager> over(const std::vector<std::shared_ptr<X509>>& anchors);
    // The platform's default trust store, or the CA file given instead (tests).
    static std::shared_ptr<StoreTrustManager> platformDefault(
        std::optional<std::string> caFile = std::nullopt);

    void checkServerTrusted(const std::vector<X509*>& chain, std::string_view authType,
                            const X509_VERIFY_PARAM* param = nullptr) const override;
    void checkClientTrusted(const std::vector<X509*>& chain, std::string_view authType,
                            const X509_VERIFY_PARAM* param = nullptr) const override;
    std::vector<std::shared_ptr<X509>> getAcceptedIssuers() const override;

private:
    explicit StoreTrustManager(X509StorePtr store);
    void check(const std::vector<X509*>& chain, int purpose, const X509_VERIFY_PARAM* param) const;
    X509StorePtr store_;
};

// Asks its trust managers in order; the first that accepts decides. When all refuse it writes
// the records of the refusal and throws.
class CompositeX509TrustManager : public X509TrustManager {
public:
    static constexpr std::string_view CLASS_NAME = "CompositeX509TrustManager";
    static constexpr std::string_view REFUSED =
        "None of the TrustManagers trust this certificate chain. See log file for details.";

    CompositeX509TrustManager(std::vector<std::shared_ptr<const X509TrustManager>> trustManagers,
                              Logger& logger);

    void checkServerTrusted(const std::vector<X509*>& chain, std::string_view authType,
                            const X509_VERIFY_PARAM* param = nullptr) const override;
    void checkClientTrusted(const std::vector<X509*>& chain, std::string_view authType,
                            const X509_VERIFY_PARAM* param = nullptr) const override;
    // Every manager's accepted issuers, in list order (built-in CAs first).
    std::vector<std::shared_ptr<X509>> getAcceptedIssuers() const override;

    const std::vector<std::shared_ptr<const X509TrustManager>>& trustManagers() const {
        return trustManagers_;
    }

private:
    void check(bool server, const std::vector<X509*>& chain, std::string_view authType,
               const X509_VERIFY_PARAM* param) const;

    std::vector<std::shared_ptr<const X509TrustManager>> trustManagers_;
    Logger& logger_;
};

// In-memory trust store: trusted-certificate entries by alias (the subject name); a later
// certificate with the same subject replaces the earlier one.
class TrustedCertificateStore {
public:
    void setCertificateEntry(std::string alias, std::shared_ptr<X509> certificate);
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> aliases() const;
    std::vector<std::shared_ptr<X509>> certificates() const;

private:
    std::vector<std::pair<std::string, std::shared_ptr<X509>>> entries_;
};

// What outbound connections use: the composite trust, TLS 1.2 at least, host-name check on.
class OutboundTlsContext {
public:
    explicit OutboundTlsContext(std::shared_ptr<const X509TrustManager> trust) : trust_(std::move(trust)) {}

    const X509TrustManager& trustManager() const { return *trust_; }
    // Sets protocol floor, peer and host verification and the trust hook on a curl handle.
    void applyTo(CURL* handle) const;

private:
    std::shared_ptr<const X509TrustManager> trust_;
};

class SSLClassPathTrustStoreLoader {
public:
    static constexpr std::string_view CLASS_NAME = "SSLClassPathTrustStoreLoader";

    using Resources = std::map<std::string_view, std::string_view>;
    using PlatformTrust = std::function<std::shared_ptr<const X509TrustManager>()>;

    // profileName: the active configuration profile (absent when none is set). resources and
    // platformTrust default to the built-in certificates and the platform's store.
    SSLClassPathTrustStoreLoader(Logger& logger, std::optional<std::string> profileName,
                                 const Resources* resources = nullptr, PlatformTrust platformTrust = {});

    // The built-in trust, then the platform's, then `extra` when given.
    std::shared_ptr<OutboundTlsContext> provideSSLContext(
        std::shared_ptr<const X509TrustManager> extra = nullptr) const;
    TrustedCertificateStore createCustomKeyStore() const;
    std::vector<std::shared_ptr<X509>> loadCertificates() const;

    // The built-in file names of a profile, in trust order.
    static std::vector<std::string> getListCertFileNames(std::optional<std::string_view> profileName);
    // The contents of the profile's files that this build carries.
    std::vector<std::string_view> getCertFileInputStreams(std::optional<std::string_view> profileName) const;
    // Throws std::invalid_argument "file not found! <name>".
    std::string_view getFileFromResourceAsStream(std::string_view name) const;

    // Trust manager over a store; without one, the platform's default trust.
    std::shared_ptr<const X509TrustManager> getTrustManager(const TrustedCertificateStore* store) const;

private:
    Logger& logger_;
    std::optional<std::string> profileName_;
    const Resources& resources_;
    PlatformTrust platformTrust_;
};

class SSLValidation {
public:
    static constexpr std::string_view CLASS_NAME = "SSLValidation";
    // The setting that names a PEM file of further trusted CA certificates. It is meant for
    // tests only (the test doubles of the backend and the identity provider): no profile sets
    // it, and the composition root takes it from -D arguments or the environment alone.
    static constexpr std::string_view TEST_TRUSTED_CA_FILE_KEY = "security.test.trusted.ca.file";

    // enableInternalTruststore: the setting security.enable.ssl.truststore.internal.
    // testTrustedCaFile: the setting TEST_TRUSTED_CA_FILE_KEY; empty or absent trusts nothing more.
    SSLValidation(std::string enableInternalTruststore, Logger& logger,
                  std::optional<std::string> profileName,
                  const SSLClassPathTrustStoreLoader::Resources* resources = nullptr,
                  SSLClassPathTrustStoreLoader::PlatformTrust platformTrust = {},
                  std::optional<std::string> testTrustedCaFile = std::nullopt);

    // Installs buildContext() into `tls` when it gives one.
    void configure(OutboundTls& tls);
    // The outbound trust of the settings: the built-in trust when the setting is "true" in any
    // letter case, with the platform's and, when given, the test CA file's; without the built-in
    // trust, the platform's and the test CA file's when that is given; else none (null). A failure
    // while building is logged and gives null, so the platform's trust alone stays in force.
    std::shared_ptr<OutboundTlsContext> buildContext() const;
    void enableInternalSSLTruststore(OutboundTls& tls);

private:
    std::shared_ptr<OutboundTlsContext> buildInternalContext() const;
    std::shared_ptr<const X509TrustManager> testTrust() const;

    std::string enableInternalTruststore_;
    Logger& logger_;
    std::optional<std::string> profileName_;
    const SSLClassPathTrustStoreLoader::Resources* resources_;
    SSLClassPathTrustStoreLoader::PlatformTrust platformTrust_;
    std::optional<std::string> testTrustedCaFile_;
};

// The outbound HTTPS trust of one composition.
class OutboundTls {
public:
    void install(std::shared_ptr<const OutboundTlsContext> context);
    // The installed context, or null (platform trust alone).
    std::shared_ptr<const OutboundTlsContext> current() const;

    // Prepares a handle: TLS 1.2 floor, peer and host verification always on, and the installed
    // trust when there is one. Throws std::runtime_error when the handle refuses any of these.
    void configure(CURL* handle) const;
    // The same with the given trust (null: the platform's alone).
    static void configure(CURL* handle, const OutboundTlsContext* context);

    // curl_easy_perform; a chain the installed trust refused throws CertificateTrustException
    // with its message. Other results are returned as they are.
    static CURLcode perform(CURL* handle);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const OutboundTlsContext> installed_;
    // Handles prepared earlier point into these; they live as long as this object, also after
    // a later install.
    std::vector<std::shared_ptr<const OutboundTlsContext>> everInstalled_;
};

}  // namespace mervane::common::control

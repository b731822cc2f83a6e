#include "common/control/tls_trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/control/ascii.hpp"
#include "common/control/logger.hpp"

namespace mervane::common::control {

namespace {

std::string openSslError(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Reason of a refused chain for the TLS layer's thread, picked up by OutboundTls::perform.
thread_local std::optional<std::string> lastRefusal;

int verifyWithTrustManager(X509_STORE_CTX* storeContext, void* argument) {
    const auto* trust = static_cast<const X509TrustManager*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(storeContext);
    std::vector<X509*> chain{leaf};
    if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(storeContext)) {
        for (int i = 0; i < sk_X509_num(untrusted); ++i) {
            X509* certificate = sk_X509_value(untrusted, i);
            if (certificate != leaf && X509_cmp(certificate, leaf) != 0) chain.push_back(certificate);
        }
    }
    try {
        trust->checkServerTrusted(chain, "UNKNOWN", X509_STORE_CTX_get0_param(storeContext));
        X509_STORE_CTX_set_error(storeContext, X509_V_OK);
        return 1;
    } catch (const CertificateTrustException& e) {
        lastRefusal = e.what();
    } catch (const std::exception& e) {
        lastRefusal = e.what();
    }
    X509_STORE_CTX_set_error(storeContext, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

CURLcode prepareSslContext(CURL*, void* sslContext, void* argument) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (argument) {
        SSL_CTX_set_cert_verify_callback(context, verifyWithTrustManager, argument);
    }
    return CURLE_OK;
}

bool isBlankBytes(std::string_view data) {
    return std::all_of(data.begin(), data.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

std::shared_ptr<X509> shareCertificate(X509* certificate) { return upRef(certificate); }

std::string subjectName(const X509* certificate) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) throw std::bad_alloc();
    X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0,
                       XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN | ASN1_STRFLGS_RFC2253);
    return memoryBioText(out.get());
}

// --- StoreTrustManager -------------------------------------------------------------------

StoreTrustManager::StoreTrustManager(X509StorePtr store) : store_(std::move(store)) {
    // Every certificate of a trust store is an anchor of its own, intermediates included.
    X509_STORE_set_flags(store_.get(), X509_V_FLAG_PARTIAL_CHAIN);
}

std::shared_ptr<StoreTrustManager> StoreTrustManager::over(
    const std::vector<std::shared_ptr<X509>>& anchors) {
    X509StorePtr owned(X509_STORE_new());
    if (!owned) throw std::runtime_error("cannot create a trust store");
    X509_STORE* store = owned.get();
    auto manager = std::shared_ptr<StoreTrustManager>(new StoreTrustManager(std::move(owned)));
    for (const auto& anchor : anchors) {
        if (X509_STORE_add_cert(store, anchor.get()) != 1) ERR_clear_error();  // duplicates are fine
    }
    return manager;
}

std::shared_ptr<StoreTrustManager> StoreTrustManager::platformDefault(std::optional<std::string> caFile) {
    X509StorePtr owned(X509_STORE_new());
    if (!owned) throw std::runtime_error("cannot create a trust store");
    X509_STORE* store = owned.get();
    auto manager = std::shared_ptr<StoreTrustManager>(new StoreTrustManager(std::move(owned)));
    if (caFile) {
        if (!caFile->empty() && X509_STORE_load_file(store, caFile->c_str()) != 1) {
            throw std::runtime_error("cannot read CA file " + *caFile + ": " + openSslError("unknown error"));
        }
    } else {
        // The bundle file loads eagerly (so its CAs can be listed); the hashed directory backs it up.
        X509_STORE_load_file(store, X509_get_default_cert_file());
        X509_STORE_set_default_paths(store);
        ERR_clear_error();
    }
    return manager;
}

void StoreTrustManager::check(const std::vector<X509*>& chain, int purpose,
                              const X509_VERIFY_PARAM* param) const {
    if (chain.empty() || !chain.front()) throw CertificateTrustException("empty certificate chain");
    X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) throw std::bad_alloc();
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (sk_X509_push(untrusted.get(), chain[i]) <= 0) throw std::bad_alloc();
    }
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store_.get(), chain.front(), untrusted.get()) != 1) {
        throw std::runtime_error("cannot start certificate path validation");
    }
    X509_VERIFY_PARAM* own = X509_STORE_CTX_get0_param(context.get());
    if (param) X509_VERIFY_PARAM_set1(own, param);
    X509_VERIFY_PARAM_set_flags(own, X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_CTX_set_purpose(context.get(), purpose);
    const int ok = X509_verify_cert(context.get());
    const int error = X509_STORE_CTX_get_error(context.get());
    context.reset();
    ERR_clear_error();
    if (ok != 1) {
        throw CertificateTrustException(std::string("PKIX path validation failed: ") +
                                        X509_verify_cert_error_string(error));
    }
}

void StoreTrustManager::checkServerTrusted(const std::vector<X509*>& chain, std::string_view,
                                           const X509_VERIFY_PARAM* param) const {
    check(chain, X509_PURPOSE_SSL_SERVER, param);
}

void StoreTrustManager::checkClientTrusted(const std::vector<X509*>& chain, std::string_view,
                                           const X509_VERIFY_PARAM* param) const {
    check(chain, X509_PURPOSE_SSL_CLIENT, param);
}

std::vector<std::shared_ptr<X509>> StoreTrustManager::getAcceptedIssuers() const {
    std::vector<std::shared_ptr<X509>> issuers;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store_.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
            issuers.push_back(shareCertificate(certificate));
        }
    }
    return issuers;
}

// --- CompositeX509TrustManager -----------------------------------------------------------

CompositeX509TrustManager::CompositeX509TrustManager(
    std::vector<std::shared_ptr<const X509TrustManager>> trustManagers, Logger& logger)
    : trustManagers_(std::move(trustManagers)), logger_(logger) {}

void CompositeX509TrustManager::check(bool server, const std::vector<X509*>& chain, std::string_view authType,
                                      const X509_VERIFY_PARAM* param) const {
    std::vector<CertificateTrustException> problems;
    for (const auto& manager : trustManagers_) {
        try {
            if (server) {
                manager->checkServerTrusted(chain, authType, param);
            } else {
                manager->checkClientTrusted(chain, authType, param);
            }
            return;
        } catch (const CertificateTrustException& e) {
            problems.push_back(e);
        }
    }
    if (server) {
        logger_.log(Level::INFO, "000510X",
                    "SSL server trust check did not succeed. Please see log for a list of all problems.",
                    CLASS_NAME);
    } else {
        logger_.log(Level::INFO, "000509X",
                    "SSL client trust check did not succeed. Please see log for a list of all problems.",
                    CLASS_NAME);
    }
    for (const auto& problem : problems) {
        logger_.logToFileOnly(
            CLASS_NAME,
            server ? "SSL server trust check did not succeed." : "SSL client trust check did not succeed.",
            problem);
    }
    throw CertificateTrustException(std::string(REFUSED));
}

void CompositeX509TrustManager::checkServerTrusted(const std::vector<X509*>& chain, std::string_view authType,
                                                   const X509_VERIFY_PARAM* param) const {
    check(true, chain, authType, param);
}

void CompositeX509TrustManager::checkClientTrusted(const std::vector<X509*>& chain, std::string_view authType,
                                                   const X509_VERIFY_PARAM* param) const {
    check(false, chain, authType, param);
}

std::vector<std::shared_ptr<X509>> CompositeX509TrustManager::getAcceptedIssuers() const {
    std::vector<std::shared_ptr<X509>> issuers;
    for (const auto& manager : trustManagers_) {
        auto more = manager->getAcceptedIssuers();
        issuers.insert(issuers.end(), more.begin(), more.end());
    }
    return issuers;
}

// --- TrustedCertificateStore -------------------------------------------------------------

void TrustedCertificateStore::setCertificateEntry(std::string alias, std::shared_ptr<X509> certificate) {
    for (auto& entry : entries_) {
        if (entry.first == alias) {
            entry.second = std::move(certificate);
            return;
        }
    }
    entries_.emplace_back(std::move(alias), std::move(certificate));
}

std::vector<std::string> TrustedCertificateStore::aliases() const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
}

std::vector<std::shared_ptr<X509>> TrustedCertificateStore::certificates() const {
    std::vector<std::shared_ptr<X509>> all;
    for (const auto& entry : entries_) all.push_back(entry.second);
    return all;
}

// --- OutboundTlsContext / OutboundTls ----------------------------------------------------

void OutboundTlsContext::applyTo(CURL* handle) const { OutboundTls::configure(handle, this); }

void OutboundTls::install(std::shared_ptr<const OutboundTlsContext> context) {
    std::lock_guard lock(mutex_);
    if (context) everInstalled_.push_back(context);
    installed_ = std::move(context);
}

std::shared_ptr<const OutboundTlsContext> OutboundTls::current() const {
    std::lock_guard lock(mutex_);
    return installed_;
}

void OutboundTls::configure(CURL* handle) const {
    const auto context = current();
    configure(handle, context.get());
}

void OutboundTls::configure(CURL* handle, const OutboundTlsContext* context) {
    // A handle that cannot take these settings must not go out with weaker trust.
    auto require = [](CURLcode result, const char* what) {
        if (result != CURLE_OK) {
            throw std::runtime_error(std::string("Cannot set up outbound TLS (") + what +
                                     "): " + curl_easy_strerror(result));
        }
    };
    require(curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
            "protocol");
    require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
    require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "host verification");
    require(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, prepareSslContext), "trust hook");
    require(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA,
                             context ? const_cast<X509TrustManager*>(&context->trustManager()) : nullptr),
            "trust hook");
    if (context) {
        // The trust manager decides every chain: the bundle libcurl would load on each new
        // connection (some hundred certificates parsed per request) would never be consulted.
        require(curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr), "CA file");
        require(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr), "CA folder");
    }
}

CURLcode OutboundTls::perform(CURL* handle) {
    lastRefusal.reset();
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK && lastRefusal) {
        std::string reason = *lastRefusal;
        lastRefusal.reset();
        throw CertificateTrustException(reason);
    }
    lastRefusal.reset();
    return result;
}

// --- SSLClassPathTrustStoreLoader ---------------------------------------------------------

SSLClassPathTrustStoreLoader::SSLClassPathTrustStoreLoader(Logger& logger,
                                                           std::optional<std::string> profileName,
                                                           const Resources* resources,
                                                           PlatformTrust platformTrust)
    : logger_(logger),
      profileName_(std::move(profileName)),
      resources_(resources ? *resources : builtinCaCertificates()),
      platformTrust_(std::move(platformTrust)) {}

std::vector<std::string> SSLClassPathTrustStoreLoader::getListCertFileNames(
    std::optional<std::string_view> profileName) {
    if (profileName && profileName->find("aftersales") != std::string_view::npos) {
        return {"a/sslcert/digicert-global-ca-g2-aftersales-int.cer",
                "a/sslcert/digicert-global-root-g2-aftersales-int.cer",
                "a/sslcert/quovadis-global-ssl-ica-g3-aftersales-prod.cer",
                "a/sslcert/quovadis-root-ca2-g3-aftersales-prod.cer",
                "a/sslcert/Corp-Root-CA-G3.cer",
                "a/sslcert/Corp-Test-Root-CA-G3.cer"};
    }
    return {"e/sslcert/corp-issuing-ca01-g2-corp-int.cer", "e/sslcert/corp-issuing-ca01-g2-corp-prod.cer",
            "e/sslcert/corp-root-ca-g2-corp-int.cer",      "e/sslcert/corp-root-ca-g2-corp-prod.cer",
            "e/sslcert/quovadis-root-ca2-g3-rd-prod.cer",  "e/sslcert/Corp-Root-CA-G3.cer",
            "e/sslcert/Corp-Test-Root-CA-G3.cer"};
}

std::string_view SSLClassPathTrustStoreLoader::getFileFromResourceAsStream(std::string_view name) const {
    auto it = resources_.find(name);
    if (it == resources_.end()) throw std::invalid_argument("file not found! " + std::string(name));
    return it->second;
}

std::vector<std::string_view> SSLClassPathTrustStoreLoader::getCertFileInputStreams(
    std::optional<std::string_view> profileName) const {
    std::vector<std::string_view> streams;
    std::string missing;
    for (const auto& name : getListCertFileNames(profileName)) {
        if (resources_.find(name) == resources_.end()) {
            missing += (missing.empty() ? "" : ", ") + name;
            continue;
        }
        streams.push_back(getFileFromResourceAsStream(name));
    }
    // The maker's own CA files are delivered data that this build does not carry; every start
    // meets that, so it is one detail record, not a warning.
    if (!missing.empty()) {
        logger_.logToFile(Level::FINE, CLASS_NAME,
                          "Built-in SSL certificates not part of this build: " + missing);
    }
    return streams;
}

std::vector<std::shared_ptr<X509>> SSLClassPathTrustStoreLoader::loadCertificates() const {
    std::vector<std::shared_ptr<X509>> certificates;
    const auto malformed = [this] {
        logger_.log(Level::WARNING, "000512X",
                    "Can not read and import SSL certificate because it may be possibly broken or malformed",
                    CLASS_NAME);
    };
    for (std::string_view data : getCertFileInputStreams(profileName_)) {
        while (!isBlankBytes(data)) {
            const auto begin = data.find_first_not_of(" \t\r\n");
            data.remove_prefix(begin);
            if (data.substr(0, 10) == "-----BEGIN") {
                BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
                if (!in) throw std::bad_alloc();
                X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
                const long consumed = static_cast<long>(data.size()) - BIO_pending(in.get());
                in.reset();
                ERR_clear_error();
                if (certificate) {
                    certificates.emplace_back(std::move(certificate));
                } else {
                    malformed();
                }
                if (consumed <= 0) break;
                data.remove_prefix(static_cast<std::size_t>(consumed));
            } else {
                const auto* start = reinterpret_cast<const unsigned char*>(data.data());
                const unsigned char* next = start;
                X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(data.size())));
                ERR_clear_error();
                if (!certificate) {
                    malformed();
                    break;  // no way to find the next certificate in broken binary data
                }
                certificates.emplace_back(std::move(certificate));
                data.remove_prefix(static_cast<std::size_t>(next - start));
            }
        }
    }
    return certificates;
}

TrustedCertificateStore SSLClassPathTrustStoreLoader::createCustomKeyStore() const {
    TrustedCertificateStore store;
    for (auto& certificate : loadCertificates()) {
        const std::string subject = subjectName(certificate.get());
        store.setCertificateEntry(subject, std::move(certificate));
        logger_.log(Level::INFO, "000511", "Successfully imported SSL certificate " + subject, CLASS_NAME);
    }
    return store;
}

std::shared_ptr<const X509TrustManager> SSLClassPathTrustStoreLoader::getTrustManager(
    const TrustedCertificateStore* store) const {
    if (store) return StoreTrustManager::over(store->certificates());
    if (platformTrust_) return platformTrust_();
    return StoreTrustManager::platformDefault();
}

std::shared_ptr<OutboundTlsContext> SSLClassPathTrustStoreLoader::provideSSLContext(
    std::shared_ptr<const X509TrustManager> extra) const {
    const TrustedCertificateStore store = createCustomKeyStore();
    std::vector<std::shared_ptr<const X509TrustManager>> managers{getTrustManager(&store),
                                                                  getTrustManager(nullptr)};
    if (extra) managers.push_back(std::move(extra));
    auto composite = std::make_shared<CompositeX509TrustManager>(std::move(managers), logger_);
    return std::make_shared<OutboundTlsContext>(std::move(composite));
}

// --- SSLValidation ------------------------------------------------------------------------

SSLValidation::SSLValidation(std::string enableInternalTruststore, Logger& logger,
                             std::optional<std::string> profileName,
                             const SSLClassPathTrustStoreLoader::Resources* resources,
                             SSLClassPathTrustStoreLoader::PlatformTrust platformTrust,
                             std::optional<std::string> testTrustedCaFile)
    : enableInternalTruststore_(std::move(enableInternalTruststore)),
      logger_(logger),
      profileName_(std::move(profileName)),
      resources_(resources),
      platformTrust_(std::move(platformTrust)),
      testTrustedCaFile_(testTrustedCaFile && !testTrustedCaFile->empty() ? std::move(testTrustedCaFile)
                                                                          : std::nullopt) {}

void SSLValidation::configure(OutboundTls& tls) {
    if (auto context = buildContext()) tls.install(std::move(context));
}

std::shared_ptr<OutboundTlsContext> SSLValidation::buildContext() const {
    if (ascii::equalsIgnoringCase(enableInternalTruststore_, "true")) return buildInternalContext();
    if (!testTrustedCaFile_) return nullptr;
    try {
        SSLClassPathTrustStoreLoader loader(logger_, profileName_, resources_, platformTrust_);
        auto composite = std::make_shared<CompositeX509TrustManager>(
            std::vector<std::shared_ptr<const X509TrustManager>>{loader.getTrustManager(nullptr),
                                                                 testTrust()},
            logger_);
        return std::make_shared<OutboundTlsContext>(std::move(composite));
    } catch (const std::exception& e) {
        logger_.logToFileOnly(CLASS_NAME, "Trusting the test CA file failed", e);
        return nullptr;
    }
}

std::shared_ptr<const X509TrustManager> SSLValidation::testTrust() const {
    if (!testTrustedCaFile_) return nullptr;
    // Never silent: a test CA in the trust of a real installation would be a fault.
    logger_.logToFile(Level::WARNING, CLASS_NAME,
                      "Outbound TLS also trusts the CA certificates of the test setting " +
                          std::string(TEST_TRUSTED_CA_FILE_KEY) + ": " + *testTrustedCaFile_);
    return StoreTrustManager::platformDefault(*testTrustedCaFile_);
}

void SSLValidation::enableInternalSSLTruststore(OutboundTls& tls) {
    if (auto context = buildInternalContext()) tls.install(std::move(context));
}

std::shared_ptr<OutboundTlsContext> SSLValidation::buildInternalContext() const {
    logger_.log(Level::INFO, "000505", "Enabling internal SSL truststore.", CLASS_NAME);
    try {
        SSLClassPathTrustStoreLoader loader(logger_, profileName_, resources_, platformTrust_);
        return loader.provideSSLContext(testTrust());
    } catch (const std::invalid_argument&) {
        throw;  // a built-in resource is missing: a build fault, not a run-time condition
    } catch (const std::exception& e) {
        logger_.logToFileOnly(CLASS_NAME, "Enabling internal SSL truststore failed", e);
        logger_.log(
            Level::WARNING, "000506X",
            std::string("Enabling internal SSL truststore failed - further SSLHandshake Exceptions could "
                        "result due to this problem: ") +
                e.what(),
            CLASS_NAME);
    }
    return nullptr;
}

}  // namespace mervane::common::control

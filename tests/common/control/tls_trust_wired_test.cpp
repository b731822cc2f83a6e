/*
 * Runs real TLS handshakes over loopback to check which servers an outbound connection trusts.
 * Helpers make CAs and certificates in memory, a small HTTPS server presents one, and the fixture
 * builds a context from substituted built-in certificates and a chosen platform store, then
 * fetches a page through curl. A chain passes if either store accepts it, and the host name must
 * match as well. Tests that count records of a check clear the logger once the context is built,
 * because loading certificates leaves records too.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/control/tls_trust.hpp"
#include "testing/logs_fixtures.hpp"

using namespace mervane::common::control;
using mervane::common::control::Level;
using mervane::testing::RecordingLogger;

namespace {

using KeyPtr = EvpPkeyPtr;

// EVP_EC_gen hands over a new key, which the returned pointer owns. The fixture makes three for
// each test, and EC keys are quick to generate.
KeyPtr makeKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// A certificate for `key`, signed by the issuer (self-signed without one).
X509Ptr makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                        bool ca, const std::string& subjectAltName = {}) {
    X509Ptr certificate(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(certificate.get(), 2);
    // Counts across the process, so that two certificates of one issuer do not share a serial
    // number.
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Valid from an hour ago until 24 hours from now, so the certificate is already in force when
    // the handshake checks it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    // Points into the certificate, which owns the name: entries added here change the certificate
    // directly, and the pointer must not be freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Mervane Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // The name is copied, so the subject must be complete by now; a self-signed certificate would
    // otherwise get an issuer that differs from its subject.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(certificate.get(), key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension made here is freed at the end of the call.
    // ASSERT_NE needs a function without a result and leaves only this lambda: a failure is
    // recorded, but the certificate is still finished.
    auto extend = [&](int nid, const std::string& value) {
        const X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
        ASSERT_NE(extension, nullptr);
        X509_add_ext(certificate.get(), extension.get(), -1);
    };
    // A verifier accepts an issuer only if it is marked as a CA and, where key usage is given, may
    // sign certificates; the CA certificates therefore carry both.
    extend(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    extend(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (!ca) extend(NID_ext_key_usage, "serverAuth");
    if (!subjectAltName.empty()) extend(NID_subject_alt_name, subjectAltName);
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would make it invalid.
    X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return certificate;
}

std::string pemOf(X509* certificate) {
    const BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate);
    return memoryBioText(out.get());
}

// One-thread HTTPS server on 127.0.0.1 answering every request with 200 "ok".
class LocalHttpsServer {
public:
    LocalHttpsServer(X509* certificate, EVP_PKEY* key) : context_(SSL_CTX_new(TLS_server_method())) {
        // A client that refuses the handshake closes first; our write must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        SSL_CTX_use_certificate(context_.get(), certificate);
        SSL_CTX_use_PrivateKey(context_.get(), key);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one. getsockname reads it back below, and
        // test processes running side by side do not compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The socket is already listening when the thread starts, so a client may connect as soon
        // as the constructor returns; it waits in the backlog until accept takes it.
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpsServer() {
        // The flag is set first, so the loop ends even if the thread is busy with a client at this
        // moment. The shutdown wakes a thread blocked in accept, and the join must come before the
        // members it uses are destroyed.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            // The usual way out: accept fails once the destructor has shut the listener down.
            if (client < 0) return;
            const SslPtr owned(SSL_new(context_.get()));
            SSL* ssl = owned.get();
            // SSL_set_fd does not take over the socket, which is why the client is closed by hand
            // at the end of the round.
            SSL_set_fd(ssl, client);
            // A client that refuses the certificate ends up here as a failed handshake. It gets no
            // answer, and the loop goes on to the next one.
            if (SSL_accept(ssl) == 1) {
                char buffer[4096];
                std::string request;
                // Reads up to the blank line that ends the headers, which may take several reads.
                // A GET has no body to wait for, and a closed or failed connection ends the loop
                // early.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            ::close(client);
        }
    }

    SslCtxPtr context_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Write callback for curl. It may be called several times for one body, so it appends; returning
// anything but the size offered would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

class TlsTrustTest : public ::testing::Test {
protected:
    // The member initialisers have run by now, so both CA certificates exist and can be written
    // out.
    TlsTrustTest() {
        caPem = pemOf(ca.get());
        otherCaPem = pemOf(otherCa.get());
    }

    // A platform store that knows none of the test CAs.
    static SSLClassPathTrustStoreLoader::PlatformTrust emptyPlatform() {
        return [] { return StoreTrustManager::platformDefault(std::string()); };
    }

    std::shared_ptr<OutboundTlsContext> contextTrusting(
        const std::string& pem, SSLClassPathTrustStoreLoader::PlatformTrust platform) {
        // The map holds views, not copies, so the PEM text must outlive the loading; callers pass
        // the fixture's own strings. The name is one that the "rd" profile looks for.
        resources = {{"e/sslcert/quovadis-root-ca2-g3-rd-prod.cer", pem}};
        SSLClassPathTrustStoreLoader loader(logger, std::string("rd"), &resources, std::move(platform));
        return loader.provideSSLContext();
    }

    // GET through the context; the body, or the exception text, or "curl error N".
    std::string get(const OutboundTlsContext& context, const std::string& url) {
        CURL* handle = curl_easy_init();
        std::string body;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        // Switches off any proxy set in the environment, so that the request goes straight to the
        // loopback server.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        context.applyTo(handle);
        std::string outcome;
        try {
            // A chain refused by the trust managers arrives as an exception, other failures as
            // curl's result code. The outcome text keeps them apart, and since the refusal is
            // caught here, the handle is released on that path too.
            const CURLcode result = OutboundTls::perform(handle);
            outcome = result == CURLE_OK ? body : "curl error " + std::to_string(result);
        } catch (const CertificateTrustException& e) {
            outcome = std::string("refused: ") + e.what();
        }
        curl_easy_cleanup(handle);
        return outcome;
    }

    // Members are initialised in the order of declaration: a key must stand before its
    // certificate, and the CA with its key before the server certificate they sign.
    KeyPtr caKey = makeKey();
    X509Ptr ca = makeCertificate("Test Root CA", caKey.get(), nullptr, nullptr, true);
    KeyPtr otherCaKey = makeKey();
    X509Ptr otherCa = makeCertificate("Other Root CA", otherCaKey.get(), nullptr, nullptr, true);
    KeyPtr serverKey = makeKey();
    // The URL names the server by address, so the host check needs the IP entry; a DNS entry alone
    // would not match 127.0.0.1.
    X509Ptr serverCertificate = makeCertificate("localhost", serverKey.get(), ca.get(), caKey.get(), false,
                                                "IP:127.0.0.1,DNS:localhost");
    std::string caPem, otherCaPem;
    std::map<std::string_view, std::string_view> resources;
    RecordingLogger logger;
};

}  // namespace

TEST_F(TlsTrustTest, ServerUnderABuiltInCaIsAccepted) {
    LocalHttpsServer server(serverCertificate.get(), serverKey.get());
    auto context = contextTrusting(caPem, emptyPlatform());
    // Drops the records of the loading, so that what follows comes from the handshake alone.
    logger.clear();
    EXPECT_EQ(get(*context, server.url()), "ok");
    EXPECT_TRUE(logger.records().empty());
}

TEST_F(TlsTrustTest, ServerUnderAPlatformCaIsAcceptedWithoutRecords) {
    LocalHttpsServer server(serverCertificate.get(), serverKey.get());
    const auto caFile =
        std::filesystem::temp_directory_path() / ("mervane-test-ca-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the platform store reads it. The process id in its name keeps parallel runs apart.
    std::ofstream(caFile) << caPem;
    const std::string file = caFile.string();
    // The built-in store holds only the other CA, so acceptance must come from the platform file,
    // and the refusal by the first store must leave no record.
    auto context = contextTrusting(otherCaPem, [file] { return StoreTrustManager::platformDefault(file); });
    logger.clear();
    EXPECT_EQ(get(*context, server.url()), "ok");
    EXPECT_TRUE(logger.records().empty());
    std::filesystem::remove(caFile);
}

TEST_F(TlsTrustTest, ChainRefusedByBothIsAnsweredWithTheRecordsAndTheError) {
    LocalHttpsServer server(serverCertificate.get(), serverKey.get());
    // Neither store knows the CA that signed the server certificate: one holds only the other CA,
    // the platform store none of the test CAs.
    auto context = contextTrusting(otherCaPem, emptyPlatform());
    logger.clear();
    EXPECT_EQ(get(*context, server.url()),
              "refused: None of the TrustManagers trust this certificate chain. See log file for details.");
    // The audit log gets one summary for the whole check, while the file log gets the details, one
    // record with its error for each trust manager.
    const auto audit = logger.audit();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].level, Level::INFO);
    EXPECT_EQ(audit[0].logId, "000510X");
    EXPECT_EQ(audit[0].message,
              "SSL server trust check did not succeed. Please see log for a list of all problems.");
    EXPECT_EQ(audit[0].className, "CompositeX509TrustManager");
    std::vector<mervane::testing::LoggedRecord> file;
    for (const auto& record : logger.fileOnly()) {
        if (record.level == Level::INFO && record.className == "CompositeX509TrustManager")
            file.push_back(record);
    }
    ASSERT_EQ(file.size(), 2u);  // one per trust manager
    for (const auto& record : file) {
        EXPECT_EQ(record.message, "SSL server trust check did not succeed.");
        EXPECT_EQ(record.className, "CompositeX509TrustManager");
        ASSERT_TRUE(record.error.has_value());
    }
}

TEST_F(TlsTrustTest, HostNameIsAlwaysChecked) {
    // Key, issuer and dates are in order; only the name is wrong, so a failure can come from
    // nothing but the host check.
    X509Ptr wrongHost =
        makeCertificate("elsewhere", serverKey.get(), ca.get(), caKey.get(), false, "DNS:elsewhere.example");
    LocalHttpsServer server(wrongHost.get(), serverKey.get());
    auto context = contextTrusting(caPem, emptyPlatform());
    // The answer is curl's own code and not "refused:", because the trust managers accepted the
    // chain.
    EXPECT_EQ(get(*context, server.url()), "curl error " + std::to_string(CURLE_PEER_FAILED_VERIFICATION));
}

TEST_F(TlsTrustTest, ClientCheckUsesItsOwnRecord) {
    auto context = contextTrusting(otherCaPem, emptyPlatform());
    logger.clear();
    // No connection is needed: the chain is handed to the manager directly. The client check has
    // its own code, 000509X, where the server check writes 000510X.
    EXPECT_THROW(context->trustManager().checkClientTrusted({serverCertificate.get()}, "EC"),
                 CertificateTrustException);
    ASSERT_EQ(logger.audit().size(), 1u);
    EXPECT_EQ(logger.audit()[0].logId, "000509X");
    EXPECT_EQ(logger.fileOnly()[0].message, "SSL client trust check did not succeed.");
}

TEST_F(TlsTrustTest, ProfilesChooseTheirBuiltInFiles) {
    struct Case {
        std::optional<std::string> profile;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {std::nullopt, {"CN=QuoVadis Root CA 2 G3, O=QuoVadis Limited, C=BM"}},
        {std::string("rd"), {"CN=QuoVadis Root CA 2 G3, O=QuoVadis Limited, C=BM"}},
        {std::string("aftersales-test"),
         {"CN=DigiCert Global Root G2, OU=www.digicert.com, O=DigiCert Inc, C=US",
          "CN=QuoVadis Root CA 2 G3, O=QuoVadis Limited, C=BM"}},
    };
    for (const auto& c : cases) {
        RecordingLogger records;
        SSLClassPathTrustStoreLoader loader(records, c.profile);
        // Vectors compare element by element, so the order of the subjects counts as well as their
        // number.
        EXPECT_EQ(loader.createCustomKeyStore().aliases(), c.subjects);
        EXPECT_EQ(records.withCode("000511").size(), c.subjects.size());
        EXPECT_EQ(records.withCode("000511")[0].message,
                  "Successfully imported SSL certificate " + c.subjects[0]);
    }
    // These are counts of file names, not of certificates: without a profile seven names are
    // listed, while the store above ends up with one subject.
    EXPECT_EQ(SSLClassPathTrustStoreLoader::getListCertFileNames(std::string("aftersales")).size(), 6u);
    EXPECT_EQ(SSLClassPathTrustStoreLoader::getListCertFileNames(std::nullopt).size(), 7u);
    SSLClassPathTrustStoreLoader loader(logger, std::nullopt);
    // The inner handler checks the text and throws again, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                loader.getFileFromResourceAsStream("e/sslcert/none.cer");
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "file not found! e/sslcert/none.cer");
                throw;
            }
        },
        std::invalid_argument);
}

TEST_F(TlsTrustTest, MalformedBuiltInCertificateCostsOnlyItself) {
    const std::string broken =
        "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    // The broken block stands before a good one in the same file, so reading has to go on after
    // the failure.
    const std::string both = broken + caPem;
    resources = {{"e/sslcert/corp-root-ca-g2-corp-int.cer", both},
                 {"e/sslcert/corp-root-ca-g2-corp-prod.cer", "\x30\x03garbage"},
                 {"e/sslcert/quovadis-root-ca2-g3-rd-prod.cer", otherCaPem}};
    SSLClassPathTrustStoreLoader loader(logger, std::string("rd"), &resources, emptyPlatform());
    const auto certificates = loader.loadCertificates();
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(subjectName(certificates[0].get()), "CN=Test Root CA, O=Mervane Test");
    EXPECT_EQ(subjectName(certificates[1].get()), "CN=Other Root CA, O=Mervane Test");
    // One record for the broken block and one for the file that holds no certificate. The two good
    // certificates are loaded all the same.
    EXPECT_EQ(logger.withCode("000512X").size(), 2u);
}

TEST_F(TlsTrustTest, SameSubjectKeepsTheLaterFileAndIssuersListBuiltInFirst) {
    // A new key under the same subject makes a different certificate, so the comparison below can
    // tell which of the two was kept.
    KeyPtr again = makeKey();
    X509Ptr sameSubject = makeCertificate("Test Root CA", again.get(), nullptr, nullptr, true);
    // Needs a variable of its own, because the map below only refers to the text.
    const std::string later = pemOf(sameSubject.get());
    resources = {{"e/sslcert/corp-root-ca-g2-corp-int.cer", caPem},
                 {"e/sslcert/corp-root-ca-g2-corp-prod.cer", later}};
    const auto caFile =
        std::filesystem::temp_directory_path() / ("mervane-platform-ca-" + std::to_string(::getpid()));
    std::ofstream(caFile) << otherCaPem;
    const std::string file = caFile.string();
    SSLClassPathTrustStoreLoader loader(logger, std::string("rd"), &resources,
                                        [file] { return StoreTrustManager::platformDefault(file); });
    const auto store = loader.createCustomKeyStore();
    ASSERT_EQ(store.size(), 1u);
    // X509_cmp gives 0 for identical certificates: the later file replaced the earlier one under
    // their common subject.
    EXPECT_EQ(X509_cmp(store.certificates()[0].get(), sameSubject.get()), 0);

    const auto issuers = loader.provideSSLContext()->trustManager().getAcceptedIssuers();
    // Two and not three: the replaced certificate does not appear among the issuers either.
    ASSERT_EQ(issuers.size(), 2u);
    EXPECT_EQ(subjectName(issuers[0].get()), "CN=Test Root CA, O=Mervane Test");
    EXPECT_EQ(subjectName(issuers[1].get()), "CN=Other Root CA, O=Mervane Test");
    std::filesystem::remove(caFile);
}

TEST_F(TlsTrustTest, ConfigureFollowsTheSetting) {
    // Only the word "true" switches the internal trust on, in any letter case. Other texts, "yes"
    // among them, leave it off without a record.
    for (const char* on : {"TRUE", "true", "True"}) {
        RecordingLogger records;
        OutboundTls tls;
        SSLValidation(on, records, std::string("rd")).configure(tls);
        EXPECT_NE(tls.current(), nullptr) << on;
        EXPECT_EQ(records.withCode("000505").size(), 1u);
        EXPECT_EQ(records.withCode("000505")[0].message, "Enabling internal SSL truststore.");
    }
    for (const char* off : {"false", "yes", ""}) {
        RecordingLogger records;
        OutboundTls tls;
        SSLValidation(off, records, std::string("rd")).configure(tls);
        EXPECT_EQ(tls.current(), nullptr) << off;
        EXPECT_TRUE(records.records().empty());
    }
}

TEST_F(TlsTrustTest, FailureWhileBuildingKeepsThePlatformTrust) {
    // The CA file does not exist, so building the platform store fails. configure must not pass
    // the failure on, and it leaves no half-built context behind.
    SSLValidation validation("true", logger, std::string("rd"), nullptr, [] {
        return StoreTrustManager::platformDefault(std::string("/nonexistent/ca.pem"));
    });
    OutboundTls tls;
    validation.configure(tls);
    EXPECT_EQ(tls.current(), nullptr);
    const auto warnings = logger.withCode("000506X");
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 tests for a beginning: the message must start with this text, and what
    // follows the reason is left open.
    EXPECT_EQ(
        warnings[0].message.rfind("Enabling internal SSL truststore failed - further SSLHandshake Exceptions "
                                  "could result due to this problem: cannot read CA file",
                                  0),
        0u);
    // The warning carries the reason as text; the file log must hold exactly one further record,
    // with the exception itself.
    std::size_t failures = 0;
    for (const auto& record : logger.fileOnly()) {
        if (record.message == "Enabling internal SSL truststore failed") {
            ++failures;
            EXPECT_TRUE(record.error.has_value());
        }
    }
    EXPECT_EQ(failures, 1u);
}

TEST_F(TlsTrustTest, WithoutTheInternalTrustThePlatformAloneDecides) {
    LocalHttpsServer server(serverCertificate.get(), serverKey.get());
    CURL* handle = curl_easy_init();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, server.url().c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    // A new OutboundTls has no internal context, so curl falls back on the platform's CAs, which
    // do not include the test CA. perform then returns curl's code and throws nothing.
    OutboundTls().configure(handle);
    EXPECT_EQ(OutboundTls::perform(handle), CURLE_PEER_FAILED_VERIFICATION);
    curl_easy_cleanup(handle);
    EXPECT_TRUE(logger.records().empty());
}

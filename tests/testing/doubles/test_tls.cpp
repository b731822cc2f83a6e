/*
 * Builds a self-signed P-256 root and a server certificate signed by it, and keeps both
 * certificates and the server key as PEM text. The constructor does all the generating, root
 * first, because the server certificate takes its issuer name, key identifier and signature from
 * the root. The root's private key lives only until the constructor ends, so nothing more can be
 * issued under that root.
 */
#include "testing/doubles/test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/control/openssl_handles.hpp"

namespace mervane::testing::doubles {

namespace {

using Key = common::control::EvpPkeyPtr;
using Certificate = common::control::X509Ptr;
using Bio = common::control::BioPtr;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS material: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// A null `issuer` makes a self-signed CA from `key` alone. Otherwise `issuerKey` must be the
// private key of `issuer`, or the signature will not verify against it.
Certificate newCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    // Shared by the whole process and atomic, so objects built on several threads still get
    // different serial numbers.
    static std::atomic<long> serial{1};
    Certificate certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* c = certificate.get();
    // X.509 counts versions from zero: 2 means v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    // Starting an hour back tolerates a peer whose clock runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Mervane Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // Copies the name, so for the root both entries must already be in it.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : c, c, nullptr, nullptr, 0);
    auto extend = [&](int nid, const char* value) {
        const common::control::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        require(extension != nullptr, "extension");
        require(X509_add_ext(c, extension.get(), -1) == 1, "extension");
    };
    const bool ca = issuer == nullptr;
    extend(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    extend(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    extend(NID_subject_key_identifier, "hash");
    if (!ca) {
        // Copied from the issuer's subject key identifier, which is why the root gets that
        // extension too.
        extend(NID_authority_key_identifier, "keyid");
        extend(NID_ext_key_usage, "serverAuth");
        extend(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing comes last because the signature covers every field above; success returns the
    // signature's length, not 1.
    require(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

std::string drain(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the text is copied before the caller frees the
    // BIO.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string pemOf(X509* certificate) {
    Bio out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate);
    return drain(out.get());
}

std::string pemOf(EVP_PKEY* key) {
    Bio out(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return drain(out.get());
}

}  // namespace

TestTls::TestTls() {
    Key caKey = newKey();
    Certificate ca = newCertificate("Mervane Test TLS Root", caKey.get(), nullptr, nullptr);
    Key serverKey = newKey();
    Certificate server = newCertificate("localhost", serverKey.get(), ca.get(), caKey.get());
    caPem_ = pemOf(ca.get());
    serverPem_ = pemOf(server.get());
    serverKeyPem_ = pemOf(serverKey.get());
}

std::filesystem::path TestTls::writeCaFile(const std::filesystem::path& file) const {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << caPem_;
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

}  // namespace mervane::testing::doubles

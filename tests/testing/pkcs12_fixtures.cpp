#include "testing/pkcs12_fixtures.hpp"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace mervane::testing::pkcs12 {

namespace {

using namespace common::control;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fixture: ") + what);
}

void addExtension(X509* cert, const X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, const_cast<X509*>(issuer != nullptr ? issuer : cert), cert, nullptr, nullptr, 0);
    const X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// RC2 and RC4 live in OpenSSL's legacy provider; the default context stays untouched.
OSSL_LIB_CTX* legacyContext() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    return ctx;
}

bool legacy(int nid) {
    return nid == NID_pbe_WithSHA1And40BitRC2_CBC || nid == NID_pbe_WithSHA1And128BitRC2_CBC ||
           nid == NID_pbe_WithSHA1And128BitRC4 || nid == NID_pbe_WithSHA1And40BitRC4;
}

}  // namespace

Key generateEcKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "EC key");
    return key;
}

Key generateEd25519Key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    check(key != nullptr, "Ed25519 key");
    return key;
}

Cert makeCertificate(const std::string& subjectCn, EVP_PKEY* subjectKey, const X509* issuer,
                     EVP_PKEY* issuerKey, bool ca, long serial) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(subjectCn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);
    addExtension(cert.get(), nullptr, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    if (ca) addExtension(cert.get(), nullptr, NID_basic_constraints, "critical,CA:TRUE");
    EVP_PKEY* signer = issuerKey != nullptr ? issuerKey : subjectKey;
    const EVP_MD* md = EVP_PKEY_get_id(signer) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    check(X509_sign(cert.get(), signer, md) > 0, "sign");
    return cert;
}

Bytes der(const X509* cert) {
    Bytes bytes = toDer(i2d_X509, cert);
    check(!bytes.empty(), "i2d_X509");
    return bytes;
}

Bytes pkcs8(EVP_PKEY* key) {
    const Pkcs8InfoPtr info(EVP_PKEY2PKCS8(key));
    check(info != nullptr, "pkcs8");
    Bytes bytes = toDer(i2d_PKCS8_PRIV_KEY_INFO, info.get());
    check(!bytes.empty(), "i2d_PKCS8_PRIV_KEY_INFO");
    return bytes;
}

Bytes opensslPkcs12(const char* password, EVP_PKEY* key, X509* cert, const std::vector<X509*>& cas,
                    const P12Options& options) {
    const X509StackPtr stack(sk_X509_new_null());
    check(stack != nullptr, "stack");
    for (X509* ca : cas) check(sk_X509_push(stack.get(), ca) > 0, "stack push");
    const Pkcs12Ptr p12(PKCS12_create_ex(
        password, options.name ? options.name->c_str() : nullptr, key, cert, stack.get(), options.keyPbe,
        options.certPbe, options.iterations, -1, 0,
        legacy(options.keyPbe) || legacy(options.certPbe) ? legacyContext() : nullptr, nullptr));
    check(p12 != nullptr, "PKCS12_create");
    if (options.macIterations > 0) {
        check(PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, options.macIterations,
                             options.macMd != nullptr ? options.macMd : EVP_sha256()) == 1,
              "PKCS12_set_mac");
    }
    Bytes bytes = toDer(i2d_PKCS12, p12.get());
    check(!bytes.empty(), "i2d_PKCS12");
    return bytes;
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("mervane-p12-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writePem(const std::filesystem::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open key file");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

void writePem(const std::filesystem::path& path, const std::vector<X509*>& certs) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open certificate file");
    for (X509* cert : certs) PEM_write_X509(f, cert);
    std::fclose(f);
}

int run(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mervane::testing::pkcs12

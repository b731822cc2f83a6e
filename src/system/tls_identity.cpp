/*
 * Builds, saves and reopens the key and certificate that the local HTTPS server presents, working
 * directly on OpenSSL objects. loadOrCreate is the entry point: it hands an existing file to load,
 * and otherwise chains createSelfSigned and store. OpenSSL's raw pointers are wrapped in owning
 * smart pointers soon after they appear, so a later throw still releases them. Failures surface as
 * std::runtime_error, with OpenSSL's own reason appended where its error queue has one.
 */
#include "system/tls_identity.hpp"

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace mervane::system {

using common::boundary::TlsIdentity;

namespace {

constexpr int VALIDITY_DAYS = 825;

// Takes the oldest entry of OpenSSL's per-thread error queue and discards the rest, so that
// leftovers are not blamed for a later, unrelated failure. With an empty queue the message is just
// the given text.
std::runtime_error opensslFailure(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = {0};
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return std::runtime_error(what + (code != 0 ? std::string(": ") + text : std::string()));
}

// A null pointer may be passed in: the result then tests false, and the OpenSSL free functions
// ignore null. Callers therefore wrap first and check afterwards.
std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }
std::shared_ptr<X509> ownCertificate(X509* certificate) { return {certificate, X509_free}; }

// The certificate serves as both issuer and subject in the context, as fits a self-signed one. The
// "hash" value is computed from the subject's public key, so the key must be set before this is
// called with it.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw opensslFailure("Cannot build certificate extension");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is freed whether or not the adding worked.
    X509_EXTENSION_free(extension);
    if (added != 1) throw opensslFailure("Cannot add certificate extension");
}

}  // namespace

TlsIdentity TlsKeyStore::createSelfSigned() {
    auto key = ownKey(EVP_EC_gen("P-256"));
    if (!key) throw opensslFailure("Cannot create the server key");

    auto certificate = ownCertificate(X509_new());
    if (!certificate) throw opensslFailure("Cannot create the server certificate");
    X509* cert = certificate.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof(serial)) != 1) throw opensslFailure("No random serial number");
    // Clearing the top bit keeps the number within 16 bytes when encoded as a signed integer: a
    // first byte of 0xFF becomes 0x7F, where 0xFF would need a leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof(serial), nullptr);
    ASN1_INTEGER* asn1Serial = serialNumber ? BN_to_ASN1_INTEGER(serialNumber, nullptr) : nullptr;
    BN_free(serialNumber);
    // The certificate copies the serial number, so the local one is freed on both paths; freeing
    // null is harmless.
    if (asn1Serial == nullptr || X509_set_serialNumber(cert, asn1Serial) != 1) {
        ASN1_INTEGER_free(asn1Serial);
        throw opensslFailure("Cannot set the serial number");
    }
    ASN1_INTEGER_free(asn1Serial);

    // Valid from a little in the past so that a clock that lags slightly still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    // 825 * 24 * 3600 gives 71,280,000 seconds from now; the cast makes the product a long, as the
    // call expects.
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(VALIDITY_DAYS) * 24 * 3600);

    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Mervane"), -1, -1, 0);
    // Issuer equals subject, which marks the certificate as self-issued. The name is copied, so
    // both entries must be in place by now.
    X509_set_issuer_name(cert, name);
    if (X509_set_pubkey(cert, key.get()) != 1) throw opensslFailure("Cannot set the public key");

    addExtension(cert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert, NID_ext_key_usage, "serverAuth");
    // Clients match the host they dialled against these names, so an address missing here fails
    // host name checking even if it reaches the server.
    addExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(cert, NID_subject_key_identifier, "hash");

    // Signing comes last because the signature covers all fields and extensions; a change after
    // this point would invalidate it.
    if (X509_sign(cert, key.get(), EVP_sha256()) == 0) throw opensslFailure("Cannot sign the server certificate");
    return TlsIdentity{key, certificate, {}};
}

void TlsKeyStore::store(const TlsIdentity& identity, const std::filesystem::path& file, const std::string& password) {
    // NID_aes_256_cbc for key and certificates selects PBES2 with PBKDF2.
    PKCS12* p12 = PKCS12_create(password.c_str(), "localhost", identity.privateKey.get(), identity.certificate.get(),
                                nullptr, NID_aes_256_cbc, NID_aes_256_cbc, 0, 0, 0);
    if (p12 == nullptr) throw opensslFailure("Cannot build the server key store");
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> owned(p12, PKCS12_free);
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, which is why it is released
    // through OPENSSL_free below.
    const int length = i2d_PKCS12(p12, &der);
    if (length <= 0) throw opensslFailure("Cannot encode the server key store");
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> bytes(der, [](unsigned char* p) { OPENSSL_free(p); });

    std::error_code error;
    const auto folder = file.parent_path();
    // A bare file name has an empty parent path and needs no folder. An existing folder keeps its
    // permissions; only one created here is narrowed to the owner.
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) throw std::runtime_error("Cannot create the data directory " + folder.string());
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     error);
    }
    // Writing beside the target and renaming at the end means a failed write leaves an earlier key
    // store untouched.
    const auto temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Cannot write the server key store " + temporary);
        // Done before the first byte goes out, while the file is still empty, because the content
        // includes the private key.
        std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, error);
        out.write(reinterpret_cast<const char*>(bytes.get()), length);
        if (!out.flush()) throw std::runtime_error("Cannot write the server key store " + temporary);
    }
    // The block above has closed the stream by now, so the complete file is what takes the final
    // name.
    std::filesystem::rename(temporary, file, error);
    if (error) throw std::runtime_error("Cannot write the server key store " + file.string());
}

TlsIdentity TlsKeyStore::load(const std::filesystem::path& file, const std::string& password) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the server key store " + file.string());
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Decoding advances the pointer it is given, hence a separate cursor.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(content.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(content.size()));
    if (p12 == nullptr) throw opensslFailure("The server key store " + file.string() + " is not PKCS#12");
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> owned(p12, PKCS12_free);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(p12, password.c_str(), &key, &certificate, &chain) != 1) {
        throw opensslFailure("Cannot open the server key store " + file.string() + " (wrong password?)");
    }
    TlsIdentity identity{ownKey(key), ownCertificate(certificate), {}};
    if (chain != nullptr) {
        // Each certificate passes to a shared pointer, so only the stack itself is freed
        // afterwards; freeing its elements too would release them twice.
        for (int i = 0; i < sk_X509_num(chain); ++i) identity.chain.push_back(ownCertificate(sk_X509_value(chain, i)));
        sk_X509_free(chain);
    }
    // A file can open correctly and still lack a key or a certificate. Checking after the wrapping
    // lets whichever one was found be released.
    if (!identity.privateKey || !identity.certificate) {
        throw std::runtime_error("The server key store " + file.string() + " holds no key with certificate");
    }
    return identity;
}

TlsIdentity TlsKeyStore::loadOrCreate(const std::filesystem::path& file, const std::string& password) {
    if (password.empty()) {
        throw std::runtime_error(
            "No key-store password configured: set server.ssl.key-store-password (or its enciphered secret. form)");
    }
    std::error_code error;
    // An existing file is never replaced when the password does not fit: load throws instead.
    if (std::filesystem::exists(file, error)) return load(file, password);
    TlsIdentity identity = createSelfSigned();
    store(identity, file, password);
    // On the first start the identity comes straight from memory, without rereading the file.
    return identity;
}

}  // namespace mervane::system

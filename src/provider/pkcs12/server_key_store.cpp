/*
 * Reads a server's private key and certificate chain out of a key store, and writes such stores,
 * including one with a freshly generated self-signed certificate. Loading goes through the aliases
 * in sorted order and takes the first whose key matches the first certificate of its chain.
 * Creation builds key and certificate with OpenSSL and hands them to writeServerKeyStore, so
 * generated and supplied keys are stored by the same path. OpenSSL failures while creating surface
 * as crypto exceptions.
 */
#include "provider/pkcs12/server_key_store.hpp"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "crypto/crypto_exception.hpp"
#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"

namespace mervane::provider::pkcs12 {

namespace {

using common::control::BignumPtr;
using common::control::EvpPkeyPtr;
using common::control::X509ExtensionPtr;
using common::control::X509Ptr;

// The certificate is passed as both issuer and subject, which fits a self-signed one only. Some
// values are computed from it ("hash" digests its public key), so the key must be set before this
// is called. X509_add_ext stores a copy, and `ext` frees its own.
void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext) throw crypto::ArgumentError(openSslError("cannot build certificate extension"));
    if (X509_add_ext(cert, ext.get(), -1) != 1)
        throw crypto::ArgumentError(openSslError("cannot add certificate extension"));
}

}  // namespace

ServerKeyMaterial loadServerKeyMaterial(ByteView keyStore, const std::string& password) {
    std::unique_ptr<PKCS12KeyStorePBES2> store = createKeyStore("P12");
    store->engineLoad(keyStore, password);
    std::vector<std::string> aliases = store->engineAliases();
    // Sorting makes the choice independent of the store's own order. It goes by byte value, so "Z"
    // comes before "a".
    std::sort(aliases.begin(), aliases.end());
    for (const std::string& alias : aliases) {
        if (!store->engineIsKeyEntry(alias)) continue;
        const PrivateKeyRef key = store->engineGetKey(alias, password);
        const auto chain = store->engineGetCertificateChain(alias);
        // An incomplete entry is passed over instead of ending the search, so a usable one later
        // in the order is still found.
        if (!key || !key->evp() || !chain || chain->empty()) continue;
        ServerKeyMaterial material;
        material.alias = alias;
        material.privateKey = key->evp();
        for (const CertificateRef& cert : *chain) material.chain.push_back(cert->x509Ptr());
        // Only the first certificate is compared with the key, so the chain must begin with the
        // key's own certificate.
        if (X509_check_private_key(material.chain.front().get(), material.privateKey.get()) != 1) {
            // The failed check leaves an entry in OpenSSL's error queue, where a later, unrelated
            // failure report could pick it up; the returned text is not used.
            openSslError("");
            continue;
        }
        return material;
    }
    throw crypto::KeyStoreException("the key store holds no private key with its certificate");
}

ServerKeyMaterial loadServerKeyMaterial(const std::filesystem::path& keyStoreFile,
                                        const std::string& password) {
    std::ifstream in(keyStoreFile, std::ios::binary);
    if (!in) throw crypto::IOFailure("cannot read the key store " + keyStoreFile.string());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return loadServerKeyMaterial(ByteView(bytes), password);
}

Bytes createSelfSignedServerKeyStore(const std::string& password, std::chrono::system_clock::time_point now,
                                     const std::string& hostName, const std::string& alias,
                                     int validityDays) {
    const EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) throw crypto::InvalidKeyException(openSslError("cannot generate the server key"));
    const X509Ptr cert(X509_new());
    if (!cert) throw crypto::RuntimeFailure(openSslError("cannot create the server certificate"));
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    Bytes serial(16);
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1)
        throw crypto::RuntimeFailure(openSslError("random source failure"));
    // Clearing the top bit keeps the serial within 16 octets in DER: a first byte of 0xFF would
    // need a zero octet before it, 0x7F does not.
    serial[0] &= 0x7F;
    const BignumPtr bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    X509_NAME* name = X509_get_subject_name(cert.get());
    // notBefore an hour back for a clock that lags; the period counts both of its ends (RFC 5280),
    // so notAfter is one second short of `validityDays` after notBefore.
    const long backdate = 3600;
    // With `now` at 12:00:00 and one day of validity, notBefore is 11:00:00 and notAfter 12:00:00
    // + 86400 - 3600 - 1 seconds, which is 10:59:59 the next day. The chain below stops at its
    // first failure, and the issuer is copied from `name` only after the CN has been added, so
    // issuer and subject agree.
    std::time_t at = std::chrono::system_clock::to_time_t(now);
    if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) == nullptr ||
        X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -backdate, &at) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 86400L * validityDays - backdate - 1, &at) ==
            nullptr ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(hostName.c_str()), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
        throw crypto::RuntimeFailure(openSslError("cannot fill in the server certificate"));
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_subject_alt_name, "DNS:" + hostName + ",IP:127.0.0.1");
    // An EC key signs (ECDHE); it cannot encipher a key, so it does not claim keyEncipherment.
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    // Signing comes last because the signature covers every field and extension set above. Success
    // returns the signature's length, hence the test for <= 0.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        throw crypto::RuntimeFailure(openSslError("cannot sign the server certificate"));

    return writeServerKeyStore(key.get(), {cert.get()}, password, alias);
}

// The order of `chain` is kept, and loadServerKeyMaterial relies on the key's certificate being
// first. The same password protects the key entry and the store as a whole, which the loader
// expects since it uses one password for both.
Bytes writeServerKeyStore(EVP_PKEY* key, const std::vector<X509*>& chain, const std::string& password,
                          const std::string& alias) {
    std::vector<CertificateRef> certificates;
    for (X509* cert : chain) certificates.push_back(CertificateObject::fromX509(cert));
    PKCS12KeyStorePBES2 store;
    store.engineSetKeyEntry(alias, PrivateKeyObject::fromEvp(key), password, certificates);
    std::ostringstream out;
    store.doStore(out, password, true);
    const std::string text = out.str();
    return Bytes(text.begin(), text.end());
}

}  // namespace mervane::provider::pkcs12

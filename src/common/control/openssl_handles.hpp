#pragma once

// Owning handles of OpenSSL objects. Every object the code gets from OpenSSL goes into one of these
// on the line that creates it, so an early return or an error on any path frees it; nothing else
// calls an OpenSSL free function. Objects that may hold key material (big numbers, points, cipher
// states, PKCS#8 structures) are cleared before they are freed.
//
//   BioPtr bio(BIO_new(BIO_s_mem()));
//   if (!bio) throw ...;
//   std::shared_ptr<X509> shared = X509Ptr(d2i_X509(...));   // keeps the deleter
//   Bytes der = toDer(i2d_X509, certificate);                  // empty when encoding fails

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "common/control/bytes.hpp"

namespace mervane::common::control {

struct OpenSslFree {
    void operator()(BIO* p) const noexcept { BIO_free_all(p); }
    void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
    void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const noexcept { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const noexcept { EC_POINT_clear_free(p); }
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER* p) const noexcept { EVP_CIPHER_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_MD* p) const noexcept { EVP_MD_free(p); }
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_LIB_CTX* p) const noexcept { OSSL_LIB_CTX_free(p); }
    // Gives back one load of the provider.
    void operator()(OSSL_PROVIDER* p) const noexcept { OSSL_PROVIDER_unload(p); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
    void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
    void operator()(SSL* p) const noexcept { SSL_free(p); }
    void operator()(X509* p) const noexcept { X509_free(p); }
    void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const noexcept { X509_STORE_CTX_free(p); }
    // The stack only: its certificates stay with their owners.
    void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_free(p); }
    // Memory OpenSSL allocated for the caller (an encoding, a text).
    void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
    void operator()(char* p) const noexcept { OPENSSL_free(p); }
};

template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

using BioPtr = OpenSslPtr<BIO>;
using BignumPtr = OpenSslPtr<BIGNUM>;
using BnCtxPtr = OpenSslPtr<BN_CTX>;
using EcGroupPtr = OpenSslPtr<EC_GROUP>;
using EcPointPtr = OpenSslPtr<EC_POINT>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX>;
using EvpCipherPtr = OpenSslPtr<EVP_CIPHER>;
using EvpCipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX>;
using EvpMdPtr = OpenSslPtr<EVP_MD>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX>;
using OsslParamPtr = OpenSslPtr<OSSL_PARAM>;
using OsslParamBldPtr = OpenSslPtr<OSSL_PARAM_BLD>;
using OsslLibCtxPtr = OpenSslPtr<OSSL_LIB_CTX>;
using OsslProviderPtr = OpenSslPtr<OSSL_PROVIDER>;
using Pkcs8InfoPtr = OpenSslPtr<PKCS8_PRIV_KEY_INFO>;
using Pkcs12Ptr = OpenSslPtr<PKCS12>;
using SslCtxPtr = OpenSslPtr<SSL_CTX>;
using SslPtr = OpenSslPtr<SSL>;
using X509Ptr = OpenSslPtr<X509>;
using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION>;
using X509StorePtr = OpenSslPtr<X509_STORE>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX>;
using X509StackPtr = OpenSslPtr<STACK_OF(X509)>;
using OpenSslBytesPtr = OpenSslPtr<unsigned char>;

// A further owner of an object that already has one (its reference count raised).
inline X509Ptr upRef(X509* certificate) {
    if (certificate != nullptr) X509_up_ref(certificate);
    return X509Ptr(certificate);
}
inline EvpPkeyPtr upRef(EVP_PKEY* key) {
    if (key != nullptr) EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

namespace detail {
template <typename I2d, typename T>
Bytes encode(I2d i2d, T* object, bool clear) {
    unsigned char* raw = nullptr;
    const int length = i2d(object, &raw);
    OpenSslBytesPtr owned(raw);
    if (length <= 0 || raw == nullptr) return {};
    Bytes der(raw, raw + length);
    if (clear) OPENSSL_cleanse(raw, static_cast<std::size_t>(length));
    return der;
}
}  // namespace detail

// The encoding an i2d_ function writes for the object; empty when it cannot encode it (a DER
// encoding is never empty).
template <typename I2d, typename T>
Bytes toDer(I2d i2d, T* object) {
    return detail::encode(i2d, object, false);
}

// The same for an encoding that holds key material: OpenSSL's copy is cleared before it is freed.
template <typename I2d, typename T>
Bytes toDerCleared(I2d i2d, T* object) {
    return detail::encode(i2d, object, true);
}

// The bytes written into a memory BIO so far.
inline std::string memoryBioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace mervane::common::control

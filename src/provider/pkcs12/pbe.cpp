/*
 * Turns a password, salt and iteration count into keys, IVs and MACs, and runs the ciphers that
 * use them. pkcs12PbeCrypt does the whole path itself, from scheme lookup through derivation to
 * runCipher; for PBES2 the caller joins getKeySize, pbkdf2 and schemeCrypt, which ends in
 * runCipher too. Calls share the iteration limit, the lazily loaded legacy context and constant
 * tables. Failures leave as exceptions, often with text taken from OpenSSL's error queue.
 */
#include "provider/pkcs12/pbe.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "common/control/openssl_handles.hpp"
#include "common/control/secret.hpp"
#include "crypto/crypto_exception.hpp"
#include "provider/pkcs12/oids.hpp"

namespace mervane::provider::pkcs12 {

using crypto::ArgumentError;
using crypto::InvalidKeyException;
using crypto::NoSuchAlgorithmException;

namespace {

// Atomic because one thread may set the limit while another derives a key. The default also fits
// an int, the type in which pbkdf2 hands the count to OpenSSL.
std::atomic<std::int64_t> gMaxIterations{10'000'000};

using CipherPtr = common::control::EvpCipherPtr;
using common::control::EvpCipherCtxPtr;
using common::control::EvpMdCtxPtr;
using common::control::EvpMdPtr;
using common::control::shrink;
using common::control::wipe;
using common::control::WipeOnExit;

// RC2, RC4 and CAST5 come from OpenSSL's legacy provider, loaded into a library context of our
// own so that the default context keeps only what the process configured. Made at the first file
// that needs it and freed at exit (the providers before their context). It holds nothing but the
// two providers, so every caller in the process may share it.
struct LegacyContext {
    // Must stay the first member: the two initialisers below read it, and members are built in
    // declaration order.
    common::control::OsslLibCtxPtr context{OSSL_LIB_CTX_new()};
    common::control::OsslProviderPtr defaults{context ? OSSL_PROVIDER_load(context.get(), "default")
                                                      : nullptr};
    common::control::OsslProviderPtr legacy{context ? OSSL_PROVIDER_load(context.get(), "legacy") : nullptr};
};

// The local static is built once even when several threads arrive together. Null means the context
// could not be made; a provider that failed to load shows up later, as a failed fetch.
OSSL_LIB_CTX* legacyContext() {
    static const LegacyContext loaded;
    return loaded.context.get();
}

bool isLegacyCipher(std::string_view name) {
    return name.starts_with("RC2") || name.starts_with("RC4") || name.starts_with("CAST5");
}

CipherPtr fetchCipher(const std::string& name) {
    if (isLegacyCipher(name)) {
        OSSL_LIB_CTX* ctx = legacyContext();
        if (ctx == nullptr) return nullptr;
        return CipherPtr(EVP_CIPHER_fetch(ctx, name.c_str(), nullptr));
    }
    return CipherPtr(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
}

// Runs before the first digest, so a refused count costs no hashing. The limit itself is allowed:
// at the default, 10000000 passes and 10000001 throws.
void checkIterations(std::int64_t iterations) {
    if (iterations < 1) throw ArgumentError("iteration count must be positive");
    if (iterations > gMaxIterations.load())
        throw ArgumentError("iteration count " + std::to_string(iterations) + " exceeds the limit");
}

Bytes runCipher(const EVP_CIPHER* cipher, CipherMode mode, ByteView key, ByteView iv, ByteView input,
                std::size_t keyLength) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw InvalidKeyException(openSslError("cannot create cipher context"));
    const int enc = encrypting(mode) ? 1 : 0;
    // The first call sets only cipher and direction. The key length has to be settled before a key
    // is loaded, so key and IV follow in a second call.
    if (EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, enc, nullptr) != 1)
        throw InvalidKeyException(openSslError("cannot initialise cipher"));
    // Ciphers of variable key length, such as RC4, accept a new length; a fixed-length one, such
    // as AES-256-CBC given 16 bytes, fails here.
    if (static_cast<std::size_t>(EVP_CIPHER_CTX_get_key_length(ctx.get())) != keyLength &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(keyLength)) != 1)
        throw InvalidKeyException(openSslError("invalid key length"));
    const int ivLength = EVP_CIPHER_CTX_get_iv_length(ctx.get());
    // OpenSSL reads as many IV bytes as the cipher needs from a bare pointer, so a short IV must
    // be stopped here. A cipher without an IV, such as RC4, reports 0 and skips the check.
    if (ivLength > 0 && iv.size() != static_cast<std::size_t>(ivLength))
        throw crypto::InvalidAlgorithmParameterException("IV must be " + std::to_string(ivLength) +
                                                         " bytes long.");
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), ivLength > 0 ? iv.data() : nullptr, enc,
                           nullptr) != 1)
        throw InvalidKeyException(openSslError("cannot initialise cipher"));
    // Padding adds at most one block: 16 bytes under AES-CBC encrypt to 32, while the buffer has
    // 48.
    Bytes out(input.size() + static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(ctx.get())) + 16);
    int len = 0;
    int total = 0;
    if (!input.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1)
        throw crypto::GeneralSecurityException(openSslError("cipher failure"));
    total = len;
    // In decryption a wrong key usually shows up here as bad padding. By then the buffer may
    // already hold decrypted bytes, which is why it is wiped before the throw.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        wipe(out);
        throw crypto::GeneralSecurityException(openSslError("pad block corrupted"));
    }
    total += len;
    shrink(out, static_cast<std::size_t>(total));
    return out;
}

struct Pkcs12Scheme {
    const char* cipher;
    std::size_t keyLength;
    std::size_t ivLength;
};

const std::map<std::string, Pkcs12Scheme, std::less<>>& pkcs12Schemes() {
    static const std::map<std::string, Pkcs12Scheme, std::less<>> table{
        {"1.2.840.113549.1.12.1.1", {"RC4", 16, 0}},
        {"1.2.840.113549.1.12.1.2", {"RC4-40", 5, 0}},
        {"1.2.840.113549.1.12.1.3", {"DES-EDE3-CBC", 24, 8}},
        {"1.2.840.113549.1.12.1.4", {"DES-EDE-CBC", 16, 8}},
        {"1.2.840.113549.1.12.1.5", {"RC2-CBC", 16, 8}},
        {"1.2.840.113549.1.12.1.6", {"RC2-40-CBC", 5, 8}},
    };
    return table;
}

struct SchemeCipher {
    const char* name;
    int keyBits;
};

// getKeySize and schemeCrypt read the same table, so a key derived at the listed size fits the
// cipher: 192 bits become 24 bytes for DES-EDE3-CBC.
const std::map<std::string, SchemeCipher, std::less<>>& schemeCiphers() {
    static const std::map<std::string, SchemeCipher, std::less<>> table{
        {"1.2.840.113549.3.7", {"DES-EDE3-CBC", 192}},
        {"2.16.840.1.101.3.4.1.2", {"AES-128-CBC", 128}},
        {"2.16.840.1.101.3.4.1.22", {"AES-192-CBC", 192}},
        {"2.16.840.1.101.3.4.1.42", {"AES-256-CBC", 256}},
        {"1.2.840.113533.7.66.10", {"CAST5-CBC", 128}},
        {"1.2.392.200011.61.1.1.1.2", {"CAMELLIA-128-CBC", 128}},
        {"1.2.392.200011.61.1.1.1.3", {"CAMELLIA-192-CBC", 192}},
        {"1.2.392.200011.61.1.1.1.4", {"CAMELLIA-256-CBC", 256}},
        // GOST 28147-89 has a key size but no cipher in our toolkit; using it fails at the cipher.
        {"1.2.643.2.2.21", {"", 256}},
    };
    return table;
}

// An absent identifier gives SHA1, the default PRF in PBKDF2's parameters; an unknown one gives an
// empty string, which pbkdf2 refuses.
std::string prfDigest(std::string_view prfOid) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"1.2.840.113549.2.7", "SHA1"},        {"1.2.840.113549.2.8", "SHA224"},
        {"1.2.840.113549.2.9", "SHA256"},      {"1.2.840.113549.2.10", "SHA384"},
        {"1.2.840.113549.2.11", "SHA512"},     {"1.2.840.113549.2.12", "SHA512-224"},
        {"1.2.840.113549.2.13", "SHA512-256"},
    };
    if (prfOid.empty()) return "SHA1";
    auto it = table.find(prfOid);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::int64_t maxIterationCount() { return gMaxIterations.load(); }
void setMaxIterationCount(std::int64_t count) { gMaxIterations.store(count); }

// Reads the newest entry and copies its text, then clears the queue so that a later failure cannot
// report this error again. A code without a reason text is given as a number.
std::string openSslError(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        text = reason != nullptr ? reason : "error:" + std::to_string(code);
    }
    ERR_clear_error();
    return text.empty() ? std::string(fallback) : text;
}

// The text "ab" becomes 00 61 00 62 00 00. The terminator is part of what gets hashed, so leaving
// it out would give other keys.
Bytes pkcs12PasswordBytes(std::string_view utf8, bool emptyAsTwoZeroBytes) {
    Bytes out;
    if (utf8.empty()) {
        if (emptyAsTwoZeroBytes) out = {0, 0};
        return out;
    }
    out = utf16BigEndian(utf8);
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The lead byte tells how many continuation bytes follow, each adding six bits. A stray or cut-off
// sequence yields U+FFFD and advances by one byte, so E2 41 gives U+FFFD and then the letter A.
Bytes utf16BigEndian(std::string_view utf8) {
    Bytes out;
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        }
        bool valid = b < 0x80 || extra > 0;
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= utf8.size() || (static_cast<std::uint8_t>(utf8[i + k]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
        }
        if (!valid) {
            cp = 0xFFFD;
            extra = 0;
        }
        i += extra + 1;
        // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string digestNameForOid(std::string_view oid) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"1.3.14.3.2.26", "SHA1"},
        {"2.16.840.1.101.3.4.2.4", "SHA224"},
        {"2.16.840.1.101.3.4.2.1", "SHA256"},
        {"2.16.840.1.101.3.4.2.2", "SHA384"},
        {"2.16.840.1.101.3.4.2.3", "SHA512"},
        {"2.16.840.1.101.3.4.2.5", "SHA512-224"},
        {"2.16.840.1.101.3.4.2.6", "SHA512-256"},
    };
    auto it = table.find(oid);
    return it == table.end() ? std::string() : it->second;
}

// Each pass hashes D and I, rehashes the result for the remaining iterations and appends u bytes.
// With SHA-1 (u 20, v 64) a 24-byte key takes two passes, 40 bytes cut to 24; a 5-byte key takes
// one.
Bytes pkcs12DeriveKey(std::string_view digestName, std::uint8_t id, ByteView password, ByteView salt,
                      std::int64_t iterations, std::size_t length) {
    checkIterations(iterations);
    EvpMdPtr md(EVP_MD_fetch(nullptr, std::string(digestName).c_str(), nullptr));
    if (!md) throw NoSuchAlgorithmException("no such digest: " + std::string(digestName));
    const auto u = static_cast<std::size_t>(EVP_MD_get_size(md.get()));
    const auto v = static_cast<std::size_t>(EVP_MD_get_block_size(md.get()));
    // Repeats the input up to the next multiple of v: with v 64, 8 bytes fill 64 and 65 bytes fill
    // 128. Empty input stays empty and adds no block.
    auto stretch = [v](ByteView in) {
        Bytes out;
        if (in.empty()) return out;
        const std::size_t n = v * ((in.size() + v - 1) / v);
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i % in.size()];
        return out;
    };
    Bytes I = stretch(salt);
    const WipeOnExit wipeI(I);
    {
        Bytes p = stretch(password);
        const WipeOnExit wipeP(p);
        I.insert(I.end(), p.begin(), p.end());
    }
    const Bytes D(v, id);
    Bytes result;
    // The result grows to at most length + u - 1 bytes, so this reserve prevents a reallocation
    // that would leave key bytes behind in freed memory.
    result.reserve(length + u);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    Bytes A(u);
    const WipeOnExit wipeA(A);
    while (result.size() < length) {
        unsigned int outLen = 0;
        if (EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), D.data(), D.size()) != 1 ||
            (!I.empty() && EVP_DigestUpdate(ctx.get(), I.data(), I.size()) != 1) ||
            EVP_DigestFinal_ex(ctx.get(), A.data(), &outLen) != 1)
            throw NoSuchAlgorithmException(openSslError("digest failure"));
        // Starts at 1 because the hash above is the first iteration; a count of 1 skips this loop.
        for (std::int64_t r = 1; r < iterations; ++r) {
            if (EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
                EVP_DigestUpdate(ctx.get(), A.data(), u) != 1 ||
                EVP_DigestFinal_ex(ctx.get(), A.data(), &outLen) != 1)
                throw NoSuchAlgorithmException(openSslError("digest failure"));
        }
        result.insert(result.end(), A.begin(), A.end());
        if (result.size() >= length) break;
        // I_j = (I_j + B + 1) mod 2^(8v), B being A repeated to v bytes.
        for (std::size_t j = 0; j < I.size(); j += v) {
            unsigned carry = 1;
            for (std::size_t k = v; k-- > 0;) {
                carry += static_cast<unsigned>(I[j + k]) + A[k % u];
                I[j + k] = static_cast<std::uint8_t>(carry & 0xFF);
                carry >>= 8;
            }
        }
    }
    result.resize(length);
    return result;
}

Bytes calculatePbeMac(std::string_view digestOid, ByteView salt, std::int64_t iterations,
                      std::string_view utf8Password, bool emptyAsTwoZeroBytes, ByteView data) {
    const std::string digest = digestNameForOid(digestOid);
    if (digest.empty()) throw NoSuchAlgorithmException("unknown MAC digest " + std::string(digestOid));
    EvpMdPtr md(EVP_MD_fetch(nullptr, digest.c_str(), nullptr));
    if (!md) throw NoSuchAlgorithmException("no such digest: " + digest);
    Bytes password = pkcs12PasswordBytes(utf8Password, emptyAsTwoZeroBytes);
    const WipeOnExit wipePassword(password);
    // The MAC key is as long as the digest, 32 bytes for SHA-256, so a single pass of the
    // derivation yields it.
    Bytes key = pkcs12DeriveKey(digest, 3, password, salt, iterations,
                                static_cast<std::size_t>(EVP_MD_get_size(md.get())));
    const WipeOnExit wipeKey(key);
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned int macLength = 0;
    if (HMAC(md.get(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(),
             &macLength) == nullptr)
        throw NoSuchAlgorithmException(openSslError("HMAC failure"));
    mac.resize(macLength);
    return mac;
}

// A length mismatch returns at once; only the content comparison hides its position. Empty views
// return before CRYPTO_memcmp, as their data pointers may be null.
bool constantTimeEquals(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The dot matters: 1.2.840.113549.1.12.10.1.2, a bag type, begins with the arc's text too, but a 0
// comes next. The arc itself gives false. A scheme can lie below the arc and still be absent from
// the table isPkcs12PbeScheme consults.
bool isBelowPkcs12PbeArc(std::string_view oid) {
    return oid.size() > oids::pkcs12PbeArc.size() && oid.starts_with(oids::pkcs12PbeArc) &&
           oid[oids::pkcs12PbeArc.size()] == '.';
}

bool isPkcs12PbeScheme(std::string_view oid) { return pkcs12Schemes().contains(oid); }

Bytes pkcs12PbeCrypt(std::string_view schemeOid, CipherMode mode, std::string_view utf8Password,
                     bool emptyAsTwoZeroBytes, ByteView salt, std::int64_t iterations, ByteView input) {
    auto it = pkcs12Schemes().find(schemeOid);
    if (it == pkcs12Schemes().end())
        throw NoSuchAlgorithmException("no cipher for PKCS#12 scheme " + std::string(schemeOid));
    const Pkcs12Scheme& scheme = it->second;
    // The cipher is fetched before the key is derived, so an unavailable one fails without running
    // the iterations.
    CipherPtr cipher = fetchCipher(scheme.cipher);
    if (!cipher)
        throw NoSuchAlgorithmException(openSslError(std::string("cipher not available: ") + scheme.cipher));
    Bytes password = pkcs12PasswordBytes(utf8Password, emptyAsTwoZeroBytes);
    const WipeOnExit wipePassword(password);
    Bytes key = pkcs12DeriveKey("SHA1", 1, password, salt, iterations, scheme.keyLength);
    const WipeOnExit wipeKey(key);
    Bytes iv;
    if (scheme.ivLength > 0) iv = pkcs12DeriveKey("SHA1", 2, password, salt, iterations, scheme.ivLength);
    return runCipher(cipher.get(), mode, key, iv, input, scheme.keyLength);
}

// The -1 can go straight into pbkdf2, which rejects it.
int pbe_key::getKeySize(std::string_view oid) {
    auto it = schemeCiphers().find(oid);
    return it == schemeCiphers().end() ? -1 : it->second.keyBits;
}

Bytes pbkdf2(std::string_view utf8Password, ByteView salt, std::int64_t iterations, int keyBits,
             std::string_view prfOid) {
    if (keyBits < 1) throw crypto::InvalidKeySpecException("Key length must be positive");
    checkIterations(iterations);
    const std::string digest = prfDigest(prfOid);
    if (digest.empty()) throw NoSuchAlgorithmException("unknown PRF " + std::string(prfOid));
    EvpMdPtr md(EVP_MD_fetch(nullptr, digest.c_str(), nullptr));
    if (!md) throw NoSuchAlgorithmException("no such digest: " + digest);
    Bytes key(static_cast<std::size_t>((keyBits + 7) / 8));
    // A default-constructed string_view has a null data pointer, so an empty password points at
    // this byte with length 0 instead.
    static const char empty = 0;
    if (PKCS5_PBKDF2_HMAC(utf8Password.empty() ? &empty : utf8Password.data(),
                          static_cast<int>(utf8Password.size()), salt.empty() ? nullptr : salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), md.get(),
                          static_cast<int>(key.size()), key.data()) != 1)
        throw crypto::InvalidKeySpecException(openSslError("PBKDF2 failure"));
    return key;
}

// The key is used as given, with no derivation, and its size is the length asked of the cipher.
Bytes schemeCrypt(std::string_view oid, CipherMode mode, ByteView key, ByteView iv, ByteView input) {
    auto it = schemeCiphers().find(oid);
    if (it == schemeCiphers().end() || *it->second.name == '\0')
        throw NoSuchAlgorithmException("Cannot find any provider supporting " + std::string(oid));
    CipherPtr cipher = fetchCipher(it->second.name);
    if (!cipher)
        throw NoSuchAlgorithmException(openSslError(std::string("cipher not available: ") + it->second.name));
    return runCipher(cipher.get(), mode, key, iv, input, key.size());
}

}  // namespace mervane::provider::pkcs12

// Key decoders: the fixed Ed25519ph encodings (private decode, lenient public scanner), the
// RFC 8410 forms and the curve25519 PKCS#8/X.509 forms.
#include <cstddef>
#include <cstdint>

#include "crypto/ec_key.hpp"
#include "crypto/eddsa_key.hpp"

using namespace mervane::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes input(data, data + size);
    try {
        EdDSAPrivateKey k(PKCS8EncodedKeySpec{input});
        // An accepted private key must encode to 58 bytes whatever the input looked like. The trap
        // is not an exception, so the catch below cannot swallow it.
        if (k.getEncoded().size() != 58) __builtin_trap();
    } catch (const std::exception&) {
    }
    try {
        EdDSAPublicKey k(X509EncodedKeySpec{input});
        // The same rule for public keys, whose encoding is 54 bytes.
        if (k.getEncoded().size() != 54) __builtin_trap();
    } catch (const std::exception&) {
    }
    // Each decoder has its own try, so bytes refused by one still reach the next.
    try {
        (void)decodeEd25519PublicKeyInfo(input);
    } catch (const std::exception&) {
    }
    try {
        (void)decodeEd25519PrivateKeyInfo(input);
    } catch (const std::exception&) {
    }
    try {
        (void)ec::decodePrivateKey(input);
    } catch (const std::exception&) {
    }
    try {
        (void)ec::decodePublicKey(input);
    } catch (const std::exception&) {
    }
    // Takes the input as a bare point, without going through the key decoders above.
    try {
        (void)ec::decodePoint(input);
    } catch (const std::exception&) {
    }
    return 0;
}

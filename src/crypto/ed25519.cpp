/*
 * Signs and verifies with Ed25519, over a whole message or a streamed prehash, and builds, encodes
 * and decodes the key objects around it. Secrets go through expandSecret, which starts libsodium
 * and yields the 64-byte signing form that each caller wipes after use. Public bytes become a key
 * object only through the Ed25519PublicKey constructor, which runs isValidPublicPoint on the small
 * field arithmetic here; the verify functions take raw bytes and hand them to libsodium. Decoders
 * turn parsing and argument errors into InvalidKeySpecException, keeping the cause.
 */
#include "crypto/ed25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "common/control/secret.hpp"
#include "crypto/asn1.hpp"

namespace mervane::crypto {

namespace {

// The static is initialised once, even when several threads arrive together. A failure is
// remembered too, so later calls throw again instead of retrying.
void ensureSodium() {
    static const int rc = sodium_init();
    if (rc < 0) throw RuntimeFailure("libsodium could not be initialised");
}

// y values of the points of order 8 (little-endian, sign bit clear).
const std::uint8_t kOrder8Y[2][32] = {
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

// The length bytes cover a 32-byte key only: 0x2A = 42 is 7 bytes of algorithm plus 35 of bit
// string, and 0x21 = 33 is the zero unused-bits byte plus the key.
const std::uint8_t kEd25519SpkiPrefix[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                             0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
// Here 0x2E = 46 is 3 bytes of version, 7 of algorithm and 36 of key. The key is an octet string
// inside another: 0x22 = 34 wraps 04 20 and the 32 secret bytes.
const std::uint8_t kEd25519Pkcs8Prefix[16] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                              0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// sk for libsodium: seed followed by public key; wiped by the caller.
void expandSecret(std::span<const std::uint8_t, 32> secret, std::uint8_t sk[64]) {
    ensureSodium();
    std::uint8_t pk[32];
    if (crypto_sign_ed25519_seed_keypair(pk, sk, secret.data()) != 0)
        throw RuntimeFailure("Ed25519 key expansion failed");
}

// Numbers modulo p = 2^255 - 19 in four 64-bit limbs, least significant first, for the curve
// check of public keys: every certificate's key passes it when a store is checked, and the
// toolkit's general numbers took some 30 microseconds a key. The values are public, so the time
// may depend on them.
namespace field {

using Limbs = std::array<std::uint64_t, 4>;
using Wide = unsigned __int128;

constexpr Limbs kP{0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL,
                   0x7fffffffffffffffULL};
// d = -121665 / 121666
constexpr Limbs kD{0x75eb4dca135978a3ULL, 0x00700a4d4141d8abULL, 0x8cc740797779e898ULL,
                   0x52036cee2b6ffe73ULL};
constexpr Limbs kOne{1, 0, 0, 0};

// Byte i lands in limb i / 8 at bit 8 * (i % 8), so byte 9 fills bits 8 to 15 of limb 1. The
// result may be p or more; callers must check the range.
Limbs load(const std::uint8_t bytes[32]) {
    Limbs limbs{};
    for (int i = 0; i < 32; ++i) limbs[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    return limbs;
}

bool isZero(const Limbs& x) { return (x[0] | x[1] | x[2] | x[3]) == 0; }

// The highest limb that differs decides. Equal numbers give false, which makes reduce turn p
// itself into 0.
bool less(const Limbs& x, const Limbs& y) {
    for (int i = 3; i >= 0; --i)
        if (x[i] != y[i]) return x[i] < y[i];
    return false;
}

// x - y for x >= y.
void subtract(Limbs& x, const Limbs& y) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // If the limb is too small the 128-bit difference wraps and its upper half becomes
        // non-zero, which is read as a borrow of 1 from the next limb.
        const Wide difference = Wide{x[i]} - y[i] - borrow;
        x[i] = static_cast<std::uint64_t>(difference);
        borrow = static_cast<std::uint64_t>(difference >> 64) != 0 ? 1 : 0;
    }
}

// x + 38 * carry, carry < 2^58: once 2^256 is folded back as 38 (2^256 = 38 modulo p).
std::uint64_t addFolded(Limbs& x, std::uint64_t carry) {
    Wide sum = Wide{x[0]} + Wide{carry} * 38;
    x[0] = static_cast<std::uint64_t>(sum);
    for (int i = 1; i < 4; ++i) {
        sum = Wide{x[i]} + (sum >> 64);
        x[i] = static_cast<std::uint64_t>(sum);
    }
    // What is left over is again a multiple of 2^256, so the caller has to fold it in once more
    // until nothing comes out.
    return static_cast<std::uint64_t>(sum >> 64);
}

// x below p again, for x < 2^256.
void reduce(Limbs& x) {
    while (!less(x, kP)) subtract(x, kP);
}

// Schoolbook product into eight limbs, then folded to four. Both inputs may be any 256-bit value;
// the result is below p.
Limbs multiply(const Limbs& a, const Limbs& b) {
    std::uint64_t product[8] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            // This cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
            const Wide t = Wide{a[i]} * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        // Earlier rows reached only limb i + 3, so this limb is still unset and plain assignment
        // loses nothing.
        product[i + 4] = carry;
    }
    // low + 38 * high, then the carry out folded the same way
    Limbs result{};
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        // The carry stays at 38 or less, since 39 * (2^64 - 1) + 38 is below 39 * 2^64. That is
        // far inside the limit addFolded needs.
        const Wide t = Wide{product[i]} + Wide{product[i + 4]} * 38 + carry;
        result[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    while (carry != 0) carry = addFolded(result, carry);
    // The value is now below 2^256 = 2p + 38, so at most two subtractions bring it under p.
    reduce(result);
    return result;
}

// (x + y) modulo p for x, y < p.
Limbs add(const Limbs& x, const Limbs& y) {
    Limbs sum{};
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const Wide t = Wide{x[i]} + y[i] + carry;
        sum[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    reduce(sum);  // below 2p < 2^256: no carry out
    return sum;
}

// The Jacobi symbol (a | p) of 0 < a < p, in the binary form: shifts and subtractions.
int jacobi(Limbs a) {
    // n stays odd throughout: it starts as p and is replaced only by an a whose factors of two
    // have been removed. The symbol is defined only for odd n.
    Limbs n = kP;
    int symbol = 1;
    const auto shiftRight = [](Limbs& x, int bits) {  // 0 < bits < 64
        for (int i = 0; i < 3; ++i) x[i] = (x[i] >> bits) | (x[i + 1] << (64 - bits));
        x[3] >>= bits;
    };
    while (!isZero(a)) {
        // (2 | n) is -1 exactly when n is 3 or 5 modulo 8.
        while ((a[0] & 1) == 0) {
            // A count of trailing zeros is undefined for 0, so an empty low limb is shifted by 63
            // and the loop goes round again. At least 64 zeros are there in that case, so no set
            // bit is lost.
            const int zeros = a[0] == 0 ? 63 : std::min(63, __builtin_ctzll(a[0]));
            // Pairs of twos cancel, so only an odd count can change the sign. For n = p, which is
            // 5 modulo 8, removing 8 = 2^3 flips it and removing 4 does not.
            if ((zeros & 1) != 0 && ((n[0] & 7) == 3 || (n[0] & 7) == 5)) symbol = -symbol;
            shiftRight(a, zeros);
        }
        if (less(a, n)) {
            std::swap(a, n);  // reciprocity of two odd numbers
            // Swapping flips the sign only if both numbers are 3 modulo 4. The test is symmetric,
            // so it may follow the swap.
            if ((a[0] & 3) == 3 && (n[0] & 3) == 3) symbol = -symbol;
        }
        // The swap above guarantees a >= n, as subtract requires. When the two are equal a becomes
        // 0 and the loop ends.
        subtract(a, n);  // both odd: the difference is even, (a - n | n) = (a | n)
    }
    // n now holds the greatest common divisor of the inputs; anything but 1 means a shared factor,
    // for which the symbol is 0.
    return n == kOne ? symbol : 0;
}

}  // namespace field

}  // namespace

namespace ed25519 {

bool isValidPublicPoint(std::span<const std::uint8_t, 32> encoded) {
    std::uint8_t y_le[32];
    std::memcpy(y_le, encoded.data(), 32);
    // The top bit of the last byte is the sign of x, not part of y. It is cleared before the
    // comparisons, so each listed y is refused with either sign.
    const bool sign = (y_le[31] & 0x80) != 0;
    y_le[31] &= 0x7F;
    for (const auto& bad : kOrder8Y)
        if (std::memcmp(bad, y_le, 32) == 0) return false;

    const field::Limbs y = field::load(y_le);
    field::Limbs pMinus1 = field::kP;
    field::subtract(pMinus1, field::kOne);
    // p - 1 stands for -1, the y of the order-2 point. Values from p to 2^255 - 1 would be second
    // spellings of 0 to 18.
    if (!field::less(y, pMinus1)) return false;              // non-canonical, or the order-2 point
    if (field::isZero(y) || y == field::kOne) return false;  // order 4 and the neutral point

    // x^2 = (y^2 - 1) / (d y^2 + 1) has a root exactly when (y^2 - 1)(d y^2 + 1) is a square.
    const field::Limbs y2 = field::multiply(y, y);
    // subtract needs x >= y, so 0 - 1 is written directly as p - 1.
    field::Limbs num = y2;
    if (field::isZero(num))
        num = pMinus1;
    else
        field::subtract(num, field::kOne);
    // Multiplying by the denominator instead of dividing changes the quotient only by a square, so
    // the answer is the same and no modular inverse is needed.
    const field::Limbs den = field::add(field::multiply(field::kD, y2), field::kOne);
    if (field::isZero(den)) return false;
    // A zero numerator means x = 0, which has no negative, so a set sign bit would not be a valid
    // encoding.
    if (field::isZero(num)) return !sign;
    // Neither factor is zero and p is prime: the Jacobi symbol decides as Euler's criterion
    // t^((p-1)/2) would.
    return field::jacobi(field::multiply(num, den)) == 1;
}

Ed25519Bytes derivePublic(std::span<const std::uint8_t, 32> secret) {
    std::uint8_t sk[64];
    expandSecret(secret, sk);
    Ed25519Bytes pk;
    // libsodium's 64-byte form holds the seed first and the public key in the second half.
    std::memcpy(pk.data(), sk + 32, 32);
    sodium_memzero(sk, sizeof sk);
    return pk;
}

Bytes sign(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t> message) {
    std::uint8_t sk[64];
    expandSecret(secret, sk);
    Bytes sig(crypto_sign_BYTES);
    int rc = crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), sk);
    // Wiped before the result is tested, so the throwing path leaves no expanded secret on the
    // stack either.
    sodium_memzero(sk, sizeof sk);
    if (rc != 0) throw SignatureException("Ed25519 signing failed");
    return sig;
}

bool verify(std::span<const std::uint8_t, 32> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
    ensureSodium();
    // libsodium receives a bare pointer and reads 64 bytes, so a shorter signature must be turned
    // away first. A wrong length counts as a failed verification, not an error.
    if (signature.size() != crypto_sign_BYTES) return false;
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               publicKey.data()) == 0;
}

struct PrehashState::Impl {
    crypto_sign_ed25519ph_state state;
};

PrehashState::PrehashState() : impl_(std::make_unique<Impl>()) {
    // Has to come before reset, which already calls into libsodium.
    ensureSodium();
    reset();
}

// The body runs before impl_ is released, so the state is cleared while its memory is still owned.
PrehashState::~PrehashState() { sodium_memzero(&impl_->state, sizeof impl_->state); }

void PrehashState::reset() { crypto_sign_ed25519ph_init(&impl_->state); }

// Pieces are hashed as one stream: "ab" then "c" gives the same signature as "abc".
void PrehashState::update(std::span<const std::uint8_t> data) {
    crypto_sign_ed25519ph_update(&impl_->state, data.data(), data.size());
}

ExpandedSecret::ExpandedSecret(std::span<const std::uint8_t, 32> secret) {
    expandSecret(secret, bytes_.data());
}

ExpandedSecret::~ExpandedSecret() { sodium_memzero(bytes_.data(), bytes_.size()); }

// The temporary lives until the inner call has returned and is then wiped. Each call derives the
// public key again, so repeated signing is cheaper with an ExpandedSecret kept by the caller.
Bytes PrehashState::sign(std::span<const std::uint8_t, 32> secret) { return sign(ExpandedSecret(secret)); }

Bytes PrehashState::sign(const ExpandedSecret& secret) {
    Bytes sig(crypto_sign_BYTES);
    int rc = crypto_sign_ed25519ph_final_create(&impl_->state, sig.data(), nullptr, secret.data());
    // Finishing uses up the hash state. Restarting before the check leaves the object ready for a
    // new message even when this throws.
    reset();
    if (rc != 0) throw SignatureException("Ed25519ph signing failed");
    return sig;
}

bool PrehashState::verify(std::span<const std::uint8_t, 32> publicKey,
                          std::span<const std::uint8_t> signature) {
    if (signature.size() != crypto_sign_BYTES) {
        // A refused signature must also drop the data fed so far, or it would run into the next
        // message.
        reset();
        return false;
    }
    bool ok = crypto_sign_ed25519ph_final_verify(&impl_->state, signature.data(), publicKey.data()) == 0;
    reset();
    return ok;
}

}  // namespace ed25519

// ---- toolkit keys ---------------------------------------------------------------------------

Ed25519PublicKey::Ed25519PublicKey(std::span<const std::uint8_t> raw32) {
    // The length is checked before the copy because key_ has room for exactly 32 bytes.
    if (raw32.size() != 32) throw ArgumentError("invalid public key");
    std::copy(raw32.begin(), raw32.end(), key_.begin());
    if (!ed25519::isValidPublicPoint(std::span<const std::uint8_t, 32>(key_)))
        throw ArgumentError("invalid public key");
}

Bytes Ed25519PublicKey::getEncoded() const {
    Bytes out(std::begin(kEd25519SpkiPrefix), std::end(kEd25519SpkiPrefix));
    out.insert(out.end(), key_.begin(), key_.end());
    return out;
}

Ed25519PrivateKey::Ed25519PrivateKey(std::span<const std::uint8_t> raw32) {
    if (raw32.size() != 32) throw InvalidKeySpecException("Ed25519 private key must be 32 bytes");
    // No range check is needed: Ed25519 hashes the secret to obtain its scalar, so any 32 bytes
    // will do.
    std::copy(raw32.begin(), raw32.end(), key_.begin());
}

Ed25519PrivateKey::~Ed25519PrivateKey() { sodium_memzero(key_.data(), key_.size()); }

Bytes Ed25519PrivateKey::getEncoded() const {
    // A destroyed key yields an empty encoding instead of throwing, unlike derivePublicKey.
    if (destroyed_) return {};
    Bytes out(std::begin(kEd25519Pkcs8Prefix), std::end(kEd25519Pkcs8Prefix));
    out.insert(out.end(), key_.begin(), key_.end());
    return out;
}

// May be called repeatedly, and the destructor's later wipe does no harm.
void Ed25519PrivateKey::destroy() {
    sodium_memzero(key_.data(), key_.size());
    destroyed_ = true;
}

std::shared_ptr<Ed25519PublicKey> Ed25519PrivateKey::derivePublicKey() const {
    if (destroyed_) throw InvalidKeyException("key destroyed");
    auto pk = ed25519::derivePublic(std::span<const std::uint8_t, 32>(key_));
    return std::make_shared<Ed25519PublicKey>(pk);
}

std::shared_ptr<Ed25519PublicKey> decodeEd25519PublicKeyInfo(std::span<const std::uint8_t> der) {
    try {
        asn1::Element spki = asn1::decode(der);
        if (!spki.isSequence() || spki.size() != 2)
            throw InvalidKeySpecException("invalid Ed25519 public key info");
        const auto& alg = spki.child(0);
        // The identifier must stand alone: even an explicit NULL parameter makes the size 2 and is
        // refused.
        if (!alg.isSequence() || alg.size() != 1 || alg.child(0).asOid().toString() != "1.3.101.112")
            throw InvalidKeySpecException("not an Ed25519 key");
        auto bits = spki.child(1).asBitString();
        if (bits.unusedBits != 0 || bits.bytes.size() != 32)
            throw InvalidKeySpecException("invalid Ed25519 key length");
        // The constructor checks the point and throws ArgumentError, which the second handler
        // below converts.
        return std::make_shared<Ed25519PublicKey>(bits.bytes);
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    } catch (const ArgumentError& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

std::shared_ptr<Ed25519PrivateKey> decodeEd25519PrivateKeyInfo(std::span<const std::uint8_t> der) {
    try {
        // The outer structure is read with the BER option, while the inner octet string further
        // down uses the decoder's default.
        asn1::Element info = asn1::decode(der, {asn1::Encoding::Ber});
        // Version, algorithm and key are required; elements after the third are ignored.
        if (!info.isSequence() || info.size() < 3)
            throw InvalidKeySpecException("invalid Ed25519 private key info");
        std::int64_t version = info.child(0).asInt64();
        if (version != 0 && version != 1) throw InvalidKeySpecException("unsupported PKCS#8 version");
        const auto& alg = info.child(1);
        if (!alg.isSequence() || alg.size() != 1 || alg.child(0).asOid().toString() != "1.3.101.112")
            throw InvalidKeySpecException("not an Ed25519 key");
        Bytes inner = info.child(2).asOctetString();
        // Set up right after the copy is made, so the secret bytes are wiped on every way out,
        // including a failed inner decode.
        const common::control::WipeOnExit wipeInner(inner);
        // The key is wrapped twice, so the 34 bytes just read should hold 04 20 and then the 32 of
        // the secret.
        Bytes secret = asn1::decode(inner).asOctetString();
        const common::control::WipeOnExit wipeSecret(secret);
        if (secret.size() != 32) throw InvalidKeySpecException("invalid Ed25519 private key length");
        return std::make_shared<Ed25519PrivateKey>(secret);
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

namespace ed25519 {

KeyPair generateKeyPair() {
    Ed25519Bytes secret;
    SecureRandom().nextBytes(secret);
    auto priv = std::make_shared<Ed25519PrivateKey>(secret);
    // The key object has its own copy by now, so this local one can go before the public key is
    // derived from priv.
    sodium_memzero(secret.data(), secret.size());
    return KeyPair{priv->derivePublicKey(), priv};
}

}  // namespace ed25519

}  // namespace mervane::crypto

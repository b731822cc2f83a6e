/*
 * Implements elliptic-curve keys, ECDSA signing and Diffie-Hellman agreement on a Weierstrass form
 * of Curve25519, with OpenSSL doing the arithmetic. The curve constants become one shared group,
 * from which point decoding, scalar checks and the parameters for OpenSSL's key management are
 * drawn. Incoming keys pass a curve check and then a point or scalar check before a key object
 * exists; the objects hold uncompressed points and fixed-width scalars. Generated pairs are
 * encoded by OpenSSL and read back through the same decoders. Key objects encode the curve as an
 * OID while the generator writes its parameters out, and the decoders take both forms.
 */
#include "crypto/ec_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <cstring>
#include <mutex>

#include "common/control/openssl_handles.hpp"

namespace mervane::crypto {

namespace {

using Bn = common::control::BignumPtr;
using Ctx = common::control::BnCtxPtr;
using Point = common::control::EcPointPtr;
using Group = common::control::EcGroupPtr;

Bn newBn() {
    Bn b(BN_new());
    if (!b) throw std::bad_alloc();
    return b;
}

// BN_hex2bn allocates the number itself when the pointer it is given is null; the returned handle
// then owns it.
Bn hexBn(const char* hex) {
    BIGNUM* b = nullptr;
    if (!BN_hex2bn(&b, hex)) throw std::bad_alloc();
    return Bn(b);
}

Ctx newCtx() {
    Ctx c(BN_CTX_new());
    if (!c) throw std::bad_alloc();
    return c;
}

// Curve25519 rewritten in short-Weierstrass form y^2 = x^3 + a x + b over p = 2^255 - 19
// (Montgomery u = x - A/3), cofactor 8; the base point is the image of u = 9, with the y that the
// Ed25519 paper's convention picks. OpenSSL has no name for this curve: every key of it is given
// these parameters written out.
namespace curve {
constexpr const char* kPrime = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
constexpr const char* kA = "2aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa984914a144";
constexpr const char* kB = "7b425ed097b425ed097b425ed097b425ed097b425ed097b4260b5e9c7710c864";
constexpr const char* kGx = "2aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad245a";
// The other root, p - kGy, is on the curve as well, but would negate the public point of every
// scalar and make isThisCurve refuse parameters written with this base point.
constexpr const char* kGy = "20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9";
// Order of the subgroup that the base point generates, not of the whole curve, which has 8 times
// as many points. Valid private scalars run from 1 to this number minus 1.
constexpr const char* kOrder = "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";
}  // namespace curve

// Built on the first call; the language makes that initialisation thread-safe, and a throw inside
// it leaves the next call to try again. Callers borrow the pointer and must not free or change the
// group.
const EC_GROUP* group() {
    static Group g = [] {
        Ctx ctx = newCtx();
        Bn p = hexBn(curve::kPrime);
        Bn a = hexBn(curve::kA);
        Bn b = hexBn(curve::kB);
        Bn gx = hexBn(curve::kGx);
        Bn gy = hexBn(curve::kGy);
        Bn n = hexBn(curve::kOrder);
        Bn h = newBn();
        if (!BN_set_word(h.get(), ec::kCofactor)) throw std::bad_alloc();
        Group grp(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
        if (!grp) throw RuntimeFailure("cannot build curve25519 group");
        Point gen(EC_POINT_new(grp.get()));
        if (!gen || !EC_POINT_set_affine_coordinates(grp.get(), gen.get(), gx.get(), gy.get(), ctx.get()) ||
            !EC_GROUP_set_generator(grp.get(), gen.get(), n.get(), h.get()))
            throw RuntimeFailure("cannot set curve25519 generator");
        return grp;
    }();
    return g.get();
}

// Borrowed from the shared group, so it stays valid without an owner and must not be freed.
const BIGNUM* order() { return EC_GROUP_get0_order(group()); }

[[noreturn]] void badPoint() { throw InvalidKeySpecException("invalid point encoding"); }

// The first byte fixes the length: 02 and 03 mark a compressed point (33 bytes with 32-byte
// coordinates), 04 an uncompressed one and 06 and 07 a hybrid one (65 bytes). A leading 00, the
// encoding of infinity, falls into the refusal.
Point decode(std::span<const std::uint8_t> encoded, BN_CTX* ctx) {
    if (encoded.empty()) badPoint();
    std::uint8_t first = encoded[0];
    std::size_t expected = 0;
    if (first == 0x02 || first == 0x03)
        expected = 1 + ec::kFieldBytes;
    else if (first == 0x04 || first == 0x06 || first == 0x07)
        expected = 1 + 2 * ec::kFieldBytes;
    else
        badPoint();
    if (encoded.size() != expected) badPoint();
    Point pt(EC_POINT_new(group()));
    if (!pt) throw std::bad_alloc();
    if (EC_POINT_oct2point(group(), pt.get(), encoded.data(), encoded.size(), ctx) != 1) badPoint();
    // This proves membership of the curve, not of the prime-order subgroup. A point of small order
    // passes here and is stopped in agree, where the cofactor multiplication turns it into
    // infinity.
    if (EC_POINT_is_at_infinity(group(), pt.get()) || EC_POINT_is_on_curve(group(), pt.get(), ctx) != 1)
        badPoint();
    return pt;
}

// Encodes in two passes: with a null buffer OpenSSL only reports the length, and the second call
// must write exactly that many bytes.
Bytes encode(const EC_POINT* pt, point_conversion_form_t form, BN_CTX* ctx) {
    std::size_t len = EC_POINT_point2oct(group(), pt, form, nullptr, 0, ctx);
    if (len == 0) throw InvalidKeyException("point at infinity");
    Bytes out(len);
    if (EC_POINT_point2oct(group(), pt, form, out.data(), out.size(), ctx) != len)
        throw InvalidKeyException("cannot encode point");
    return out;
}

// Left-pads with zeros to the field width, so a scalar of 1 becomes zeros followed by a single 01.
// Private scalars and shared x coordinates both need this constant length.
Bytes scalarBytes(const BIGNUM* d) {
    Bytes out(ec::kFieldBytes);
    if (BN_bn2binpad(d, out.data(), static_cast<int>(out.size())) < 0)
        throw InvalidKeyException("scalar too large");
    return out;
}

// Reads big-endian bytes of any length. Empty input gives zero, which the ECPrivateKey constructor
// then refuses.
Bn toBn(std::span<const std::uint8_t> bytes) {
    Bn b(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!b) throw std::bad_alloc();
    return b;
}

// Multiplies the base point by d; the two null arguments leave out the optional second point and
// its factor. It costs a full point multiplication on each call, as nothing is cached.
Bytes publicFromScalar(const Bytes& d) {
    Ctx ctx = newCtx();
    Bn k = toBn(d);
    Point q(EC_POINT_new(group()));
    if (!q || !EC_POINT_mul(group(), q.get(), k.get(), nullptr, nullptr, ctx.get()))
        throw InvalidKeyException("cannot compute public point");
    return encode(q.get(), POINT_CONVERSION_UNCOMPRESSED, ctx.get());
}

// The form written by both getEncoded methods. A generated key that arrived with explicit
// parameters therefore leaves with the much shorter OID.
Bytes namedCurveAlgorithm() {
    return asn1::encodeSequence(
        {asn1::encodeOid(ec::ecPublicKeyOid()), asn1::encodeOid(ec::curve25519Oid())});
}

// Big-endian unsigned value without leading zeros, for comparing field elements and integers.
Bytes stripped(asn1::ByteView v) {
    // Stopping one short of the end keeps a lone zero byte, as bnBytes does: 00 00 05 becomes 05
    // and 00 00 becomes 00. Empty input stays empty and so equals no result of bnBytes.
    std::size_t i = 0;
    while (i + 1 < v.size() && v[i] == 0) ++i;
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

// BN_num_bytes is 0 for the value zero, so zero is returned as one 00 byte to match the stripped
// form.
Bytes bnBytes(const BIGNUM* b) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
    if (BN_bn2bin(b, out.data()) != static_cast<int>(out.size()))
        throw InvalidKeyException("cannot encode integer");
    return out.empty() ? Bytes{0} : out;
}

// ECParameters written out explicitly (as a generic toolkit does for curves without a name) must
// be exactly this curve.
bool isThisCurve(const asn1::Element& params) {
    // The five required items are version, field, curve, base point and order; a cofactor may
    // follow. Numbers are compared without leading zeros, because field elements may be padded to
    // full width while bnBytes gives the shortest form.
    if (!params.isSequence() || params.size() < 5) return false;
    const auto& field = params.child(1);
    if (!field.isSequence() || field.size() != 2 || field.child(0).asOid().toString() != "1.2.840.10045.1.1")
        return false;
    Ctx ctx = newCtx();
    Bn p = newBn(), a = newBn(), b = newBn();
    if (!EC_GROUP_get_curve(group(), p.get(), a.get(), b.get(), ctx.get())) return false;
    if (stripped(field.child(1).asInteger().magnitude()) != bnBytes(p.get())) return false;
    const auto& curve = params.child(2);
    if (!curve.isSequence() || curve.size() < 2) return false;
    if (stripped(curve.child(0).asOctetString()) != bnBytes(a.get())) return false;
    if (stripped(curve.child(1).asOctetString()) != bnBytes(b.get())) return false;
    // Decoding first brings a compressed base point to the same uncompressed form as the
    // generator, so either spelling matches. Bytes that are no point of the curve leave by
    // InvalidKeySpecException instead of a false result.
    Bytes base = ec::decodePoint(params.child(3).asOctetString());
    Bytes g = encode(EC_GROUP_get0_generator(group()), POINT_CONVERSION_UNCOMPRESSED, ctx.get());
    if (base != g) return false;
    if (stripped(params.child(4).asInteger().magnitude()) != bnBytes(order())) return false;
    // The cofactor is optional: it is compared when the sixth item is an INTEGER, and its absence
    // does not refuse the curve.
    if (params.size() > 5 && params.child(5).isUniversal(asn1::tag::Integer) &&
        params.child(5).asInt64() != ec::kCofactor)
        return false;
    return true;
}

// Gate for both public and private keys: the point and scalar checks that follow assume this one
// curve, so a key of another curve must stop here. The parameters may be the curve's OID or a full
// description.
void checkCurve(const asn1::Element& algorithm) {
    if (!algorithm.isSequence() || algorithm.size() != 2 ||
        algorithm.child(0).asOid() != ec::ecPublicKeyOid())
        throw InvalidKeySpecException("not an elliptic-curve key");
    const auto& params = algorithm.child(1);
    if (params.isUniversal(asn1::tag::ObjectIdentifier) && params.asOid() == ec::curve25519Oid()) return;
    if (params.isSequence() && isThisCurve(params)) return;
    throw InvalidKeySpecException("unsupported curve");
}

// Adds the oldest entry of this thread's OpenSSL error queue, if there is one, and then empties
// the queue so that a later failure does not report leftovers of this one.
std::string toolkitError(const char* what) {
    std::string message(what);
    if (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += ": ";
        message += text;
    }
    ERR_clear_error();
    return message;
}

// The curve's domain parameters as OpenSSL's key management takes them: field type, prime, a, b,
// base point (uncompressed), order and cofactor, in that order. The builder refers to the numbers,
// so they live as long as this object.
class ExplicitCurve {
public:
    // Takes the numbers from the shared group instead of parsing the constants again, so signing
    // and generation use the same curve as point decoding.
    ExplicitCurve() : p_(newBn()), a_(newBn()), b_(newBn()), cofactor_(newBn()) {
        Ctx ctx = newCtx();
        if (!EC_GROUP_get_curve(group(), p_.get(), a_.get(), b_.get(), ctx.get()) ||
            !BN_set_word(cofactor_.get(), ec::kCofactor))
            throw CryptoException(toolkitError("cannot read the curve"));
        generator_ = encode(EC_GROUP_get0_generator(group()), POINT_CONVERSION_UNCOMPRESSED, ctx.get());
    }
    // False when the builder refuses one of them.
    bool pushTo(OSSL_PARAM_BLD* build) const {
        // The 0 after a text value lets the builder measure the string itself. The order is
        // borrowed from the static group and needs no member here.
        return OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field,
                                               0) == 1 &&
               OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_EC_P, p_.get()) == 1 &&
               OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_EC_A, a_.get()) == 1 &&
               OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_EC_B, b_.get()) == 1 &&
               OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_EC_GENERATOR, generator_.data(),
                                                generator_.size()) == 1 &&
               OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_EC_ORDER, order()) == 1 &&
               OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_EC_COFACTOR, cofactor_.get()) == 1;
    }

private:
    Bn p_, a_, b_, cofactor_;
    Bytes generator_;
};

// The toolkit's key for the curve with the private scalar, which goes into the toolkit's secure
// heap and is cleared when freed. An ECDSA signature needs the scalar alone: the public point is
// left out, since computing it from the scalar costs as much as a signature.
common::control::EvpPkeyPtr toolkitSigningKey(const ECPrivateKey& privateKey) {
    const ExplicitCurve curve;
    // The builder looks at whether a number is in secure memory: made with BN_new, the scalar's
    // copy in the parameter array would land on the ordinary heap.
    Bn d(BN_secure_new());
    if (!d || !BN_bin2bn(privateKey.scalar().data(), static_cast<int>(privateKey.scalar().size()), d.get()))
        throw std::bad_alloc();
    common::control::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
    if (!build || !curve.pushTo(build.get()) ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)
        throw SignatureException(toolkitError("cannot describe the signing key"));
    // This call copies the values into the array; until then curve and d must stay alive, since
    // the builder merely refers to them.
    common::control::OsslParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    common::control::EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
        throw SignatureException(toolkitError("the toolkit refuses the signing key"));
    return common::control::EvpPkeyPtr(raw);
}

}  // namespace

namespace ec {

void SigningKey::Free::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

// release() passes the single reference on to key_, so the key is not freed when the temporary
// handle goes.
SigningKey::SigningKey(const ECPrivateKey& privateKey) : key_(toolkitSigningKey(privateKey).release()) {}

// Builds the toolkit key anew for this one signature. Code that signs repeatedly with one key
// saves that work by keeping a SigningKey and calling the other overload.
Bytes signSha256(const ECPrivateKey& privateKey, std::span<const std::uint8_t> data) {
    return signSha256(SigningKey(privateKey), data);
}

EncodedKeyPair generateEncoded() {
    const ExplicitCurve curve;
    common::control::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
    // Explicit encoding puts the curve's numbers into the output, as there is no OpenSSL name to
    // write. These settings must be in the parameters before generation, because the key inherits
    // them and both encodings below follow them.
    if (!build || !curve.pushTo(build.get()) ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_EC_ENCODING,
                                        OSSL_PKEY_EC_ENCODING_EXPLICIT, 0) != 1 ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                        OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED, 0) != 1) {
        throw CryptoException(toolkitError("curve parameters"));
    }
    common::control::OsslParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    common::control::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_params(ctx.get(), params.get()) != 1) {
        throw CryptoException(toolkitError("EC key-pair generator"));
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) != 1)
        throw CryptoException(toolkitError("EC key-pair generation"));
    const common::control::EvpPkeyPtr key(raw);

    EncodedKeyPair pair;
    pair.publicKeyInfo = common::control::toDer(i2d_PUBKEY, key.get());
    if (pair.publicKeyInfo.empty()) throw CryptoException(toolkitError("key encoding"));
    const common::control::Pkcs8InfoPtr pkcs8(EVP_PKEY2PKCS8(key.get()));
    if (!pkcs8) throw CryptoException(toolkitError("PKCS#8 encoding"));
    // toDerCleared and Secret keep the encoded private key in buffers meant for secrets, unlike
    // the public half above.
    pair.privateKeyInfo =
        common::control::Secret(common::control::toDerCleared(i2d_PKCS8_PRIV_KEY_INFO, pkcs8.get()));
    if (pair.privateKeyInfo.empty()) throw CryptoException(toolkitError("key encoding"));
    return pair;
}

// Both halves go through the ordinary decoders, so a generated pair meets the same curve, point
// and scalar checks as an imported one, and the public key is read from its own encoding, not
// derived.
KeyPair generate() {
    const EncodedKeyPair pair = generateEncoded();
    return KeyPair{decodePublicKey(pair.publicKeyInfo), decodePrivateKey(pair.privateKeyInfo.bytes())};
}

Bytes signSha256(const SigningKey& key, std::span<const std::uint8_t> data) {
    common::control::EvpMdCtxPtr md(EVP_MD_CTX_new());
    if (!md ||
        EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.toolkitKey(), nullptr) != 1)
        throw SignatureException(toolkitError("cannot start the ECDSA signature"));
    std::size_t length = 0;
    // A null pointer with length zero is not accepted as empty input everywhere; any address is.
    static const std::uint8_t kNone = 0;
    const std::uint8_t* bytes = data.empty() ? &kNone : data.data();
    // The call without a buffer gives an upper bound, not the final size. For this order the DER
    // form takes at most 2 + 2 * (2 + 32) = 70 bytes; a smaller r or s needs fewer, hence the
    // resize after signing.
    if (EVP_DigestSign(md.get(), nullptr, &length, bytes, data.size()) != 1)
        throw SignatureException(toolkitError("cannot size the ECDSA signature"));
    Bytes signature(length);
    if (EVP_DigestSign(md.get(), signature.data(), &length, bytes, data.size()) != 1)
        throw SignatureException(toolkitError("the ECDSA signature failed"));
    signature.resize(length);
    return signature;
}

const asn1::Oid& ecPublicKeyOid() {
    static const asn1::Oid oid = asn1::Oid::fromString("1.2.840.10045.2.1");
    return oid;
}

const asn1::Oid& curve25519Oid() {
    static const asn1::Oid oid = asn1::Oid::fromString("1.3.6.1.4.1.11591.15.1");
    return oid;
}

// Normalises any accepted encoding to the uncompressed form, so that equal points have equal
// bytes.
Bytes decodePoint(std::span<const std::uint8_t> encoded) {
    Ctx ctx = newCtx();
    Point pt = decode(encoded, ctx.get());
    return encode(pt.get(), POINT_CONVERSION_UNCOMPRESSED, ctx.get());
}

Bytes compressPoint(std::span<const std::uint8_t> uncompressed) {
    Ctx ctx = newCtx();
    Point pt = decode(uncompressed, ctx.get());
    return encode(pt.get(), POINT_CONVERSION_COMPRESSED, ctx.get());
}

// Cofactor Diffie-Hellman that still yields the plain result: with h = 8 it computes e = d / h mod
// n and then e * (h * Q), which equals d * Q for a Q in the prime-order subgroup. For d = 16, e is
// 2 and the point is 2 * 8Q = 16Q.
Bytes agree(const ECPrivateKey& privateKey, std::span<const std::uint8_t> uncompressedPoint) {
    Ctx ctx = newCtx();
    Point q = decode(uncompressedPoint, ctx.get());
    Bn d = toBn(privateKey.scalar());
    Bn h = newBn(), hInv = newBn(), e = newBn();
    if (!BN_set_word(h.get(), kCofactor) || !BN_mod_inverse(hInv.get(), h.get(), order(), ctx.get()) ||
        !BN_mod_mul(e.get(), d.get(), hInv.get(), order(), ctx.get()))
        throw InvalidKeyException("scalar arithmetic failed");
    Point hq(EC_POINT_new(group())), p(EC_POINT_new(group()));
    if (!hq || !p) throw std::bad_alloc();
    // Multiplying by h must come first. It removes any small-order part of Q, and only then may
    // the second factor be reduced modulo the order; a Q of small order becomes infinity here and
    // is refused.
    if (!EC_POINT_mul(group(), hq.get(), nullptr, q.get(), h.get(), ctx.get()) ||
        EC_POINT_is_at_infinity(group(), hq.get()))
        throw InvalidKeyException("Infinity is not a valid agreement value for ECDH");
    if (!EC_POINT_mul(group(), p.get(), nullptr, hq.get(), e.get(), ctx.get()) ||
        EC_POINT_is_at_infinity(group(), p.get()))
        throw InvalidKeyException("Infinity is not a valid agreement value for ECDH");
    Bn x = newBn();
    if (!EC_POINT_get_affine_coordinates(group(), p.get(), x.get(), nullptr, ctx.get()))
        throw InvalidKeyException("cannot read shared point");
    // The secret is the x coordinate alone, at full width: dropping leading zeros would give a
    // shorter value for some key pairs and break agreement with a peer that keeps them.
    return scalarBytes(x.get());
}

// The curve is checked before the bits are read as a point. ASN.1 errors become
// InvalidKeySpecException with the original attached, so callers handle one type for a bad key.
std::shared_ptr<ECPublicKey> publicKeyFromInfo(const asn1::Element& spki) {
    try {
        if (!spki.isSequence() || spki.size() != 2)
            throw InvalidKeySpecException("malformed SubjectPublicKeyInfo");
        checkCurve(spki.child(0));
        auto bits = spki.child(1).asBitString();
        // A point is whole bytes, so a BIT STRING with unused trailing bits cannot hold one.
        if (bits.unusedBits != 0) throw InvalidKeySpecException("invalid public key bits");
        return std::make_shared<ECPublicKey>(bits.bytes);
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

// Unwraps two layers: PrivateKeyInfo with version 0, then inside its OCTET STRING an ECPrivateKey
// with version 1. Items after the scalar, such as an enclosed public key, are not read; getEncoded
// computes the point afresh.
std::shared_ptr<ECPrivateKey> privateKeyFromInfo(const asn1::Element& info) {
    try {
        if (!info.isSequence() || info.size() < 3 || info.child(0).asInt64() != 0)
            throw InvalidKeySpecException("malformed PrivateKeyInfo");
        checkCurve(info.child(1));
        Bytes inner = info.child(2).asOctetString();
        asn1::Element ecKey = asn1::decode(inner, {asn1::Encoding::Ber});
        // ecKey is read after this wipe, so the order relies on an Element that owns its octets.
        sodium_memzero(inner.data(), inner.size());
        if (!ecKey.isSequence() || ecKey.size() < 2 || ecKey.child(0).asInt64() != 1)
            throw InvalidKeySpecException("malformed ECPrivateKey");
        Bytes d = ecKey.child(1).asOctetString();
        auto key = std::make_shared<ECPrivateKey>(d);
        sodium_memzero(d.data(), d.size());
        return key;
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

}  // namespace ec

// Accepts compressed, hybrid or uncompressed input but stores the uncompressed form; a point off
// the curve throws before the object exists.
ECPublicKey::ECPublicKey(std::span<const std::uint8_t> point) : point_(ec::decodePoint(point)) {}

Bytes ECPublicKey::getEncoded() const {
    return asn1::encodeSequence({namedCurveAlgorithm(), asn1::encodeBitString(point_)});
}

// Leading zeros or a short input are fine, since the value counts and not the length. Zero and
// values from the order upwards are refused, which keeps d_ within 1 to order - 1 at full field
// width.
ECPrivateKey::ECPrivateKey(std::span<const std::uint8_t> scalar) {
    Bn d = toBn(scalar);
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), order()) >= 0)
        throw InvalidKeySpecException("invalid private scalar");
    d_ = scalarBytes(d.get());
}

// sodium_memzero is used because a plain memset just before the memory is freed may be optimised
// away.
ECPrivateKey::~ECPrivateKey() { sodium_memzero(d_.data(), d_.size()); }

// Writes the layout that privateKeyFromInfo reads, with the public point added under tag 1. The
// result contains the private scalar, so the caller has to wipe it; WipeKeyOnExit::wipe can take
// it.
Bytes ECPrivateKey::getEncoded() const {
    Bytes pub = publicFromScalar(d_);
    Bytes ecPrivateKey = asn1::encodeSequence({asn1::encodeInteger(1), asn1::encodeOctetString(d_),
                                               asn1::encodeExplicit(1, asn1::encodeBitString(pub))});
    Bytes out = asn1::encodeSequence(
        {asn1::encodeInteger(0), namedCurveAlgorithm(), asn1::encodeOctetString(ecPrivateKey)});
    sodium_memzero(ecPrivateKey.data(), ecPrivateKey.size());
    return out;
}

// Returns a new object each time, at the cost of a point multiplication plus the check in the
// ECPublicKey constructor.
std::shared_ptr<ECPublicKey> ECPrivateKey::derivePublicKey() const {
    return std::make_shared<ECPublicKey>(publicFromScalar(d_));
}

namespace ec {

// Private keys are read under BER rules, stated here and again for the inner structure, whereas
// decodePublicKey uses the decoder's default. The catch covers errors of this outer decode, which
// happens before privateKeyFromInfo is entered.
std::shared_ptr<ECPrivateKey> decodePrivateKey(std::span<const std::uint8_t> pkcs8) {
    try {
        return privateKeyFromInfo(asn1::decode(pkcs8, {asn1::Encoding::Ber}));
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

std::shared_ptr<ECPublicKey> decodePublicKey(std::span<const std::uint8_t> subjectPublicKeyInfo) {
    try {
        return publicKeyFromInfo(asn1::decode(subjectPublicKeyInfo));
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

}  // namespace ec

}  // namespace mervane::crypto

/*
 * Builds Ed25519-signed PKCS#10 requests carrying private extensions, converts certificate text
 * between PEM and Base64 DER, signs and verifies data, and decrypts packages encrypted to an
 * elliptic-curve key. A request builder parses the subject, checks the kind, collects extensions
 * in a generator, then hands name, public key and generator to one signing step. Extension values
 * are DER elements made by the asn1 writer. The functions keep no state between calls; the
 * optional logger is passed down so that a failure can be traced before it is rethrown as
 * CryptoException. Some functions wipe the key bytes they are given, so callers must treat that
 * buffer as used up.
 */
#include "crypto/certificate_crypto_engine.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <typeinfo>

#include "common/control/base64.hpp"
#include "common/control/decimal.hpp"
#include "common/control/openssl_handles.hpp"
#include "common/control/secret.hpp"
#include "crypto/asn1.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/diagnostic_log.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/signatures.hpp"
#include "crypto/unsigned_certification_request.hpp"
#include "crypto/x500_name.hpp"

namespace mervane::crypto {

namespace base64 = common::control::base64;
using common::control::Logger;
using common::control::Secret;
using common::control::wipe;
using common::control::WipeOnExit;

namespace {

constexpr std::string_view kLogCategory = "CertificateCryptoEngine";

bool presentAndNotEmpty(const OptionalText& t) { return t.has_value() && !t->empty(); }

// An empty text counts as blank, since all_of is true on an empty range. The cast to unsigned char
// is needed because isspace is undefined for negative char values.
bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Encoding failures of a value: trace record, then CryptoException with the message and no cause.
template <typename F>
void encodingStep(Logger* log, F&& f) {
    try {
        // List splitting, hex decoding and DER encoding run inside the callback as arguments of
        // addExtension, so their failures are translated here as well, not just those of the
        // generator.
        f();
    } catch (const std::exception& e) {
        trace(log, kLogCategory, e);
        throw CryptoException(e.what());
    }
}

// Wraps the raw bytes in an OCTET STRING of their own: the single byte 05 becomes 04 01 05 before
// it reaches the generator.
void addOctetString(Logger* log, ExtensionsGenerator& gen, bool critical, const Bytes& value,
                    std::string_view oid) {
    encodingStep(log, [&] { gen.addExtension(oid, critical, asn1::encodeOctetString(value)); });
}

void addDerUtfString(Logger* log, ExtensionsGenerator& gen, bool critical, const OptionalText& text,
                     std::string_view oid) {
    // Absent and empty text are treated alike: the extension is left out rather than written with
    // an empty value.
    if (!presentAndNotEmpty(text)) return;
    encodingStep(log, [&] { gen.addExtension(oid, critical, asn1::encodeUtf8String(*text)); });
}

// Has no empty check, unlike its neighbours. An empty text splits into one empty piece, so the
// extension is still written, as a SET holding one empty UTF8String: 31 02 0C 00. Callers that
// want it left out must test first.
void addDerSequenceDERUTF8String(Logger* log, ExtensionsGenerator& gen, bool critical,
                                 const std::string& text, std::string_view oid) {
    encodingStep(log, [&] {
        gen.addExtension(
            oid, critical,
            certificate_crypto::createDERSequenceDERUTF8String(certificate_crypto::splitList(text)));
    });
}

void addDerSequenceDEROctetString(Logger* log, ExtensionsGenerator& gen, bool critical,
                                  const OptionalText& text, std::string_view oid) {
    if (!presentAndNotEmpty(text)) return;
    encodingStep(log, [&] {
        gen.addExtension(
            oid, critical,
            certificate_crypto::createDERSequenceDEROctetString(certificate_crypto::splitList(*text)));
    });
}

void addTargetVinTargetECUValues(Logger* log, const OptionalText& targetVin, const OptionalText& targetEcu,
                                 ExtensionsGenerator& gen, bool critical) {
    if (presentAndNotEmpty(targetEcu))
        addDerSequenceDERUTF8String(log, gen, critical, *targetEcu, oids::TARGET_ECU_OID);
    if (presentAndNotEmpty(targetVin))
        addDerSequenceDERUTF8String(log, gen, critical, *targetVin, oids::TARGET_VIN_OID);
}

// The two values follow different rules: the special ECU extension is dropped when its text is
// absent or empty, while the unique ECU extension is written in either case, with one empty string
// standing for no value.
void addEcuExtensions(Logger* log, const OptionalText& uniqueEcuId, const OptionalText& specialEcu,
                      ExtensionsGenerator& gen, bool critical) {
    addDerUtfString(log, gen, critical, specialEcu, oids::SPECIAL_ECU_OID);
    addDerSequenceDERUTF8String(log, gen, critical, uniqueEcuId.value_or(""), oids::UNIQUE_ECU_OID);
}

void addEnhancedRightsExtensions(Logger* log, const OptionalText& services, const OptionalText& targetSki,
                                 ExtensionsGenerator& gen, bool critical) {
    addDerSequenceDEROctetString(log, gen, critical, services, oids::SERVICES_OID);
    addDerUtfString(log, gen, critical, targetSki, oids::TARGET_SUBJECT_KEY_IDENTIFIER_OID);
}

void addEnhancedRightsExtensionsNew(Logger* log, const OptionalText& services, const OptionalText& targetSki,
                                    const OptionalText& targetEcuPubKey, ExtensionsGenerator& gen,
                                    bool critical) {
    addEnhancedRightsExtensions(log, services, targetSki, gen, critical);
    // A target key made only of white space counts as not given; without this test it would go to
    // the hex decoder and be refused.
    if (!targetEcuPubKey || targetEcuPubKey->empty() || isBlank(*targetEcuPubKey)) return;
    // Decoding stands outside the try block, so malformed hex leaves as ArgumentError. Only a
    // failure while adding the extension becomes the CryptoException below, which keeps its cause.
    Bytes key = certificate_crypto::hexStringToByteArray(*targetEcuPubKey);
    try {
        gen.addExtension(oids::TARGET_PUBLIC_KEY_OID, critical, asn1::encodeOctetString(key));
    } catch (const std::exception&) {
        throw CryptoException("Failed to add TargetEcuPubKey extension", std::current_exception());
    }
}

// Refuses the kinds no signing request is made for, as an unknown kind text always was.
void checkSigningKind(CertificateType type) {
    if (type == CertificateType::NO_TYPE || type == CertificateType::ETM_RRP ||
        type == CertificateType::SEC_OC_MANIFEST_CERTIFICATE)
        throw CryptoException("Invalid certificate type");
}

// Chooses extensions by certificate kind. A field that does not belong to the kind is ignored
// without an error: a nonce in an ECU request, for example, is never written. All extensions are
// added as non-critical.
ExtensionsGenerator generateExtensions(Logger* log, const certificate_crypto::SigningRequest& r,
                                       bool withTargetEcuPublicKey) {
    const bool critical = false;
    const CertificateType kind = r.type;
    ExtensionsGenerator gen;
    if (r.pkiRole) addOctetString(log, gen, critical, Bytes{*r.pkiRole}, oids::PKI_ROLE_OID);
    if (r.prodQualifier)
        addOctetString(log, gen, critical, Bytes{*r.prodQualifier}, oids::PROD_QUALIFIER_OID);
    // The user role goes only into diagnostic authentication and time certificates; the PKI role
    // and production qualifier above depend solely on being present.
    if ((kind == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE ||
         kind == CertificateType::TIME_CERTIFICATE) &&
        r.userRole)
        addOctetString(log, gen, critical, Bytes{*r.userRole}, oids::USER_ROLE_OID);
    addTargetVinTargetECUValues(log, r.targetVin, r.targetEcu, gen, critical);
    if (kind == CertificateType::TIME_CERTIFICATE && r.nonce)
        addOctetString(log, gen, critical, *r.nonce, oids::NONCE_OID);
    if (kind == CertificateType::ECU_CERTIFICATE)
        addEcuExtensions(log, r.uniqueEcuId, r.specialEcu, gen, critical);
    if (kind == CertificateType::ENHANCED_RIGHTS_CERTIFICATE) {
        // The flag matters for this kind alone. For the other kinds both settings give the same
        // extensions.
        if (withTargetEcuPublicKey)
            addEnhancedRightsExtensionsNew(log, r.services, r.targetSubjectKeyIdentifier,
                                           r.targetEcuPublicKey, gen, critical);
        else
            addEnhancedRightsExtensions(log, r.services, r.targetSubjectKeyIdentifier, gen, critical);
    }
    return gen;
}

// Key and signature failures: trace record, then CryptoException with the message only.
Bytes signWith(Logger* log, const UnsignedCertificationRequest& request,
               const std::shared_ptr<PrivateKey>& key, std::string_view oid) {
    // Only security failures and bad arguments are translated. Any other exception passes through
    // with its own type.
    try {
        return request.signRequest(key, oid);
    } catch (const GeneralSecurityException& e) {
        trace(log, kLogCategory, e);
        throw CryptoException(e.what());
    } catch (const ArgumentError& e) {
        trace(log, kLogCategory, e);
        throw CryptoException(e.what());
    }
}

std::int32_t parseDecimalInt(std::string_view text) {
    // The parsed value is optional, so text that gives no 32-bit number is reported through
    // NumberFormatException and never read as zero.
    const auto value = common::control::decimal::parse<std::int32_t>(text);
    if (!value) throw NumberFormatException(common::control::decimal::forInputString(text));
    return *value;
}

std::string pemText(std::string_view type, std::span<const std::uint8_t> der) {
    std::string b64 = base64::encode(der);
    std::string out = "-----BEGIN " + std::string(type) + "-----\r\n";
    // Breaks the Base64 into 64-character lines; substr stops at the end of the text, so a short
    // last line needs no special case. 100 DER bytes give 136 characters, hence lines of 64, 64
    // and 8.
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\r\n";
    out += "-----END " + std::string(type) + "-----\r\n";
    return out;
}

}  // namespace

// ---- lists ----------------------------------------------------------------------------------

std::vector<std::string> certificate_crypto::splitList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    bool matched = false;
    while (true) {
        // The separator is a comma followed by a space; a comma alone does not split. "A, B,C"
        // gives "A" and "B,C".
        std::size_t at = text.find(", ", pos);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(pos));
            break;
        }
        matched = true;
        pieces.emplace_back(text.substr(pos, at - pos));
        pos = at + 2;
    }
    // After a split, empty pieces are dropped from the end only: "a, , " gives just "a", while ",
    // a" keeps its empty first piece. The text ", " alone therefore gives an empty list.
    if (!matched) return pieces;  // no separator: the text is one piece, even when empty
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

// Takes bare digit pairs in either case, with no prefix or separators: "0aF1" gives 0A F1, while
// "0x12" fails on the x. Length is checked before any character, and empty text gives empty bytes.
Bytes certificate_crypto::hexStringToByteArray(std::string_view hex) {
    auto digit = [&](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw ArgumentError("Illegal hexadecimal character " + std::string(1, c));
    };
    if (hex.size() % 2 != 0) throw ArgumentError("Odd number of characters.");
    Bytes out;
    out.reserve(hex.size() / 2);
    // The shift binds tighter than the OR, so "a7" is computed as (10 << 4) | 7 = 167, which is
    // A7.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    return out;
}

// Despite the name, the result is a SET, not a SEQUENCE. encodeSet sorts members by their
// encodings, so the order of the items is lost: "BB", "A" is written with "A" first, because its
// length byte is smaller. An empty list gives 31 00.
Bytes certificate_crypto::createDERSequenceDERUTF8String(const std::vector<std::string>& items) {
    std::vector<Bytes> elements;
    for (const auto& item : items) elements.push_back(asn1::encodeUtf8String(item));
    return asn1::encodeSet(std::move(elements));
}

// Each item is hex text that becomes one OCTET STRING inside a SET, sorted in the same way. One
// malformed item throws ArgumentError and no partial result is returned.
Bytes certificate_crypto::createDERSequenceDEROctetString(const std::vector<std::string>& hexItems) {
    std::vector<Bytes> elements;
    for (const auto& item : hexItems) elements.push_back(asn1::encodeOctetString(hexStringToByteArray(item)));
    return asn1::encodeSet(std::move(elements));
}

// ---- signing requests -----------------------------------------------------------------------

namespace {

Bytes ed25519phRequest(const certificate_crypto::SigningRequest& request, const KeyPair& keyPair,
                       bool withTargetEcuPublicKey, Logger* log) {
    // The subject is parsed before the kind is checked, so when both are bad the subject's error
    // is the one reported.
    X500Name name = X500Name::parse(request.subject);
    checkSigningKind(request.type);
    ExtensionsGenerator gen = generateExtensions(log, request, withTargetEcuPublicKey);
    // The request is given the addresses of the local name and generator, so both must stay alive
    // until signWith has returned.
    UnsignedCertificationRequest unsignedRequest(&name, keyPair.publicKey, &gen);
    return signWith(log, unsignedRequest, keyPair.privateKey, oids::ALGORITHM_IDENTIFIER_OID);
}

}  // namespace

// Leaves the target ECU public key out even when the request carries one.
Bytes certificate_crypto::createCertificateSignRequestAsPKCS10(const SigningRequest& request,
                                                               const KeyPair& keyPair, Logger* log) {
    return ed25519phRequest(request, keyPair, false, log);
}

// Differs from the previous function only for enhanced rights requests with a non-blank target ECU
// public key.
Bytes certificate_crypto::createCertificateSignRequestAsPKCS10New(const SigningRequest& request,
                                                                  const KeyPair& keyPair, Logger* log) {
    return ed25519phRequest(request, keyPair, true, log);
}

// Uses a fixed set of extensions instead of generateExtensions: roles, targets, nonce and services
// in the request are ignored. It also signs under a different algorithm identifier from the two
// builders above.
Bytes certificate_crypto::createETMCertificateSignRequestAsPKCS10(const SigningRequest& request,
                                                                  const KeyPair& keyPair, Logger* log) {
    X500Name name = X500Name::parse(request.subject);
    checkSigningKind(request.type);  // the kind decides nothing else here
    ExtensionsGenerator gen;
    if (request.specialEcu) {
        // Here the special ECU is a decimal number stored as one octet, not the UTF-8 text that
        // ECU certificates carry under the same identifier. Only the low eight bits are kept: "7"
        // gives 07 and "258" gives 02.
        auto octet = static_cast<std::uint8_t>(parseDecimalInt(*request.specialEcu) & 0xFF);
        addOctetString(log, gen, false, Bytes{octet}, oids::SPECIAL_ECU_OID);
    }
    addDerSequenceDERUTF8String(log, gen, false, request.uniqueEcuId.value_or(""), oids::UNIQUE_ECU_OID);
    UnsignedCertificationRequest unsignedRequest(&name, keyPair.publicKey, &gen);
    return signWith(log, unsignedRequest, keyPair.privateKey, oids::ALGORITHM_IDENTIFIER_ED25519_OID);
}

// The DER is Base64-encoded twice: once inside the PEM text, then again with its header, footer
// and line breaks. A reader must decode the result once to see the PEM.
std::string certificate_crypto::convertSignedCSRToBase64EncodedPemFormat(std::span<const std::uint8_t> der) {
    return base64::encode(pemText("CERTIFICATE REQUEST", der));
}

// ---- text forms -----------------------------------------------------------------------------

std::string certificate_crypto::checkPEMHeader(std::optional<std::string_view> text, Logger* log) {
    if (!text || text->empty()) return "";
    try {
        // Tells three inputs apart. Base64 of PEM text is unwrapped to Base64 DER, and other valid
        // Base64 is returned unchanged. Text that fails to decode is handled in the catch block,
        // where raw PEM is recognised.
        Bytes decoded = base64::decode(*text);
        std::string_view asText(reinterpret_cast<const char*>(decoded.data()), decoded.size());
        if (asText.rfind("-----BEGIN", 0) == 0) return PEMToDER(*text, log);
        return std::string(*text);
    } catch (const std::invalid_argument& e) {
        // PEMToDER expects its PEM wrapped in Base64, so raw PEM is encoded first to take the same
        // path.
        if (text->rfind("-----BEGIN", 0) == 0) return PEMToDER(base64::encode(*text), log);
        trace(log, kLogCategory, e);
        throw CryptoException(e.what(), nullptr);
    }
}

std::string certificate_crypto::PEMToDER(std::string_view base64Pem, Logger* log) {
    try {
        Bytes decoded = base64::decode(base64Pem);
        std::string text(decoded.begin(), decoded.end());
        std::vector<std::string> lines;
        std::size_t pos = 0;
        // The <= lets the text after the last line break count as a line even when it is empty:
        // "a" plus a newline gives "a" and "".
        while (pos <= text.size()) {
            std::size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            // Dropping the carriage return makes CRLF and LF input yield the same lines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        std::size_t i = 0;
        std::string type;
        for (; i < lines.size(); ++i) {
            if (lines[i].rfind("-----BEGIN ", 0) == 0) {
                // 11 is the length of "-----BEGIN " with its space. For "-----BEGIN
                // CERTIFICATE-----" the rest is "CERTIFICATE-----", so the type becomes
                // "CERTIFICATE". Text before this line is skipped, and only the first block is
                // read.
                std::string rest = lines[i].substr(11);
                std::size_t end = rest.find("-----");
                // A begin line without closing dashes is not taken as a header; the search goes on
                // with the next line.
                if (end == std::string::npos) continue;
                type = rest.substr(0, end);
                break;
            }
        }
        if (i == lines.size()) throw CryptoException("");
        const std::string endLine = "-----END " + type + "-----";
        std::string body;
        bool ended = false;
        // Starts after the begin line. The end line must name the same type, so the end of another
        // type of block does not finish this one.
        for (++i; i < lines.size(); ++i) {
            if (lines[i].find(endLine) != std::string::npos) {
                ended = true;
                break;
            }
            // Base64 has no colon, so a line containing one is a PEM header field such as
            // "Proc-Type: ..." and is not part of the body.
            if (lines[i].find(':') != std::string::npos) continue;
            for (char c : lines[i])
                if (!std::isspace(static_cast<unsigned char>(c))) body.push_back(c);
        }
        if (!ended) throw CryptoException(endLine + " not found");
        // Decoding and encoding again refuses a body that is not Base64 and returns the DER as
        // fresh Base64, free of the line layout of the PEM.
        return base64::encode(base64::decode(body));
    } catch (const CryptoException& e) {
        // This handler must come before the general one, so that a CryptoException raised above is
        // rethrown as it is and not rebuilt from its message.
        trace(log, kLogCategory, e);
        throw;
    } catch (const std::exception& e) {
        trace(log, kLogCategory, e);
        throw CryptoException(e.what());
    }
}

// Expects Base64 DER and puts it between the lines unchecked and unwrapped, then encodes the whole
// PEM text again. PEMToDER takes this form back apart.
std::string certificate_crypto::addPEMHeader(std::string_view base64Der) {
    std::string pem =
        "-----BEGIN CERTIFICATE-----\n" + std::string(base64Der) + "\n-----END CERTIFICATE-----";
    return base64::encode(pem);
}

std::string certificate_crypto::addDashesToBase64String(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
        // Adds a dash after every second character except at the very end: "a1b2c3" gives
        // "A1-B2-C3" and "abc" gives "AB-C".
        if (i % 2 == 1 && i + 1 < text.size()) out.push_back('-');
    }
    return out;
}

// ---- signing helpers ------------------------------------------------------------------------

namespace {

// A stored Ed25519 key comes in one of two PKCS#8 forms: under the system's identifier (the key
// pairs the system makes for its own CSRs, and every key the PKCS#12 import keeps) or under the
// standard identifier of RFC 8410 (the ETM key pairs, and what other PKCS#12 writers produce).
// Each signer reads its own form first and the other one when its own does not fit, so a key
// signs whatever form it was stored in; the seed is the same either way.
std::shared_ptr<PrivateKey> systemFormKey(Bytes& pkcs8Key) {
    try {
        return std::make_shared<EdDSAPrivateKey>(CustomPKCS8EncodedKeySpec(pkcs8Key));
    } catch (const InvalidKeySpecException& systemRefusal) {
        std::shared_ptr<Ed25519PrivateKey> standard;
        try {
            standard = decodeEd25519PrivateKeyInfo(pkcs8Key);
        } catch (const InvalidKeySpecException&) {
            // Throws the outer exception by name; a bare throw here would rethrow the inner
            // refusal, which concerns the other form.
            throw systemRefusal;  // neither form: the refusal of the signer's own form is reported
        }
        // Rebuilds the key from its raw seed as an EdDSAPrivateKey, so callers get the same class
        // whichever form was stored. The intermediate key is destroyed once the new one exists.
        auto key = std::make_shared<EdDSAPrivateKey>(standard->raw());
        standard->destroy();
        return key;
    }
}

std::shared_ptr<PrivateKey> standardFormKey(const Bytes& pkcs8Key) {
    try {
        return certificate_crypto::decodePrivateKey(pkcs8Key);
    } catch (const InvalidKeySpecException& standardRefusal) {
        // Declared outside the try so that the seed can be used and zeroed after it.
        // sodium_memzero is used because a compiler may drop a plain memset on a buffer that is
        // not read again.
        Ed25519Bytes seed{};
        try {
            seed = eddsa::decodePrivate(pkcs8Key);
        } catch (const InvalidKeySpecException&) {
            throw standardRefusal;
        }
        auto key = std::make_shared<Ed25519PrivateKey>(seed);
        sodium_memzero(seed.data(), seed.size());
        return key;
    }
}

}  // namespace

Bytes certificate_crypto::signDataWithPrivateKey(Bytes& pkcs8Key, std::span<const std::uint8_t> data) {
    WipeKeyOnExit cleanup;
    // The caller's buffer is registered before decoding, so it is covered even when decoding
    // throws; the decoded key is added as soon as it exists.
    cleanup.wipe(pkcs8Key);
    const auto key = systemFormKey(pkcs8Key);
    cleanup.hold(key);
    return ed25519ph::sign(*key, data);
}

// Signs with plain Ed25519, not the prehashed variant used above. The two are domain-separated, so
// checkMessageSignature does not accept these signatures.
Bytes certificate_crypto::signDataWithPrivateKeyByEd25519(const Bytes& pkcs8Key,
                                                          std::span<const std::uint8_t> data) {
    auto key = standardFormKey(pkcs8Key);
    return ed25519::sign(*key, data);
}

// A missing public key is an InvalidKeyException and not a false result, so callers can tell it
// from a signature that does not match.
bool certificate_crypto::checkMessageSignature(const std::shared_ptr<PublicKey>& publicKey,
                                               std::span<const std::uint8_t> data,
                                               std::span<const std::uint8_t> signature) {
    if (!publicKey) throw InvalidKeyException("cannot identify EdDSA public key");
    return ed25519ph::verify(*publicKey, data, signature);
}

std::shared_ptr<PrivateKey> certificate_crypto::generatePrivateKey(Bytes& pkcs8Key, Logger* log) {
    // Placed before the try so that the key bytes are wiped on success and on failure. A caller
    // who needs them again must copy them first.
    WipeOnExit guard(pkcs8Key);
    try {
        return systemFormKey(pkcs8Key);
    } catch (const InvalidKeySpecException& e) {
        trace(log, kLogCategory, e);
        throw CryptoException(std::string("Cannot create private key from bytes! ") + e.what());
    }
}

// Reads the standard form only and lets the refusal out unchanged; standardFormKey relies on that
// exception to try the other form.
std::shared_ptr<PrivateKey> certificate_crypto::decodePrivateKey(const Bytes& pkcs8Key) {
    return decodeEd25519PrivateKeyInfo(pkcs8Key);
}

std::shared_ptr<PublicKey> certificate_crypto::calculateEDDSAFromEdDSAPrivate(
    const std::shared_ptr<PrivateKey>& privateKey) {
    if (!privateKey) throw AbsentValueError("private key is absent");
    // The pointer cast gives null for another key class, which is turned into std::bad_cast by
    // hand. Keys from generatePrivateKey fit, since both of its paths build an EdDSAPrivateKey.
    auto* key = dynamic_cast<EdDSAPrivateKey*>(privateKey.get());
    if (!key) throw std::bad_cast();
    return key->derivePublicKey();
}

// ---- packages -------------------------------------------------------------------------------

Bytes certificate_crypto::decryptECIES(std::span<const std::uint8_t> package, const PrivateKey& privateKey,
                                       std::span<const std::uint8_t> iv) {
    // The package is an ephemeral point V, the ciphertext C and a 32-byte MAC T, in that order.
    // The IV is not part of it and must come from the caller.
    const auto* ecKey = dynamic_cast<const ECPrivateKey*>(&privateKey);
    if (!ecKey) throw InvalidKeyException("not an elliptic-curve private key");
    if (iv.size() != 16) throw InvalidAlgorithmParameterException("the package IV must be 16 bytes");
    if (package.empty()) throw InvalidKeySpecException("invalid point encoding");
    std::size_t vLength = 0;
    // The first byte gives the point form and thereby the length of V: 02 and 03 carry one
    // coordinate, while 04, 06 and 07 carry both. Emptiness was ruled out above, so reading it is
    // valid.
    switch (package[0]) {
        case 0x00:
            throw InvalidKeySpecException("point at infinity");
        case 0x02:
        case 0x03:
            vLength = 1 + ec::kFieldBytes;
            break;
        case 0x04:
        case 0x06:
        case 0x07:
            vLength = 1 + 2 * ec::kFieldBytes;
            break;
        default:
            throw InvalidKeySpecException("invalid point encoding");
    }
    if (package.size() < vLength) throw InvalidKeySpecException("invalid point encoding");
    auto v = package.first(vLength);
    Bytes point = ec::decodePoint(v);
    // Must come before the subtraction below, which is unsigned and would wrap around on a shorter
    // package. An exact fit leaves C empty, which is refused after the MAC check.
    if (package.size() < vLength + 32) throw InvalidKeySpecException("package too short");
    auto c = package.subspan(vLength, package.size() - vLength - 32);
    auto t = package.last(32);

    // KDF2 with SHA-256 over V || Z || counter: 32 bytes of encryption key, then 32 of MAC key.
    Secret k(2 * SHA256_DIGEST_LENGTH);
    {
        const Secret z(ec::agree(*ecKey, point));
        Secret kdfInput(v.size() + z.size() + 4);
        std::copy(v.begin(), v.end(), kdfInput.data());
        std::copy(z.bytes().begin(), z.bytes().end(), kdfInput.data() + v.size());
        std::uint8_t* counterBytes = kdfInput.data() + v.size() + z.size();
        // Only the last four bytes change between rounds. The counter is big-endian and starts at
        // 1: round 1 fills k[0..31], round 2 fills k[32..63].
        for (std::uint32_t counter = 1; counter <= 2; ++counter) {
            counterBytes[0] = static_cast<std::uint8_t>(counter >> 24);
            counterBytes[1] = static_cast<std::uint8_t>(counter >> 16);
            counterBytes[2] = static_cast<std::uint8_t>(counter >> 8);
            counterBytes[3] = static_cast<std::uint8_t>(counter);
            SHA256(kdfInput.data(), kdfInput.size(), k.data() + (counter - 1) * SHA256_DIGEST_LENGTH);
        }
    }

    // MAC over C followed by the 64-bit length of the (absent) encoding parameter.
    std::uint8_t tag[32];
    unsigned tagLength = 0;
    {
        Bytes macInput(c.begin(), c.end());
        // The encoding parameter is absent, so its 64-bit length is eight zero bytes.
        macInput.insert(macInput.end(), 8, 0);
        if (HMAC(EVP_sha256(), k.data() + 32, 32, macInput.data(), macInput.size(), tag, &tagLength) ==
            nullptr)
            throw NoSuchAlgorithmException("HMAC-SHA-256 not available");
    }
    // The MAC is checked before any decryption, so an altered C never reaches the padding check.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (tagLength != 32 || CRYPTO_memcmp(tag, t.data(), 32) != 0) throw BadPaddingException("invalid MAC");

    // CBC padding adds 1 to 16 bytes, so a real ciphertext is at least one block and a multiple of
    // 16: 48 bytes pass, 40 do not.
    if (c.empty() || c.size() % 16 != 0)
        throw IllegalBlockSizeException("last block incomplete in decryption");
    common::control::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    // EVP_DecryptUpdate may write up to one block more than its input, hence the 16 extra bytes.
    Bytes out(c.size() + 16);
    int n1 = 0, n2 = 0;
    // With padding on, Update holds back the last block and Final strips its padding. For 48 bytes
    // ending in 5 padding bytes, n1 is 32 and n2 is 11, giving 43 bytes of plaintext.
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.data(), iv.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out.data(), &n1, c.data(), static_cast<int>(c.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out.data() + n1, &n2) == 1;
    ctx.reset();
    if (!ok) {
        // Update may already have written plaintext before Final failed, so the buffer is wiped
        // before the throw.
        wipe(out);
        throw BadPaddingException("pad block corrupted");
    }
    common::control::shrink(out, static_cast<std::size_t>(n1 + n2));
    return out;
}

}  // namespace mervane::crypto

/*
 * Reads single fields of a certificate as hex or decimal text, flags or raw bytes. The ASN.1 work
 * is done by crypto::parsing; each field reader wraps its call in keep, raise or convert, and that
 * choice decides what the caller sees when the data is bad. All three turn a CryptoException into
 * KAVROCertificateException, while a RangeError passes through them. The key conversions and
 * validity checks at the end do not use the wrappers. The log is the parser's only state, and
 * readers that never write to it are static.
 */
#include "certificates/entity/certificate_parser.hpp"

#include <iterator>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/entity/user_role.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/eddsa_key.hpp"

namespace mervane::certificates::entity {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;
using common::control::KAVROCertificateException;
namespace parsing = crypto::parsing;
using Bytes = common::control::Bytes;

namespace {

constexpr const char* kCategory = "CertificateParser";

// Passes the exception object along with its text, so the log record can carry the failure itself
// and not just a message.
void trace(const ModelLog& log, const std::exception& error) {
    log.diagnostic(common::control::Level::FINEST, kCategory, error.what(), &error);
}

void warn(const ModelLog& log, const char* text, const std::string& reason) {
    log.diagnostic(common::control::Level::WARNING, kCategory, std::string(text) + reason);
}

// Keep: an undecodable value gives the default after a trace (and an optional warning) record.
template <class T, class Read>
T keep(const ModelLog& log, T fallback, const char* warning, Read read) {
    // T is deduced from the fallback alone and the result of read() is converted to it. That is
    // why callers spell out std::optional<Bytes>(...) or std::string() as the fallback.
    try {
        return read();
    } catch (const crypto::CryptoException& error) {
        // A refused object is an error even under this policy: the fallback stands in only for
        // data that could not be decoded.
        throw KAVROCertificateException(std::string(error.what()));
    } catch (const crypto::IOFailure& error) {
        trace(log, error);
        // With a null warning the failure leaves just the FINEST trace record.
        if (warning) warn(log, warning, error.what());
        return fallback;
    }
}

// Raise: an undecodable value becomes the certificate error (with the given text, or the
// failure's own message).
template <class Read>
auto raise(const ModelLog& log, const char* text, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const crypto::CryptoException& error) {
        throw KAVROCertificateException(std::string(error.what()));
    } catch (const crypto::IOFailure& error) {
        // Traced before throwing, because a fixed text in the new exception would otherwise hide
        // the decoder's own message.
        trace(log, error);
        throw KAVROCertificateException(text ? std::string(text) : std::string(error.what()));
    }
}

// Convert only: nothing undecodable to handle, but the reader's refusals become ours.
template <class Read>
auto convert(Read read) -> decltype(read()) {
    // Takes no log, which is what lets the static readers use it.
    try {
        return read();
    } catch (const crypto::CryptoException& error) {
        throw KAVROCertificateException(std::string(error.what()));
    }
}

// Absent means that the certificate has no such extension. That differs from an extension with an
// empty value, and several readers below treat the two cases differently.
std::optional<Bytes> primitive(const crypto::CertificateObject* certificate, const char* oid) {
    return parsing::getExtensionPrimitive(certificate, oid);
}

// Absent becomes the empty text, so a text reader cannot tell its caller that the extension is
// missing; the raw readers that return an optional can.
std::string hexOf(const std::optional<Bytes>& bytes) {
    return bytes ? hex::bytesToHex(*bytes) : std::string();
}

// The first octet as a signed 8-bit number; a range error for no octets.
std::int8_t firstOctet(const Bytes& bytes) {
    // Neither keep nor raise handles this type, so it reaches the caller of the reader even where
    // undecodable data would give a default.
    if (bytes.empty()) throw crypto::RangeError("Index 0 out of bounds for length 0");
    // The sign matters to the role lookups and to the decimal texts: octet 7F gives 127, 80 gives
    // -128 and FF gives -1.
    return static_cast<std::int8_t>(bytes.front());
}

}  // namespace

std::string CertificateParser::getAuthorityKeyIdentifier(const crypto::CertificateObject* certificate) const {
    // An identifier extension without keyIdentifier has no text: shown as the empty text.
    return keep(log_, std::string(), nullptr,
                [&] { return hexOf(parsing::getAuthorityKeyIdentifier(certificate)); });
}

std::optional<Bytes> CertificateParser::getAuthorityKeyIdentifierRaw(
    const crypto::CertificateObject* certificate) const {
    // The fallback is a present but empty value, so undecodable data gives zero bytes here, not an
    // absent result as in getNonceRaw.
    return keep(log_, std::optional<Bytes>(Bytes{}), nullptr,
                [&] { return parsing::getAuthorityKeyIdentifier(certificate); });
}

std::string CertificateParser::getBasicConstraints(const crypto::CertificateObject* certificate) {
    return convert([&] { return parsing::getBasicConstraints(certificate); });
}

std::optional<std::vector<bool>> CertificateParser::getKeyUsage(
    const crypto::CertificateObject* certificate) {
    return convert([&] { return parsing::getKeyUsage(certificate); });
}

std::string CertificateParser::getNonce(const crypto::CertificateObject* certificate) const {
    // A missing extension and an undecodable one both give the empty text, but only the
    // undecodable one leaves a warning.
    return keep(log_, std::string(), "000207X Nonce is not available. Reason: ", [&] {
        return hexOf(primitive(certificate, oid::NONCE_OID));
    });
}

std::optional<Bytes> CertificateParser::getNonceRaw(const crypto::CertificateObject* certificate) const {
    return keep(log_, std::optional<Bytes>(), "000209X Nonce data was not extracted. Reason: ", [&] {
        return primitive(certificate, oid::NONCE_OID);
    });
}

bool CertificateParser::hasNonce(const crypto::CertificateObject* certificate) const {
    // Tests presence, not content: an extension with an empty value still counts as a nonce,
    // although getNonce gives no text for it. An undecodable one counts as none.
    return keep(log_, false, "000207X Nonce is not available. Reason: ", [&] {
        return primitive(certificate, oid::NONCE_OID).has_value();
    });
}

std::optional<CertificateType> CertificateParser::getPKIRole(
    const crypto::CertificateObject* certificate) const {
    // The outcomes must stay distinct: a missing or undecodable extension gives NO_TYPE, a code
    // that is not in the table gives an absent result, and a present value without octets ends in
    // the RangeError of firstOctet. The lambda names its return type because its returns mix
    // CertificateType and nullopt.
    return keep(log_, std::optional<CertificateType>(CertificateType::NO_TYPE), nullptr,
                [&]() -> std::optional<CertificateType> {
                    auto value = primitive(certificate, oid::PKI_ROLE_OID);
                    if (!value) return CertificateType::NO_TYPE;
                    const auto& roles = pki_role::ROLES();
                    auto found = roles.find(firstOctet(*value));
                    if (found == roles.end()) return std::nullopt;
                    return found->second;
                });
}

std::optional<Bytes> CertificateParser::getPKIRoleRaw(const crypto::CertificateObject* certificate) const {
    // Stricter than getPKIRole: undecodable data throws here, where that reader answers NO_TYPE.
    return raise(log_, nullptr, [&] { return primitive(certificate, oid::PKI_ROLE_OID); });
}

std::string CertificateParser::getUserRole(const crypto::CertificateObject* certificate) const {
    return raise(log_, nullptr, [&] {
        auto value = primitive(certificate, oid::USER_ROLE_OID);
        // The empty value is tested before firstOctet, which would throw a RangeError for it, so a
        // role without octets reads like a missing one.
        if (!value || value->empty()) return std::string();
        // The explicit std::string keeps both returns of the lambda the same type, which return
        // type deduction requires.
        return std::string(user_roles::textFromCode(firstOctet(*value)));
    });
}

std::optional<Bytes> CertificateParser::getUserRoleRaw(const crypto::CertificateObject* certificate) const {
    return raise(log_, nullptr, [&] { return primitive(certificate, oid::USER_ROLE_OID); });
}

std::string CertificateParser::getProdQualifier(const crypto::CertificateObject* certificate) const {
    return raise(log_, "Could not get prod qualifier", [&] {
        auto value = primitive(certificate, oid::PROD_QUALIFIER_OID);
        if (!value) return std::string();
        // to_string promotes the octet to int, so 05 gives "5" and FF gives "-1", not a character.
        // There is no test for an empty value as in getUserRole, so that case leaves as a
        // RangeError.
        return std::to_string(firstOctet(*value));
    });
}

std::optional<Bytes> CertificateParser::getProdQualifierRaw(
    const crypto::CertificateObject* certificate) const {
    return raise(log_, "Could not get prod qualifier",
                 [&] { return primitive(certificate, oid::PROD_QUALIFIER_OID); });
}

std::string CertificateParser::getSpecialEcu(const crypto::CertificateObject* certificate) const {
    return keep(log_, std::string(), "000208X The special ECU property is not available. Reason: ", [&] {
        auto value = primitive(certificate, oid::SPECIAL_ECU_OID);
        if (!value) return std::string();
        // The value was decoded, so keep sees no failure and would log nothing; the warning is
        // written by hand. The empty text can thus mean a missing extension (no record), an empty
        // value (this record) or an undecodable one (the record from keep).
        if (value->empty()) {
            log_.diagnostic(common::control::Level::WARNING, kCategory,
                            "000208X The special ECU property is not available.");
            return std::string();
        }
        return std::to_string(firstOctet(*value));
    });
}

std::optional<Bytes> CertificateParser::getSpecialEcuRaw(const crypto::CertificateObject* certificate) const {
    return keep(log_, std::optional<Bytes>(), "000206X SpecialECU data was not extracted. Reason: ", [&] {
        return primitive(certificate, oid::SPECIAL_ECU_OID);
    });
}

std::string CertificateParser::getServices(const crypto::CertificateObject* certificate) const {
    // Services are read from the certificate's attributes, while the target readers below look in
    // its extensions.
    return raise(log_, nullptr,
                 [&] { return parsing::getAttributePrimitives(certificate, oid::SERVICES_OID); });
}

std::string CertificateParser::getTargetEcus(const crypto::CertificateObject* certificate) const {
    // This and the next two readers raise, so an undecodable list cannot be mistaken for an empty
    // one.
    return raise(log_, nullptr,
                 [&] { return parsing::getExtensionPrimitives(certificate, oid::TARGET_ECU_OID); });
}

std::string CertificateParser::getTargetVin(const crypto::CertificateObject* certificate) const {
    return raise(log_, nullptr,
                 [&] { return parsing::getExtensionPrimitives(certificate, oid::TARGET_VIN_OID); });
}

std::string CertificateParser::getUniqueEcuIds(const crypto::CertificateObject* certificate) const {
    return raise(log_, nullptr,
                 [&] { return parsing::getExtensionPrimitives(certificate, oid::UNIQUE_ECU_OID); });
}

std::string CertificateParser::getTargetPublicKey(const crypto::CertificateObject* certificate) const {
    return keep(log_, std::string(), "000210X Target Public Key is not available. Reason: ", [&] {
        return hexOf(primitive(certificate, oid::TARGET_PUBLIC_KEY_OID));
    });
}

std::string CertificateParser::getTargetSubjectKeyIdentifier(
    const crypto::CertificateObject* certificate) const {
    // Shares the code 000210X with getTargetPublicKey; only the words after it tell the two
    // records apart in a log.
    return keep(log_, std::string(), "000210X Target Subject Key Identifier is not available. Reason: ", [&] {
        return hexOf(primitive(certificate, oid::TARGET_SUBJECT_KEY_IDENTIFIER_OID));
    });
}

bool CertificateParser::containsTargetSubjectKeyIdentifier(
    const crypto::CertificateObject* certificate) const {
    // Undecodable data counts as not contained and leaves a trace but no warning, unlike in
    // hasNonce.
    return keep(log_, false, nullptr,
                [&] { return primitive(certificate, oid::TARGET_SUBJECT_KEY_IDENTIFIER_OID).has_value(); });
}

std::string CertificateParser::getSubjectKeyIdentifier(const crypto::CertificateObject* certificate) const {
    return raise(log_, nullptr,
                 [&] { return hexOf(primitive(certificate, oid::SUBJECT_KEY_IDENTIFIER_OID)); });
}

Bytes CertificateParser::getSubjectKeyIdentifierRaw(const crypto::CertificateObject* certificate) const {
    // The return type has no absent state, so a missing extension and an empty value both give
    // zero bytes.
    return raise(log_, nullptr,
                 [&] { return primitive(certificate, oid::SUBJECT_KEY_IDENTIFIER_OID).value_or(Bytes{}); });
}

std::string CertificateParser::getSerialNumber(const crypto::CertificateObject* certificate) {
    return convert([&] {
        const std::string hex = hex::bytesToHex(parsing::getSerialNumber(certificate));
        // Octets 00 80 become "0080" and then "80", so the sign octet does not show in the text.
        // The local string named hex does not get in the way of the namespace alias: before "::",
        // lookup considers only namespaces and types.
        return hex::omitLeadingZeros(hex).value_or(std::string());
    });
}

std::string CertificateParser::getSignAlgorithm(const crypto::CertificateObject* certificate) {
    return convert([&] { return parsing::getSignAlgorithm(certificate); });
}

std::string CertificateParser::getSignature(const crypto::CertificateObject* certificate) {
    return convert([&] { return hex::bytesToHex(parsing::getSignature(certificate)); });
}

Bytes CertificateParser::getSignatureRaw(const crypto::CertificateObject* certificate) {
    return convert([&] { return parsing::getSignature(certificate); });
}

std::string CertificateParser::getSubjectPublicKey(const crypto::CertificateObject* certificate) {
    return convert([&] { return hex::bytesToHex(parsing::getSubjectPublicKey(certificate)); });
}

Bytes CertificateParser::getSubjectPublicKeyBytes(const crypto::CertificateObject* certificate) {
    return convert([&] { return parsing::getSubjectPublicKey(certificate); });
}

std::string CertificateParser::getVersion(const crypto::CertificateObject* certificate) {
    return convert([&] { return parsing::getVersion(certificate); });
}

std::string CertificateParser::getSubjectKeyIdentifierFromPublicKey(const std::string& publicKeyHex) const {
    // The view points into publicKeyHex, so it may be used only while that argument lives, which
    // covers this call.
    const std::string_view text = common::control::ascii::trimWhitespace(publicKeyHex);
    try {
        // Hex conversion and derivation both sit inside the try, so a CryptoException or
        // ArgumentError from either is traced and then rethrown as the module's own exception with
        // the same message.
        return hex::bytesToHex(parsing::getSubjectKeyIdentifierFromPublicKey(hex::hexToBytesUnchecked(text)));
    } catch (const crypto::CryptoException& error) {
        trace(log_, error);
        throw KAVROCertificateException(std::string(error.what()));
    } catch (const crypto::ArgumentError& error) {
        trace(log_, error);
        throw KAVROCertificateException(std::string(error.what()));
    }
}

std::shared_ptr<crypto::PublicKey> CertificateParser::createPublicKey(const Bytes& subjectPublicKeyInfo) {
    // The key specification is built from an explicit copy, so the caller's bytes stay as they
    // were.
    return std::make_shared<crypto::EdDSAPublicKey>(crypto::X509EncodedKeySpec(Bytes(subjectPublicKeyInfo)));
}

std::optional<std::string> CertificateParser::hexToBase64(const std::optional<std::string>& hex) {
    if (!hex) return std::nullopt;
    // Whitespace alone counts as blank and never reaches the hex conversion. For other input,
    // "4142" stands for bytes 41 42 and gives "QUI=".
    if (common::control::ascii::trimWhitespace(*hex).empty()) return std::string();
    return base64::encode(hex::hexToBytesUnchecked(*hex));
}

namespace {
bool expiredAt(const Certificate& certificate, DateTime now) {
    const auto& from = certificate.x509.validFrom;
    const auto& to = certificate.x509.validTo;
    // Both comparisons are strict, so the bounds themselves are valid: with validTo equal to now
    // the result is false, one tick later it is true. A missing bound sets no limit, and a
    // certificate with neither is never expired.
    return (from && *from > now) || (to && *to < now);
}
}  // namespace

bool CertificateParser::isExpired(const Certificate& certificate, DateTime now) {
    return expiredAt(certificate, now);
}

bool CertificateParser::isExpired(const Certificate& first, const Certificate& second, DateTime now) {
    // One certificate outside its period is enough, and both are judged against the same instant.
    return expiredAt(first, now) || expiredAt(second, now);
}

bool CertificateParser::isInvalidPublicKey(std::istream& certificateFile) const {
    try {
        // Reads from the stream's current position to its end, whitespace bytes included. The
        // extra parentheses around the first argument are needed: without them the line would
        // declare a function.
        const Bytes bytes((std::istreambuf_iterator<char>(certificateFile)),
                          std::istreambuf_iterator<char>());
        // A stream in the bad state joins the IOFailure path below, so it is answered with true
        // without its bytes being examined.
        if (certificateFile.bad()) throw crypto::IOFailure("Failed to read the certificate file");
        return !parsing::validatePublicKey(bytes);
    } catch (const crypto::IOFailure& error) {
        trace(log_, error);
        // Unreadable or undecodable input is an answer here, not an error; only the trace record
        // tells it from a certificate whose key was checked and rejected.
        return true;
    } catch (const crypto::ArgumentError& error) {
        trace(log_, error);
        return true;
    }
}

}  // namespace mervane::certificates::entity

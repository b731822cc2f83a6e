/*
 * Defines the field rules that a parsed certificate is tested against, together with the list and
 * length checks they share. Small predicates read the certificate and answer true when the field
 * is acceptable; a macro wraps each one in a rule object carrying its name and message key. The
 * check functions run a rule and turn a false answer into a ValidationError. Whether an absent
 * field passes is decided in each predicate, and some depend on the certificate type.
 */
#include "certificates/control/validation/validation_rules.hpp"

#include "certificates/control/validation/validation_text.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/ascii.hpp"

namespace mervane::certificates::control::validation {

namespace ascii = common::control::ascii;

using entity::CertificateParser;
using entity::CertificateType;

namespace {

constexpr std::string_view kClassName = "ValidationRules";

bool isType(const Certificate& c, CertificateType type) { return c.getType() == type; }

// An absent raw field fails, so rules that rest on this alone make their field mandatory.
bool rawLength(const std::optional<common::control::Bytes>& raw, std::size_t length) {
    return raw && raw->size() == length;
}

bool subject(const Certificate& c) {
    const auto& value = c.x509.subject;
    if (!value) return true;
    const std::string withoutCn = ascii::withoutEvery(*value, "CN=");
    // The "CN=" text is removed only to see whether a name remains; the length is measured on the
    // full value. With the limit of 30, "CN=" plus 27 characters just fits, and an ETM ECU
    // certificate with a name may reach 64.
    const std::size_t limit = !withoutCn.empty() && isType(c, CertificateType::ETM_ECU_CERTIFICATE) ? 64 : 30;
    return text::characterLength(*value) <= limit;
}

bool serialNumber(const Certificate& c) { return !text::isEmpty(c.x509.serialNo); }
bool version(const Certificate& c) { return !text::isEmpty(c.x509.version); }

bool issuer(const Certificate& c) {
    const auto& value = c.x509.issuer;
    // Unlike the subject, the issuer is mandatory and is measured in bytes without "CN=", so "CN="
    // followed by 15 ASCII characters passes.
    return !text::isEmpty(value) && text::byteLength(ascii::withoutEvery(*value, "CN=")) <= 15;
}

bool prodQualifier(const Certificate& c) { return rawLength(entity::raw_fields::prodQualifier(c), 1); }
bool algorithmIdentifier(const Certificate& c) { return !text::isEmpty(c.x509.algorithmIdentifier); }

// Beyond the length of 20 bytes, the identifier is recomputed from the public key and must match,
// which ties it to that key. Enhanced rights certificates are exempt, as they are in the public
// key rule.
bool subjectKeyIdentifier(const Certificate& c) {
    if (isType(c, CertificateType::ENHANCED_RIGHTS_CERTIFICATE)) return true;
    if (!rawLength(entity::raw_fields::subjectKeyIdentifier(c), 20)) return false;
    std::string computed;
    try {
        computed = CertificateParser(c.modelLog())
                       .getSubjectKeyIdentifierFromPublicKey(c.x509.subjectPublicKey.value_or(""));
    } catch (const std::exception& e) {
        c.modelLog().diagnostic(common::control::Level::FINEST, kClassName, e.what(), &e);
        // A key the parser cannot process makes the rule fail instead of ending the whole
        // validation with an exception.
        return false;
    }
    const auto ski = c.getSubjectKeyIdentifier();
    // The test for a non-empty result keeps an empty computed identifier from ever counting as a
    // match.
    return ski && !computed.empty() && *ski == computed;
}

bool targetSubjectKeyIdentifier(const Certificate& c) {
    if (!isType(c, CertificateType::ENHANCED_RIGHTS_CERTIFICATE)) return true;
    // The extension is optional even on enhanced rights certificates; only one that is present
    // must have 20 bytes.
    if (!c.extensions.targetSubjectKeyIdentifier) return true;
    return entity::raw_fields::targetSubjectKeyIdentifier(c).size() == 20;
}

bool pkiRole(const Certificate& c) { return rawLength(entity::raw_fields::pkiRole(c), 1); }
bool signature(const Certificate& c) { return rawLength(entity::raw_fields::signature(c), 64); }

bool authorityKeyIdentifier(const Certificate& c) {
    // A root certificate passes whatever this field holds; every other type needs exactly 20
    // bytes.
    if (isType(c, CertificateType::ROOT_CA_CERTIFICATE)) return true;
    return rawLength(entity::raw_fields::authorityKeyIdentifier(c), 20);
}

bool keyUsage(const Certificate& c) { return rules::validKeyUsage(c.x509.keyUsage); }
bool basicConstraints(const Certificate& c) { return !text::isEmpty(c.x509.basicConstraints); }

bool uniqueEcuId(const Certificate& c) {
    const auto& value = c.extensions.uniqueECUID;
    // The identifier is mandatory here, and a VSM ECU gets the larger limit of 30 bytes per entry
    // instead of 15.
    return !text::isEmpty(value) && rules::validatedUniqueEcuId(*value, c.isVsmEcu());
}

bool specialEcu(const Certificate& c) {
    const auto raw = entity::raw_fields::specialEcu(c);
    if (!raw) return true;
    // The size is tested first so that reading the first byte is valid. An absent flag passes, but
    // a present one must be a single 0 or 1.
    return raw->size() == 1 && ((*raw)[0] == 0 || (*raw)[0] == 1);
}

bool userRole(const Certificate& c) {
    // Both forms are needed: one raw byte and a non-empty decoded text, so a byte that yields no
    // text fails.
    return rawLength(entity::raw_fields::userRoles(c), 1) && !text::isEmpty(c.extensions.userRole);
}

bool services(const Certificate& c) {
    const auto& value = c.extensions.services;
    return !text::isEmpty(value) && rules::validedServices(*value);
}

bool baseCertificateId(const Certificate& c) { return !text::isEmpty(c.x509.baseCertificateID); }
bool nonce(const Certificate& c) { return rawLength(entity::raw_fields::nonce(c), 32); }

bool targetVin(const Certificate& c) {
    const auto& value = c.extensions.targetVIN;
    // No target VIN is acceptable; the list is checked only when there is one.
    return text::isEmpty(value) || rules::validTargetVIN(*value);
}

bool targetEcu(const Certificate& c) {
    const auto& value = c.extensions.targetECU;
    return text::isEmpty(value) || rules::validatedEcus(*value);
}

bool publicKey(const Certificate& c) {
    if (isType(c, CertificateType::ENHANCED_RIGHTS_CERTIFICATE)) return true;
    return rawLength(entity::raw_fields::subjectPublicKey(c), 32);
}

}  // namespace

// Expands to an accessor that returns one static rule, so references to it stay valid for the
// whole program. validIssuer, for example, yields a rule named "validIssuer" with key
// "invalidIssuer" that runs the issuer predicate. The predicate must be declared above its use.
#define MERVANE_RULE(Function, Predicate, Key)                            \
    const ValidationRule& rules::Function() {                             \
        static constexpr ValidationRule rule(#Function, Key, &Predicate); \
        return rule;                                                      \
    }

MERVANE_RULE(validSubject, subject, "invalidSubject")
MERVANE_RULE(validSerialNumber, serialNumber, "invalidSerialNumber")
MERVANE_RULE(validVersion, version, "invalidVersion")
MERVANE_RULE(validIssuer, issuer, "invalidIssuer")
MERVANE_RULE(validProdQualifier, prodQualifier, "invalidProdQualifier")
MERVANE_RULE(validAlgorithmIdentifier, algorithmIdentifier, "invalidAlgIdentifier")
MERVANE_RULE(validSubjectKeyIdentifier, subjectKeyIdentifier, "invalidSubjKeyIdentifier")
MERVANE_RULE(validTargetSubjectKeyIdentifier, targetSubjectKeyIdentifier, "invalidTargetSubjectKeyIdentifier")
MERVANE_RULE(validPKIRole, pkiRole, "invalidPKIRole")
MERVANE_RULE(validSignature, signature, "invalidSignature")
MERVANE_RULE(validAuthorityKeyIdentifier, authorityKeyIdentifier, "invalidAuthKeyIdentifier")
MERVANE_RULE(validKeyUsage, keyUsage, "invalidKeyUsage")
MERVANE_RULE(validBasicConstraints, basicConstraints, "invalidBasicConstraints")
MERVANE_RULE(validUniqueEcuId, uniqueEcuId, "invalidUniqueEcuId")
MERVANE_RULE(validSpecialECU, specialEcu, "invalidSpecialEcu")
MERVANE_RULE(validUserRole, userRole, "invalidUserRole")
MERVANE_RULE(validServices, services, "invalidServices")
MERVANE_RULE(validBaseCertificateID, baseCertificateId, "invalidBaseCertificateId")
MERVANE_RULE(validNonce, nonce, "invalidNonce")
MERVANE_RULE(validTargetVIN, targetVin, "invalidTargetVin")
MERVANE_RULE(validTargetECU, targetEcu, "invalidTargetEcu")
MERVANE_RULE(validPublicKey, publicKey, "invalidPublicKey")

#undef MERVANE_RULE

bool rules::isNotExpired(const Certificate& certificate, const entity::EntityEnvironment& environment) {
    // The validity check only reads the record; the model declares it non-const.
    const auto problem = const_cast<Certificate&>(certificate).validityProblem(environment);
    // False covers a certificate whose validity has not begun as well as an expired one. Callers
    // get only the boolean; the reason goes to the diagnostic log, and the exception objects below
    // are built for that record and not thrown.
    if (!problem) return true;
    // The record names the reason as the failure the check would raise.
    if (problem->kind == entity::ValidityProblem::Kind::NotYetValid) {
        const entity::CertificateNotYetValidException reason(problem->message);
        environment.diagnostic(common::control::Level::FINEST, kClassName, reason.what(), &reason);
    } else {
        const entity::CertificateExpiredException reason(problem->message);
        environment.diagnostic(common::control::Level::FINEST, kClassName, reason.what(), &reason);
    }
    return false;
}

// True means wrong, and an absent VIN is wrong. The text is not trimmed, so a stray space makes 18
// characters and fails.
bool rules::isVINLengthNotCorrect(const std::optional<std::string>& vin) {
    return !vin || text::characterLength(*vin) != 17;
}

bool rules::isECULengthNotCorrect(const std::optional<std::string>& ecu) {
    // Measured in bytes after trimming, so 30 is the longest accepted. An empty text is not
    // refused, unlike an empty VIN.
    return !ecu || text::byteLength(ascii::trimUpToSpace(*ecu)) >= 31;
}

bool rules::validTargetVIN(std::string_view list) {
    // One bad entry fails the whole list. Two VINs joined by ", " are checked as two entries of 17
    // characters, and an empty entry between others fails.
    for (const auto& entry : ascii::splitDroppingTrailingEmpty(list, ", "))
        if (isVINLengthNotCorrect(entry)) return false;
    return true;
}

bool rules::validatedEcus(std::string_view list) {
    for (const auto& entry : ascii::splitDroppingTrailingEmpty(list, ", "))
        if (isECULengthNotCorrect(entry)) return false;
    return true;
}

bool rules::validatedUniqueEcuId(std::string_view list, bool vsm) {
    const std::size_t limit = vsm ? 30 : 15;
    for (const auto& entry : ascii::splitDroppingTrailingEmpty(list, ", "))
        if (text::byteLength(ascii::trimUpToSpace(entry)) > limit) return false;
    return true;
}

bool rules::validedServices(std::string_view list) {
    for (const auto& entry : ascii::splitDroppingTrailingEmpty(list, ", "))
        if (text::byteLength(ascii::trimUpToSpace(entry)) >= 9) return false;
    return true;
}

bool rules::validKeyUsage(const std::optional<std::vector<bool>>& flags) {
    if (!flags) return false;
    int set = 0;
    for (bool f : *flags)
        if (f) ++set;
    // Exactly one usage must be set: flags of true, false, true count 2 and fail, as does a list
    // with none set.
    return set == 1;
}

// Returns nothing when the rule passes. Otherwise the text gains a leading space and a closing
// line break, so "Bad nonce" is stored as " Bad nonce\n", and the message arguments stay absent.
std::optional<ValidationError> rules::check(const ValidationRule& rule, const Certificate& certificate,
                                            std::string_view text, std::string_view messageKey) {
    if (rule.test(certificate)) return std::nullopt;
    return ValidationError(certificate.getSubjectKeyIdentifier(), " " + std::string(text) + "\n",
                           std::string(messageKey));
}

// Accepts a plain function for checks that have no rule object; keep its error format the same as
// in the overload above.
std::optional<ValidationError> rules::check(bool (*rule)(const Certificate&), const Certificate& certificate,
                                            std::string_view text, std::string_view messageKey) {
    if (rule(certificate)) return std::nullopt;
    return ValidationError(certificate.getSubjectKeyIdentifier(), " " + std::string(text) + "\n",
                           std::string(messageKey));
}

}  // namespace mervane::certificates::control::validation

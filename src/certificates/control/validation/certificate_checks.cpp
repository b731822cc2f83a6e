/*
 * Judges certificate records in two styles over a shared set of rules. The list validations add
 * one entry per check, empty for a pass, so a caller sees the failures together; the chain checks
 * return at the first failure and, for kinds other than a root, finish with a signature check.
 * Signature checks meet in verifySignature, which takes the issuer's key from an IssuerKeys cache,
 * branches on X.509 or attribute certificate, and turns security and I/O exceptions into false
 * plus an audit record. The state kept between calls is limited to constant tables and the cache a
 * caller hands in, whose map is guarded by its mutex.
 */
#include "certificates/control/validation/certificate_checks.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "certificates/control/validation/validation_rules.hpp"
#include "certificates/control/validation/validation_text.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/ascii.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/signatures.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::certificates::control::validation {

using common::control::Level;
using common::control::MetadataManager;
using entity::CertificateParser;
using entity::CertificateType;

namespace {

constexpr std::string_view kClassName = "CertificatesValidator";
constexpr std::string_view kPureEd25519Oid = "1.3.101.112";

// One rule checked under its own key, text in the request's language.
std::optional<ValidationError> ruleCheck(const ValidationRule& rule, const Certificate& c,
                                         const MetadataManager& m) {
    // The text is looked up for a failure only (a store's check runs a dozen rules a certificate).
    if (rule.test(c)) return std::nullopt;
    return rules::check(rule, c, m.getMessage(rule.messageKey()), rule.messageKey());
}

// Adds an entry for passed rules too, in the order of the list. The length of a result therefore
// depends on which rules apply, not on how many failed.
void append(ValidationResult& into, const std::vector<const ValidationRule*>& rules, const Certificate& c,
            const MetadataManager& m) {
    for (const auto* rule : rules) into.push_back(ruleCheck(*rule, c, m));
}

void appendAll(ValidationResult& into, ValidationResult more) {
    for (auto& entry : more) into.push_back(std::move(entry));
}

// An absent type compares unequal to every enumerator, so a certificate without a type answers
// false here rather than raising an error.
bool isType(const Certificate& c, CertificateType type) { return c.getType() == type; }

// A type can be unknown in two ways, absent or NO_TYPE. The presence test has to come first,
// because reading an empty optional is undefined.
bool typeKnown(const Certificate& c) {
    return c.getType().has_value() && *c.getType() != CertificateType::NO_TYPE;
}

std::optional<ValidationError> typeCheck(const Certificate& c, const MetadataManager& m) {
    if (typeKnown(c)) return std::nullopt;
    // An absent type is reported under the name of NO_TYPE, so both unknown cases give the same
    // message.
    const std::string typeName(entity::name(c.getType().value_or(CertificateType::NO_TYPE)));
    return ValidationError(c.getSubjectKeyIdentifier(),
                           " " + m.getMessage("invalidCertificateType", {typeName}) + "\n",
                           "invalidCertificateType");
}

// Stands apart from the ValidationRule lists because expiry needs the environment as well, while a
// rule's test takes the certificate alone.
std::optional<ValidationError> expiryCheck(const Certificate& c, const MetadataManager& m,
                                           const entity::EntityEnvironment& environment) {
    constexpr std::string_view key = "certificateExpiredInvalidDates";
    if (rules::isNotExpired(c, environment)) return std::nullopt;
    return ValidationError(c.getSubjectKeyIdentifier(),
                           " " + m.getMessage(key, {c.getSubjectKeyIdentifier()}) + "\n", std::string(key));
}

// One row of the length table. An absent value is measured as empty text. The limit etmLimit
// replaces limit for ETM ECU certificates, and key serves both as message key and as the key of
// the reported error. Since key is only a view, it must point to text that outlives the table, as
// the literals do.
struct LengthCheck {
    std::function<std::optional<std::string>(const Certificate&)> value;
    std::size_t limit;
    std::size_t etmLimit;
    std::string_view key;
};

// Built once on the first call and then only read, so threads can share it. Row order is the order
// of the result entries; a new row lengthens the lists of checkCertificateDBFieldsLength and
// basicValidation by one.
const std::vector<LengthCheck>& lengthChecks() {
    static const std::vector<LengthCheck> checks = {
        {[](const Certificate& c) { return c.x509.algorithmIdentifier; }, 255, 255, "invalidAlgIdentifier"},
        {[](const Certificate& c) { return c.getAuthorityKeyIdentifier(); }, 120, 120,
         "invalidAuthKeyIdentifier"},
        {[](const Certificate& c) { return c.x509.baseCertificateID; }, 255, 255, "invalidBaseCertificateId"},
        {[](const Certificate& c) { return c.x509.basicConstraints; }, 255, 255, "invalidBasicConstraints"},
        {[](const Certificate& c) { return c.x509.issuer; }, 50, 50, "invalidIssuer"},
        {[](const Certificate& c) { return c.store.issuerSerialNumber; }, 100, 100,
         "invalidIssuerSerialNumber"},
        {[](const Certificate& c) { return c.extensions.nonce; }, 150, 150, "invalidNonce"},
        {[](const Certificate& c) { return c.extensions.prodQualifier; }, 50, 50, "invalidProdQualifier"},
        {[](const Certificate& c) { return c.x509.serialNo; }, 100, 100, "invalidSerialNumber"},
        {[](const Certificate& c) { return c.extensions.specialECU; }, 30, 30, "invalidSpecialEcu"},
        // The column was widened to 64 characters for ETM ECU certificates only.
        {[](const Certificate& c) { return c.x509.subject; }, 50, 64, "invalidSubject"},
        {[](const Certificate& c) { return c.getSubjectKeyIdentifier(); }, 120, 120,
         "invalidSubjKeyIdentifier"},
        {[](const Certificate& c) { return c.x509.subjectPublicKey; }, 150, 150, "invalidPublicKey"},
        {[](const Certificate& c) { return c.extensions.targetSubjectKeyIdentifier; }, 120, 120,
         "invalidTargetSubjectKeyIdentifier"},
        {[](const Certificate& c) { return c.extensions.userRole; }, 255, 255, "invalidUserRole"},
        {[](const Certificate& c) { return c.x509.version; }, 20, 20, "invalidVersion"},
    };
    return checks;
}

namespace R = rules;

// The key of the issuer's X.509 certificate as a key of the Ed25519 provider; a key that is no
// valid Ed25519 point is an invalid-key failure of the verification.
std::shared_ptr<crypto::PublicKey> issuerPublicKey(const crypto::X509Certificate& issuer) {
    const auto& bits = issuer.getSubjectPublicKeyBits();
    // An Ed25519 public key is exactly 32 bytes, so any other size is refused before the key
    // object is built.
    if (bits.bytes.size() != 32) throw crypto::InvalidKeyException("issuer public key is not an Ed25519 key");
    // The handlers in verifySignature do not cover std::invalid_argument. Without this conversion
    // a bad point would escape to the caller instead of being handled as an invalid key.
    try {
        return std::make_shared<crypto::EdDSAPublicKey>(bits.bytes);
    } catch (const std::invalid_argument& e) {
        throw crypto::InvalidKeyException(e.what());
    }
}

// Failure is signalled by exception only: verifySignature returns true as soon as this call comes
// back. A branch added here must therefore throw on a mismatch, not just return.
void verifyX509(const crypto::X509Certificate& certificate, const std::shared_ptr<crypto::PublicKey>& key) {
    // Signatures other than pure Ed25519 are left to the certificate's own verify, restricted to
    // SystemOnly. The stricter steps below belong to the Ed25519 path.
    if (certificate.getSigAlgOID() != kPureEd25519Oid) {
        certificate.verify(key, crypto::AcceptedSignatures::SystemOnly);
        return;
    }
    // X.509 states the signature algorithm twice, and only the copy inside the TBS part is covered
    // by the signature. Comparing the encoded forms also catches a difference in the parameters,
    // not just in the identifier.
    if (certificate.getSignatureAlgorithm().encoded != certificate.getTbsSignatureAlgorithm().encoded)
        throw crypto::CertificateException("signature algorithm mismatch");
    // The key is dereferenced in the next step, so a null one has to become an exception first.
    if (!key) throw crypto::InvalidKeyException("cannot identify EdDSA public key");
    // The engine answers a mismatch with false; it is raised as an exception so that it reaches
    // the audit record like the other failures.
    if (!crypto::eddsa::verify(*key, certificate.getTBSCertificate(), certificate.getSignature()))
        throw crypto::SignatureException("Signature does not match.");
}

// Writes two entries: the exception's own text at FINEST for diagnosis, then the translated
// warning that identifies the certificate by authority key identifier, serial number and role.
void recordVerificationFailure(const RawData& certificateData, const std::exception& error,
                               common::control::Logger& logger) {
    logger.logToFile(Level::FINEST, kClassName, error.what(), &error);
    const crypto::CertificateObject* object = nullptr;
    // The object pointer is only a view into what held refers to, so held has to stay in scope
    // until the parser calls below are done.
    entity::CertificateObjectPtr held = certificateData.getExisting();
    object = held.get();
    std::string aki;
    std::string serial;
    std::string role(entity::getText(CertificateType::NO_TYPE));
    // Without a parsed object the warning is still written, with empty identifier and serial
    // number and the text of NO_TYPE as role.
    if (object) {
        const CertificateParser parser{entity::ModelLog(logger)};
        aki = parser.getAuthorityKeyIdentifier(object);
        serial = CertificateParser::getSerialNumber(object);
        role = std::string(entity::getText(parser.getPKIRole(object).value_or(CertificateType::NO_TYPE)));
    }
    logger.logWithTranslation(Level::WARNING, "000015", "signatureVerificationFailed", {aki, serial, role},
                              kClassName);
}

// Starts with the bare authority key identifier because both callers end their own text with the
// "AKI:" label. Absent parts appear as "null": no AKI, SKI 12 and serial 7 give "null SKI: 12
// Serial No: 7 type: ...".
std::string keyPairText(const Certificate& c) {
    return c.getAuthorityKeyIdentifier().value_or("null") +
           " SKI: " + c.getSubjectKeyIdentifier().value_or("null") +
           " Serial No: " + c.x509.serialNo.value_or("null") +
           " type: " + std::string(c.getType() ? entity::name(*c.getType()) : std::string_view("null"));
}

}  // namespace

// Unlike extendedValidation, an unknown type does not end the list; the length checks still run.
// The result has 1 + 16 = 17 entries, or 18 with the expiry check.
ValidationResult certificate::basicValidation(const Certificate& certificate, bool checkExpiry,
                                              const MetadataManager& messages,
                                              const entity::EntityEnvironment& environment) {
    ValidationResult result;
    result.push_back(typeCheck(certificate, messages));
    appendAll(result, checkCertificateDBFieldsLength(certificate, messages));
    // A skipped expiry check leaves no empty entry behind, so the list is shorter rather than
    // padded.
    if (checkExpiry) result.push_back(expiryCheck(certificate, messages, environment));
    return result;
}

ValidationResult certificate::checkCertificateDBFieldsLength(const Certificate& certificate,
                                                             const MetadataManager& messages) {
    ValidationResult result;
    const bool etm = isType(certificate, CertificateType::ETM_ECU_CERTIFICATE);
    for (const auto& check : lengthChecks()) {
        // A missing field counts as length 0 and passes. Whether a field must be present is for
        // the rules of the other validations to decide.
        const std::string value = check.value(certificate).value_or("");
        const std::size_t limit = etm ? check.etmLimit : check.limit;
        // The limit itself is still allowed. A subject of 50 characters passes and one of 51
        // fails, while for an ETM ECU certificate 64 passes and 65 fails.
        if (text::characterLength(value) <= limit) {
            result.emplace_back(std::nullopt);
        } else {
            result.emplace_back(ValidationError(certificate.getSubjectKeyIdentifier(),
                                                " " + messages.getMessage(check.key) + "\n",
                                                std::string(check.key)));
        }
    }
    return result;
}

// A certificate of known type gets 12 entries before the kind-specific ones: type, five common
// rules, three more, version, serial number and expiry. An ETM ECU certificate gets 8, as four of
// those rules do not apply to it.
ValidationResult certificate::extendedValidation(const Certificate& certificate,
                                                 const MetadataManager& messages,
                                                 const entity::EntityEnvironment& environment) {
    ValidationResult result;
    auto type = typeCheck(certificate, messages);
    // The rules that follow are chosen by type, so an unknown type ends the list with this single
    // entry.
    if (type) {
        result.push_back(std::move(type));
        return result;
    }
    // Stands for the passed type check and keeps the promise of one entry per performed check.
    result.emplace_back(std::nullopt);
    const bool etm = isType(certificate, CertificateType::ETM_ECU_CERTIFICATE);
    append(result,
           {&R::validPublicKey(), &R::validAuthorityKeyIdentifier(), &R::validSubjectKeyIdentifier(),
            &R::validAlgorithmIdentifier(), &R::validSignature()},
           certificate, messages);
    // ETM ECU certificates are exempt from the product qualifier, PKI role and issuer rules here
    // and from the serial number rule below. Version applies to both groups and sits between the
    // two conditions, which keeps the order of entries the same for both.
    if (!etm)
        append(result, {&R::validProdQualifier(), &R::validPKIRole(), &R::validIssuer()}, certificate,
               messages);
    append(result, {&R::validVersion()}, certificate, messages);
    if (!etm) append(result, {&R::validSerialNumber()}, certificate, messages);
    result.push_back(expiryCheck(certificate, messages, environment));
    appendAll(result, getSpecificValidation(certificate, messages));
    return result;
}

// Also called directly by the chain checks, where no type check has run before, so an absent type
// has to be handled here: it is treated as NO_TYPE and ends in the default branch.
ValidationResult certificate::getSpecificValidation(const Certificate& certificate,
                                                    const MetadataManager& messages) {
    const auto type = certificate.getType().value_or(CertificateType::NO_TYPE);
    // Leaves before the subject rule is added, so an enhanced-rights certificate is not judged by
    // its subject.
    if (type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE)
        return validEnhRightsCertificateStructure(certificate, messages);
    ValidationResult result;
    result.push_back(ruleCheck(R::validSubject(), certificate, messages));
    switch (type) {
        case CertificateType::ECU_CERTIFICATE:
            appendAll(result, validEcuCertificateStructure(certificate, messages));
            break;
        case CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE:
            appendAll(result, validDiagCertificateStructure(certificate, messages));
            break;
        case CertificateType::TIME_CERTIFICATE:
            appendAll(result, validTimeCertificateStructure(certificate, messages));
            break;
        case CertificateType::VARIANT_CODE_USER_CERTIFICATE:
            appendAll(result, validVariantCodingUserCertificateStructure(certificate, messages));
            break;
        // Needs nothing beyond the subject rule. The empty case keeps this kind out of the default
        // branch, which would add the key usage and basic constraints rules.
        case CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE:
            break;
        case CertificateType::ETM_ECU_CERTIFICATE:
            appendAll(result, validETMEcuCertificateStructure(certificate, messages));
            break;
        // Takes the kinds not named above, the root CA among them, as well as NO_TYPE.
        default:
            appendAll(result, validStandardStructure(certificate, messages));
            break;
    }
    return result;
}

ValidationResult certificate::validEcuCertificateStructure(const Certificate& c, const MetadataManager& m) {
    ValidationResult r;
    append(r, {&R::validUniqueEcuId(), &R::validSpecialECU()}, c, m);
    return r;
}

// Also the base of the time certificate's list, so a rule added here applies to both kinds.
ValidationResult certificate::validDiagCertificateStructure(const Certificate& c, const MetadataManager& m) {
    ValidationResult r;
    append(r, {&R::validUserRole(), &R::validTargetECU(), &R::validTargetVIN()}, c, m);
    return r;
}

ValidationResult certificate::validTimeCertificateStructure(const Certificate& c, const MetadataManager& m) {
    ValidationResult r = validDiagCertificateStructure(c, m);
    append(r, {&R::validNonce()}, c, m);
    return r;
}

// The target rules of a diagnostic certificate without its user role rule.
ValidationResult certificate::validVariantCodingUserCertificateStructure(const Certificate& c,
                                                                         const MetadataManager& m) {
    ValidationResult r;
    append(r, {&R::validTargetECU(), &R::validTargetVIN()}, c, m);
    return r;
}

// Lists the subject rule itself. Through getSpecificValidation an ETM ECU certificate therefore
// has two subject entries, while a direct call has one.
ValidationResult certificate::validETMEcuCertificateStructure(const Certificate& c,
                                                              const MetadataManager& m) {
    ValidationResult r;
    append(r, {&R::validSubject(), &R::validUniqueEcuId(), &R::validTargetVIN()}, c, m);
    return r;
}

ValidationResult certificate::validEnhRightsCertificateStructure(const Certificate& c,
                                                                 const MetadataManager& m) {
    ValidationResult r;
    append(r, {&R::validTargetECU(), &R::validTargetVIN(), &R::validServices(), &R::validBaseCertificateID()},
           c, m);
    // Only this variant must name a target subject key identifier; its list has five entries
    // instead of four.
    if (c.isSecOCISCert()) append(r, {&R::validTargetSubjectKeyIdentifier()}, c, m);
    return r;
}

ValidationResult certificate::validStandardStructure(const Certificate& c, const MetadataManager& m) {
    ValidationResult r;
    append(r, {&R::validKeyUsage(), &R::validBasicConstraints()}, c, m);
    return r;
}

// Applies the same ten rules to every kind, ETM ECU certificates included, and does not look at
// the type. No texts are looked up, as the answer is only yes or no.
bool certificate::certificateStructureValid(const Certificate& certificate,
                                            const entity::EntityEnvironment& environment) {
    // Keeps the addresses of the rules for the life of the program, so the rule functions must
    // return references to objects that live just as long.
    static const std::vector<const ValidationRule*> rules = {&R::validPublicKey(),
                                                             &R::validAuthorityKeyIdentifier(),
                                                             &R::validSubjectKeyIdentifier(),
                                                             &R::validAlgorithmIdentifier(),
                                                             &R::validSignature(),
                                                             &R::validProdQualifier(),
                                                             &R::validPKIRole(),
                                                             &R::validIssuer(),
                                                             &R::validVersion(),
                                                             &R::validSerialNumber()};
    for (const auto* rule : rules)
        if (!rule->test(certificate)) return false;
    return R::isNotExpired(certificate, environment);
}

// Judges this one certificate. The parent supplies a key but is not itself validated here, so true
// says nothing about the certificates further up. The rules run before the signature, so a record
// that breaks them costs no cryptography and leaves no "000015" record.
bool certificate::isValidInChain(const Certificate& certificate, const MetadataManager& messages,
                                 common::control::Logger& logger,
                                 const entity::EntityEnvironment& environment) {
    if (!certificateStructureValid(certificate, environment)) return false;
    if (hasErrors(getSpecificValidation(certificate, messages))) return false;
    // A root has no issuer above it, so for this kind the structure and kind rules are the whole
    // check.
    if (isType(certificate, CertificateType::ROOT_CA_CERTIFICATE)) return true;
    if (isType(certificate, CertificateType::ENHANCED_RIGHTS_CERTIFICATE))
        return enhancedRightsSigVerification(certificate, logger);
    return regularCertificate(certificate, logger);
}

// The issuer is given by the caller instead of being read from the link certificate's parent, and
// the signature is checked for every kind, without the root and enhanced-rights branches of
// isValidInChain.
bool certificate::isValidLinkCertInChain(const Certificate& issuer, const Certificate& linkCertificate,
                                         const MetadataManager& messages, common::control::Logger& logger,
                                         const entity::EntityEnvironment& environment) {
    if (!certificateStructureValid(linkCertificate, environment)) return false;
    if (hasErrors(getSpecificValidation(linkCertificate, messages))) return false;
    const RawData* issuerData = issuer.getRawData();
    const RawData* linkData = linkCertificate.getRawData();
    // Missing raw data answers false before any verification is tried, so this case writes no
    // audit record.
    if (!issuerData || !linkData) return false;
    return verifySignature(*issuerData, *linkData, logger);
}

// A missing parent or missing raw data is a plain false without a record; "000015" is written only
// once verifySignature has been reached.
bool certificate::regularCertificate(const Certificate& certificate, common::control::Logger& logger) {
    const auto parent = certificate.getParent();
    if (!parent) return false;
    const RawData* issuerData = parent->getRawData();
    const RawData* ownData = certificate.getRawData();
    if (!issuerData || !ownData) return false;
    return verifySignature(*issuerData, *ownData, logger);
}

// The signer sits two levels up. With A above B above C, where C is the enhanced-rights
// certificate, C is checked under A's key and B only leads the way to A. If either level is
// missing the answer is false.
bool certificate::enhancedRightsSigVerification(const Certificate& certificate,
                                                common::control::Logger& logger) {
    const auto parent = certificate.getParent();
    if (!parent) return false;
    const auto grandparent = parent->getParent();
    if (!grandparent) return false;
    const RawData* issuerData = grandparent->getRawData();
    const RawData* ownData = certificate.getRawData();
    if (!issuerData || !ownData) return false;
    return verifySignature(*issuerData, *ownData, logger);
}

namespace {

std::shared_ptr<crypto::PublicKey> keyOfIssuerData(const RawData& issuerData) {
    const auto issuer = issuerData.getCert();
    // Raised rather than returned as null, so that verifySignature records the failure and answers
    // false.
    if (!issuer) throw crypto::CertificateException("the issuer holds no X.509 certificate");
    return issuerPublicKey(*issuer);
}

}  // namespace

// Looks up under the lock, reads the key without it, then stores under the lock again. Two threads
// may read the same issuer's key at once; emplace keeps the first one stored, and the other thread
// still returns its own equal key.
std::shared_ptr<crypto::PublicKey> certificate::IssuerKeys::of(const RawData& issuerData) {
    // Kept by the DER the key is read from; data parsed elsewhere (no bytes of its own) is not kept.
    const auto* stored = dynamic_cast<const entity::CertificateData*>(&issuerData);
    if (!stored || !stored->getCertificateBytes()) return keyOfIssuerData(issuerData);
    const auto& bytes = *stored->getCertificateBytes();
    {
        // The inner scope releases the mutex before the issuer is parsed, so a slow parse does not
        // hold up other threads, and the second lock below does not block on this one.
        std::lock_guard lock(mutex_);
        if (const auto found = keys_.find(bytes); found != keys_.end()) return found->second;
    }
    // An exception leaves here before anything is stored, which is what keeps failing issuers out
    // of the map.
    auto key = keyOfIssuerData(issuerData);
    std::lock_guard lock(mutex_);
    // Bounds the memory by starting over: with 256 keys held, the next new issuer empties the map
    // and becomes its only entry. Keys already handed out stay valid through their shared
    // pointers.
    if (keys_.size() >= kMostKeys) keys_.clear();
    keys_.emplace(bytes, key);
    return key;
}

bool certificate::verifySignature(const RawData& issuerData, const RawData& certificateData,
                                  common::control::Logger& logger) {
    // This cache lives for a single call and saves nothing. Callers with many certificates should
    // pass their own to the overload below.
    IssuerKeys once;
    return verifySignature(issuerData, certificateData, logger, once);
}

bool certificate::verifySignature(const RawData& issuerData, const RawData& certificateData,
                                  common::control::Logger& logger, IssuerKeys& keys) {
    try {
        // Read inside the try block, so an unusable issuer key also ends as false. The record then
        // names the certificate being checked, not the issuer.
        const auto key = keys.of(issuerData);
        if (certificateData.isCertificate()) {
            const auto certificate = certificateData.getCert();
            if (!certificate) throw crypto::CertificateException("no X.509 certificate");
            verifyX509(*certificate, key);
            return true;
        }
        const auto holder = certificateData.getAttributesCertificateHolder();
        if (!holder) throw crypto::CertificateException("no attribute certificate");
        // A mismatch comes back as false without an exception, so it leaves no "000015" record,
        // whereas an X.509 mismatch is thrown by verifyX509 and recorded.
        return verifySignatureAttributeHolder(key, *holder);
    } catch (const crypto::GeneralSecurityException& e) {
        recordVerificationFailure(certificateData, e, logger);
    } catch (const crypto::IOFailure& e) {
        recordVerificationFailure(certificateData, e, logger);
    }
    // Reached only after one of the two handlers above. Exceptions of other types pass on to the
    // caller.
    return false;
}

bool certificate::verifySignatureAttributeHolder(
    const std::shared_ptr<crypto::PublicKey>& issuerPublicKey,
    const crypto::AttributeCertificateHolder& attributeCertificate) {
    if (!issuerPublicKey) throw crypto::InvalidKeyException("cannot identify EdDSA public key");
    return crypto::ed25519ph::verify(*issuerPublicKey, attributeCertificate.getAcinfo(),
                                     attributeCertificate.getSignature());
}

// An ECU certificate may lack a stored key pair: it answers true and nothing is logged. The other
// kinds get the warning and false.
bool certificate::reportMissingKeyPair(const Certificate& certificate, common::control::Logger& logger) {
    if (isType(certificate, CertificateType::ECU_CERTIFICATE)) return true;
    logger.log(Level::WARNING, "000382",
               "Private key was not found for certificate with AKI: " + keyPairText(certificate), kClassName);
    return false;
}

bool certificate::matchStoredPrivateKey(std::optional<std::string_view> containerKey,
                                        const std::optional<std::string>& storedPrivateKey,
                                        const Certificate& certificate, common::control::Logger& logger) {
    const crypto::UserCryptoEngine engine;
    // The presence test guards the dereference in the same expression. A pair whose private key is
    // absent therefore counts as a mismatch and is logged as "000381", not as the missing pair of
    // "000382".
    const bool matches = storedPrivateKey &&
                         engine.matchPublicKeys(containerKey, certificate.x509.subjectPublicKey.value_or(""),
                                                *storedPrivateKey);
    if (matches) return true;
    logger.log(Level::WARNING, "000381",
               "Public key generated from private key does not match the one in certificate with AKI:" +
                   keyPairText(certificate),
               kClassName);
    return false;
}

// The sense is inverted: "true" or "TRUE" gives false, while "yes" or an absent value gives true.
// A user without the setting does not get this far, since isBasicValidation answers false first.
bool certificate::isBasicValidationValue(const std::optional<std::string>& value) {
    return !common::control::ascii::equalsIgnoringCase(value.value_or(""), "true");
}

}  // namespace mervane::certificates::control::validation

#pragma once

// Whether a certificate record is acceptable: list validations that report every failed check
// (basic, extended, kind-specific, database field lengths), yes/no chain checks that stop at the
// first failure, signature verification under the issuer's key, the key-pair match and the
// per-user switch VALIDATE_CERTS. Stateless.
//
//   auto errors = certificate::extendedValidation(*record, messages);
//   if (hasErrors(errors)) ...
//
// Lists hold one entry per performed check, empty when it passed. Errors reading the encoded
// certificate pass to the caller unchanged. Texts are in the request's language; the audit
// records ("000015", "000381", "000382") are English.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "certificates/control/validation/validation_error.hpp"
#include "certificates/entity/certificate.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/key.hpp"

namespace mervane::certificates::control::validation {

using entity::Certificate;
using entity::RawData;

namespace certificate {

// How the templates below read their arguments: a record or a pointer to one, an optional
// text, a secret or a character pointer.
namespace detail {

template <class T>
const auto& deref(const T& value) {
    if constexpr (requires {
                      *value;
                      value.get();
                  }) {
        return *value;
    } else {
        return value;
    }
}
// A container key as a secret (the session's) or as text (a test's session).
template <class T>
std::optional<std::string_view> asOptionalView(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    if constexpr (requires { value->text(); }) {
        return value->text();
    } else {
        return std::string_view(*value);
    }
}
template <class T>
std::optional<std::string> asOptionalText(const T& value) {
    if constexpr (requires {
                      value.has_value();
                      *value;
                  }) {
        return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    } else if constexpr (std::is_pointer_v<T>) {
        return value ? std::optional<std::string>(std::string(value)) : std::nullopt;
    } else {
        return std::string(value);
    }
}

}  // namespace detail

inline constexpr std::string_view kValidateCertsKey = "VALIDATE_CERTS";

// Type check, the 16 length checks, then the expiry check when `checkExpiry`. The environment
// gives the expiry check its time, tolerance and clock alert.
ValidationResult basicValidation(const Certificate& certificate, bool checkExpiry,
                                 const common::control::MetadataManager& messages,
                                 const entity::EntityEnvironment& environment);
// Type check (alone when it fails), the field rules, expiry, then getSpecificValidation.
ValidationResult extendedValidation(const Certificate& certificate,
                                    const common::control::MetadataManager& messages,
                                    const entity::EntityEnvironment& environment);
// The subject rule and the rules of the certificate's kind.
ValidationResult getSpecificValidation(const Certificate& certificate,
                                       const common::control::MetadataManager& messages);
// The 16 database column limits, always all of them.
ValidationResult checkCertificateDBFieldsLength(const Certificate& certificate,
                                                const common::control::MetadataManager& messages);

// The kind lists of getSpecificValidation (each without the leading subject check).
ValidationResult validEcuCertificateStructure(const Certificate& c,
                                              const common::control::MetadataManager& m);
ValidationResult validDiagCertificateStructure(const Certificate& c,
                                               const common::control::MetadataManager& m);
ValidationResult validTimeCertificateStructure(const Certificate& c,
                                               const common::control::MetadataManager& m);
ValidationResult validVariantCodingUserCertificateStructure(const Certificate& c,
                                                            const common::control::MetadataManager& m);
ValidationResult validETMEcuCertificateStructure(const Certificate& c,
                                                 const common::control::MetadataManager& m);
ValidationResult validEnhRightsCertificateStructure(const Certificate& c,
                                                    const common::control::MetadataManager& m);
ValidationResult validStandardStructure(const Certificate& c, const common::control::MetadataManager& m);

// The structural rules up to expiry, stopping at the first failure; no messages.
bool certificateStructureValid(const Certificate& certificate, const entity::EntityEnvironment& environment);
// Structure, kind rules, then the signature against the parent (none for a root CA; the
// grandparent for an enhanced-rights certificate).
bool isValidInChain(const Certificate& certificate, const common::control::MetadataManager& messages,
                    common::control::Logger& logger, const entity::EntityEnvironment& environment);
bool isValidLinkCertInChain(const Certificate& issuer, const Certificate& linkCertificate,
                            const common::control::MetadataManager& messages, common::control::Logger& logger,
                            const entity::EntityEnvironment& environment);
bool regularCertificate(const Certificate& certificate, common::control::Logger& logger);
bool enhancedRightsSigVerification(const Certificate& certificate, common::control::Logger& logger);

// Signature of the certificate data (X.509 or attribute certificate) under the public key
// of the issuer's X.509 certificate: Ed25519ph (the private identifier) through the
// provider "PLED25519", pure Ed25519 (1.3.101.112) through its "NonewithEdDSA" engine.
// Cryptographic failures answer false after the WARNING record "000015".
bool verifySignature(const RawData& issuerData, const RawData& certificateData,
                     common::control::Logger& logger);

// The issuers' keys of verifySignature, made once per issuer certificate (by its DER bytes)
// for a caller that verifies many certificates of few issuers: parsing the issuer and checking
// its point cost more than the verification itself. Issuers that fail are not kept, so each
// of their certificates fails and is recorded as without the cache. Thread-safe.
class IssuerKeys {
public:
    std::shared_ptr<crypto::PublicKey> of(const RawData& issuerData);

private:
    static constexpr std::size_t kMostKeys = 256;
    std::mutex mutex_;
    std::map<common::control::Bytes, std::shared_ptr<crypto::PublicKey>> keys_;
};
bool verifySignature(const RawData& issuerData, const RawData& certificateData,
                     common::control::Logger& logger, IssuerKeys& keys);
// "SHA512withEdDSA" of "PLED25519" over the exact acinfo bytes; a mismatch is false, every
// cryptographic error is raised.
bool verifySignatureAttributeHolder(const std::shared_ptr<crypto::PublicKey>& issuerPublicKey,
                                    const crypto::AttributeCertificateHolder& attributeCertificate);

// The two halves of the key-pair match, for callers that hold the pair themselves.
bool reportMissingKeyPair(const Certificate& certificate, common::control::Logger& logger);
bool matchStoredPrivateKey(std::optional<std::string_view> containerKey,
                           const std::optional<std::string>& storedPrivateKey, const Certificate& certificate,
                           common::control::Logger& logger);

// The stored private key of the certificate must produce its public key. SessionT offers
// getCorrelatedKeyPair(certificate) (the certificate as the caller passes it, a record or a
// pointer to one) answering an optional or pointer-like key pair (itself possibly a pointer)
// with getPrivateKey(), the enciphered stored key; and getContainerKey() (text, may be absent).
template <class SessionT, class CertificateArg>
bool checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(SessionT& session, const CertificateArg& certificate,
                                                        common::control::Logger& logger) {
    const Certificate& record = detail::deref(certificate);
    auto found = session.getCorrelatedKeyPair(certificate);
    if (!found) return reportMissingKeyPair(record, logger);
    const auto& keyPair = *found;
    if constexpr (requires { keyPair.get(); }) {
        if (!keyPair) return reportMissingKeyPair(record, logger);
    }
    const auto containerKey = session.getContainerKey();
    const std::optional<std::string> privateKey =
        detail::asOptionalText(detail::deref(keyPair).getPrivateKey());
    return matchStoredPrivateKey(detail::asOptionalView(containerKey), privateKey, record, logger);
}

// The decision of isBasicValidation for a present setting's value.
bool isBasicValidationValue(const std::optional<std::string>& value);

// The first of the user's settings whose key is exactly "VALIDATE_CERTS". UserT offers
// getConfigurations(): a range of settings (or pointers to them) with getConfigKey() and
// getConfigValue(). The element is returned as the range holds it.
template <class UserT>
auto getValidCertsConfiguration(UserT& user) {
    using Element = std::decay_t<decltype(*std::begin(user.getConfigurations()))>;
    std::optional<Element> found;
    for (const auto& setting : user.getConfigurations()) {
        if (detail::asOptionalText(detail::deref(setting).getConfigKey()) ==
            std::optional<std::string>(kValidateCertsKey)) {
            found = setting;
            break;
        }
    }
    return found;
}
// True when the setting exists and its value is not "true" (case ignored).
template <class UserT>
bool isBasicValidation(UserT& user) {
    const auto setting = getValidCertsConfiguration(user);
    if (!setting) return false;
    return isBasicValidationValue(detail::asOptionalText(detail::deref(*setting).getConfigValue()));
}

}  // namespace certificate

}  // namespace mervane::certificates::control::validation

#pragma once

// The named yes/no rules over a certificate record, the checker that turns a failed rule into a
// ValidationError, and the list functions behind the list rules.
//
//   auto error = ValidationRuleChecker::check(ValidationRules::validIssuer(), certificate,
//                                             messages.getMessage("invalidIssuer"), "invalidIssuer");
//
// Raw values are read from the certificate's DER by the certificate parser; an unreadable DER
// raises the parser's error unchanged. A rule never raises for an absent or malformed value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/validation/validation_error.hpp"
#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::control::validation {

using entity::Certificate;

// A shared, stateless predicate with its name and the message key it is reported under.
class ValidationRule {
public:
    using Predicate = bool (*)(const Certificate&);
    constexpr ValidationRule(std::string_view name, std::string_view messageKey, Predicate predicate)
        : name_(name), messageKey_(messageKey), predicate_(predicate) {}

    bool test(const Certificate& certificate) const { return predicate_(certificate); }
    bool operator()(const Certificate& certificate) const { return predicate_(certificate); }
    std::string_view name() const { return name_; }
    std::string_view messageKey() const { return messageKey_; }

private:
    std::string_view name_;
    std::string_view messageKey_;
    Predicate predicate_;
};

class ValidationRules {
public:
    ValidationRules() = delete;

    static const ValidationRule& validSubject();
    static const ValidationRule& validSerialNumber();
    static const ValidationRule& validVersion();
    static const ValidationRule& validIssuer();
    static const ValidationRule& validProdQualifier();
    static const ValidationRule& validAlgorithmIdentifier();
    static const ValidationRule& validSubjectKeyIdentifier();
    static const ValidationRule& validTargetSubjectKeyIdentifier();
    static const ValidationRule& validPKIRole();
    static const ValidationRule& validSignature();
    static const ValidationRule& validAuthorityKeyIdentifier();
    static const ValidationRule& validKeyUsage();
    static const ValidationRule& validBasicConstraints();
    static const ValidationRule& validUniqueEcuId();
    static const ValidationRule& validSpecialECU();
    static const ValidationRule& validUserRole();
    static const ValidationRule& validServices();
    static const ValidationRule& validBaseCertificateID();
    static const ValidationRule& validNonce();
    static const ValidationRule& validTargetVIN();
    static const ValidationRule& validTargetECU();
    static const ValidationRule& validPublicKey();
    // Certificate::checkValidity completes in the environment (key certificateExpiredInvalidDates).
    // "Expired" and "not yet valid" give false (with a FINEST file record); any other error of the
    // check passes to the caller.
    static bool isNotExpired(const Certificate& certificate, const entity::EntityEnvironment& environment);

    // Absent, or the text does not have exactly 17 characters (not trimmed).
    static bool isVINLengthNotCorrect(const std::optional<std::string>& vin);
    // Absent, or the trimmed text has 31 UTF-8 bytes or more.
    static bool isECULengthNotCorrect(const std::optional<std::string>& ecu);

    // List functions over ", "-separated texts; a list without entries passes.
    static bool validTargetVIN(std::string_view list);
    static bool validatedEcus(std::string_view list);
    static bool validatedUniqueEcuId(std::string_view list, bool vsm);
    static bool validedServices(std::string_view list);
    // Exactly one flag set.
    static bool validKeyUsage(const std::optional<std::vector<bool>>& flags);
};

class ValidationRuleChecker {
public:
    ValidationRuleChecker() = delete;
    // Empty when the rule passes; else an error with the certificate's subject key identifier,
    // " " + text + "\n" and the key, without arguments. Neither looks texts up nor logs.
    static std::optional<ValidationError> check(const ValidationRule& rule, const Certificate& certificate,
                                                std::string_view text, std::string_view messageKey);
    static std::optional<ValidationError> check(bool (*rule)(const Certificate&),
                                                const Certificate& certificate, std::string_view text,
                                                std::string_view messageKey);
};

}  // namespace mervane::certificates::control::validation

#pragma once

// The named yes/no rules over a certificate record, the checker that turns a failed rule into a
// ValidationError, and the list functions behind the list rules.
//
//   auto error = rules::check(rules::validIssuer(), certificate, messages.getMessage("invalidIssuer"),
//                             "invalidIssuer");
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

// The rules of a certificate's fields, each with its name and message key, and the list checks
// behind them.
namespace rules {

const ValidationRule& validSubject();
const ValidationRule& validSerialNumber();
const ValidationRule& validVersion();
const ValidationRule& validIssuer();
const ValidationRule& validProdQualifier();
const ValidationRule& validAlgorithmIdentifier();
const ValidationRule& validSubjectKeyIdentifier();
const ValidationRule& validTargetSubjectKeyIdentifier();
const ValidationRule& validPKIRole();
const ValidationRule& validSignature();
const ValidationRule& validAuthorityKeyIdentifier();
const ValidationRule& validKeyUsage();
const ValidationRule& validBasicConstraints();
const ValidationRule& validUniqueEcuId();
const ValidationRule& validSpecialECU();
const ValidationRule& validUserRole();
const ValidationRule& validServices();
const ValidationRule& validBaseCertificateID();
const ValidationRule& validNonce();
const ValidationRule& validTargetVIN();
const ValidationRule& validTargetECU();
const ValidationRule& validPublicKey();
// Certificate::checkValidity completes in the environment (key certificateExpiredInvalidDates).
// "Expired" and "not yet valid" give false (with a FINEST file record); any other error of the
// check passes to the caller.
bool isNotExpired(const Certificate& certificate, const entity::EntityEnvironment& environment);

// Absent, or the text does not have exactly 17 characters (not trimmed).
bool isVINLengthNotCorrect(const std::optional<std::string>& vin);
// Absent, or the trimmed text has 31 UTF-8 bytes or more.
bool isECULengthNotCorrect(const std::optional<std::string>& ecu);

// List functions over ", "-separated texts; a list without entries passes.
bool validTargetVIN(std::string_view list);
bool validatedEcus(std::string_view list);
bool validatedUniqueEcuId(std::string_view list, bool vsm);
bool validedServices(std::string_view list);
// Exactly one flag set.
bool validKeyUsage(const std::optional<std::vector<bool>>& flags);

// Empty when the rule passes; else an error with the certificate's subject key identifier,
// " " + text + "\n" and the key, without arguments. Neither looks texts up nor logs.
std::optional<ValidationError> check(const ValidationRule& rule, const Certificate& certificate,
                                     std::string_view text, std::string_view messageKey);
std::optional<ValidationError> check(bool (*rule)(const Certificate&), const Certificate& certificate,
                                     std::string_view text, std::string_view messageKey);
}  // namespace rules

}  // namespace mervane::certificates::control::validation

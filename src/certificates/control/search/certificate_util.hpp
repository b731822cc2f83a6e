#pragma once

// Permissions of the PKI backend and stored certificates hold the same facts in two forms: a
// permission gives roles as codes ("0x03", "0x05") and targets and services as lists, a
// certificate keeps display texts ("Diagnostic Authentication Certificate", "After-Sales
// BASIC") and one text per list. These are the conversions and comparisons between the two,
// and the renewal test.
//
//   if (certificate_util::isCertificateMatchingPermission(*certificate, permission)) ...
//
// Comma lists: a text split at each comma together with the white space around it; an absent or
// empty text is the empty list, empty items at the end are dropped, one at the start stays, and
// blanks before the first and after the last item are kept.
//
// A permission record is any type (or pointer to one) with the public members pkiRole and
// userRole (texts), targetECU and targetVIN (lists of texts), each possibly optional; an
// enhanced-rights permission has serviceIds, targetECU and targetVIN.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::control::search::certificate_util {

using Texts = std::vector<std::string>;

// The text split at the delimiter with the white space around it.
Texts asList(const std::optional<std::string>& text, std::string_view delimiter = ",");
// Both comma lists, each sorted (case-sensitive), are equal item by item.
bool compareCommaSeparatedLists(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The sorted comma list equals the sorted list (absent: empty); duplicates count.
bool isEqualsCommaSeparatedListAndList(const std::optional<std::string>& text,
                                       const std::optional<Texts>& list);
// As above, but the printed forms "[a, b]" of the two sorted lists are compared ignoring case;
// since the sort respects case, lists that differ only in case may sort apart and not match.
bool isEqualsIgnoreCaseCommaSeparatedListAndList(const std::optional<std::string>& text,
                                                 const std::optional<Texts>& list);
// A sorted copy joined by ", "; absent: the empty text.
std::string getSortedCommaSeparatedList(const std::optional<Texts>& list);

// "0x01" .. "0x08" to the user-role texts, a new map each call.
std::map<std::string, std::string> getUserRoleMap();
// Blank code: the empty text; a code read as a signed byte literal (decimal, 0x/0X/# hex, leading
// 0 octal, optional sign): 1..8 their texts, any other value the empty text. Not a number or out
// of the byte range: KAVROCertificateException "Invalid user role code: <code>".
std::string getUserRoleFromPermission(const std::optional<std::string>& code);
// The certificate type of a PKI-role code read as an integer literal: its constant name, or its
// display text. No number, or a number without a type (6): KAVROCertificateException
// "Invalid PKI role code: <code>".
std::string getPKIRoleFromPermission(const std::optional<std::string>& code);
std::string getPKIRoleTextFromPermission(const std::optional<std::string>& code);

// Each identifier without any "0x" (case-sensitive), joined by ", " or as a list; absent: empty.
std::string getServicesFromEnhRightsPermission(const std::optional<Texts>& serviceIds);
Texts getServicesListFromEnhRightsPermission(const std::optional<Texts>& serviceIds);

// The fields of the permission records that the comparisons read.
struct PermissionFields {
    std::optional<std::string> pkiRole;
    std::optional<std::string> userRole;
    std::optional<Texts> targetECU;
    std::optional<Texts> targetVIN;
};
struct EnhancedRightsPermissionFields {
    std::optional<Texts> serviceIds;
    std::optional<Texts> targetECU;
    std::optional<Texts> targetVIN;
};

// User role, PKI-role text, target ECUs, target VINs; both codes are converted (and may fail)
// before the first comparison.
bool isCertificateMatchingPermission(const entity::Certificate& certificate,
                                     const PermissionFields& permission);
// What isCertificateMatchingPermission compares, as one value: a certificate matches a
// permission exactly when their keys are equal, so certificates can be found by permission
// through an index instead of being compared one by one.
struct PermissionMatchKey {
    std::string userRole;
    std::string pkiRole;
    Texts targetECU;  // sorted
    Texts targetVIN;  // sorted
    auto operator<=>(const PermissionMatchKey&) const = default;
};
PermissionMatchKey permissionMatchKey(const entity::Certificate& certificate);
// Converts both codes, and may fail, as isCertificateMatchingPermission does.
PermissionMatchKey permissionMatchKey(const PermissionFields& permission);
// An enhanced-rights certificate whose services (ignoring case) and targets equal the
// permission's; "0x" is removed from the permission's service ids first.
bool isCertificateMatchingEnhancedRightsPermission(const entity::Certificate& certificate,
                                                   const EnhancedRightsPermissionFields& permission);

// True when the certificate's end of validity is at or before `now` (local time) plus the
// renewal period: it is due for renewal. The period's parse error passes through; a
// certificate without end of validity is never due.
bool isCertificateValidityExceedingMinimumRenewal(const entity::Certificate& certificate,
                                                  std::string_view renewal,
                                                  std::chrono::sys_time<std::chrono::milliseconds> now);

namespace detail {
template <class T>
const auto& deref(const T& value) {
    if constexpr (requires {
                      *value;
                      value.get();
                  })
        return *value;
    else
        return value;
}
template <class T>
std::optional<std::string> text(const T& value) {
    if constexpr (requires {
                      value.has_value();
                      *value;
                  })
        return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    else
        return std::string(value);
}
template <class T>
std::optional<Texts> texts(const T& value) {
    if constexpr (requires {
                      value.has_value();
                      *value;
                  }) {
        if (!value) return std::nullopt;
        return Texts(value->begin(), value->end());
    } else {
        return Texts(value.begin(), value.end());
    }
}
}  // namespace detail

template <class Permission>
PermissionFields permissionFields(const Permission& permission) {
    const auto& p = detail::deref(permission);
    return {detail::text(p.pkiRole), detail::text(p.userRole), detail::texts(p.targetECU),
            detail::texts(p.targetVIN)};
}
template <class Permission>
EnhancedRightsPermissionFields enhancedRightsPermissionFields(const Permission& permission) {
    const auto& p = detail::deref(permission);
    return {detail::texts(p.serviceIds), detail::texts(p.targetECU), detail::texts(p.targetVIN)};
}

template <class Permission>
requires(!std::is_same_v<Permission, PermissionFields>) bool isCertificateMatchingPermission(
    const entity::Certificate& certificate, const Permission& permission) {
    return isCertificateMatchingPermission(certificate, permissionFields(permission));
}
template <class Permission>
requires(
    !std::is_same_v<
        Permission,
        EnhancedRightsPermissionFields>) bool isCertificateMatchingEnhancedRightsPermission(const entity::
                                                                                                Certificate&
                                                                                                    certificate,
                                                                                            const Permission&
                                                                                                permission) {
    return isCertificateMatchingEnhancedRightsPermission(certificate,
                                                         enhancedRightsPermissionFields(permission));
}

}  // namespace mervane::certificates::control::search::certificate_util

#include "certificates/control/search/certificate_util.hpp"

#include <algorithm>

#include "certificates/control/search/text_lists.hpp"
#include "certificates/control/validation/duration_parser.hpp"
#include "certificates/control/validation/permission_checks.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/entity/user_role.hpp"
#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::search::certificate_util {

namespace ascii = common::control::ascii;

using entity::CertificateType;
namespace permission = validation::permission;

namespace {

// The white space of the list pattern: blank, tab, line feed, vertical tab, form feed, return.
Texts sorted(Texts list) {
    std::sort(list.begin(), list.end());
    return list;
}

std::string join(const Texts& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

CertificateType pkiRoleType(const std::optional<std::string>& code) {
    const auto number = code ? permission::decodeInt(*code) : std::nullopt;
    const auto& roles = entity::pki_role::ROLES();
    const auto found = number ? roles.find(*number) : roles.end();
    if (found == roles.end())
        throw common::control::KAVROCertificateException("Invalid PKI role code: " + code.value_or("null"));
    return found->second;
}

}  // namespace

Texts asList(const std::optional<std::string>& text, std::string_view delimiter) {
    if (!text || text->empty()) return {};
    const std::string_view s = *text;
    Texts pieces;
    std::size_t pos = 0;
    while (!delimiter.empty()) {
        const std::size_t at = s.find(delimiter, pos);
        if (at == std::string_view::npos) break;
        // The match takes the white space before the delimiter (back to where the search
        // started) and after it.
        std::size_t begin = at, end = at + delimiter.size();
        while (begin > pos && ascii::isWhitespace(s[begin - 1])) --begin;
        while (end < s.size() && ascii::isWhitespace(s[end])) ++end;
        pieces.emplace_back(s.substr(pos, begin - pos));
        pos = end;
    }
    pieces.emplace_back(s.substr(pos));
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

bool compareCommaSeparatedLists(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return sorted(asList(a)) == sorted(asList(b));
}

bool isEqualsCommaSeparatedListAndList(const std::optional<std::string>& text,
                                       const std::optional<Texts>& list) {
    return sorted(asList(text)) == sorted(list.value_or(Texts()));
}

bool isEqualsIgnoreCaseCommaSeparatedListAndList(const std::optional<std::string>& text,
                                                 const std::optional<Texts>& list) {
    const std::string a = "[" + join(sorted(asList(text)), ", ") + "]";
    const std::string b = "[" + join(sorted(list.value_or(Texts())), ", ") + "]";
    return ascii::equalsIgnoringCase(a, b);
}

std::string getSortedCommaSeparatedList(const std::optional<Texts>& list) {
    return list ? join(sorted(*list), ", ") : std::string();
}

std::map<std::string, std::string> getUserRoleMap() {
    std::map<std::string, std::string> roles;
    for (int code = 1; code <= 8; ++code)
        roles.emplace("0x0" + std::to_string(code), std::string(entity::user_roles::textFromCode(code)));
    return roles;
}

std::string getUserRoleFromPermission(const std::optional<std::string>& code) {
    if (text::isBlank(code)) return {};
    const auto value = permission::decodeByte(*code);
    if (!value) throw common::control::KAVROCertificateException("Invalid user role code: " + *code);
    return std::string(entity::user_roles::textFromCode(*value));
}

std::string getPKIRoleFromPermission(const std::optional<std::string>& code) {
    return std::string(entity::name(pkiRoleType(code)));
}

std::string getPKIRoleTextFromPermission(const std::optional<std::string>& code) {
    return std::string(entity::getText(pkiRoleType(code)));
}

std::string getServicesFromEnhRightsPermission(const std::optional<Texts>& serviceIds) {
    return join(getServicesListFromEnhRightsPermission(serviceIds), ", ");
}

Texts getServicesListFromEnhRightsPermission(const std::optional<Texts>& serviceIds) {
    Texts ids;
    if (!serviceIds) return ids;
    for (const auto& id : *serviceIds) ids.push_back(ascii::withoutEvery(id, "0x"));
    return ids;
}

bool isCertificateMatchingPermission(const entity::Certificate& certificate,
                                     const PermissionFields& permission) {
    const std::string userRole = getUserRoleFromPermission(permission.userRole);
    const std::string pkiRole = getPKIRoleTextFromPermission(permission.pkiRole);
    // A certificate without user role has the permission's empty role text.
    return certificate.extensions.userRole.value_or(std::string()) == userRole &&
           certificate.getPKIRole() == pkiRole &&
           isEqualsCommaSeparatedListAndList(certificate.extensions.targetECU, permission.targetECU) &&
           isEqualsCommaSeparatedListAndList(certificate.extensions.targetVIN, permission.targetVIN);
}

PermissionMatchKey permissionMatchKey(const entity::Certificate& certificate) {
    return {certificate.extensions.userRole.value_or(std::string()), certificate.getPKIRole(),
            sorted(asList(certificate.extensions.targetECU)),
            sorted(asList(certificate.extensions.targetVIN))};
}

PermissionMatchKey permissionMatchKey(const PermissionFields& permission) {
    std::string userRole = getUserRoleFromPermission(permission.userRole);
    std::string pkiRole = getPKIRoleTextFromPermission(permission.pkiRole);
    return {std::move(userRole), std::move(pkiRole), sorted(permission.targetECU.value_or(Texts())),
            sorted(permission.targetVIN.value_or(Texts()))};
}

bool isCertificateMatchingEnhancedRightsPermission(const entity::Certificate& certificate,
                                                   const EnhancedRightsPermissionFields& permission) {
    const Texts services = getServicesListFromEnhRightsPermission(permission.serviceIds);
    return certificate.getType() == CertificateType::ENHANCED_RIGHTS_CERTIFICATE &&
           isEqualsIgnoreCaseCommaSeparatedListAndList(certificate.extensions.services, services) &&
           isEqualsCommaSeparatedListAndList(certificate.extensions.targetECU, permission.targetECU) &&
           isEqualsCommaSeparatedListAndList(certificate.extensions.targetVIN, permission.targetVIN);
}

bool isCertificateValidityExceedingMinimumRenewal(const entity::Certificate& certificate,
                                                  std::string_view renewal,
                                                  std::chrono::sys_time<std::chrono::milliseconds> now) {
    const auto period = validation::DurationParser::parse(renewal);
    const auto& validTo = certificate.x509.validTo;
    if (!validTo) return false;
    const auto limit = validation::fromLocalDateTime(period.plusTo(validation::toLocalDateTime(now)));
    return *validTo <= limit;
}

}  // namespace mervane::certificates::control::search::certificate_util

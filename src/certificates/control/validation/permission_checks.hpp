#pragma once

// Whether one permission downloaded from the PKI backend is usable. Every broken rule adds one
// English reason; a rejected permission gets one WARNING "000317X" naming it and its reasons.
// Nothing is thrown for a bad field; the permission's valid flag is set to the answer.
//
//   if (permission::validate(downloaded, logger, messages)) keep(downloaded);
//
// The permission value object of the PKI client is read through its public fields pkiRole,
// userRole, renewal (texts), targetECU, targetVIN, uniqueECUID (lists of texts), services (a
// list of enhanced-rights entries with targetECU, targetVIN and serviceIds), its setValid and
// its text form toString(); each may be an optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::validation {

namespace permission {

using Texts = std::optional<std::vector<std::string>>;
struct EnhancedRightsFields {
    Texts targetECU;
    Texts targetVIN;
    Texts serviceIds;
};
struct PermissionFields {
    std::optional<std::string> pkiRole;
    std::optional<std::string> userRole;
    Texts targetECU;
    Texts targetVIN;
    std::optional<std::string> renewal;
    Texts uniqueECUID;
    std::optional<std::vector<EnhancedRightsFields>> services;
};

// The reasons in rule order (empty: the permission is valid).
std::vector<std::string> reasons(const PermissionFields& fields, common::control::Logger& logger,
                                 const common::control::MetadataManager& messages);

// Java-style decoding of a signed number: sign, then 0x / 0X / # and hex digits, or 0 and
// octal digits, or decimal digits. Absent when the text does not decode or leaves the range.
std::optional<std::int32_t> decodeInt(std::string_view text);
std::optional<std::int8_t> decodeByte(std::string_view text);

bool isServiceId(std::string_view id);

// The steps of validate.
namespace detail {

void recordRejection(const std::string& permissionText, const std::vector<std::string>& reasons,
                     common::control::Logger& logger);

template <class Decider>
bool decide(const PermissionFields& fields, Decider permissionText, common::control::Logger& logger,
            const common::control::MetadataManager& messages) {
    const auto found = reasons(fields, logger, messages);
    if (found.empty()) return true;
    recordRejection(permissionText(), found, logger);
    return false;
}

template <class T>
std::optional<std::string> text(const T& value) {
    if constexpr (requires {
                      value.has_value();
                      *value;
                  }) {
        return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    } else {
        return std::string(value);
    }
}
template <class T>
Texts texts(const T& value) {
    if constexpr (requires {
                      value.has_value();
                      *value;
                  }) {
        if (!value) return std::nullopt;
        return std::vector<std::string>(value->begin(), value->end());
    } else {
        return std::vector<std::string>(value.begin(), value.end());
    }
}
template <class List>
std::vector<EnhancedRightsFields> entryList(const List& list) {
    std::vector<EnhancedRightsFields> out;
    for (const auto& item : list) {
        const auto& entry = [&]() -> const auto& {
            if constexpr (requires {
                              *item;
                              item.get();
                          }) {
                return *item;
            } else {
                return item;
            }
        }
        ();
        out.push_back({texts(entry.targetECU), texts(entry.targetVIN), texts(entry.serviceIds)});
    }
    return out;
}
template <class T>
std::optional<std::vector<EnhancedRightsFields>> entries(const T& value) {
    if constexpr (requires {
                      value.has_value();
                      *value;
                  }) {
        if (!value) return std::nullopt;
        return entryList(*value);
    } else {
        return entryList(value);
    }
}

}  // namespace detail

template <class PermissionT>
bool validate(PermissionT& permission, common::control::Logger& logger,
              const common::control::MetadataManager& messages) {
    PermissionFields fields;
    fields.pkiRole = detail::text(permission.pkiRole);
    fields.userRole = detail::text(permission.userRole);
    fields.targetECU = detail::texts(permission.targetECU);
    fields.targetVIN = detail::texts(permission.targetVIN);
    fields.renewal = detail::text(permission.renewal);
    fields.uniqueECUID = detail::texts(permission.uniqueECUID);
    fields.services = detail::entries(permission.services);
    const bool valid = detail::decide(
        fields, [&permission] { return std::string(permission.toString()); }, logger, messages);
    permission.setValid(valid);
    return valid;
}

}  // namespace permission

}  // namespace mervane::certificates::control::validation

#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/control/bytes.hpp"
#include "db/abstract_entity.hpp"

namespace mervane::certificates::entity {

using TextList = std::vector<std::string>;
using OptTextList = std::optional<TextList>;

// Stored form of the text-list columns (BYTEA): 4-byte big-endian count, then per text a
// 4-byte big-endian length and its UTF-8 bytes. An absent list is SQL NULL (not encoded).
namespace text_list {

common::control::Bytes encode(const TextList& texts);
// Throws std::invalid_argument for bytes not written by encode.
TextList decode(const common::control::Bytes& stored);

}  // namespace text_list

// One enhanced-rights permission inside a permission (table enhanced_permission).
class EnhanceRightsPermissionEntity : public db::AbstractEntity {
public:
    EnhanceRightsPermissionEntity() = default;
    EnhanceRightsPermissionEntity(std::optional<std::string> enrollmentId, OptTextList targetECU,
                                  OptTextList targetVIN, OptTextList serviceIds,
                                  std::optional<std::string> renewal, std::optional<std::string> lifeTime,
                                  std::optional<std::string> targetECUPubKey, bool targetVinDefinedByCsr,
                                  bool targetEcuDefinedByCsr, bool targetEcuPubKeyDefinedByCsr);

    std::optional<std::string> enrollmentId;
    OptTextList targetECU;
    OptTextList targetVIN;
    OptTextList serviceIds;
    std::optional<std::string> renewal;
    std::optional<std::string> lifeTime;
    std::optional<std::string> targetECUPubKey;
    bool targetVinDefinedByCsr = false;
    bool targetEcuDefinedByCsr = false;
    bool targetEcuPubKeyDefinedByCsr = false;

    // Value equality; the base entity's fields take no part.
    bool equals(const db::AbstractEntity* other) const override;
    virtual bool canEqual(const db::AbstractEntity* other) const;
    std::int32_t hashCode() const override;
    std::string toString() const override;
};

using EnhanceRightsPermissionPtr = std::shared_ptr<EnhanceRightsPermissionEntity>;

// A dynamic permission the PKI backend granted to the user (table permission).
class PermissionEntity : public db::AbstractEntity {
public:
    PermissionEntity() = default;

    std::optional<std::string> enrollmentId;
    OptTextList validCAs;
    OptTextList targetECU;
    OptTextList targetVIN;
    std::optional<std::string> renewal;
    std::optional<std::string> pkiRole;
    std::optional<std::string> userRole;
    std::optional<std::string> requester;
    std::optional<std::string> assignee;
    std::optional<std::string> assigner;
    std::optional<std::string> lifetime;
    std::optional<std::string> review;
    OptTextList uniqueECUID;
    std::optional<std::string> specialECU;
    // Ordered; absent on a new permission until set.
    std::optional<std::vector<EnhanceRightsPermissionPtr>> services;
    bool valid = true;
    bool targetECUDefinedByCsr = false;
    bool targetVINDefinedByCsr = false;

    std::string toString() const override;
};

// JSON forms: every field by name, without the CSR flags of a permission (and without valid);
// an enhanced-rights permission carries its service ids as "sid". The base entity adds "id"
// and "createTimestamp".
nlohmann::json toJson(const PermissionEntity& permission);
nlohmann::json toJson(const EnhanceRightsPermissionEntity& permission);

}  // namespace mervane::certificates::entity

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

    const std::optional<std::string>& getEnrollmentId() const { return enrollmentId_; }
    void setEnrollmentId(std::optional<std::string> v) { enrollmentId_ = std::move(v); }
    const OptTextList& getTargetECU() const { return targetECU_; }
    void setTargetECU(OptTextList v) { targetECU_ = std::move(v); }
    const OptTextList& getTargetVIN() const { return targetVIN_; }
    void setTargetVIN(OptTextList v) { targetVIN_ = std::move(v); }
    const OptTextList& getServiceIds() const { return serviceIds_; }
    void setServiceIds(OptTextList v) { serviceIds_ = std::move(v); }
    const std::optional<std::string>& getRenewal() const { return renewal_; }
    void setRenewal(std::optional<std::string> v) { renewal_ = std::move(v); }
    const std::optional<std::string>& getLifeTime() const { return lifeTime_; }
    void setLifeTime(std::optional<std::string> v) { lifeTime_ = std::move(v); }
    const std::optional<std::string>& getTargetECUPubKey() const { return targetECUPubKey_; }
    void setTargetECUPubKey(std::optional<std::string> v) { targetECUPubKey_ = std::move(v); }
    bool isTargetVinDefinedByCsr() const { return targetVinDefinedByCsr_; }
    void setTargetVinDefinedByCsr(bool v) { targetVinDefinedByCsr_ = v; }
    bool isTargetEcuDefinedByCsr() const { return targetEcuDefinedByCsr_; }
    void setTargetEcuDefinedByCsr(bool v) { targetEcuDefinedByCsr_ = v; }
    bool isTargetEcuPubKeyDefinedByCsr() const { return targetEcuPubKeyDefinedByCsr_; }
    void setTargetEcuPubKeyDefinedByCsr(bool v) { targetEcuPubKeyDefinedByCsr_ = v; }

    // Value equality; the base entity's fields take no part.
    bool equals(const db::AbstractEntity* other) const override;
    virtual bool canEqual(const db::AbstractEntity* other) const;
    std::int32_t hashCode() const override;
    std::string toString() const override;

private:
    std::optional<std::string> enrollmentId_;
    OptTextList targetECU_;
    OptTextList targetVIN_;
    OptTextList serviceIds_;
    std::optional<std::string> renewal_;
    std::optional<std::string> lifeTime_;
    std::optional<std::string> targetECUPubKey_;
    bool targetVinDefinedByCsr_ = false;
    bool targetEcuDefinedByCsr_ = false;
    bool targetEcuPubKeyDefinedByCsr_ = false;
};

using EnhanceRightsPermissionPtr = std::shared_ptr<EnhanceRightsPermissionEntity>;

// A dynamic permission the PKI backend granted to the user (table permission).
class PermissionEntity : public db::AbstractEntity {
public:
    PermissionEntity() = default;
    PermissionEntity(std::optional<std::string> enrollmentId, OptTextList validCAs, OptTextList targetECU,
                     OptTextList targetVIN, std::optional<std::string> renewal,
                     std::optional<std::string> pkiRole, std::optional<std::string> userRole,
                     std::optional<std::string> requester, std::optional<std::string> assignee,
                     std::optional<std::string> assigner, std::optional<std::string> lifetime,
                     std::optional<std::string> review, OptTextList uniqueECUID,
                     std::optional<std::string> specialECU,
                     std::optional<std::vector<EnhanceRightsPermissionPtr>> services, bool valid,
                     bool targetECUDefinedByCsr, bool targetVINDefinedByCsr);

    const std::optional<std::string>& getEnrollmentId() const { return enrollmentId_; }
    void setEnrollmentId(std::optional<std::string> v) { enrollmentId_ = std::move(v); }
    const OptTextList& getValidCAs() const { return validCAs_; }
    void setValidCAs(OptTextList v) { validCAs_ = std::move(v); }
    const OptTextList& getTargetECU() const { return targetECU_; }
    void setTargetECU(OptTextList v) { targetECU_ = std::move(v); }
    const OptTextList& getTargetVIN() const { return targetVIN_; }
    void setTargetVIN(OptTextList v) { targetVIN_ = std::move(v); }
    const std::optional<std::string>& getRenewal() const { return renewal_; }
    void setRenewal(std::optional<std::string> v) { renewal_ = std::move(v); }
    const std::optional<std::string>& getPkiRole() const { return pkiRole_; }
    void setPkiRole(std::optional<std::string> v) { pkiRole_ = std::move(v); }
    const std::optional<std::string>& getUserRole() const { return userRole_; }
    void setUserRole(std::optional<std::string> v) { userRole_ = std::move(v); }
    const std::optional<std::string>& getRequester() const { return requester_; }
    void setRequester(std::optional<std::string> v) { requester_ = std::move(v); }
    const std::optional<std::string>& getAssignee() const { return assignee_; }
    void setAssignee(std::optional<std::string> v) { assignee_ = std::move(v); }
    const std::optional<std::string>& getAssigner() const { return assigner_; }
    void setAssigner(std::optional<std::string> v) { assigner_ = std::move(v); }
    const std::optional<std::string>& getLifetime() const { return lifetime_; }
    void setLifetime(std::optional<std::string> v) { lifetime_ = std::move(v); }
    const std::optional<std::string>& getReview() const { return review_; }
    void setReview(std::optional<std::string> v) { review_ = std::move(v); }
    const OptTextList& getUniqueECUID() const { return uniqueECUID_; }
    void setUniqueECUID(OptTextList v) { uniqueECUID_ = std::move(v); }
    const std::optional<std::string>& getSpecialECU() const { return specialECU_; }
    void setSpecialECU(std::optional<std::string> v) { specialECU_ = std::move(v); }
    // Ordered; absent on a new permission until set.
    std::optional<std::vector<EnhanceRightsPermissionPtr>>& getServices() { return services_; }
    const std::optional<std::vector<EnhanceRightsPermissionPtr>>& getServices() const { return services_; }
    void setServices(std::optional<std::vector<EnhanceRightsPermissionPtr>> v) { services_ = std::move(v); }
    bool isValid() const { return valid_; }
    void setValid(bool v) { valid_ = v; }
    bool isTargetECUDefinedByCsr() const { return targetECUDefinedByCsr_; }
    void setTargetECUDefinedByCsr(bool v) { targetECUDefinedByCsr_ = v; }
    bool isTargetVINDefinedByCsr() const { return targetVINDefinedByCsr_; }
    void setTargetVINDefinedByCsr(bool v) { targetVINDefinedByCsr_ = v; }

    std::string toString() const override;

private:
    std::optional<std::string> enrollmentId_;
    OptTextList validCAs_;
    OptTextList targetECU_;
    OptTextList targetVIN_;
    std::optional<std::string> renewal_;
    std::optional<std::string> pkiRole_;
    std::optional<std::string> userRole_;
    std::optional<std::string> requester_;
    std::optional<std::string> assignee_;
    std::optional<std::string> assigner_;
    std::optional<std::string> lifetime_;
    std::optional<std::string> review_;
    OptTextList uniqueECUID_;
    std::optional<std::string> specialECU_;
    std::optional<std::vector<EnhanceRightsPermissionPtr>> services_;
    bool valid_ = true;
    bool targetECUDefinedByCsr_ = false;
    bool targetVINDefinedByCsr_ = false;
};

// JSON forms: every field by name, without the CSR flags of a permission (and without valid);
// an enhanced-rights permission carries its service ids as "sid". The base entity adds "id"
// and "createTimestamp".
nlohmann::json toJson(const PermissionEntity& permission);
nlohmann::json toJson(const EnhanceRightsPermissionEntity& permission);

}  // namespace mervane::certificates::entity

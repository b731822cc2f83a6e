#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "db/abstract_entity.hpp"

namespace mervane::certificates::entity {

class Certificate;

// SecOC-IS manifest data of one certificate (table manifest_data). The certificate owns its
// manifest rows; a row refers back to it without owning it.
class ManifestDataEntity : public db::AbstractEntity {
public:
    ManifestDataEntity() = default;
    ManifestDataEntity(const std::shared_ptr<Certificate>& certificateId,
                       std::optional<std::string> manifestHash, std::optional<std::string> manifestSignature,
                       std::optional<std::string> ecuInstance);

    std::shared_ptr<Certificate> getCertificateId() const { return certificateId_.lock(); }
    void setCertificateId(const std::shared_ptr<Certificate>& certificate) { certificateId_ = certificate; }

    std::optional<std::string> manifestHash;
    std::optional<std::string> manifestSignature;
    std::optional<std::string> ecuInstance;

    // Value equality over the four fields (the certificate by its own equality).
    bool equals(const db::AbstractEntity* other) const override;
    virtual bool canEqual(const db::AbstractEntity* other) const;
    std::int32_t hashCode() const override;
    std::string toString() const override;

private:
    std::weak_ptr<Certificate> certificateId_;
};

}  // namespace mervane::certificates::entity

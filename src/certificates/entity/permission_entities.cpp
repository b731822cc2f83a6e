#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/java_hash.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/entity/time_text.hpp"

namespace mervane::certificates::entity {

namespace {

std::string text(const std::optional<std::string>& value) { return value ? *value : std::string("null"); }
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(const OptTextList& list) {
    if (!list) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i) out += ", ";
        out += (*list)[i];
    }
    return out + "]";
}

nlohmann::json json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json json(const OptTextList& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void writeBaseEntity(nlohmann::json& out, const db::AbstractEntity& entity) {
    out["id"] = json(entity.getEntityId());
    auto created = entity.getCreateTimestamp();
    out["createTimestamp"] = created ? nlohmann::json(time_text::isoText(*created)) : nlohmann::json(nullptr);
}

void putUint32(common::control::Bytes& out, std::size_t value) {
    if (value > 0xFFFFFFFFu) throw std::invalid_argument("text list too large");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::size_t getUint32(const common::control::Bytes& in, std::size_t& at) {
    if (in.size() - at < 4) throw std::invalid_argument("stored text list is truncated");
    std::size_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | in[at++];
    return value;
}

}  // namespace

// ---- text_list

common::control::Bytes text_list::encode(const TextList& texts) {
    common::control::Bytes out;
    putUint32(out, texts.size());
    for (const auto& t : texts) {
        putUint32(out, t.size());
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

TextList text_list::decode(const common::control::Bytes& stored) {
    std::size_t at = 0;
    const std::size_t count = getUint32(stored, at);
    // Every element needs at least its four length bytes; refuse counts the data cannot hold.
    if (count > (stored.size() - at) / 4) throw std::invalid_argument("stored text list count is too large");
    TextList texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = getUint32(stored, at);
        if (stored.size() - at < length) throw std::invalid_argument("stored text list is truncated");
        texts.emplace_back(stored.begin() + static_cast<std::ptrdiff_t>(at),
                           stored.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (at != stored.size()) throw std::invalid_argument("stored text list has trailing bytes");
    return texts;
}

// ---- EnhanceRightsPermissionEntity

EnhanceRightsPermissionEntity::EnhanceRightsPermissionEntity(
    std::optional<std::string> enrollmentId, OptTextList targetECU, OptTextList targetVIN,
    OptTextList serviceIds, std::optional<std::string> renewal, std::optional<std::string> lifeTime,
    std::optional<std::string> targetECUPubKey, bool targetVinDefinedByCsr, bool targetEcuDefinedByCsr,
    bool targetEcuPubKeyDefinedByCsr)
    : enrollmentId_(std::move(enrollmentId)),
      targetECU_(std::move(targetECU)),
      targetVIN_(std::move(targetVIN)),
      serviceIds_(std::move(serviceIds)),
      renewal_(std::move(renewal)),
      lifeTime_(std::move(lifeTime)),
      targetECUPubKey_(std::move(targetECUPubKey)),
      targetVinDefinedByCsr_(targetVinDefinedByCsr),
      targetEcuDefinedByCsr_(targetEcuDefinedByCsr),
      targetEcuPubKeyDefinedByCsr_(targetEcuPubKeyDefinedByCsr) {}

bool EnhanceRightsPermissionEntity::canEqual(const db::AbstractEntity* other) const {
    return dynamic_cast<const EnhanceRightsPermissionEntity*>(other) != nullptr;
}

bool EnhanceRightsPermissionEntity::equals(const db::AbstractEntity* other) const {
    if (other == this) return true;
    const auto* o = dynamic_cast<const EnhanceRightsPermissionEntity*>(other);
    if (!o || !o->canEqual(this)) return false;
    return targetVinDefinedByCsr_ == o->targetVinDefinedByCsr_ &&
           targetEcuDefinedByCsr_ == o->targetEcuDefinedByCsr_ &&
           targetEcuPubKeyDefinedByCsr_ == o->targetEcuPubKeyDefinedByCsr_ &&
           enrollmentId_ == o->enrollmentId_ && targetECU_ == o->targetECU_ && targetVIN_ == o->targetVIN_ &&
           serviceIds_ == o->serviceIds_ && renewal_ == o->renewal_ && lifeTime_ == o->lifeTime_ &&
           targetECUPubKey_ == o->targetECUPubKey_;
}

std::int32_t EnhanceRightsPermissionEntity::hashCode() const {
    return java_hash::Builder()
        .add(targetVinDefinedByCsr_)
        .add(targetEcuDefinedByCsr_)
        .add(targetEcuPubKeyDefinedByCsr_)
        .add(enrollmentId_)
        .add(targetECU_)
        .add(targetVIN_)
        .add(serviceIds_)
        .add(renewal_)
        .add(lifeTime_)
        .add(targetECUPubKey_)
        .value();
}

std::string EnhanceRightsPermissionEntity::toString() const {
    return "EnhanceRightsPermissionEntity(enrollmentId=" + text(enrollmentId_) +
           ", targetECU=" + text(targetECU_) + ", targetVIN=" + text(targetVIN_) +
           ", serviceIds=" + text(serviceIds_) + ", renewal=" + text(renewal_) +
           ", lifeTime=" + text(lifeTime_) + ", targetECUPubKey=" + text(targetECUPubKey_) +
           ", targetVinDefinedByCsr=" + text(targetVinDefinedByCsr_) +
           ", targetEcuDefinedByCsr=" + text(targetEcuDefinedByCsr_) +
           ", targetEcuPubKeyDefinedByCsr=" + text(targetEcuPubKeyDefinedByCsr_) + ")";
}

nlohmann::json toJson(const EnhanceRightsPermissionEntity& p) {
    nlohmann::json out = nlohmann::json::object();
    writeBaseEntity(out, p);
    out["enrollmentId"] = json(p.getEnrollmentId());
    out["targetECU"] = json(p.getTargetECU());
    out["targetVIN"] = json(p.getTargetVIN());
    out["sid"] = json(p.getServiceIds());
    out["renewal"] = json(p.getRenewal());
    out["lifeTime"] = json(p.getLifeTime());
    out["targetECUPubKey"] = json(p.getTargetECUPubKey());
    out["targetVinDefinedByCsr"] = p.isTargetVinDefinedByCsr();
    out["targetEcuDefinedByCsr"] = p.isTargetEcuDefinedByCsr();
    out["targetEcuPubKeyDefinedByCsr"] = p.isTargetEcuPubKeyDefinedByCsr();
    return out;
}

// ---- PermissionEntity

PermissionEntity::PermissionEntity(std::optional<std::string> enrollmentId, OptTextList validCAs,
                                   OptTextList targetECU, OptTextList targetVIN,
                                   std::optional<std::string> renewal, std::optional<std::string> pkiRole,
                                   std::optional<std::string> userRole, std::optional<std::string> requester,
                                   std::optional<std::string> assignee, std::optional<std::string> assigner,
                                   std::optional<std::string> lifetime, std::optional<std::string> review,
                                   OptTextList uniqueECUID, std::optional<std::string> specialECU,
                                   std::optional<std::vector<EnhanceRightsPermissionPtr>> services,
                                   bool valid, bool targetECUDefinedByCsr, bool targetVINDefinedByCsr)
    : enrollmentId_(std::move(enrollmentId)),
      validCAs_(std::move(validCAs)),
      targetECU_(std::move(targetECU)),
      targetVIN_(std::move(targetVIN)),
      renewal_(std::move(renewal)),
      pkiRole_(std::move(pkiRole)),
      userRole_(std::move(userRole)),
      requester_(std::move(requester)),
      assignee_(std::move(assignee)),
      assigner_(std::move(assigner)),
      lifetime_(std::move(lifetime)),
      review_(std::move(review)),
      uniqueECUID_(std::move(uniqueECUID)),
      specialECU_(std::move(specialECU)),
      services_(std::move(services)),
      valid_(valid),
      targetECUDefinedByCsr_(targetECUDefinedByCsr),
      targetVINDefinedByCsr_(targetVINDefinedByCsr) {}

std::string PermissionEntity::toString() const {
    std::string services = "null";
    if (services_) {
        services = "[";
        for (std::size_t i = 0; i < services_->size(); ++i) {
            if (i) services += ", ";
            services += (*services_)[i] ? (*services_)[i]->toString() : std::string("null");
        }
        services += "]";
    }
    return "PermissionEntity(enrollmentId=" + text(enrollmentId_) + ", validCAs=" + text(validCAs_) +
           ", targetECU=" + text(targetECU_) + ", targetVIN=" + text(targetVIN_) +
           ", renewal=" + text(renewal_) + ", pkiRole=" + text(pkiRole_) + ", userRole=" + text(userRole_) +
           ", requester=" + text(requester_) + ", assignee=" + text(assignee_) +
           ", assigner=" + text(assigner_) + ", lifetime=" + text(lifetime_) + ", review=" + text(review_) +
           ", uniqueECUID=" + text(uniqueECUID_) + ", specialECU=" + text(specialECU_) +
           ", services=" + services + ", valid=" + text(valid_) +
           ", targetECUDefinedByCsr=" + text(targetECUDefinedByCsr_) +
           ", targetVINDefinedByCsr=" + text(targetVINDefinedByCsr_) + ")";
}

nlohmann::json toJson(const PermissionEntity& p) {
    nlohmann::json out = nlohmann::json::object();
    writeBaseEntity(out, p);
    out["enrollmentId"] = json(p.getEnrollmentId());
    out["validCAs"] = json(p.getValidCAs());
    out["targetECU"] = json(p.getTargetECU());
    out["targetVIN"] = json(p.getTargetVIN());
    out["renewal"] = json(p.getRenewal());
    out["pkiRole"] = json(p.getPkiRole());
    out["userRole"] = json(p.getUserRole());
    out["requester"] = json(p.getRequester());
    out["assignee"] = json(p.getAssignee());
    out["assigner"] = json(p.getAssigner());
    out["lifetime"] = json(p.getLifetime());
    out["review"] = json(p.getReview());
    out["uniqueECUID"] = json(p.getUniqueECUID());
    out["specialECU"] = json(p.getSpecialECU());
    if (p.getServices()) {
        nlohmann::json services = nlohmann::json::array();
        for (const auto& service : *p.getServices())
            services.push_back(service ? toJson(*service) : nlohmann::json(nullptr));
        out["services"] = std::move(services);
    } else {
        out["services"] = nullptr;
    }
    return out;
}

// ---- ManifestDataEntity

ManifestDataEntity::ManifestDataEntity(const std::shared_ptr<Certificate>& certificateId,
                                       std::optional<std::string> manifestHash,
                                       std::optional<std::string> manifestSignature,
                                       std::optional<std::string> ecuInstance)
    : certificateId_(certificateId),
      manifestHash_(std::move(manifestHash)),
      manifestSignature_(std::move(manifestSignature)),
      ecuInstance_(std::move(ecuInstance)) {}

bool ManifestDataEntity::canEqual(const db::AbstractEntity* other) const {
    return dynamic_cast<const ManifestDataEntity*>(other) != nullptr;
}

bool ManifestDataEntity::equals(const db::AbstractEntity* other) const {
    if (other == this) return true;
    const auto* o = dynamic_cast<const ManifestDataEntity*>(other);
    if (!o || !o->canEqual(this)) return false;
    const auto mine = getCertificateId();
    const auto theirs = o->getCertificateId();
    const bool sameCertificate = mine ? mine->equals(theirs.get()) : !theirs;
    return sameCertificate && manifestHash_ == o->manifestHash_ &&
           manifestSignature_ == o->manifestSignature_ && ecuInstance_ == o->ecuInstance_;
}

std::int32_t ManifestDataEntity::hashCode() const {
    const auto certificate = getCertificateId();
    return java_hash::Builder()
        .addHash(certificate ? std::optional<std::int32_t>(certificate->hashCode()) : std::nullopt)
        .add(manifestHash_)
        .add(manifestSignature_)
        .add(ecuInstance_)
        .value();
}

std::string ManifestDataEntity::toString() const {
    const auto certificate = getCertificateId();
    return "ManifestDataEntity(certificateId=" +
           (certificate ? certificate->db::AbstractEntity::toString() : std::string("null")) +
           ", manifestHash=" + text(manifestHash_) + ", manifestSignature=" + text(manifestSignature_) +
           ", ecuInstance=" + text(ecuInstance_) + ")";
}

}  // namespace mervane::certificates::entity

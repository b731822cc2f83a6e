/*
 * Gives the permission and manifest entities their stored, compared, printed and JSON forms.
 * text_list packs a list of texts into one byte string and checks every length while unpacking it.
 * The toJson functions begin with the shared entity members from writeBaseEntity and add their
 * own, and a permission nests the JSON of its enhanced-rights entries. Where equals and hashCode
 * are defined here, they cover the same fields. A manifest row holds its certificate weakly, so
 * its comparison, hash and text first lock that pointer and treat an expired certificate as
 * absent.
 */
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/java_hash.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/entity/time_text.hpp"

namespace mervane::certificates::entity {

namespace {

// Take care when passing a string literal to these overloads: a pointer converts to bool more
// readily than to an optional string, so the bool version would be chosen and print true.
std::string text(const std::optional<std::string>& value) { return value ? *value : std::string("null"); }
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(const OptTextList& list) {
    if (!list) return "null";
    // Two texts a and b print as [a, b], an empty list as [] and an absent one as null. Elements
    // are not quoted, so a comma inside a text looks like a separator.
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i) out += ", ";
        out += (*list)[i];
    }
    return out + "]";
}

// An absent value becomes JSON null, which keeps the member in the object instead of dropping it.
nlohmann::json json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json json(const OptTextList& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// nlohmann::json sorts object keys by default, so calling this before the entity's own members are
// written does not decide their place in the output.
void writeBaseEntity(nlohmann::json& out, const db::AbstractEntity& entity) {
    out["id"] = json(entity.getEntityId());
    auto created = entity.getCreateTimestamp();
    out["createTimestamp"] = created ? nlohmann::json(time_text::isoText(*created)) : nlohmann::json(nullptr);
}

// Writes the highest byte first: 258 becomes 00 00 01 02. A size beyond 32 bits is refused, since
// the casts would silently cut it.
void putUint32(common::control::Bytes& out, std::size_t value) {
    if (value > 0xFFFFFFFFu) throw std::invalid_argument("text list too large");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::size_t getUint32(const common::control::Bytes& in, std::size_t& at) {
    // The subtraction is unsigned and relies on at never exceeding the size; the callers keep this
    // by checking a length before they step over it.
    if (in.size() - at < 4) throw std::invalid_argument("stored text list is truncated");
    std::size_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | in[at++];
    return value;
}

}  // namespace

// ---- text_list

common::control::Bytes text_list::encode(const TextList& texts) {
    // The list AB, C becomes count 2, length 2, the two bytes of AB, length 1 and the byte of C,
    // 15 bytes in total. An empty list still gives four zero bytes, which keeps it distinct from
    // an absent list.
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
    // Input shorter than four bytes, the empty one included, already fails here. The count check
    // that follows must come before reserve, or a damaged count could request a huge allocation.
    // For the 15-byte example, (15 - 4) / 4 = 2 is the highest count accepted.
    const std::size_t count = getUint32(stored, at);
    // Every element needs at least its four length bytes; refuse counts the data cannot hold.
    if (count > (stored.size() - at) / 4) throw std::invalid_argument("stored text list count is too large");
    TextList texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = getUint32(stored, at);
        // Compares with the bytes that are left instead of computing at + length, which could wrap
        // around where size_t has 32 bits.
        if (stored.size() - at < length) throw std::invalid_argument("stored text list is truncated");
        texts.emplace_back(stored.begin() + static_cast<std::ptrdiff_t>(at),
                           stored.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // Together with the length checks this means the input has to be used up exactly.
    if (at != stored.size()) throw std::invalid_argument("stored text list has trailing bytes");
    return texts;
}

// ---- EnhanceRightsPermissionEntity

EnhanceRightsPermissionEntity::EnhanceRightsPermissionEntity(
    std::optional<std::string> enrollmentId, OptTextList targetECU, OptTextList targetVIN,
    OptTextList serviceIds, std::optional<std::string> renewal, std::optional<std::string> lifeTime,
    std::optional<std::string> targetECUPubKey, bool targetVinDefinedByCsr, bool targetEcuDefinedByCsr,
    bool targetEcuPubKeyDefinedByCsr)
    : enrollmentId(std::move(enrollmentId)),
      targetECU(std::move(targetECU)),
      targetVIN(std::move(targetVIN)),
      serviceIds(std::move(serviceIds)),
      renewal(std::move(renewal)),
      lifeTime(std::move(lifeTime)),
      targetECUPubKey(std::move(targetECUPubKey)),
      targetVinDefinedByCsr(targetVinDefinedByCsr),
      targetEcuDefinedByCsr(targetEcuDefinedByCsr),
      targetEcuPubKeyDefinedByCsr(targetEcuPubKeyDefinedByCsr) {}

bool EnhanceRightsPermissionEntity::canEqual(const db::AbstractEntity* other) const {
    // dynamic_cast gives null for a null pointer or an unrelated type, so both answer false.
    return dynamic_cast<const EnhanceRightsPermissionEntity*>(other) != nullptr;
}

bool EnhanceRightsPermissionEntity::equals(const db::AbstractEntity* other) const {
    if (other == this) return true;
    const auto* o = dynamic_cast<const EnhanceRightsPermissionEntity*>(other);
    // The question goes to the other object, so a subclass that overrides canEqual can refuse
    // equality from its side and the comparison stays symmetric.
    if (!o || !o->canEqual(this)) return false;
    return targetVinDefinedByCsr == o->targetVinDefinedByCsr &&
           targetEcuDefinedByCsr == o->targetEcuDefinedByCsr &&
           targetEcuPubKeyDefinedByCsr == o->targetEcuPubKeyDefinedByCsr && enrollmentId == o->enrollmentId &&
           targetECU == o->targetECU && targetVIN == o->targetVIN && serviceIds == o->serviceIds &&
           renewal == o->renewal && lifeTime == o->lifeTime && targetECUPubKey == o->targetECUPubKey;
}

std::int32_t EnhanceRightsPermissionEntity::hashCode() const {
    // Takes in the same ten fields that equals compares, so equal permissions get equal hashes. A
    // field added to one has to be added to the other.
    return java_hash::Builder()
        .add(targetVinDefinedByCsr)
        .add(targetEcuDefinedByCsr)
        .add(targetEcuPubKeyDefinedByCsr)
        .add(enrollmentId)
        .add(targetECU)
        .add(targetVIN)
        .add(serviceIds)
        .add(renewal)
        .add(lifeTime)
        .add(targetECUPubKey)
        .value();
}

std::string EnhanceRightsPermissionEntity::toString() const {
    return "EnhanceRightsPermissionEntity(enrollmentId=" + text(enrollmentId) +
           ", targetECU=" + text(targetECU) + ", targetVIN=" + text(targetVIN) +
           ", serviceIds=" + text(serviceIds) + ", renewal=" + text(renewal) +
           ", lifeTime=" + text(lifeTime) + ", targetECUPubKey=" + text(targetECUPubKey) +
           ", targetVinDefinedByCsr=" + text(targetVinDefinedByCsr) +
           ", targetEcuDefinedByCsr=" + text(targetEcuDefinedByCsr) +
           ", targetEcuPubKeyDefinedByCsr=" + text(targetEcuPubKeyDefinedByCsr) + ")";
}

nlohmann::json toJson(const EnhanceRightsPermissionEntity& p) {
    nlohmann::json out = nlohmann::json::object();
    writeBaseEntity(out, p);
    out["enrollmentId"] = json(p.enrollmentId);
    out["targetECU"] = json(p.targetECU);
    out["targetVIN"] = json(p.targetVIN);
    // The service ids go out under the short name sid; the other members keep their field names.
    out["sid"] = json(p.serviceIds);
    out["renewal"] = json(p.renewal);
    out["lifeTime"] = json(p.lifeTime);
    out["targetECUPubKey"] = json(p.targetECUPubKey);
    out["targetVinDefinedByCsr"] = p.targetVinDefinedByCsr;
    out["targetEcuDefinedByCsr"] = p.targetEcuDefinedByCsr;
    out["targetEcuPubKeyDefinedByCsr"] = p.targetEcuPubKeyDefinedByCsr;
    return out;
}

// ---- PermissionEntity

std::string PermissionEntity::toString() const {
    std::string list = "null";
    // An absent list prints as null and an empty one as []. A null entry inside the list is
    // printed as null instead of being dereferenced.
    if (services) {
        list = "[";
        for (std::size_t i = 0; i < services->size(); ++i) {
            if (i) list += ", ";
            list += (*services)[i] ? (*services)[i]->toString() : std::string("null");
        }
        list += "]";
    }
    return "PermissionEntity(enrollmentId=" + text(enrollmentId) + ", validCAs=" + text(validCAs) +
           ", targetECU=" + text(targetECU) + ", targetVIN=" + text(targetVIN) +
           ", renewal=" + text(renewal) + ", pkiRole=" + text(pkiRole) + ", userRole=" + text(userRole) +
           ", requester=" + text(requester) + ", assignee=" + text(assignee) +
           ", assigner=" + text(assigner) + ", lifetime=" + text(lifetime) + ", review=" + text(review) +
           ", uniqueECUID=" + text(uniqueECUID) + ", specialECU=" + text(specialECU) + ", services=" + list +
           ", valid=" + text(valid) + ", targetECUDefinedByCsr=" + text(targetECUDefinedByCsr) +
           ", targetVINDefinedByCsr=" + text(targetVINDefinedByCsr) + ")";
}

nlohmann::json toJson(const PermissionEntity& p) {
    nlohmann::json out = nlohmann::json::object();
    writeBaseEntity(out, p);
    out["enrollmentId"] = json(p.enrollmentId);
    out["validCAs"] = json(p.validCAs);
    out["targetECU"] = json(p.targetECU);
    out["targetVIN"] = json(p.targetVIN);
    out["renewal"] = json(p.renewal);
    out["pkiRole"] = json(p.pkiRole);
    out["userRole"] = json(p.userRole);
    out["requester"] = json(p.requester);
    out["assignee"] = json(p.assignee);
    out["assigner"] = json(p.assigner);
    out["lifetime"] = json(p.lifetime);
    out["review"] = json(p.review);
    out["uniqueECUID"] = json(p.uniqueECUID);
    out["specialECU"] = json(p.specialECU);
    // Keeps the difference between no list (null) and an empty list ([]); null entries become null
    // elements, so positions are preserved.
    if (p.services) {
        nlohmann::json services = nlohmann::json::array();
        for (const auto& service : *p.services)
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
    : manifestHash(std::move(manifestHash)),
      manifestSignature(std::move(manifestSignature)),
      ecuInstance(std::move(ecuInstance)),
      certificateId_(certificateId) {}

bool ManifestDataEntity::canEqual(const db::AbstractEntity* other) const {
    return dynamic_cast<const ManifestDataEntity*>(other) != nullptr;
}

bool ManifestDataEntity::equals(const db::AbstractEntity* other) const {
    if (other == this) return true;
    const auto* o = dynamic_cast<const ManifestDataEntity*>(other);
    if (!o || !o->canEqual(this)) return false;
    // Locking gives shared pointers that keep both certificates alive for the length of the
    // comparison.
    const auto mine = getCertificateId();
    const auto theirs = o->getCertificateId();
    // Without a certificate on this side, the rows match here if the other has none either.
    // Otherwise the certificate's own equality decides, and it may be handed a null pointer.
    const bool sameCertificate = mine ? mine->equals(theirs.get()) : !theirs;
    return sameCertificate && manifestHash == o->manifestHash && manifestSignature == o->manifestSignature &&
           ecuInstance == o->ecuInstance;
}

std::int32_t ManifestDataEntity::hashCode() const {
    const auto certificate = getCertificateId();
    // The certificate's hash is part of the result, so a row's hash changes once its certificate
    // is gone or altered. Do not rely on it across such a change.
    return java_hash::Builder()
        .addHash(certificate ? std::optional<std::int32_t>(certificate->hashCode()) : std::nullopt)
        .add(manifestHash)
        .add(manifestSignature)
        .add(ecuInstance)
        .value();
}

std::string ManifestDataEntity::toString() const {
    // The text below calls the AbstractEntity version of toString by name, so the certificate's
    // own override, if any, does not run.
    const auto certificate = getCertificateId();
    return "ManifestDataEntity(certificateId=" +
           (certificate ? certificate->db::AbstractEntity::toString() : std::string("null")) +
           ", manifestHash=" + text(manifestHash) + ", manifestSignature=" + text(manifestSignature) +
           ", ecuInstance=" + text(ecuInstance) + ")";
}

}  // namespace mervane::certificates::entity

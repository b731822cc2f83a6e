#include "certificates/control/chain/chain_services.hpp"

#include <algorithm>
#include <functional>

#include "certificates/control/repository/certificate_repository.hpp"
#include "certificates/control/repository/entity_mappings.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/entity_manager.hpp"
#include "db/persistence_exception.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::chain {

using entity::CertificateState;
using entity::CertificateType;

RepositoryDeleteEngine::RepositoryDeleteEngine(repository::CertificateRepository& certificates,
                                               ChainSession& session, common::control::Logger& logger,
                                               const common::control::MetadataManager& messages,
                                               std::function<void()> clearIntegrityResult)
    : certificates_(certificates),
      session_(session),
      logger_(logger),
      messages_(messages),
      clearIntegrityResult_(std::move(clearIntegrityResult)) {}

namespace {

void eraseFrom(std::vector<CertificatePtr>& list, const entity::Certificate& certificate) {
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const auto& c) {
                           return c.get() == &certificate ||
                                  (c && c->getEntityId() && c->getEntityId() == certificate.getEntityId());
                       }),
        list.end());
}

// Children first, so that no row refers to a deleted parent.
void collect(const CertificatePtr& certificate, std::vector<CertificatePtr>& out) {
    for (const auto& child : certificate->getChildren()) collect(child, out);
    out.push_back(certificate);
}

void removeRows(db::EntityManager& em, const db::EntityMeta& meta, const std::string& where,
                const db::Value& id) {
    db::QuerySpec query;
    query.where = where;
    query.params = {id};
    for (const auto& row : em.query(meta, query)) em.remove(row, meta);
}

}  // namespace

void RepositoryDeleteEngine::deleteInclCertificates(const std::vector<std::string>& entityIds) {
    if (clearIntegrityResult_) clearIntegrityResult_();
    if (entityIds.empty()) return;
    const auto user = session_.getCurrentUser();
    auto* tx = certificates_.transactionManager().current();
    if (!tx) throw db::TransactionRequiredException("certificates deleted outside a transaction");
    auto& em = db::EntityManager::of(*tx);

    for (const auto& id : entityIds) {
        auto found = certificates_.findCertificate(id);
        if (!found) continue;
        const CertificatePtr certificate = *found;
        if (!user || !certificate->getUser() || certificate->getUser()->getEntityId() != user->getEntityId())
            continue;

        std::vector<CertificatePtr> doomed;
        collect(certificate, doomed);
        for (const auto& c : doomed) {
            const db::Value cid(*c->getEntityId());
            // Through the unit of work, so that no loaded row is written back after its delete.
            removeRows(em, db::entityMeta<users::UserKeyPair>(), "e.R_CERTIFICATE = ?1", cid);
            removeRows(em, db::entityMeta<entity::ManifestDataEntity>(), "e.F_CERTIFICATE_ID = ?1", cid);
            em.execute("DELETE FROM R_USER_CERTIFICATES WHERE CERTIFICATES_F_ID = ?1", {cid});
            certificates_.deleteUnManagedEntity(c);
            if (user->keyPairsLoaded()) {
                auto& pairs = user->getKeyPairs();
                pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                           [&](const auto& p) {
                                               return p->getCertificate() &&
                                                      p->getCertificate()->getEntityId() == c->getEntityId();
                                           }),
                            pairs.end());
            }
        }
        if (auto parent = certificate->getParent()) {
            if (parent->childrenLoaded()) eraseFrom(parent->getChildren(), *certificate);
        }
        if (user->certificatesLoaded()) eraseFrom(user->getCertificates(), *certificate);

        const std::string kind =
            certificate->isSecOCISCert()
                ? std::string("SecOcIs")
                : std::string(entity::getText(certificate->getType().value_or(CertificateType::NO_TYPE)));
        logger_.log(common::control::Level::INFO, "000120",
                    messages_.getEnglishMessage("deleteCertificateDuringImport", {kind, id}),
                    "DeleteCertificatesEngine");
    }
}

}  // namespace mervane::certificates::control::chain

#pragma once

// The repository of the stored certificates: their rows written and read as entities, by id, by
// attribute map and by the named queries, the "active for testing" marks and the bulk updates.
// Nearly every lookup is scoped to the owning user (compared by identity, i.e. by the user's
// entity id); an absent argument in an equality never matches, as in any SQL equality with NULL.
// Beside it: CertificateLookups (the typed queries by attribute and the expired ones),
// IdenticalCertificates (uniqueness checks and the twins a certificate may supersede) and
// CertificateStoreQueries (the table's pages and counts and the other queries over a whole store).
//
// Transaction attributes: the class-wide default is "mandatory" (a transaction must be active;
// an error marks it for rollback). Exceptions are noted beside the operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::repository {

// Manifest data as they arrive from the content server.
struct ManifestData {
    std::optional<std::string> manifestHash;
    std::optional<std::string> manifestSignature;
    std::optional<std::string> certificate;
    std::optional<std::string> ecuInstance;
};

class CertificateRepository : public db::AbstractRepository<entity::Certificate> {
public:
    using CertificatePtr = entity::CertificatePtr;
    using MervaneCertificatePtr = entity::MervaneCertificatePtr;
    using UserPtr = entity::UserPtr;
    using CertificateList = std::vector<CertificatePtr>;

    // `logger` receives the file-log record of the status update (may be null).
    explicit CertificateRepository(db::TransactionManager& transactions,
                                   common::control::Logger* logger = nullptr);

    // ---- identity lookups
    CertificateList getIdentical(const entity::Certificate& certificate);
    // supports; all users.
    std::optional<CertificatePtr> findCertificate(const std::string& entityId);
    // required; all users.
    template <class T>
    std::optional<std::shared_ptr<T>> findCertificate(const std::string& entityId) {
        return run(db::Propagation::Required, [&](db::EntityManager& em) { return findIn<T>(em, entityId); });
    }
    // requires new: sees committed rows only; the results are detached when it returns.
    CertificateList findCertificateByEntityId(const std::string& entityId, const UserPtr& user);

    // ---- active for testing (state ISSUED)
    CertificateList findActiveForTesting(const UserPtr& user, entity::CertificateType type);
    std::vector<std::string> findActiveForTestingIds(const UserPtr& user, entity::CertificateType type);
    // Attribute-map forms, oldest first.
    template <class T>
    std::vector<std::shared_ptr<T>> findActiveForTesting(const UserPtr& user, entity::CertificateType type) {
        return testingQuery<T>(user, type, true);
    }
    template <class T>
    std::vector<std::shared_ptr<T>> findNotActiveForTesting(const UserPtr& user,
                                                            entity::CertificateType type) {
        return testingQuery<T>(user, type, false);
    }

    // ---- attribute-map lookups (oldest first)
    template <class T>
    std::vector<std::shared_ptr<T>> findByType(const UserPtr& user, entity::CertificateType type) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager&) {
            return this->template findWithQuery<T>(typeMap(user, type), 0);
        });
    }
    // The parent's subject key identifier is compared with LIKE (a text operand).
    template <class T>
    std::vector<std::shared_ptr<T>> findByTypeAndParent(const UserPtr& user, entity::CertificateType type,
                                                        const CertificatePtr& parent) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager&) {
            db::AttributeMap map = typeMap(user, type);
            auto ski = parent ? parent->getSubjectKeyIdentifier() : std::nullopt;
            if (ski)
                map.add("authorityKeyIdentifier", *ski);
            else
                map.equal("authorityKeyIdentifier", db::Value());
            return this->template findWithQuery<T>(map, 0);
        });
    }

    // ---- other
    // supports: one row per match, one value per named attribute, oldest first; at most
    // `maxResults` rows when it is 1 or more.
    template <class T>
    std::vector<std::vector<db::Value>> findTupleWithQuery(const db::AttributeMap& map,
                                                           const std::vector<std::string>& columns,
                                                           std::int32_t maxResults) {
        return run(db::Propagation::Supports, [&](db::EntityManager& em) {
            return tuples(em, db::entityMeta<T>(), map, columns, maxResults);
        });
    }
    // required: adds the entries that the certificate does not hold yet (same hash and
    // signature); true when at least one was added.
    bool addManifestDataToCertificate(
        const CertificatePtr& certificate,
        const std::optional<std::vector<std::optional<ManifestData>>>& manifestData);

    // ---- bulk updates (loaded entities keep their values; no version, no audit columns)
    void updateCertificatesWithStatus(const std::vector<std::string>& entityIds, const std::string& status);
    void updatePkiKnown(const std::string& entityId, bool pkiKnown);
    void updatePkiKnownForUnknownBackends(const UserPtr& user,
                                          const std::vector<std::string>& knownBackendIds);
    template <class T>
    void setNotActiveForTestingIds(const std::vector<std::string>& entityIds) {
        run(db::Propagation::Mandatory,
            [&](db::EntityManager& em) { setNotActive(em, db::entityMeta<T>(), entityIds); });
    }

protected:
    const db::EntityMeta& metaOf(const entity::Certificate& c) const override;

private:
    template <class T>
    std::vector<std::shared_ptr<T>> testingQuery(const UserPtr& user, entity::CertificateType type,
                                                 bool active) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager&) {
            db::AttributeMap map = typeMap(user, type);
            map.equal("activeForTesting", active);
            return this->template findWithQuery<T>(map, 0);
        });
    }
    db::AttributeMap typeMap(const UserPtr& user, entity::CertificateType type) const;
    std::vector<std::vector<db::Value>> tuples(db::EntityManager& em, const db::EntityMeta& meta,
                                               const db::AttributeMap& map,
                                               const std::vector<std::string>& columns,
                                               std::int32_t maxResults);
    void setNotActive(db::EntityManager& em, const db::EntityMeta& meta, const std::vector<std::string>& ids);
    void registerQueries();

    common::control::Logger* logger_;
};

}  // namespace mervane::certificates::repository

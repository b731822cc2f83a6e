#pragma once

// The repository of the stored certificates. Nearly every lookup is scoped to the owning user
// (compared by identity, i.e. by the user's entity id); an absent argument in an equality never
// matches, as in any SQL equality with NULL.
//
// Transaction attributes: the class-wide default is "mandatory" (a transaction must be active;
// an error marks it for rollback). Exceptions are noted beside the operations.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "certificates/repository/certificate_table_copy.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/repository/filter.hpp"
#include "db/abstract_repository.hpp"
#include "db/parallel_rows.hpp"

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

    // ---- uniqueness checks: true when no matching row exists
    bool checkUniqueAuthKeyAndSN(const UserPtr& user,
                                 const std::optional<std::string>& authorityKeyIdentifier,
                                 const std::optional<std::string>& serialNo, const CertificatePtr& parent);
    bool checkUniqueSignatureAndSPK(const UserPtr& user, const std::optional<std::string>& signature,
                                    const std::optional<std::string>& subjectPublicKey);
    bool isECUUnique(const entity::Certificate& certificate);

    // ---- identity lookups
    CertificateList getIdentical(const entity::Certificate& certificate);
    // Those of getIdentical's rows that also agree with the certificate in target ECU, target VIN
    // and user role (absent matching absent): the only ones it can supersede, since the
    // comparison (Certificate::identicalWithDifference) of two certificates with different
    // signatures wants those equal too. Found through the index of those columns (schema version
    // 38) instead of among every certificate of the subject, which for diagnostic certificates is
    // all of the user's. Pending changes are written first, so that the columns hold what the
    // loaded objects that the comparison reads hold. Database order, as getIdentical.
    CertificateList getIdenticalCandidates(const entity::Certificate& certificate);
    // Exactly one: NoResultException for none, NonUniqueResultException for several.
    CertificatePtr getCertificateBySignatureAndSPK(const UserPtr& user,
                                                   const std::optional<std::string>& signature,
                                                   const std::optional<std::string>& subjectPublicKey);
    // supports; all users.
    std::optional<CertificatePtr> findCertificate(const std::string& entityId);
    // required; all users.
    template <class T>
    std::optional<std::shared_ptr<T>> findCertificate(const std::string& entityId) {
        return run(db::Propagation::Required, [&](db::EntityManager& em) { return findIn<T>(em, entityId); });
    }
    // requires new: sees committed rows only; the results are detached when it returns.
    CertificateList findCertificateByEntityId(const std::string& entityId, const UserPtr& user);

    // ---- typed lookups (database order)
    CertificateList findCsrsByEnrollmentId(const std::optional<std::string>& enrollmentId,
                                           const UserPtr& user,
                                           const std::optional<std::string>& authorityKeyIdentifier);
    CertificateList findDiagnosticCertificateForCentralAuthentication(
        const UserPtr& user, const std::optional<std::string>& authorityKeyIdentifier,
        const std::vector<std::string>& excludedUserRoles);
    CertificateList findDiagnosticCertificatesForBackends(
        const UserPtr& user, const std::vector<std::string>& backendKeyIdentifiers,
        const std::optional<std::string>& userRole, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& targetVIN);
    // The issued diagnostic certificates under any of the backends, whatever their role and
    // targets: what findDiagnosticCertificatesForBackends reads for every role and target at once,
    // in the same order (an empty list of backends: none).
    CertificateList findDiagnosticCertificatesUnderBackends(const UserPtr& user,
                                                            const std::vector<std::string>& backendKeyIdentifiers);
    // required
    CertificateList findEcuCertificates(const UserPtr& user,
                                        const std::optional<std::string>& authorityKeyIdentifier);
    // required
    CertificateList getDiagnosticCertificateByAKI(const UserPtr& user,
                                                  const std::optional<std::string>& authorityKeyIdentifier,
                                                  const std::optional<std::string>& userRole);
    // Oldest first.
    CertificateList getDiagnosticCertificateBySerialNo(const UserPtr& user,
                                                       const std::optional<std::string>& serialNo);
    CertificateList getETMEcuVSMSimuCertificate(const UserPtr& user,
                                                const std::optional<std::string>& authorityKeyIdentifier,
                                                const std::optional<std::string>& uniqueECUID);
    // required
    CertificateList findSecOCISManifestCertificates(const UserPtr& user,
                                                    const std::optional<std::string>& subjectKeyIdentifier,
                                                    const std::optional<std::string>& authorityKeyIdentifier);
    // required; the user's certificates that own a manifest row with this hash, each once.
    CertificateList findSecOCISManifestByHash(const UserPtr& user,
                                              const std::optional<std::string>& manifestHash);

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

    // The user's stored certificates that meet `map` (which names the user), oldest first, read and
    // made into text on several connections of one snapshot at once (db::ParallelRows): the
    // candidates' ids come from the user's creation index alone, each row is then read by id and
    // given when it meets the map. Needs no transaction.
    std::unique_ptr<db::ParallelRows> writeOldestFirst(
        const db::AttributeMap& map, const std::string& userId,
        const std::function<db::ParallelRows::Maker()>& makers);

    // ---- other
    // All users: the id of every ECU certificate once per key pair that refers to it.
    std::vector<std::string> findVSMCertificates();
    // All users: the id of every certificate that has a child (each once), as the children
    // lists would tell it, with one statement instead of one per certificate.
    std::vector<std::string> findParentIds();
    // mandatory: every certificate under the user's top certificates read with one statement,
    // each of the user's gets its children (or none): a walk over the whole store then reads no
    // children list of its own, and finds them in the order those lists would give.
    void loadTreesUnder(const UserPtr& user, const CertificateList& tops);
    std::int64_t getBackendCertificatesCount(const UserPtr& user);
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

    // ---- expiry and clean-up (expired: not yet valid or already ended). A certificate counts
    // as not yet valid only when its valid-from lies beyond now plus `tolerance`, so that a clock
    // slightly behind the issuer's does not make fresh certificates expired.
    CertificateList getExpiredECUCertificates(
        const UserPtr& user, std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));
    CertificateList getExpiredSecOcManifestCertificates(
        const UserPtr& user, std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));
    std::vector<std::string> getExpiredNonECUCertificates(
        const UserPtr& user, std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));
    // The user's issued VSM ECU certificates created before the cut-off (to which, with
    // `onlyWithoutKeyPair`, no key pair refers).
    CertificateList getVSMCertIdsCreatedBefore(const UserPtr& user, db::Timestamp cutOff,
                                               bool onlyWithoutKeyPair = true);
    // Once per matching dynamic permission (permissions of any user, matched by enrollment id).
    CertificateList getCertificatesLinkedToDynamicPermissionsByVinAndUser(
        const std::optional<std::string>& vin, const UserPtr& user);

    // ---- table queries (table_query.hpp; every key is looked up in the mapping, every value bound)
    // One page of the entities of T matching every filter; page size 0 or less: all of them.
    template <class T = entity::Certificate>
    std::vector<std::shared_ptr<T>> filter(const FilterMap& filters, std::int32_t page,
                                           std::int32_t pageSize) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager& em) {
            return typed<T>(filterRows(em, db::entityMeta<T>(), filters, page, pageSize));
        });
    }
    // The number of certificates (all kinds) matching every filter.
    std::int64_t countFilter(const FilterMap& filters);
    // Fills the in-memory copy of the table that the counts read, on a thread of its own (at
    // start, so that the first count need not wait for it).
    void prepareTableCopy(std::shared_ptr<db::Database> database) {
        tableCopy_.fillInBackground(std::move(database));
    }
    // Memory the copy holds in bytes (for the benchmark).
    std::int64_t tableCopyMemory() { return tableCopy_.memoryUsed(); }
    // One value per certificate of T owned by the user (duplicates and absent values included).
    template <class T = entity::Certificate>
    std::vector<std::optional<std::string>> getColumnData(const UserPtr& user, const std::string& column) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager& em) {
            return textColumn(columnValues(em, db::entityMeta<T>(), user, column));
        });
    }
    template <class T = entity::Certificate>
    std::vector<std::optional<entity::CertificateType>> getColumnTypeData(const UserPtr& user,
                                                                          const std::string& column) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager& em) {
            return typeColumn(columnValues(em, db::entityMeta<T>(), user, column));
        });
    }
    template <class T = entity::Certificate>
    std::vector<std::optional<std::vector<bool>>> getColumnBooleanArrayData(const UserPtr& user,
                                                                            const std::string& column) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager& em) {
            return bitsColumn(columnValues(em, db::entityMeta<T>(), user, column));
        });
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
    CertificateList list(db::EntityManager& em, const db::QuerySpec& spec);
    CertificateList expired(const UserPtr& user, entity::CertificateType type,
                            std::chrono::milliseconds tolerance);
    std::vector<std::vector<db::Value>> tuples(db::EntityManager& em, const db::EntityMeta& meta,
                                               const db::AttributeMap& map,
                                               const std::vector<std::string>& columns,
                                               std::int32_t maxResults);
    void setNotActive(db::EntityManager& em, const db::EntityMeta& meta, const std::vector<std::string>& ids);
    void registerQueries();
    // Table queries (table_query.cpp).
    db::EntityList filterRows(db::EntityManager& em, const db::EntityMeta& meta, const FilterMap& filters,
                              std::int32_t page, std::int32_t pageSize);
    static std::vector<db::Value> columnValues(db::EntityManager& em, const db::EntityMeta& meta,
                                               const UserPtr& user, const std::string& column);
    static std::vector<std::optional<std::string>> textColumn(const std::vector<db::Value>& values);
    static std::vector<std::optional<entity::CertificateType>> typeColumn(
        const std::vector<db::Value>& values);
    static std::vector<std::optional<std::vector<bool>>> bitsColumn(const std::vector<db::Value>& values);
    static const db::EntityMeta& certificatesMeta();

    common::control::Logger* logger_;
    // Counts of the table filters by query and values, with the database's change generation.
    std::mutex countsMutex_;
    std::map<std::string, std::pair<std::uint64_t, std::int64_t>> counts_;
    // Positions of the table filters' matches, made by the count that reads them all: the row ids
    // of every match in the pages' order (as differences from the one before, a byte or two each)
    // with every kMarkSpacing-th of them and where it stands, by filter and kind of certificate,
    // with the database's change generation. A deep page then reads its own rows alone.
    static constexpr std::int64_t kMarkSpacing = 64;
    struct PageMarks {
        std::uint64_t generation = 0;
        std::int64_t count = 0;
        std::string steps;
        std::vector<std::pair<std::int64_t, std::size_t>> marks;
        // The row ids of the matches [from, from + size).
        std::vector<std::int64_t> rowIds(std::int64_t from, std::int64_t size) const;
    };
    std::mutex marksMutex_;
    std::map<std::string, PageMarks> marks_;
    // The table without its large columns, in memory, for the counts above.
    CertificateTableCopy tableCopy_{certificatesMeta().table()};
};

}  // namespace mervane::certificates::repository

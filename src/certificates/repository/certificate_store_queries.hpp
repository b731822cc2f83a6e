#pragma once

// The queries over the whole of a user's stored certificates: the pages and counts of the
// certificate table (with the table's copy in memory and the positions of the pages' matches),
// the values of one column, the stream of the store oldest first, the trees of the integrity
// check and the marks of the store listing (key pairs, children).
//
// Transaction attributes: the class-wide default is "mandatory" (a transaction must be active;
// an error marks it for rollback). Exceptions are noted beside the operations.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/repository/certificate_table_copy.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/repository/filter.hpp"
#include "db/abstract_repository.hpp"
#include "db/parallel_rows.hpp"

namespace mervane::certificates::repository {

class CertificateStoreQueries {
public:
    using CertificatePtr = entity::CertificatePtr;
    using UserPtr = entity::UserPtr;
    using CertificateList = std::vector<CertificatePtr>;

    explicit CertificateStoreQueries(db::TransactionManager& transactions) : transactions_(transactions) {}

    // The user's stored certificates that meet `map` (which names the user), oldest first, read and
    // made into text on several connections of one snapshot at once (db::ParallelRows): the
    // candidates' ids come from the user's creation index alone, each row is then read by id and
    // given when it meets the map. Needs no transaction.
    std::unique_ptr<db::ParallelRows> writeOldestFirst(
        const db::AttributeMap& map, const std::string& userId,
        const std::function<db::ParallelRows::Maker()>& makers);

    // All users: the id of every ECU certificate once per key pair that refers to it.
    std::vector<std::string> findVSMCertificates();
    // All users: the id of every certificate that has a child (each once), as the children
    // lists would tell it, with one statement instead of one per certificate.
    std::vector<std::string> findParentIds();
    // mandatory: every certificate under the user's top certificates read with one statement,
    // each of the user's gets its children (or none): a walk over the whole store then reads no
    // children list of its own, and finds them in the order those lists would give.
    void loadTreesUnder(const UserPtr& user, const CertificateList& tops);

    // ---- table queries (table_query.hpp; every key is looked up in the mapping, every value bound)
    // One page of the entities of T matching every filter; page size 0 or less: all of them.
    template <class T = entity::Certificate>
    std::vector<std::shared_ptr<T>> filter(const FilterMap& filters, std::int32_t page,
                                           std::int32_t pageSize) {
        return run(db::Propagation::Mandatory, [&](db::EntityManager& em) {
            return db::typedRows<T>(filterRows(em, db::entityMeta<T>(), filters, page, pageSize));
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

    // Whether the filters and column queries over T can name the attribute: one T does not map
    // is refused with db::IllegalArgumentException, which the error answers give 400.
    template <class T = entity::Certificate>
    static bool hasColumn(std::string_view attribute) {
        return db::entityMeta<T>().findColumn(attribute) != nullptr;
    }

private:
    template <class F>
    auto run(db::Propagation propagation, F&& work) {
        return db::runInScope(transactions_, propagation, work);
    }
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

    db::TransactionManager& transactions_;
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
    CertificateTableCopy tableCopy_{certificatesMeta().table(), transactions_.clock()};
};

}  // namespace mervane::certificates::repository

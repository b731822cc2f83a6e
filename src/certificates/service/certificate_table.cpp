#include "certificates/service/certificate_table.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "certificates/entity/virtual_certificate.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/store_listing.hpp"
#include "certificates/service/user_store.hpp"
#include "db/abstract_repository.hpp"
#include "db/parallel_rows.hpp"
#include "db/read_snapshot.hpp"
#include "db/row_cursor.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::service {

using entity::CertificateType;
using entity::MervaneCertificatePtr;

namespace {

// Rows a piece of the answer carries: the pieces run on any of the server's workers, and each
// worker's allocator keeps what the largest batch it made took.
constexpr std::size_t kBatch = 32;

db::Value ecuType() { return db::Value(std::string(entity::name(CertificateType::ECU_CERTIFICATE))); }

// The type written out, as the table's partial indexes (schema version 37) name it: a query
// reads them only with this very condition. The name is the program's own constant.
std::string ecuTypeText() { return "'" + std::string(entity::name(CertificateType::ECU_CERTIFICATE)) + "'"; }

constexpr const char* kEcuOrderIndex = "R_CERTIFICATE_TABLE_ECU_ORDER_INDEX";
constexpr const char* kOthersOrderIndex = "R_CERTIFICATE_TABLE_OTHERS_ORDER_INDEX";

// The table's order of ECU certificates: the order a stable sort by subject gives the rows
// oldest first. The index holds it but for the row ids of equal subjects and times, which the
// engine sorts group by group.
std::string ecuOrder() { return "COALESCE(e.F_SUBJECT, '') ASC, e.F_CREATE_TIMESTAMP ASC, e.rowid ASC"; }

// How many connections read the ECU certificates at once.
constexpr std::size_t kEcuReaders = 4;

// The user's stored rows other than ECU certificates, oldest first, in the order of their index.
// Needs no transaction.
db::RowCursor readOthers(repository::CertificateRepository& certificates, const std::string& userId) {
    const db::EntityMeta& meta = db::entityMeta<entity::MervaneCertificate>();
    db::QuerySpec spec;
    spec.params = {db::Value(userId)};
    spec.where = "e.F_USER_ID = ?1 AND (e.F_CERTIFICATE_TYPE IS NULL OR e.F_CERTIFICATE_TYPE <> " +
                 ecuTypeText() + ")";
    spec.orderBy = db::wholeStoreCreationOrder(meta);
    spec.indexedBy = kOthersOrderIndex;
    return db::RowCursor(certificates.transactionManager(), meta, spec);
}

// Where an ECU certificate goes in the table, without the row itself.
struct EcuPlace {
    std::int64_t rowId = 0;
    std::string id;
    std::optional<std::string> parentId;
    bool hasKeyPair = false;
    // The issuer is an ECU certificate of the same user.
    bool parentIsEcu = false;
    // The subject sorts after the dynamic permissions' one.
    bool afterDynamic = false;
};

// The user's ECU certificates in table order, one at a time: the places are not held, only what
// the folders keep of them.
void readEcuPlaces(db::Connection& connection, const std::string& userId, const std::string& dynamicSubject,
                   const std::function<void(EcuPlace&)>& place) {
    auto st = connection.prepare(
        // Every column of e is in the index: the rows themselves are not read.
        "SELECT e.rowid, e.F_ID, e.R_CERTIFICATE_PARENT, "
        "EXISTS (SELECT 1 FROM R_KEY_STORE kp WHERE kp.R_CERTIFICATE = e.F_ID), "
        "p.F_ID IS NOT NULL, COALESCE(e.F_SUBJECT, '') > ?4 "
        "FROM R_CERTIFICATE e INDEXED BY " +
        std::string(kEcuOrderIndex) +
        " LEFT JOIN R_CERTIFICATE p ON p.F_ID = e.R_CERTIFICATE_PARENT "
        "AND p.F_USER_ID = ?1 AND p.F_CERTIFICATE_TYPE = ?2 AND p.DTYPE = ?3 "
        "WHERE e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = " +
        ecuTypeText() + " AND e.DTYPE = ?3 ORDER BY " + ecuOrder());
    st.bind(1, userId);
    st.bind(2, ecuType());
    st.bind(3, std::string(entity::MervaneCertificate::kDiscriminator));
    st.bind(4, dynamicSubject);
    while (st.step()) {
        EcuPlace read;
        read.rowId = st.getInt64(0);
        read.id = st.getText(1);
        if (!st.isNull(2)) read.parentId = st.getText(2);
        read.hasKeyPair = st.getInt64(3) != 0;
        read.parentIsEcu = st.getInt64(4) != 0;
        read.afterDynamic = st.getInt64(5) != 0;
        place(read);
    }
}

// What display preparation needs of the whole store, read once per answer.
struct DisplayMarks {
    std::set<std::string> withKeyPair;
    std::set<std::string> withChildren;
    std::string yellow;
    std::string green;
    // The time of the validity colours.
    const common::control::Clock* clock = nullptr;
};

// A stored row prepared as the table built in one piece prepares it, the children marks from one
// query instead of each row's children loaded.
void prepare(entity::MervaneCertificate& row, const DisplayMarks& marks) {
    const auto id = row.getEntityId();
    initializeCertificateData(row, id && marks.withKeyPair.count(*id) != 0, false, marks.yellow, marks.green,
                              marks.clock->wallMillis());
    row.display.hasChildren = id && marks.withChildren.count(*id) != 0;
}

// The stored rows other than ECU certificates, prepared. The cursor opens on the first call.
class PreparedOthers {
public:
    PreparedOthers(repository::CertificateRepository& certificates, std::string userId,
                   std::shared_ptr<const DisplayMarks> marks)
        : certificates_(certificates), userId_(std::move(userId)), marks_(std::move(marks)) {}

    std::vector<MervaneCertificatePtr> next() {
        if (!rows_) rows_.emplace(readOthers(certificates_, userId_));
        std::vector<MervaneCertificatePtr> batch;
        for (const auto& read : rows_->next(kBatch)) {
            auto row = std::dynamic_pointer_cast<entity::MervaneCertificate>(read);
            prepare(*row, *marks_);
            batch.push_back(std::move(row));
        }
        return batch;
    }

private:
    repository::CertificateRepository& certificates_;
    std::string userId_;
    std::shared_ptr<const DisplayMarks> marks_;
    std::optional<db::RowCursor> rows_;
};

// Appends rows to a piece, each after a comma but the first.
class PieceWriter {
public:
    PieceWriter(TablePiece& piece, const TableRowWriter& write) : piece_(piece), write_(write) {}
    void operator()(const CertificateTableRow& row) {
        if (piece_.rows++ != 0) piece_.text += ',';
        write_(row, piece_.text);
    }

private:
    TablePiece& piece_;
    const TableRowWriter& write_;
};

// One answer's reading and writing.
class TableReading {
public:
    TableReading(db::TransactionManager& transactions, PreparedOthers others, db::ReadSnapshot ecus,
                 std::shared_ptr<const DisplayMarks> marks, std::string folderSubject,
                 std::function<TableRowWriter()> writers)
        : transactions_(transactions),
          others_(std::move(others)),
          ecuSnapshot_(std::move(ecus)),
          marks_(std::move(marks)),
          folderSubject_(std::move(folderSubject)),
          writers_(std::move(writers)),
          write_(writers_()) {}

    std::vector<MervaneCertificatePtr> dynamicOthers;
    std::vector<MervaneCertificatePtr> dynamicEcus;
    std::string dynamicSubject;
    // The children of each folder still to be made, by its issuer's id, in table order: id, and
    // whether the child is there for the VSM simulation only.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> children;
    // The id of the folder the table shows a certificate's children in, by the certificate's id;
    // complete (and from then on only read) once the rows other than ECU certificates are given.
    std::map<std::string, std::string> folderIds;
    // The stored ECU certificates' row ids in table order, and the place of the first one whose
    // subject sorts after the dynamic permissions' one.
    std::vector<std::int64_t> ecuIds;
    std::size_t dynamicEcusAt = 0;

    TablePiece next() {
        TablePiece piece;
        PieceWriter out(piece, write_);
        while (piece.rows == 0 && !done_) {
            if (!othersDone_) {
                auto batch = others_.next();
                if (!batch.empty()) {
                    giveOthers(std::move(batch), out);
                    continue;
                }
                othersDone_ = true;
                for (auto& row : dynamicOthers) out({std::move(row), std::nullopt});
                dynamicOthers.clear();
                children.clear();
                continue;
            }
            if (!ecus_) startEcus();
            auto made = ecus_->next();
            if (made && made->first >= dynamicEcusAt) giveDynamicEcus(out);
            if (!made) {
                giveDynamicEcus(out);
                done_ = true;
                ecus_.reset();
                break;
            }
            if (made->rows == 0) continue;
            if (piece.rows != 0) piece.text += ',';
            piece.text += made->text;
            piece.rows += made->rows;
        }
        return piece;
    }

private:
    CertificateTableRow shown(MervaneCertificatePtr row) const {
        CertificateTableRow entry{std::move(row), std::nullopt};
        if (const auto parent = entry.certificate->display.parentId) {
            const auto folder = folderIds.find(*parent);
            if (folder != folderIds.end()) entry.shownParent = folder->second;
        }
        return entry;
    }

    void giveDynamicEcus(PieceWriter& out) {
        for (auto& row : dynamicEcus) out(shown(std::move(row)));
        dynamicEcus.clear();
    }

    void giveOthers(std::vector<MervaneCertificatePtr> batch, PieceWriter& out) {
        for (auto& row : batch) {
            const auto id = row->getEntityId();
            std::shared_ptr<entity::VirtualCertificate> folder;
            if (const auto kids = id ? children.find(*id) : children.end(); kids != children.end()) {
                folder = std::make_shared<entity::VirtualCertificate>(folderSubject_, *row);
                entity::MervaneCertificate child;
                for (auto& [childId, forVsm] : kids->second) {
                    child.setEntityId(std::move(childId));
                    child.display.forVsmSimulation = forVsm;
                    folder->addChild(child);
                }
                children.erase(kids);
                folderIds.emplace(*id, folder->getEntityId().value_or(""));
            }
            const bool backend = row->getType() == CertificateType::BACKEND_CA_CERTIFICATE;
            out({std::move(row), std::nullopt});
            if (folder && backend) out({std::move(folder), std::nullopt});
        }
    }

    // The ECU certificates' threads start once the folders are known: they read folderIds.
    void startEcus() {
        const auto maker = [this] {
            return [this, write = writers_()](db::EntityList& rows, std::string& text) {
                TablePiece piece;
                piece.text = std::move(text);
                PieceWriter out(piece, write);
                for (auto& read : rows) {
                    auto row = std::dynamic_pointer_cast<entity::MervaneCertificate>(read);
                    prepare(*row, *marks_);
                    out(shown(std::move(row)));
                }
                text = std::move(piece.text);
                return piece.rows;
            };
        };
        db::ParallelRows::Batches batches{kBatch, {dynamicEcusAt}};
        ecus_.emplace(std::move(ecuSnapshot_), transactions_.clock(), transactions_.bindings(),
                      db::entityMeta<entity::MervaneCertificate>(), db::QuerySpec{}, std::move(ecuIds),
                      batches, maker);
    }

    db::TransactionManager& transactions_;
    PreparedOthers others_;
    db::ReadSnapshot ecuSnapshot_;
    std::shared_ptr<const DisplayMarks> marks_;
    std::string folderSubject_;
    std::function<TableRowWriter()> writers_;
    TableRowWriter write_;
    bool othersDone_ = false;
    bool done_ = false;
    // Last: its threads use the members above.
    std::optional<db::ParallelRows> ecus_;
};

}  // namespace

std::function<TablePiece()> writeCertificateTable(CertificateTableSources sources,
                                                  const std::string& folderSubject,
                                                  std::function<TableRowWriter()> writers) {
    return sources.frame.inTransaction([&] {
        auto& certificates = sources.certificates;
        const users::UserPtr user = sources.frame.currentUser();
        const std::string userId = repository::userIdOf(user).value_or(std::string());

        auto marks = std::make_shared<DisplayMarks>();
        std::tie(marks->yellow, marks->green) = sources.store.thresholds();
        marks->clock = &sources.frame.clock();
        for (auto& id : sources.storeQueries.findVSMCertificates()) marks->withKeyPair.insert(std::move(id));
        for (auto& id : sources.storeQueries.findParentIds()) marks->withChildren.insert(std::move(id));
        db::ReadSnapshot ecuSnapshot(certificates.transactionManager(), kEcuReaders);
        db::Connection& placing = ecuSnapshot.connection(0);
        auto reading = std::make_shared<TableReading>(
            certificates.transactionManager(), PreparedOthers(certificates, userId, marks),
            std::move(ecuSnapshot), marks, folderSubject, std::move(writers));

        // The rows of the dynamic permissions, under each stored backend CA of the user.
        db::AttributeMap backendsOfUser;
        backendsOfUser.equal("user", db::Value(userId));
        backendsOfUser.equal("type",
                             db::Value(std::string(entity::name(CertificateType::BACKEND_CA_CERTIFICATE))));
        const auto backends = certificates.findWithQuery<entity::MervaneCertificate>(backendsOfUser, 0);
        std::vector<MervaneCertificatePtr> rows(backends.begin(), backends.end());
        sources.listing.addDynamicPermissionsAsCertificates(rows);
        for (std::size_t i = backends.size(); i < rows.size(); ++i) {
            auto& kept = rows[i]->getType() == CertificateType::ECU_CERTIFICATE ? reading->dynamicEcus
                                                                                : reading->dynamicOthers;
            kept.push_back(std::move(rows[i]));
        }
        reading->dynamicSubject = "CN=" + user->getUserName().value_or("");

        // Every folder's children in table order, the dynamic permissions' ECU rows among them.
        const auto addChild = [&](const std::optional<std::string>& parent, std::string id, bool forVsm) {
            if (parent) reading->children[*parent].emplace_back(std::move(id), forVsm);
        };
        // The dynamic permissions' ECU rows come before the first stored one of a later subject.
        bool dynamicPlaced = false;
        const auto placeDynamic = [&] {
            for (const auto& row : reading->dynamicEcus)
                addChild(row->display.parentId, row->getEntityId().value_or(""),
                         row->display.forVsmSimulation.value_or(false));
            reading->dynamicEcusAt = reading->ecuIds.size();
            dynamicPlaced = true;
        };
        readEcuPlaces(placing, userId, reading->dynamicSubject, [&](EcuPlace& place) {
            if (!dynamicPlaced && place.afterDynamic) placeDynamic();
            // An ECU certificate that issued others has a folder of its own that is never shown.
            if (place.parentIsEcu && place.parentId && !reading->folderIds.count(*place.parentId))
                reading->folderIds.emplace(*place.parentId, db::AbstractEntity::randomUuid());
            addChild(place.parentId, std::move(place.id), !place.hasKeyPair);
            reading->ecuIds.push_back(place.rowId);
        });
        if (!dynamicPlaced) placeDynamic();
        for (const auto& entry : reading->folderIds) reading->children.erase(entry.first);
        return std::function<TablePiece()>([reading] { return reading->next(); });
    });
}

}  // namespace mervane::certificates::service

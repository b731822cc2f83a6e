#include "certificates/service/certificate_table.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "certificates/entity/virtual_certificate.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/store_listing.hpp"
#include "certificates/service/user_store.hpp"
#include "db/abstract_repository.hpp"
#include "db/row_cursor.hpp"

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

// The user's stored rows of one run: the ECU certificates in table order, or the others oldest
// first, each read in the order of its index. Needs no transaction.
db::RowCursor readRun(repository::CertificateRepository& certificates, const std::string& userId, bool ecus) {
    const db::EntityMeta& meta = db::entityMeta<entity::MervaneCertificate>();
    db::QuerySpec spec;
    spec.params = {db::Value(userId)};
    if (ecus) {
        spec.where = "e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = " + ecuTypeText();
        spec.orderBy = ecuOrder();
        spec.indexedBy = kEcuOrderIndex;
    } else {
        spec.where = "e.F_USER_ID = ?1 AND (e.F_CERTIFICATE_TYPE IS NULL OR e.F_CERTIFICATE_TYPE <> " +
                     ecuTypeText() + ")";
        spec.orderBy = db::wholeStoreCreationOrder(meta);
        spec.indexedBy = kOthersOrderIndex;
    }
    return db::RowCursor(certificates.transactionManager(), meta, spec);
}

// Where an ECU certificate goes in the table, without the row itself.
struct EcuPlace {
    std::string id;
    std::optional<std::string> parentId;
    bool hasKeyPair = false;
    // The issuer is an ECU certificate of the same user.
    bool parentIsEcu = false;
    // The subject sorts after the dynamic permissions' one.
    bool afterDynamic = false;
};

// The user's ECU certificates in table order, one at a time (inside a transaction): the places
// are not held, only what the folders keep of them.
void readEcuPlaces(repository::CertificateRepository& certificates, const std::string& userId,
                   const std::string& dynamicSubject, const std::function<void(EcuPlace&)>& place) {
    auto& transaction = certificates.transactionManager().requireCurrent("the certificate table");
    db::EntityManager::of(transaction)
        .select(
            // Every column of e is in the index: the rows themselves are not read.
            "SELECT e.F_ID, e.R_CERTIFICATE_PARENT, "
            "EXISTS (SELECT 1 FROM R_KEY_STORE kp WHERE kp.R_CERTIFICATE = e.F_ID), "
            "p.F_ID IS NOT NULL, COALESCE(e.F_SUBJECT, '') > ?4 "
            "FROM R_CERTIFICATE e INDEXED BY " +
                std::string(kEcuOrderIndex) +
                " LEFT JOIN R_CERTIFICATE p ON p.F_ID = e.R_CERTIFICATE_PARENT "
                "AND p.F_USER_ID = ?1 AND p.F_CERTIFICATE_TYPE = ?2 AND p.DTYPE = ?3 "
                "WHERE e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = " +
                ecuTypeText() + " AND e.DTYPE = ?3 ORDER BY " + ecuOrder(),
            {db::Value(userId), ecuType(), db::Value(std::string(entity::MervaneCertificate::kDiscriminator)),
             db::Value(dynamicSubject)},
            [&](db::Statement& st) {
                EcuPlace read;
                read.id = st.getText(0);
                if (!st.isNull(1)) read.parentId = st.getText(1);
                read.hasKeyPair = st.getInt64(2) != 0;
                read.parentIsEcu = st.getInt64(3) != 0;
                read.afterDynamic = st.getInt64(4) != 0;
                place(read);
            });
}

// What display preparation needs of the whole store, read once per answer.
struct DisplayMarks {
    std::set<std::string> withKeyPair;
    std::set<std::string> withChildren;
    std::string yellow;
    std::string green;
};

// The rows of one run prepared as the table built in one piece prepares them, the children
// marks from one query instead of each row's children loaded. The cursor opens on the first call.
class PreparedRun {
public:
    PreparedRun(repository::CertificateRepository& certificates, std::string userId, bool ecus,
                std::shared_ptr<const DisplayMarks> marks)
        : certificates_(certificates), userId_(std::move(userId)), ecus_(ecus), marks_(std::move(marks)) {}

    std::vector<MervaneCertificatePtr> next() {
        if (!rows_) rows_.emplace(readRun(certificates_, userId_, ecus_));
        std::vector<MervaneCertificatePtr> batch;
        for (const auto& read : rows_->next(kBatch)) {
            auto row = std::dynamic_pointer_cast<entity::MervaneCertificate>(read);
            const auto id = row->getEntityId();
            initializeCertificateData(*row, id && marks_->withKeyPair.count(*id) != 0, false, marks_->yellow,
                                      marks_->green);
            row->setHasChildren(id && marks_->withChildren.count(*id) != 0);
            batch.push_back(std::move(row));
        }
        return batch;
    }

private:
    repository::CertificateRepository& certificates_;
    std::string userId_;
    bool ecus_;
    std::shared_ptr<const DisplayMarks> marks_;
    std::optional<db::RowCursor> rows_;
};

// One answer's reading.
class TableReading {
public:
    TableReading(PreparedRun others, PreparedRun ecus, std::string folderSubject)
        : others_(std::move(others)), ecus_(std::move(ecus)), folderSubject_(std::move(folderSubject)) {}

    std::vector<MervaneCertificatePtr> dynamicOthers;
    std::vector<MervaneCertificatePtr> dynamicEcus;
    std::string dynamicSubject;
    // The children of each folder still to be made, by its issuer's id, in table order: id, and
    // whether the child is there for the VSM simulation only.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> children;
    // The id of the folder the table shows a certificate's children in, by the certificate's id.
    std::map<std::string, std::string> folderIds;

    std::vector<CertificateTableRow> next() {
        std::vector<CertificateTableRow> out;
        while (out.empty() && !done_) {
            if (!othersDone_) {
                auto batch = others_.next();
                if (!batch.empty()) {
                    giveOthers(std::move(batch), out);
                    continue;
                }
                othersDone_ = true;
                for (auto& row : dynamicOthers) out.push_back({std::move(row), std::nullopt});
                dynamicOthers.clear();
                children.clear();
                continue;
            }
            auto batch = ecus_.next();
            for (auto& row : batch) {
                if (!dynamicEcusGiven_ && row->getSubject().value_or("") > dynamicSubject)
                    giveDynamicEcus(out);
                out.push_back(shown(std::move(row)));
            }
            if (batch.empty()) {
                if (!dynamicEcusGiven_) giveDynamicEcus(out);
                done_ = true;
            }
        }
        return out;
    }

private:
    CertificateTableRow shown(MervaneCertificatePtr row) const {
        CertificateTableRow entry{std::move(row), std::nullopt};
        if (const auto parent = entry.certificate->getParentId()) {
            const auto folder = folderIds.find(*parent);
            if (folder != folderIds.end()) entry.shownParent = folder->second;
        }
        return entry;
    }

    void giveDynamicEcus(std::vector<CertificateTableRow>& out) {
        for (auto& row : dynamicEcus) out.push_back(shown(std::move(row)));
        dynamicEcus.clear();
        dynamicEcusGiven_ = true;
    }

    void giveOthers(std::vector<MervaneCertificatePtr> batch, std::vector<CertificateTableRow>& out) {
        for (auto& row : batch) {
            const auto id = row->getEntityId();
            std::shared_ptr<entity::VirtualCertificate> folder;
            if (const auto kids = id ? children.find(*id) : children.end(); kids != children.end()) {
                folder = std::make_shared<entity::VirtualCertificate>(folderSubject_, *row);
                entity::MervaneCertificate child;
                for (auto& [childId, forVsm] : kids->second) {
                    child.setEntityId(std::move(childId));
                    child.setForVsmSimulation(forVsm);
                    folder->addChild(child);
                }
                children.erase(kids);
                folderIds.emplace(*id, folder->getEntityId().value_or(""));
            }
            const bool backend = row->getType() == CertificateType::BACKEND_CA_CERTIFICATE;
            out.push_back({std::move(row), std::nullopt});
            if (folder && backend) out.push_back({std::move(folder), std::nullopt});
        }
    }

    PreparedRun others_;
    PreparedRun ecus_;
    std::string folderSubject_;
    bool othersDone_ = false;
    bool dynamicEcusGiven_ = false;
    bool done_ = false;
};

}  // namespace

std::function<std::vector<CertificateTableRow>()> readCertificateTable(CertificateTableSources sources,
                                                                       const std::string& folderSubject) {
    return sources.frame.inTransaction([&] {
        auto& certificates = sources.certificates;
        const users::UserPtr user = sources.frame.currentUser();
        const std::string userId = repository::userIdOf(user).value_or(std::string());

        auto marks = std::make_shared<DisplayMarks>();
        std::tie(marks->yellow, marks->green) = sources.store.thresholds();
        for (auto& id : certificates.findVSMCertificates()) marks->withKeyPair.insert(std::move(id));
        for (auto& id : certificates.findParentIds()) marks->withChildren.insert(std::move(id));
        auto reading =
            std::make_shared<TableReading>(PreparedRun(certificates, userId, false, marks),
                                           PreparedRun(certificates, userId, true, marks), folderSubject);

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
                addChild(row->getParentId(), row->getEntityId().value_or(""),
                         row->isForVsmSimulation().value_or(false));
            dynamicPlaced = true;
        };
        readEcuPlaces(certificates, userId, reading->dynamicSubject, [&](EcuPlace& place) {
            if (!dynamicPlaced && place.afterDynamic) placeDynamic();
            // An ECU certificate that issued others has a folder of its own that is never shown.
            if (place.parentIsEcu && place.parentId && !reading->folderIds.count(*place.parentId))
                reading->folderIds.emplace(*place.parentId, db::AbstractEntity::randomUuid());
            addChild(place.parentId, std::move(place.id), !place.hasKeyPair);
        });
        if (!dynamicPlaced) placeDynamic();
        for (const auto& entry : reading->folderIds) reading->children.erase(entry.first);
        return std::function<std::vector<CertificateTableRow>()>([reading] { return reading->next(); });
    });
}

}  // namespace mervane::certificates::service

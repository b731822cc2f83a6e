#include "certificates/control/chain/delete_certificates_engine.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/entity_manager.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::chain {

using common::control::Level;
using entity::CertificateState;
using entity::CertificateType;

namespace {

constexpr const char* ENGINE = "DeleteCertificatesEngine";
constexpr const char* HANDLER = "DeleteCertificateHandlerDefault";
constexpr const char* HOOK = "DeleteCertificateNonVSMHook";
constexpr const char* NOT_FOUND = "deleteCertificatesCalledResultNotFound";
// Bound values per statement, well below the engine's limit.
constexpr std::size_t CHUNK = 500;

bool ownsKeyPairs(std::optional<CertificateType> type) {
    switch (type.value_or(CertificateType::NO_TYPE)) {
        case CertificateType::ROOT_CA_CERTIFICATE:
        case CertificateType::ROOT_CA_LINK_CERTIFICATE:
        case CertificateType::BACKEND_CA_CERTIFICATE:
        case CertificateType::ENHANCED_RIGHTS_CERTIFICATE:
        case CertificateType::BACKEND_CA_LINK_CERTIFICATE:
            return false;
        default:
            return true;
    }
}

// Children first, so that the list can be removed in order.
void postOrder(const CertificatePtr& certificate, std::vector<CertificatePtr>& out) {
    for (const auto& child : certificate->getChildren())
        if (child) postOrder(child, out);
    out.push_back(certificate);
}

void preOrder(const CertificatePtr& certificate, std::vector<CertificatePtr>& out) {
    out.push_back(certificate);
    for (const auto& child : certificate->getChildren())
        if (child) preOrder(child, out);
}

template <class List>
void eraseById(List& list, const std::set<std::string>& ids) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& e) {
                                  return !e || (e->getEntityId() && ids.count(*e->getEntityId()) != 0);
                              }),
               list.end());
}

std::vector<db::Value> values(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

db::EntityManager& entityManager(db::TransactionManager& transactions, const char* operation) {
    return db::EntityManager::of(transactions.requireCurrent(operation));
}

// Takes deleted packages out of their holders' loaded lists and out of the unit of work.
void forgetPackages(db::EntityManager& em, const std::vector<entity::ETMRootReplacementPackagePtr>& gone) {
    std::set<std::string> ids;
    for (const auto& p : gone)
        if (p && p->getEntityId()) ids.insert(*p->getEntityId());
    for (const auto& p : gone) {
        if (!p) continue;
        if (auto holder = p->getDiagParent(); holder && holder->etmRootReplacementPackages.loaded())
            eraseById(holder->getEtmRootReplacementPackageList(), ids);
        em.detach(*p);
    }
}

std::string typeText(const common::control::MetadataManager& messages, CertificateType type) {
    return messages.getEnglishMessage(entity::getLanguageProperty(type));
}

}  // namespace

// ---- hooks

void DeleteCertificateNonVSMHook::exec(const CertificatePtr& certificate) {
    if (!certificate || !certificate->isNonVsmEcu()) return;
    const auto backend = certificate->getParent();
    if (!backend) return;
    const std::string ski = backend->getSubjectKeyIdentifier().value_or("null");
    logger_.log(Level::FINE, "000623",
                "Backend with SKI " + ski + " had the ECU Package Ts: " +
                    backend->getEcuPackageTs().value_or("null") + " before reset",
                HOOK);
    backend->extensions.storedEcuPackageTs = std::nullopt;
    logger_.log(
        Level::INFO, "000623",
        "Deletion of NON-VSM ECU certificate triggered ECU Package timestamp reset for backend with SKI " +
            ski,
        HOOK);
}

// ---- the default handler

bool DeleteCertificateHandlerDefault::checkIfParentShouldBeDeleted(const DeletionIds& ids,
                                                                   const entity::Certificate& certificate) {
    for (auto ancestor = certificate.getParent(); ancestor; ancestor = ancestor->getParent()) {
        const auto id = ancestor->getEntityId();
        if (id && ids.contains(*id)) return true;
    }
    return false;
}

DeleteCertificatesInfo DeleteCertificateHandlerDefault::createDeleteCertificatesInfoForCertificate(
    const entity::Certificate& c) {
    DeleteCertificatesInfo info;
    info.isCertificate = true;
    info.certificateId = c.getEntityId();
    info.certificateType = c.getType();
    info.serialNo = c.x509.serialNo;
    info.subjectKeyIdentifier = c.getSubjectKeyIdentifier();
    info.authKeyIdentifier = c.getAuthorityKeyIdentifier();
    info.targetSubjectKeyIdentifier = c.extensions.targetSubjectKeyIdentifier;
    const auto context = c.getBackendContext();
    info.zkNo = context.zkNo;
    info.ecuPackageTs = context.ecuPackageTs;
    return info;
}

DeleteCertificatesInfo DeleteCertificateHandlerDefault::createDeleteCertificatesInfoForCSR(
    const entity::Certificate& c) {
    DeleteCertificatesInfo info;
    info.isCertificate = false;
    info.certificateId = c.getEntityId();
    info.certificateType = c.getType();
    if (const auto parent = c.getParent()) info.authKeyIdentifier = parent->getSubjectKeyIdentifier();
    info.publicKey = c.x509.subjectPublicKey;
    return info;
}

void DeleteCertificateHandlerDefault::deleteCertificate(const DeletionIds& ids, const UserPtr& user,
                                                        DeleteSummaries& summaries,
                                                        std::vector<CertificatePtr>& roots,
                                                        const CertificatePtr& certificate) {
    summaries.push_back(certificate->getState() == CertificateState::ISSUED
                            ? createDeleteCertificatesInfoForCertificate(*certificate)
                            : createDeleteCertificatesInfoForCSR(*certificate));
    if (!user || certificate->getUserId() != user->getEntityId()) {
        const std::string key = "certificateDoesNotExistInUserStore";
        logger_.log(Level::WARNING, "000104X", messages_.getEnglishMessage(key, {certificate->getEntityId()}),
                    HANDLER);
        throw common::control::KAVROCertificateException(
            messages_.getMessage(key, {certificate->getEntityId()}), key);
    }
    if (checkIfParentShouldBeDeleted(ids, *certificate)) return;
    const bool root = !certificate->getParent();
    engine_.removeCertificate(certificate, user, true);
    if (root) roots.push_back(certificate);
}

std::string DeleteCertificateHandlerDefault::createDeleteResultMessage(
    const DeleteCertificatesInfo& s) const {
    const std::string type = typeText(messages_, entity::getTypeForLogging(s));
    if (s.zkNo.value_or("").empty())
        return messages_.getEnglishMessage(
            "deleteCertificateUserAction",
            {type, s.certificateId, s.serialNo, s.subjectKeyIdentifier, s.authKeyIdentifier});
    return messages_.getEnglishMessage(
        "deleteCertificateUserActionWithPN",
        {type, s.certificateId, s.serialNo, s.subjectKeyIdentifier, s.authKeyIdentifier, s.zkNo});
}

std::string DeleteCertificateHandlerDefault::createDeleteCSRResultMessage(
    const DeleteCertificatesInfo& s) const {
    return messages_.getEnglishMessage(
        "deleteCSRUserAction", {typeText(messages_, s.certificateType.value_or(CertificateType::NO_TYPE)),
                                s.certificateId, s.authKeyIdentifier, s.publicKey});
}

ExtendedDeleteCertificatesResult DeleteCertificateHandlerDefault::createSuccessDeleteCertificateResult(
    const DeleteCertificatesInfo& summary) {
    entity::DeleteCertificatesResult row;
    row.isCertificate = summary.isCertificate;
    row.certificateId = summary.certificateId;
    row.certificateType = summary.certificateType;
    row.serialNo = summary.serialNo;
    row.subjectKeyIdentifier = summary.subjectKeyIdentifier;
    row.authKeyIdentifier = summary.authKeyIdentifier;
    row.isSuccess = true;
    row.message = createDeleteResultMessage(summary);
    return ExtendedDeleteCertificatesResult(row, summary.zkNo, summary.ecuPackageTs);
}

ExtendedDeleteCertificatesResult DeleteCertificateHandlerDefault::createSuccessDeleteCSRResult(
    const DeleteCertificatesInfo& summary) {
    entity::DeleteCertificatesResult row;
    row.isCertificate = summary.isCertificate;
    row.certificateId = summary.certificateId;
    row.certificateType = summary.certificateType;
    row.authKeyIdentifier = summary.authKeyIdentifier;
    row.publicKey = summary.publicKey;
    row.isSuccess = true;
    row.message = createDeleteCSRResultMessage(summary);
    return ExtendedDeleteCertificatesResult(row, summary.zkNo, summary.ecuPackageTs);
}

ExtendedDeleteCertificatesResult DeleteCertificateHandlerDefault::createFailDeleteCertificateByIdResult(
    const std::string& id) {
    entity::DeleteCertificatesResult row;
    row.certificateId = id;
    row.isSuccess = false;
    row.message = messages_.getEnglishMessage("certificateDoesNotExistInUserStore", {id});
    return ExtendedDeleteCertificatesResult(row, std::nullopt, std::nullopt);
}

ExtendedDeleteCertificatesResult
DeleteCertificateHandlerDefault::createFailDeleteCertificateByAuthKeyAndSnResult(
    const std::string& authKeyIdentifier, const std::string& serialNo) {
    entity::DeleteCertificatesResult row;
    row.serialNo = serialNo;
    row.authKeyIdentifier = authKeyIdentifier;
    row.isSuccess = false;
    row.message = messages_.getEnglishMessage("searchedCertificateDoesNotExistInUserStore",
                                              {authKeyIdentifier, serialNo});
    return ExtendedDeleteCertificatesResult(row, std::nullopt, std::nullopt);
}

// ---- the engine

DeleteCertificatesEngine::DeleteCertificatesEngine(DeleteEngineServices services) : s_(std::move(services)) {}

void DeleteCertificatesEngine::clearIntegrityResult() {
    if (s_.clearIntegrityResult) s_.clearIntegrityResult();
}

DeleteSummaries DeleteCertificatesEngine::deleteCertificates(const std::vector<std::string>& ids) {
    NoHook none;
    return deleteByIds(ids, s_.session.getCurrentUser(), none);
}

DeleteSummaries DeleteCertificatesEngine::deleteCertificates(const std::vector<std::string>& ids,
                                                             const UserPtr& user) {
    NoHook none;
    return deleteByIds(ids, user, none);
}

DeleteSummaries DeleteCertificatesEngine::deleteCertificates(const std::vector<std::string>& ids,
                                                             ICertificateHooks& hook) {
    return deleteByIds(ids, s_.session.getCurrentUser(), hook);
}

DeleteSummaries DeleteCertificatesEngine::deleteCertificatesDifferentTransaction(
    const std::vector<std::string>& ids) {
    return deleteCertificates(ids);
}

DeleteSummaries DeleteCertificatesEngine::deleteCertificatesDuringImport(
    const std::vector<std::string>& ids) {
    db::TransactionScope scope(s_.certificates.transactionManager(), db::Propagation::Required);
    auto summaries = deleteCertificates(ids);
    scope.commit();
    return summaries;
}

DeleteSummaries DeleteCertificatesEngine::deleteCertificatesWithNewTransaction(
    const std::vector<std::string>& ids, ChainSession& session) {
    const std::vector<std::string> copy(ids.begin(), ids.end());
    db::TransactionScope scope(s_.certificates.transactionManager(), db::Propagation::RequiresNew);
    NoHook none;
    auto summaries = deleteByIds(copy, session.getCurrentUser(), none);
    scope.commit();
    return summaries;
}

DeleteSummaries DeleteCertificatesEngine::deleteByIds(const std::vector<std::string>& ids,
                                                      const UserPtr& user, ICertificateHooks& hook) {
    validation::fields::areUUID(ids, s_.messages, s_.logger);
    clearIntegrityResult();
    auto& transactions = s_.certificates.transactionManager();
    auto& em = entityManager(transactions, "deleteCertificates");

    db::NamedParameters inList{{"inclList", values(ids)}};
    const auto certificates = s_.certificates.findWithNamedQuery("IN_LIST_CERTIFICATE", inList, 0);
    std::vector<entity::ETMRootReplacementPackagePtr> packages;
    for (auto& p : s_.packages.findByListIds(ids))
        if (user && p->getUserId() == user->getEntityId()) packages.push_back(std::move(p));

    if (certificates.empty() && packages.empty()) {
        const std::string text = s_.messages.getMessage(NOT_FOUND);
        s_.logger.log(Level::INFO, "000466", text, ENGINE);
        throw entity::CertificateNotFoundException(text, NOT_FOUND);
    }

    DeleteSummaries summaries;
    try {
        for (const auto& p : packages) {
            DeleteCertificatesInfo info;
            info.isCertificate = true;
            info.certificateId = p->getEntityId();
            info.certificateType = CertificateType::ETM_RRP;
            summaries.push_back(std::move(info));
        }
        if (!packages.empty()) {
            s_.packages.deleteBatchETMRRPByEntityId(packages);
            forgetPackages(em, packages);
        }
        if (!certificates.empty()) {
            auto handler = s_.policy.getDeleteCertificatesHandler(*this, s_.logger, s_.messages);
            std::vector<CertificatePtr> roots;
            const DeletionIds listed(ids);
            for (const auto& c : certificates) handler->deleteCertificate(listed, user, summaries, roots, c);
            if (auto action = hook.possibleHook())
                for (const auto& c : certificates) action(c);
            for (const auto& root : roots) removeSubtree(root, user);
        }
    } catch (...) {
        // Whatever the caller does with the error, nothing of this call may stay deleted.
        if (auto* tx = transactions.current()) tx->setRollbackOnly();
        throw;
    }
    return summaries;
}

DeleteRows DeleteCertificatesEngine::toRows(IDeleteCertificateHandler& handler,
                                            const DeleteSummaries& summaries) {
    DeleteRows rows;
    rows.reserve(summaries.size());
    for (const auto& s : summaries)
        rows.push_back(s.isCertificate ? handler.createSuccessDeleteCertificateResult(s)
                                       : handler.createSuccessDeleteCSRResult(s));
    return rows;
}

void DeleteCertificatesEngine::logRows(const DeleteRows& rows, const char* code) {
    for (const auto& row : rows) s_.logger.log(Level::INFO, code, row.message.value_or(""), ENGINE);
}

DeleteRows DeleteCertificatesEngine::deleteCertificates(const entity::DeleteCertificates& request,
                                                        const std::vector<CertificatePtr>& usersCertificates,
                                                        ICertificateHooks& hook) {
    auto handler = s_.policy.getDeleteCertificatesHandler(*this, s_.logger, s_.messages);
    validation::input::validateDeleteCertificate(request, s_.messages, s_.logger);
    DeleteRows rows;
    if (request.all) {
        std::vector<std::string> ids;
        for (const auto& c : usersCertificates)
            if (c && c->getEntityId()) ids.push_back(*c->getEntityId());
        if (ids.empty()) {
            const std::string text = s_.messages.getMessage(NOT_FOUND);
            s_.logger.log(Level::INFO, "000467", text, ENGINE);
            throw entity::CertificateNotFoundException(text, NOT_FOUND);
        }
        NoHook none;
        // Every row is a certificate row, signing requests included.
        for (const auto& s : deleteByIds(ids, s_.session.getCurrentUser(), none))
            rows.push_back(handler->createSuccessDeleteCertificateResult(s));
    } else {
        rows = deleteByAuthKeyAndSerial(request.pairs.value_or(std::vector<entity::DeleteCertificateModel>{}),
                                        hook);
    }
    logRows(rows, "000171");
    return rows;
}

DeleteRows DeleteCertificatesEngine::deleteByAuthKeyAndSerial(
    const std::vector<entity::DeleteCertificateModel>& pairs, ICertificateHooks& hook) {
    auto handler = s_.policy.getDeleteCertificatesHandler(*this, s_.logger, s_.messages);
    const auto user = s_.session.getCurrentUser();
    std::vector<std::string> ids;
    DeleteRows failures;
    for (const auto& pair : pairs) {
        const std::string aki = common::control::hex::base64ToHex(pair.authorityKeyIdentifier.value_or(""));
        const std::string serial = common::control::hex::base64ToHex(pair.serialNo.value_or(""));
        const auto found =
            s_.searchEngine.findCertByAuthKeyIdentAndSerialNo<entity::Certificate>(user, aki, serial);
        for (const auto& c : found)
            if (c->getEntityId() && std::find(ids.begin(), ids.end(), *c->getEntityId()) == ids.end())
                ids.push_back(*c->getEntityId());
        if (found.empty())
            failures.push_back(handler->createFailDeleteCertificateByAuthKeyAndSnResult(aki, serial));
    }
    if (ids.empty()) {
        const std::string text = s_.messages.getMessage(NOT_FOUND);
        s_.logger.log(Level::INFO, "000468", text, ENGINE);
        throw entity::CertificateNotFoundException(text, NOT_FOUND);
    }
    DeleteRows rows = toRows(*handler, deleteByIds(ids, user, hook));
    for (auto& f : failures) rows.push_back(std::move(f));
    return rows;
}

DeleteRows DeleteCertificatesEngine::deleteCertificatesAdditionalLogging(
    const std::vector<std::string>& ids) {
    NoHook none;
    return deleteCertificatesAdditionalLogging(ids, none);
}

DeleteRows DeleteCertificatesEngine::deleteCertificatesAdditionalLogging(const std::vector<std::string>& ids,
                                                                         ICertificateHooks& hook) {
    auto handler = s_.policy.getDeleteCertificatesHandler(*this, s_.logger, s_.messages);
    const auto summaries = deleteByIds(ids, s_.session.getCurrentUser(), hook);
    DeleteRows rows = toRows(*handler, summaries);
    for (const auto& id : ids) {
        const bool found =
            std::any_of(summaries.begin(), summaries.end(),
                        [&](const DeleteCertificatesInfo& s) { return s.certificateId == id; });
        if (!found) rows.push_back(handler->createFailDeleteCertificateByIdResult(id));
    }
    logRows(rows, "000179");
    return rows;
}

void DeleteCertificatesEngine::deleteInclCertificates(const std::vector<std::string>& entityIds) {
    clearIntegrityResult();
    const auto user = s_.session.getCurrentUser();
    if (entityIds.empty()) return;
    db::NamedParameters inList{{"inclList", values(entityIds)}};
    for (const auto& c : s_.certificates.findWithNamedQuery("IN_LIST_CERTIFICATE", inList, 0)) {
        deleteCertificateForUser(c, user);
        const std::string kind =
            c->isSecOCISCert()
                ? std::string("SecOcIs")
                : std::string(entity::getText(c->getType().value_or(CertificateType::NO_TYPE)));
        s_.logger.log(
            Level::INFO, "000120",
            s_.messages.getEnglishMessage("deleteCertificateDuringImport", {kind, c->getEntityId()}),
            "CertificatesService");
    }
}

void DeleteCertificatesEngine::deleteCertificateForUser(const CertificatePtr& certificate,
                                                        const UserPtr& user) {
    removeCertificate(certificate, user, false);
}

void DeleteCertificatesEngine::removeCertificate(const CertificatePtr& certificate, const UserPtr& user,
                                                 bool deferRoot) {
    if (!certificate) return;
    deleteKPForChildren(certificate, user);
    if (!certificate->getParent()) {
        if (user && certificate->getEntityId())
            eraseById(user->getCertificates(), std::set<std::string>{*certificate->getEntityId()});
        if (deferRoot) return;
    }
    removeSubtree(certificate, user);
}

void DeleteCertificatesEngine::deleteKPForChildren(const CertificatePtr& certificate, const UserPtr& user) {
    if (!certificate || !user || !user->getEntityId()) return;
    std::vector<CertificatePtr> subtree;
    preOrder(certificate, subtree);
    std::vector<std::string> ownerList;
    std::unordered_set<std::string> owners;
    for (const auto& c : subtree)
        if (ownsKeyPairs(c->getType()) && c->getEntityId() && owners.insert(*c->getEntityId()).second)
            ownerList.push_back(*c->getEntityId());
    if (owners.empty()) return;
    auto& em = entityManager(s_.certificates.transactionManager(), "deleteKPForChildren");
    const auto& meta = db::entityMeta<users::UserKeyPair>();
    // The certificate a pair belongs to, as this transaction holds it, without loading that row.
    const auto& certificateColumn = meta.column("certificate");
    const auto belongsToOwner = [&](const users::UserKeyPair& pair) {
        const db::Value id = certificateColumn.read(pair);
        const auto* text = std::get_if<std::string>(&id);
        return text != nullptr && owners.count(*text) != 0;
    };
    // Every pair of each such certificate, not only the first: a second pair left behind would
    // still refer to the deleted row, and its foreign key would refuse the whole deletion.
    std::vector<users::UserKeyPairPtr> gone;
    if (user->keyPairsLoaded()) {
        // The transaction's own list of the user's pairs is what it knows of them.
        for (const auto& pair : user->getKeyPairs())
            if (pair && belongsToOwner(*pair) && std::find(gone.begin(), gone.end(), pair) == gone.end())
                gone.push_back(pair);
    } else {
        // By the index on the pairs' certificate: a few rows, however many pairs the user has.
        // Rows loaded before come back as their loaded objects, so their state here decides.
        db::forEachPiece(ownerList, [&](const std::vector<std::string>& piece) {
            db::QuerySpec spec;
            spec.params = {db::Value(*user->getEntityId())};
            spec.where = "e.R_USER = ?1 AND e.R_CERTIFICATE IN (" + db::bindList(spec.params, piece) + ")";
            spec.orderBy = "e.rowid ASC";
            for (const auto& row : em.query(meta, spec)) {
                auto pair = std::dynamic_pointer_cast<users::UserKeyPair>(row);
                if (pair && belongsToOwner(*pair)) gone.push_back(std::move(pair));
            }
        });
    }
    if (gone.empty()) return;
    for (const auto& pair : gone) {
        pair->setCertificate(nullptr);
        // At once: the certificate row is deleted before the commit and the pair refers to it.
        if (em.contains(*pair))
            em.remove(pair, meta);
        else if (pair->getEntityId())
            em.execute("DELETE FROM " + meta.table() + " WHERE " + meta.idColumn().name + " = ?1",
                       {db::Value(*pair->getEntityId())}, false);
    }
    if (!user->keyPairsLoaded()) return;
    // Every entry of the removed objects (a list may hold one object twice).
    auto& pairs = user->getKeyPairs();
    pairs.erase(
        std::remove_if(pairs.begin(), pairs.end(),
                       [&](const auto& p) { return std::find(gone.begin(), gone.end(), p) != gone.end(); }),
        pairs.end());
}

void DeleteCertificatesEngine::removeSubtree(const CertificatePtr& certificate, const UserPtr& user) {
    auto& em = entityManager(s_.certificates.transactionManager(), "deleteCertificateForUser");
    CertificatePtr top = certificate;
    if (!em.contains(*top)) {
        // A detached copy: remove the managed row of the same id, if it is still there.
        if (!top->getEntityId()) return;
        auto found = s_.certificates.find(*top->getEntityId());
        if (!found) return;
        top = *found;
    }
    std::vector<CertificatePtr> nodes;
    postOrder(top, nodes);
    std::set<std::string> ids;
    std::vector<std::string> idList;
    for (const auto& n : nodes)
        if (n->getEntityId() && ids.insert(*n->getEntityId()).second) idList.push_back(*n->getEntityId());

    // Links of the users' top-level lists (a stored tree may link certificates below its top).
    for (std::size_t from = 0; from < idList.size(); from += CHUNK) {
        std::vector<db::Value> params;
        const std::vector<std::string> part(
            idList.begin() + static_cast<std::ptrdiff_t>(from),
            idList.begin() + static_cast<std::ptrdiff_t>(std::min(idList.size(), from + CHUNK)));
        const std::string marks = db::bindList(params, part);
        em.execute("DELETE FROM R_USER_CERTIFICATES WHERE CERTIFICATES_F_ID IN (" + marks + ")", params,
                   false);
    }
    // The packages go with their holders' rows; loaded ones leave the unit of work.
    for (const auto& n : nodes) {
        if (!n->etmRootReplacementPackages.loaded()) continue;
        auto& list = n->getEtmRootReplacementPackageList();
        for (const auto& p : list)
            if (p) em.detach(*p);
        list.clear();
    }
    if (user && user->certificatesLoaded()) eraseById(user->getCertificates(), ids);
    if (auto parent = top->getParent(); parent && parent->children.loaded())
        eraseById(parent->getChildren(), std::set<std::string>{*top->getEntityId()});
    // The row and everything it owns, children first, each while its version still matches.
    s_.certificates.deleteManagedEntity(top);
    top->children.set({});
}

// ---- packages of the update

void DeleteCertificatesEngine::deleteInactiveRRPs(const std::vector<RrpCatalogueEntry>& catalogue) {
    db::TransactionScope scope(s_.certificates.transactionManager(), db::Propagation::Required);
    std::vector<std::string> inactive;
    for (const auto& entry : catalogue)
        if (!entry.active && entry.id) inactive.push_back(*entry.id);
    const auto user = s_.session.getCurrentUser();
    std::vector<entity::ETMRootReplacementPackagePtr> found;
    if (!inactive.empty() && user && user->getEntityId()) {
        // Only the current user's packages are deleted, so only those are loaded and named.
        const std::set<std::string> ids(inactive.begin(), inactive.end());
        for (auto& p : s_.packages.getAllRRPS(*user->getEntityId()))
            if (p->catalogueId && ids.count(*p->catalogueId) != 0) found.push_back(std::move(p));
    }
    if (!found.empty()) {
        std::string list = "[";
        for (std::size_t i = 0; i < found.size(); ++i)
            list += (i == 0 ? "" : ", ") + found[i]->catalogueId.value_or("null");
        list += "]";
        s_.logger.log(Level::INFO, "000723", s_.messages.getEnglishMessage("deleteInactiveRRPs", {list}),
                      ENGINE);
        s_.packages.deleteBatchInactiveETMRRP(found, *user->getEntityId());
        forgetPackages(entityManager(s_.certificates.transactionManager(), "deleteInactiveRRPs"), found);
    }
    scope.commit();
}

void DeleteCertificatesEngine::deleteMissingRRPs(const std::vector<RrpCatalogueEntry>& catalogue) {
    db::TransactionScope scope(s_.certificates.transactionManager(), db::Propagation::Required);
    const auto user = s_.session.getCurrentUser();
    if (user && user->getEntityId()) {
        std::set<std::string> listed;
        for (const auto& entry : catalogue)
            if (entry.id) listed.insert(*entry.id);
        auto& em = entityManager(s_.certificates.transactionManager(), "deleteMissingRRPs");
        for (const auto& p : s_.packages.getAllRRPS(*user->getEntityId())) {
            if (p->catalogueId && listed.count(*p->catalogueId) != 0) continue;
            s_.logger.log(Level::INFO, "000722",
                          s_.messages.getEnglishMessage("deleteMissingRRP", {p->catalogueId}), ENGINE);
            s_.packages.deleteBatchETMRRPByEntityId({p});
            forgetPackages(em, {p});
        }
    }
    scope.commit();
}

void DeleteCertificatesEngine::deleteBatchUpdatedHolderETMRRP(const std::vector<std::string>& holderIds) {
    db::TransactionScope scope(s_.certificates.transactionManager(), db::Propagation::Required);
    const auto user = s_.session.getCurrentUser();
    if (user && user->getEntityId() && !holderIds.empty())
        s_.packages.deleteBatchUpdatedHolderETMRRP(holderIds, *user->getEntityId());
    scope.commit();
}

}  // namespace mervane::certificates::control::chain

#pragma once

// The one deletion entry of a user's certificate store: certificates, signing requests and ETM
// root replacement packages. Deleting a certificate removes its subtree, the packages held by
// any certificate of it and the key pairs of the subtree; the loaded tree (the parent's
// children, the user's top-level list and key pairs, the holders' package lists) is kept in
// step, so that the rest of the transaction never sees a deleted row.
//
// Transactions: the operations marked "caller's" run in the calling thread's transaction
// (TransactionRequiredException without one); "required" joins it or starts one; "new" always
// runs in a transaction of its own. A failure marks the transaction for rollback, so nothing
// of a failed call stays deleted.
//
// The engine keeps no state between calls and takes no lock; the policy hands out a new
// handler for every operation that needs one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "certificates/control/chain/chain_services.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::certificates::repository {
class ETMRootReplacementPackageRepository;
}

namespace mervane::certificates::control::chain {

using entity::DeleteCertificatesInfo;
using entity::ExtendedDeleteCertificatesResult;
using DeleteSummaries = std::vector<DeleteCertificatesInfo>;
using DeleteRows = std::vector<ExtendedDeleteCertificatesResult>;

class DeleteCertificatesEngine;

// Runs over the deleted certificates after the deletions of one call.
class ICertificateHooks {
public:
    virtual ~ICertificateHooks() = default;
    virtual void exec(const CertificatePtr& certificate) = 0;
    // The action to run on each loaded certificate; empty for none.
    virtual std::function<void(const CertificatePtr&)> possibleHook() = 0;
};

class NoHook : public ICertificateHooks {
public:
    void exec(const CertificatePtr&) override {}
    std::function<void(const CertificatePtr&)> possibleHook() override { return {}; }
};

// Deleting a non-VSM ECU certificate makes its backend forget the ECU package timestamp, so
// that the next update downloads the backend's ECU package again.
class DeleteCertificateNonVSMHook : public ICertificateHooks {
public:
    explicit DeleteCertificateNonVSMHook(common::control::Logger& logger) : logger_(logger) {}
    void exec(const CertificatePtr& certificate) override;
    std::function<void(const CertificatePtr&)> possibleHook() override {
        return [this](const CertificatePtr& certificate) { exec(certificate); };
    }

private:
    common::control::Logger& logger_;
};

// The kind of hook a caller of the clean-up asks for.
enum class HookProviderType { ECU_CERTS, SECOC_MANIFEST_CERTS };

// The identifiers of one deletion in the caller's order, and a lookup of them that does not walk
// the list: each certificate of a deletion asks it for each of its ancestors.
class DeletionIds {
public:
    explicit DeletionIds(const std::vector<std::string>& ids) : list_(ids), lookup_(ids.begin(), ids.end()) {}
    const std::vector<std::string>& list() const noexcept { return list_; }
    bool contains(const std::string& id) const { return lookup_.count(id) != 0; }

private:
    const std::vector<std::string>& list_;
    std::unordered_set<std::string> lookup_;
};

// The rules applied to each certificate of a deletion and the result rows.
class IDeleteCertificateHandler {
public:
    virtual ~IDeleteCertificateHandler() = default;
    // Appends the certificate's summary, checks that it is the user's and deletes it unless an
    // ancestor is being deleted too; a tree root goes to `roots`, which the engine removes last.
    virtual void deleteCertificate(const DeletionIds& ids, const UserPtr& user, DeleteSummaries& summaries,
                                   std::vector<CertificatePtr>& roots, const CertificatePtr& certificate) = 0;
    virtual ExtendedDeleteCertificatesResult createSuccessDeleteCertificateResult(
        const DeleteCertificatesInfo& summary) = 0;
    virtual ExtendedDeleteCertificatesResult createSuccessDeleteCSRResult(
        const DeleteCertificatesInfo& summary) = 0;
    virtual ExtendedDeleteCertificatesResult createFailDeleteCertificateByIdResult(const std::string& id) = 0;
    virtual ExtendedDeleteCertificatesResult createFailDeleteCertificateByAuthKeyAndSnResult(
        const std::string& authKeyIdentifier, const std::string& serialNo) = 0;
};

class DeleteCertificateHandlerDefault : public IDeleteCertificateHandler {
public:
    DeleteCertificateHandlerDefault(DeleteCertificatesEngine& engine, common::control::Logger& logger,
                                    const common::control::MetadataManager& messages)
        : engine_(engine), logger_(logger), messages_(messages) {}

    void deleteCertificate(const DeletionIds& ids, const UserPtr& user, DeleteSummaries& summaries,
                           std::vector<CertificatePtr>& roots, const CertificatePtr& certificate) override;
    ExtendedDeleteCertificatesResult createSuccessDeleteCertificateResult(
        const DeleteCertificatesInfo& summary) override;
    ExtendedDeleteCertificatesResult createSuccessDeleteCSRResult(
        const DeleteCertificatesInfo& summary) override;
    ExtendedDeleteCertificatesResult createFailDeleteCertificateByIdResult(const std::string& id) override;
    ExtendedDeleteCertificatesResult createFailDeleteCertificateByAuthKeyAndSnResult(
        const std::string& authKeyIdentifier, const std::string& serialNo) override;

    // True when one of the certificate's ancestors (not the certificate itself) is listed.
    static bool checkIfParentShouldBeDeleted(const DeletionIds& ids, const entity::Certificate& certificate);
    static DeleteCertificatesInfo createDeleteCertificatesInfoForCertificate(const entity::Certificate& c);
    static DeleteCertificatesInfo createDeleteCertificatesInfoForCSR(const entity::Certificate& c);
    std::string createDeleteResultMessage(const DeleteCertificatesInfo& summary) const;
    std::string createDeleteCSRResultMessage(const DeleteCertificatesInfo& summary) const;

private:
    DeleteCertificatesEngine& engine_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
};

// The deletion part of the certificate policy: a new handler for every operation.
class CertificatesDeleteConfiguration {
public:
    virtual ~CertificatesDeleteConfiguration() = default;
    virtual std::unique_ptr<IDeleteCertificateHandler> getDeleteCertificatesHandler(
        DeleteCertificatesEngine& engine, common::control::Logger& logger,
        const common::control::MetadataManager& messages) {
        return std::make_unique<DeleteCertificateHandlerDefault>(engine, logger, messages);
    }
};

// One entry of the backend's package catalogue, as far as the deletion reads it.
struct RrpCatalogueEntry {
    std::optional<std::string> id;
    bool active = false;
};

struct DeleteEngineServices {
    ChainSession& session;
    repository::CertificateRepository& certificates;
    repository::ETMRootReplacementPackageRepository& packages;
    search::SearchEngine& searchEngine;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    CertificatesDeleteConfiguration& policy;
    // Clears the session's result of the store's integrity check.
    std::function<void()> clearIntegrityResult = {};
};

class DeleteCertificatesEngine : public ChainDeleteEngine {
public:
    explicit DeleteCertificatesEngine(DeleteEngineServices services);
    DeleteCertificatesEngine(const DeleteCertificatesEngine&) = delete;
    DeleteCertificatesEngine& operator=(const DeleteCertificatesEngine&) = delete;

    // ---- by identifiers (certificates, CSRs, the user's packages); caller's transaction.
    // InvalidInputException for an identifier that is no UUID (nothing changed);
    // CertificateNotFoundException when none names anything; KAVROCertificateException for a
    // certificate of another user. Packages come first in the result, then the certificates,
    // each in load order.
    DeleteSummaries deleteCertificates(const std::vector<std::string>& ids);
    DeleteSummaries deleteCertificates(const std::vector<std::string>& ids, const UserPtr& user);
    DeleteSummaries deleteCertificates(const std::vector<std::string>& ids, ICertificateHooks& hook);
    // The REST delete request: all of `usersCertificates`, or the pairs of authority key
    // identifier and serial number (Base64); one INFO "000171" per row.
    DeleteRows deleteCertificates(const entity::DeleteCertificates& request,
                                  const std::vector<CertificatePtr>& usersCertificates,
                                  ICertificateHooks& hook);
    // Rows for the deleted items, then a failure row per identifier that named nothing; one INFO
    // "000179" per row.
    DeleteRows deleteCertificatesAdditionalLogging(const std::vector<std::string>& ids);
    DeleteRows deleteCertificatesAdditionalLogging(const std::vector<std::string>& ids,
                                                   ICertificateHooks& hook);
    DeleteSummaries deleteCertificatesDifferentTransaction(const std::vector<std::string>& ids);
    // required
    DeleteSummaries deleteCertificatesDuringImport(const std::vector<std::string>& ids);
    // new; the current user of the given session, read inside the new transaction.
    DeleteSummaries deleteCertificatesWithNewTransaction(const std::vector<std::string>& ids,
                                                         ChainSession& session);

    // ---- without checks (the chain of trust, the clean-up); caller's transaction.
    // The current user's certificates of the list, each with an INFO "000120".
    void deleteInclCertificates(const std::vector<std::string>& entityIds) override;
    // Removes the certificate with its subtree, packages and key pairs.
    void deleteCertificateForUser(const CertificatePtr& certificate, const UserPtr& user);
    // The user's key pairs of the subtree: the certificate's own unless it is a root, root link,
    // backend, backend link or enhanced-rights certificate, and those of every descendant. They
    // are looked up by the certificates they belong to (an index of the key store), so a
    // deletion does not read every key pair of the user; a list of the user's pairs that this
    // transaction has loaded is kept in step.
    void deleteKPForChildren(const CertificatePtr& certificate, const UserPtr& user);

    // ---- packages after the update's download of the catalogue; required.
    void deleteInactiveRRPs(const std::vector<RrpCatalogueEntry>& catalogue);
    void deleteMissingRRPs(const std::vector<RrpCatalogueEntry>& catalogue);
    void deleteBatchUpdatedHolderETMRRP(const std::vector<std::string>& holderIds);

    repository::CertificateRepository& getRepository() { return s_.certificates; }

private:
    friend class DeleteCertificateHandlerDefault;

    DeleteSummaries deleteByIds(const std::vector<std::string>& ids, const UserPtr& user,
                                ICertificateHooks& hook);
    DeleteRows deleteByAuthKeyAndSerial(const std::vector<entity::DeleteCertificateModel>& pairs,
                                        ICertificateHooks& hook);
    DeleteRows toRows(IDeleteCertificateHandler& handler, const DeleteSummaries& summaries);
    // Removes the certificate's own rows and those of its subtree from the store.
    void removeSubtree(const CertificatePtr& certificate, const UserPtr& user);
    void removeCertificate(const CertificatePtr& certificate, const UserPtr& user, bool deferRoot);
    void clearIntegrityResult();
    void logRows(const DeleteRows& rows, const char* code);

    DeleteEngineServices s_;
};

}  // namespace mervane::certificates::control::chain

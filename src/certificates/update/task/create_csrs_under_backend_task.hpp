#pragma once

// The CREATE_CSRS step: under every backend CA certificate just imported that the store holds
// as known to the PKI, the signing requests left from earlier runs are cleared (time and SecOC-IS
// ones kept), then one signing request and PKI request is made per permission: static ones
// once, dynamic ones (targets defined by the signing request) once per pre-supply VIN of the
// user. The full update always makes a new one and names the certificates it replaces; the
// differential update makes one only where no matching certificate stays valid beyond the
// permission's renewal period.
//
// Runs on the worker pool in a transaction of its own that only reads: the signing requests
// are stored and the old signing requests deleted in transactions of their own, so what was
// done stays when the update fails later and no write of this transaction holds them up.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/entity/pre_supply_configuration.hpp"
#include "certificates/update/task/create_csrs_task.hpp"

namespace mervane::certificates::update::task {

class AbstractCreateCSRsUnderBackendTask : public MervaneCreateCSRsTask,
                                           public update::CreateCSRsUnderBackendTask {
public:
    static constexpr const char* CLASS_NAME = "CreateCSRsUnderBackendTask";

    // The issued certificates of one type under one backend, read once per type for all the
    // permissions of the backend. The step stores signing requests, never issued certificates, so
    // the rows stay the same from one permission to the next; read again for each, the lookup
    // also stepped over every signing request stored before it, so the step grew with the square
    // of the permissions.
    class IssuedUnderBackend {
    public:
        IssuedUnderBackend(control::search::SearchEngine& search, users::UserPtr user,
                           std::optional<std::string> backendSki)
            : search_(search), user_(std::move(user)), backendSki_(std::move(backendSki)) {}
        const std::vector<entity::CertificatePtr>& ofType(entity::CertificateType type);
        // The first of ofType(type) that matches the permission (isCertificateMatchingPermission),
        // or null, through an index of them by what the match compares.
        entity::CertificatePtr firstMatching(entity::CertificateType type, const Permission& permission);
        // The full update's candidates of that type: those of ofType(type) that `replaceable`
        // keeps, chosen at the first call for the type.
        const ReplacementCandidates& replacementsOfType(
            entity::CertificateType type,
            const std::function<bool(const entity::CertificatePtr&)>& replaceable);

    private:
        control::search::SearchEngine& search_;
        users::UserPtr user_;
        std::optional<std::string> backendSki_;
        std::map<entity::CertificateType, std::vector<entity::CertificatePtr>> byType_;
        std::map<entity::CertificateType, ReplacementCandidates> replacements_;
        std::map<entity::CertificateType,
                 std::map<control::search::certificate_util::PermissionMatchKey, entity::CertificatePtr>>
            firstByMatch_;
    };

    AbstractCreateCSRsUnderBackendTask(const TaskWiring& wiring, const char* className);

    PkiRequests execute(const UpdateRun& run,
                        const std::vector<std::shared_ptr<entity::ImportResult>>& backends,
                        std::vector<Permission>& permissions) override;

    // The import result names a backend CA certificate of the store known to the PKI (a root
    // has no authority key identifier and is never one).
    bool isBackendPresent(const entity::ImportResult& result);
    // The requests for one backend: static permissions first, then the dynamic ones VIN by VIN.
    // CertificatesUpdateException "backendNotFound" (INFO 000585) when the backend vanished.
    PkiRequests processBackendUpdate(const UpdateRun& run, std::vector<Permission>& permissions,
                                     const entity::ImportResult& result);
    // Per dynamic permission a copy whose targetVIN is the configuration's VIN alone (a list of
    // its own): the copy is what gets its signing request and its validity mark.
    void processDynamicVinEcuPermissions(const UpdateRun& run, const std::vector<Permission>& dynamic,
                                         PkiRequests& result, const entity::CertificatePtr& backend,
                                         const entity::PreSupplyConfiguration& configuration,
                                         IssuedUnderBackend& issued);
    // None once the run is no longer the running one.
    std::shared_ptr<PKICertificateRequest> createCSRAndPKICertificateRequestForBackendIfRunning(
        const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
        IssuedUnderBackend& issued);
    virtual std::shared_ptr<PKICertificateRequest> createCSRAndPKICertificateRequestForBackend(
        const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
        IssuedUnderBackend& issued) = 0;

    // The signing request for the permission under the backend and its PKI request; none when
    // the permission is (or turns out) invalid. With `replaced` (the backend's issued certificates)
    // the request names those of its type that it replaces (shouldDelete, not identical).
    std::shared_ptr<PKICertificateRequest> createPKICertificateRequestFromCSR(
        const entity::CertificatePtr& backend, Permission& permission, UpdateType type,
        IssuedUnderBackend* replaced = nullptr);
    // The stored signing request, or null when it failed validation or the permission's PKI role
    // names no certificate type (WARNING 000317X, the permission marked invalid).
    entity::MervaneCertificatePtr createCSRFromPermissionUnderBackend(const entity::Certificate& backend,
                                                                      Permission& permission);

    // ---- the clean-up before a backend's new signing requests
    void deleteCSRsUnderBackendExceptTime(const entity::CertificatePtr& backend, UpdateType type);
    void deleteCSRsUnderDiagExceptSecOCIS(const entity::CertificatePtr& backend);
    void deleteCSRUnderDiagExceptSecOCIS(const entity::CertificatePtr& diagnostic);

protected:
    // WARNING 000317X for the permission, which becomes invalid, as a failed validation does.
    void skipPermission(Permission& permission, const std::string& reason);
    entity::MervaneCertificatePtr findBackend(const entity::ImportResult& result);

    std::string className_;
};

// Always a new signing request, naming the certificates it replaces.
class FullUpdateCreateCSRsUnderBackendTask final : public AbstractCreateCSRsUnderBackendTask {
public:
    explicit FullUpdateCreateCSRsUnderBackendTask(const TaskWiring& wiring)
        : AbstractCreateCSRsUnderBackendTask(wiring, "FullUpdateCreateCSRsUnderBackendTask") {}
    std::shared_ptr<PKICertificateRequest> createCSRAndPKICertificateRequestForBackend(
        const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
        IssuedUnderBackend& issued) override;
};

// A new signing request only where no matching certificate stays valid beyond the renewal
// period (INFO 000278 otherwise); nothing is replaced.
class DifferentialUpdateCreateCSRsUnderBackendTask final : public AbstractCreateCSRsUnderBackendTask {
public:
    static constexpr const char* DIFFERENTIAL_CLASS_NAME = "DifferentialUpdateCreateCSRsUnderBackendTask";
    explicit DifferentialUpdateCreateCSRsUnderBackendTask(const TaskWiring& wiring)
        : AbstractCreateCSRsUnderBackendTask(wiring, DIFFERENTIAL_CLASS_NAME) {}
    std::shared_ptr<PKICertificateRequest> createCSRAndPKICertificateRequestForBackend(
        const UpdateRun& run, const entity::CertificatePtr& backend, Permission& permission,
        IssuedUnderBackend& issued) override;
};

}  // namespace mervane::certificates::update::task

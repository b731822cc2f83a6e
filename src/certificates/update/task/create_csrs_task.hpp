#pragma once

// What the signing-request steps of the update share: one permission turned into one signing
// request of the current user (stored in a transaction of its own, so it stays when the update
// fails later) and into the request the PKI backend receives, the role tables, and the choice of
// the certificates a new signing request replaces.
//
//   CreateCSRsTask (roles, replacement rules)
//     MervaneCreateCSRsTask (production qualifier; the builders the store service uses too)
//       AbstractCreateCSRsUnderBackendTask (create_csrs_under_backend_task.hpp)
//     AbstractCreateEnhancedCSRsTask (create_enhanced_csrs_task.hpp)
//
// The replaced certificates are not deleted here: their ids ride on the request
// (replacedCertificateIds) and go once its certificate has been imported
// (replaced_certificates.hpp).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_task.hpp"
#include "certificates/update/update_tasks.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::tools {
class CertificateSignRequestEngine;
}

namespace mervane::certificates::update::task {

// The algorithm every signing request of the update names.
inline constexpr const char* kCsrAlgorithm = "1.3.6.1.4.1.2916.3.6.509.5.110";

// The certificate type of a PKI-role code (an integer literal: sign, 0x/0X/# hex, leading-0
// octal or decimal): 1 to 12 without 6. Absent for a code that does not decode or names no type.
std::optional<entity::CertificateType> certificateTypeOfPkiRole(const std::optional<std::string>& code);

// The backend's identifier as the PKI backend names a CA: without "-", lower case.
std::string caIdentifierOf(std::string_view subjectKeyIdentifier);

// The texts joined with the separator; absent: the empty text.
std::string joined(const std::optional<std::vector<std::string>>& texts, std::string_view separator);

class CreateCSRsTask : public UpdateTask {
public:
    explicit CreateCSRsTask(const TaskWiring& wiring);

    // The text of a user-role code ("0x06": "After-Sales BASIC"); absent or blank: "". A code
    // that is no literal within -128..127 raises KAVROCertificateException.
    static std::string getUserRoleFromPermission(const std::optional<std::string>& code);

    // Whether a certificate of the new signing request's type may be replaced by it: valid
    // backend link, time and SecOC-IS certificates stay, and valid ECU certificates whose private
    // key the store does not hold; everything else may go.
    bool shouldDelete(const entity::CertificatePtr& certificate);
    // Expired or not yet valid by the certificate's validity check (with its time tolerance).
    bool isNotValid(entity::Certificate& certificate);
    // The ids of the certificates that are not the same certificate as the new signing request
    // (identicalWithDifference), in order: what the request replaces. The request is prepared as
    // a loaded row is, at `now`.
    static std::vector<std::string> nonIdenticalCertificates(
        const std::vector<entity::CertificatePtr>& certificates, entity::Certificate& csr,
        entity::DateTime now);

    // The certificates that every signing request of one type under one backend replaces in a
    // full update (the candidates shouldDelete keeps, decided at the first request of the type,
    // as the first such request would delete them), shared by the requests, with a lookup of
    // each request's twins: comparing every candidate with every new signing request made the
    // step grow with the square of the permissions.
    class ReplacementCandidates {
    public:
        explicit ReplacementCandidates(const std::vector<entity::CertificatePtr>& kept);
        const std::shared_ptr<std::vector<std::string>>& ids() const noexcept { return ids_; }
        // The ids of the candidates that are the same certificate as the signing request
        // (identicalWithDifference): the ones nonIdenticalCertificates leaves out. Only a
        // candidate with the request's target lists and user role, or with its signature, can be
        // one, so only those are compared. The request is prepared as a loaded row is, at `now`.
        std::unordered_set<std::string> twinsOf(entity::Certificate& csr, entity::DateTime now) const;

    private:
        using Targets =
            std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
        std::vector<entity::CertificatePtr> kept_;
        std::shared_ptr<std::vector<std::string>> ids_;
        std::map<Targets, std::vector<std::size_t>> byTargets_;
        std::map<std::optional<std::string>, std::vector<std::size_t>> bySignature_;
    };

protected:
    // The signing-request engine of the composition; KAVROException when it was not wired.
    control::tools::CertificateSignRequestEngine& csrEngine() const;
    users::UserPtr currentUser() const;
    std::string en(const char* key, const std::vector<std::string>& arguments) const;

    const TaskWiring& w_;
};

class MervaneCreateCSRsTask : public CreateCSRsTask {
public:
    // The production qualifier is the setting "qualifier" ("Test" when it is set nowhere).
    explicit MervaneCreateCSRsTask(const TaskWiring& wiring);

    const std::string& prodQualifierValue() const { return prodQualifier_; }

    // A signing request under the backend for a permission whose targets the caller supplies
    // (lists joined with ", "). Null when the request fails validation (WARNING 000317X).
    entity::MervaneCertificatePtr createCSRForDynamicPermission(
        const entity::Certificate& backend, entity::PermissionEntity& permission,
        const std::optional<std::vector<std::string>>& targetECUs,
        const std::optional<std::vector<std::string>>& targetVINs);
    // The same, as the request for the backend. KAVROCertificateException when no signing
    // request could be stored.
    std::shared_ptr<integration::PKICertificateRequest> createPKICertificateRequestForDynamicPermission(
        const entity::Certificate& backend, entity::PermissionEntity& permission,
        const std::optional<std::vector<std::string>>& targetECUs,
        const std::optional<std::vector<std::string>>& targetVINs);
    // An enhanced-rights signing request under the holder diagnostic certificate (lists joined
    // with ","), as the request for the backend. KAVROCertificateException when no signing request
    // could be stored or the holder has no parent.
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> createEnhancedCSRRequest(
        entity::EnhanceRightsPermissionEntity& permission, const entity::Certificate& holder,
        const std::string& targetECUPubKey);

    // The request description common to every signing request built from a permission: subject,
    // algorithm, version, production qualifier, owner.
    entity::CertificateSignRequest baseRequest() const;

protected:
    // The PKCS#10 text, the type's name and the row's id of a stored signing request.
    static void fillFromCsr(integration::PKICertificateRequest& request, const entity::Certificate& csr);

private:
    std::string prodQualifier_;
};

}  // namespace mervane::certificates::update::task

#include "certificates/repository/certificate_lookups.hpp"

#include "certificates/repository/certificate_query_values.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using namespace query_values;
using db::EntityManager;
using db::Propagation;
using db::QuerySpec;
using db::Value;

// ---------------------------------------------------------------- typed lookups

CertificateLookups::CertificateList CertificateLookups::findCsrsByEnrollmentId(
    const std::optional<std::string>& enrollmentId, const UserPtr& u, const std::optional<std::string>& aki) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_ENROLLMENT_ID = ?2 AND e.F_STATE = ?3 AND e.F_AUTHORITY_KEY_IDENTIFIER "
            "= ?4";
        spec.params = {user(u), text(enrollmentId), text(name(CertificateState::SIGNING_REQUEST)), text(aki)};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::findDiagnosticCertificateForCentralAuthentication(
    const UserPtr& u, const std::optional<std::string>& aki,
    const std::vector<std::string>& excludedUserRoles) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER = ?4 AND e.F_TARGET_ECU = ?5";
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                       text(aki), Value(std::string())};
        // An empty exclusion list excludes nothing.
        if (!excludedUserRoles.empty())
            spec.where += " AND e.F_USER_ROLE NOT IN (" + marks(spec.params, excludedUserRoles) + ")";
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::findDiagnosticCertificatesForBackends(
    const UserPtr& u, const std::vector<std::string>& backendKeyIdentifiers,
    const std::optional<std::string>& userRole, const std::optional<std::string>& targetECU,
    const std::optional<std::string>& targetVIN) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        if (backendKeyIdentifiers.empty()) return CertificateList{};
        QuerySpec spec;
        spec.params = {
            user(u),        issued(),        typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
            text(userRole), text(targetECU), text(targetVIN)};
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_USER_ROLE = ?4 AND "
            "e.F_TARGET_ECU = ?5 AND e.F_TARGET_VIN = ?6 AND e.F_AUTHORITY_KEY_IDENTIFIER IN (" +
            marks(spec.params, backendKeyIdentifiers) + ")";
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::findDiagnosticCertificatesUnderBackends(
    const UserPtr& u, const std::vector<std::string>& backendKeyIdentifiers) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        if (backendKeyIdentifiers.empty()) return CertificateList{};
        QuerySpec spec;
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)};
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER IN (" +
            marks(spec.params, backendKeyIdentifiers) + ")";
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::findEcuCertificates(
    const UserPtr& u, const std::optional<std::string>& aki) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where = "e.F_USER_ID = ?1 AND e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_CERTIFICATE_TYPE = ?3";
        spec.params = {user(u), text(aki), typeName(CertificateType::ECU_CERTIFICATE)};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::getDiagnosticCertificateByAKI(
    const UserPtr& u, const std::optional<std::string>& aki, const std::optional<std::string>& userRole) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER = ?4 AND e.F_USER_ROLE = ?5";
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                       text(aki), text(userRole)};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::getDiagnosticCertificateBySerialNo(
    const UserPtr& u, const std::optional<std::string>& serialNo) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_SERIAL_NO = ?4";
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                       text(serialNo)};
        // Oldest first, so that a caller that takes one takes the same one every time.
        spec.orderBy = db::creationOrder(certificates());
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::getETMEcuVSMSimuCertificate(
    const UserPtr& u, const std::optional<std::string>& aki, const std::optional<std::string>& uniqueECUID) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER = ?4 AND e.F_ECU_ID = ?5";
        spec.params = {user(u), issued(), typeName(CertificateType::ETM_ECU_CERTIFICATE), text(aki),
                       text(uniqueECUID)};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::findSecOCISManifestCertificates(
    const UserPtr& u, const std::optional<std::string>& ski, const std::optional<std::string>& aki) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_SUBJECT_KEY_IDENTIFIER = ?3 AND "
            "e.F_CERTIFICATE_TYPE = ?4";
        spec.params = {user(u), text(aki), text(ski), typeName(CertificateType::SEC_OC_MANIFEST_CERTIFICATE)};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::findSecOCISManifestByHash(
    const UserPtr& u, const std::optional<std::string>& manifestHash) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        // One pass over the manifest rows (their certificate column has no index), then the
        // certificates by key.
        spec.where =
            "e.F_ID IN (SELECT m.F_CERTIFICATE_ID FROM MANIFEST_DATA m WHERE m.F_MANIFEST_HASH = ?1) AND "
            "e.F_CERTIFICATE_TYPE = ?2 AND e.F_USER_ID = ?3";
        spec.params = {text(manifestHash), typeName(CertificateType::SEC_OC_MANIFEST_CERTIFICATE), user(u)};
        return list(em, spec);
    });
}

std::int64_t CertificateLookups::getBackendCertificatesCount(const UserPtr& u) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        return em.count(
            "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = ?2 "
            "AND e.F_STATE = ?3",
            {user(u), typeName(CertificateType::BACKEND_CA_CERTIFICATE), issued()});
    });
}

// ---------------------------------------------------------------- expiry and clean-up

CertificateLookups::CertificateList CertificateLookups::expired(const UserPtr& u, CertificateType type,
                                                                db::Timestamp at,
                                                                std::chrono::milliseconds tolerance) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        const std::int64_t now = db::toMillis(at);
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = ?2 AND (e.F_VALID_FROM > ?4 OR e.F_VALID_TO < ?3)";
        spec.params = {user(u), typeName(type), Value(now), Value(now + tolerance.count())};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::getExpiredECUCertificates(
    const UserPtr& u, db::Timestamp now, std::chrono::milliseconds tolerance) {
    return expired(u, CertificateType::ECU_CERTIFICATE, now, tolerance);
}

CertificateLookups::CertificateList CertificateLookups::getExpiredSecOcManifestCertificates(
    const UserPtr& u, db::Timestamp now, std::chrono::milliseconds tolerance) {
    return expired(u, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, now, tolerance);
}

std::vector<std::string> CertificateLookups::getExpiredNonECUCertificates(
    const UserPtr& u, db::Timestamp at, std::chrono::milliseconds tolerance) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        const std::int64_t now = db::toMillis(at);
        std::vector<std::string> ids;
        em.select(
            "SELECT e.F_ID FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE <> ?2 AND "
            "(e.F_VALID_FROM > ?4 OR e.F_VALID_TO < ?3)",
            {user(u), typeName(CertificateType::ECU_CERTIFICATE), Value(now), Value(now + tolerance.count())},
            [&](db::Statement& st) { ids.push_back(st.getText(0)); });
        return ids;
    });
}

CertificateLookups::CertificateList CertificateLookups::getVSMCertIdsCreatedBefore(const UserPtr& u,
                                                                                   db::Timestamp cutOff,
                                                                                   bool onlyWithoutKeyPair) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_CREATE_TIMESTAMP < ?4 "
            "AND e.F_SPECIAL_ECU = '1'";
        // Key pairs without certificate must not empty the NOT IN list's meaning.
        if (onlyWithoutKeyPair) {
            spec.where +=
                " AND e.F_ID NOT IN (SELECT kp.R_CERTIFICATE FROM R_KEY_STORE kp WHERE kp.R_CERTIFICATE IS "
                "NOT NULL)";
        }
        spec.params = {user(u), issued(), typeName(CertificateType::ECU_CERTIFICATE),
                       Value(db::toMillis(cutOff))};
        return list(em, spec);
    });
}

CertificateLookups::CertificateList CertificateLookups::getCertificatesLinkedToDynamicPermissionsByVinAndUser(
    const std::optional<std::string>& vin, const UserPtr& u) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.joins = "JOIN PERMISSION p ON e.F_ENROLLMENT_ID = p.ENROLLMENT_ID";
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_TARGET_VIN = ?3 AND "
            "(p.TARGET_VIN_DEFINED_BY_CSR = 1 OR p.TARGET_ECU_DEFINED_BY_CSR = 1)";
        spec.params = {user(u), issued(), text(vin)};
        return list(em, spec);
    });
}

}  // namespace mervane::certificates::repository

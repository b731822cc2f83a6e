#include "certificates/repository/identical_certificates.hpp"

#include "certificates/repository/certificate_query_values.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using namespace query_values;
using db::EntityManager;
using db::Propagation;
using db::QuerySpec;
using db::Value;

// ---------------------------------------------------------------- uniqueness

bool IdenticalCertificates::checkUniqueAuthKeyAndSN(const UserPtr& u, const std::optional<std::string>& aki,
                                                    const std::optional<std::string>& serialNo,
                                                    const CertificatePtr& parent) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        Value parentId = parent ? text(parent->getEntityId()) : Value();
        // "+" keeps the shared columns out of the index choice: the search goes by the keys.
        return em.count(
                   "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE +e.F_USER_ID = ?1 AND "
                   "e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_SERIAL_NO = ?3 AND +e.R_CERTIFICATE_PARENT = "
                   "?4",
                   {user(u), text(aki), text(serialNo), parentId}) == 0;
    });
}

bool IdenticalCertificates::checkUniqueSignatureAndSPK(const UserPtr& u,
                                                       const std::optional<std::string>& signature,
                                                       const std::optional<std::string>& spk) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        return em.count(
                   "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_SIGNATURE = ?2 "
                   "AND "
                   "e.F_SUBJECT_PUBLIC_KEY = ?3",
                   {user(u), text(signature), text(spk)}) == 0;
    });
}

bool IdenticalCertificates::isECUUnique(const Certificate& c) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        Value type = c.getType() ? typeName(*c.getType()) : Value();
        // Searched by the key identifiers; type and user would select every sibling.
        return em.count(
                   "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE e.F_SUBJECT_KEY_IDENTIFIER = ?1 AND "
                   "e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_SUBJECT = ?3 AND e.F_ECU_ID = ?4 AND "
                   "e.F_SPECIAL_ECU = ?5 AND e.F_SUBJECT_PUBLIC_KEY = ?6 AND +e.F_CERTIFICATE_TYPE = ?7 AND "
                   "+e.F_USER_ID = ?8",
                   {text(c.getSubjectKeyIdentifier()), text(c.getAuthorityKeyIdentifier()),
                    text(c.x509.subject), text(c.extensions.uniqueECUID), text(c.extensions.specialECU),
                    text(c.x509.subjectPublicKey), type, user(c.getUser())}) == 0;
    });
}

// ---------------------------------------------------------------- identity lookups

IdenticalCertificates::CertificateList IdenticalCertificates::getIdenticalCandidates(const Certificate& c) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        em.flush();
        QuerySpec spec;
        // The targets as the index holds them (COALESCE(x, NULL)), so that this lookup alone
        // takes it; IS matches an absent value with an absent one, as the comparison does.
        spec.where =
            "COALESCE(e.F_TARGET_ECU, NULL) IS ?1 AND COALESCE(e.F_TARGET_VIN, NULL) IS ?2 AND "
            "COALESCE(e.F_USER_ROLE, NULL) IS ?3 AND e.F_USER_ID = ?4 AND e.F_CERTIFICATE_TYPE = ?5 AND "
            "e.F_SUBJECT = ?6 AND e.F_SIGNATURE <> ?7";
        spec.params = {text(c.extensions.targetECU),
                       text(c.extensions.targetVIN),
                       text(c.extensions.userRole),
                       user(c.getUser()),
                       c.getType() ? typeName(*c.getType()) : Value(),
                       text(c.x509.subject),
                       text(c.x509.signature)};
        return list(em, spec);
    });
}

CertificatePtr IdenticalCertificates::getCertificateBySignatureAndSPK(
    const UserPtr& u, const std::optional<std::string>& signature, const std::optional<std::string>& spk) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where = "e.F_USER_ID = ?1 AND e.F_SIGNATURE = ?2 AND e.F_SUBJECT_PUBLIC_KEY = ?3";
        spec.params = {user(u), text(signature), text(spk)};
        auto one = em.querySingle(certificates(), spec);
        if (!one) throw db::NoResultException("No entity found for query");
        return std::dynamic_pointer_cast<Certificate>(*one);
    });
}

}  // namespace mervane::certificates::repository

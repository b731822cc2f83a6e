/*
 * Ties exception types of the certificate store to the HTTP status a REST caller gets. Failed
 * lookups answer 404, an ambiguous result 409, a signing request without enhanced rights 412 and
 * one with an unsuitable parent type 406; the other types registered here answer 400. The
 * exception type alone selects the status, so the message and key of a thrown error have no
 * influence on it.
 */
#include "certificates/entity/certificate_error_answers.hpp"

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/error_answers.hpp"

namespace mervane::certificates::entity {

void addErrorAnswers(common::control::ErrorAnswers& answers) {
    answers.addResult<CertificateMoreResultsFoundException>(409);
    answers.addResult<CertificateNotFoundException>(404);
    answers.addResult<CertificateSigningException>(400);
    answers.addResult<CertificateSigningReqEnhRightsException>(412);
    answers.addResult<CertificateSigningReqInvalidTypeException>(400);
    answers.addResult<CertificateSigningReqParentTypeInvalidException>(406);
    answers.addResult<InvalidETMRRPDetailException>(404);
    answers.addResult<InvalidInputForExportPublicKeyFileException>(400);
    answers.addResult<MervaneCertificateNotFoundForExportPublicKeyFileException>(404);
    answers.addResult<SecOCISException>(400);
    answers.addResult<SecureVariantCodingException>(400);
    answers.addResult<SignatureCheckException>(400);
    answers.addResult<SystemIntegrityEmptyReportException>(400);
    answers.addResult<TimeException>(400);
}

}  // namespace mervane::certificates::entity

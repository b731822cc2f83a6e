#pragma once

// Errors of the certificate store: its records, the import, the validation and the signing
// requests. Their REST answers are registered by addErrorAnswers (certificate_error_answers.hpp);
// the errors of the PKI backend are the PKI client's (integration/pki_errors.hpp), those of the
// certificate update the update's (update/update_errors.hpp).
//
//   throw CertificateNotFoundException(messages.getMessage("certificateNotFound"), "certificateNotFound");

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::entity {

MERVANE_KAVRO_ERROR(CertificateMoreResultsFoundException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificateNotFoundException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqEnhRightsException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqInvalidTypeException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqParentNotExistsException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificateSigningReqParentTypeInvalidException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(CertificatesImportException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(InvalidETMEcuDetailException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(InvalidETMRRPDetailException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(InvalidInputForExportPublicKeyFileException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(MervaneCertificateNotFoundForExportPublicKeyFileException,
                    common::control::KAVROException)
MERVANE_KAVRO_ERROR(SecOCISException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(SecureVariantCodingException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(SignatureCheckException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(SystemIntegrityEmptyReportException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(TimeException, common::control::KAVROException)

}  // namespace mervane::certificates::entity

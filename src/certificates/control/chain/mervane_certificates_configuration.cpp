/*
 * Answers the policy questions of import and CSR creation, and maintains the pkiKnown mark on
 * backend CA certificates. The handler in the first half depends on the update status, asked anew
 * in each method that changes marks: a running update is what makes a backend known. The policy in
 * the second half keeps no results of its own; its answers are fixed, depend on the certificate
 * type, or come from the current user's settings and the stored certificates at the time of the
 * call.
 */
#include "certificates/control/chain/mervane_certificates_configuration.hpp"

#include <ctime>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/control/validation/certificates_validator.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/identical_certificates.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::certificates::control::chain {

using entity::CertificateType;

// ---------------------------------------------------------------- PKI-known handler

MervanePkiKnownHandler::MervanePkiKnownHandler(ChainSession& session,
                                               repository::CertificateRepository& repository,
                                               repository::IdenticalCertificates& identicals,
                                               UpdateStatusSource updateStatus)
    : session_(session),
      repository_(repository),
      identicals_(identicals),
      updateStatus_(std::move(updateStatus)) {}

bool MervanePkiKnownHandler::isPKIKnown(const entity::Certificate& certificate) const {
    return entity::isPkiKnown(certificate);
}

entity::MervaneCertificatePtr MervanePkiKnownHandler::updateBackendPkiKnown(
    entity::MervaneCertificatePtr certificate) {
    // The mark is overwritten in both directions: true while an update is running, false
    // otherwise. The change is made on the object passed in, which is also returned; nothing is
    // stored here.
    certificate->workstation.pkiKnown = status() == UpdateStatus::RUNNING;
    return certificate;
}

// Raises the mark of an already stored copy from unknown to known when a running update delivers
// the same certificate again. True means the mark was changed, not merely that a copy exists.
bool MervanePkiKnownHandler::updateBackendPkiKnownOnIdentical(const entity::MervaneCertificate& certificate) {
    if (status() != UpdateStatus::RUNNING) return false;
    entity::CertificatePtr twin;
    try {
        twin = identicals_.getCertificateBySignatureAndSPK(certificate.getUser(), certificate.x509.signature,
                                                           certificate.x509.subjectPublicKey);
    } catch (const db::NoResultException&) {
        return false;
    } catch (const db::NonUniqueResultException&) {
        return false;
    }
    if (!twin) return false;
    const entity::RawData* twinData = twin->getRawData();
    const entity::RawData* data = certificate.getRawData();
    if (!twinData || !data) return false;
    const auto twinBytes = twinData->getOriginalBytes();
    const auto bytes = data->getOriginalBytes();
    // Equal signature and public key aren't enough; the original bytes must be present on both
    // sides and identical.
    if (!twinBytes || !bytes || *twinBytes != *bytes) return false;
    if (!entity::isMarkedPkiUnknown(twin)) return false;  // known, or no mark at all
    // The store and the loaded object are both updated, so code still holding the twin sees the
    // new mark.
    repository_.updatePkiKnown(*twin->getEntityId(), true);
    twin->workstation.pkiKnown = true;
    return true;
}

// Collects the ids of the user's backends that the update delivered and passes them to the
// repository as the ones to keep. Both key identifiers must agree: a row with S1 and A1 keeps the
// backend S1/A1, but not S1/A2.
void MervanePkiKnownHandler::updatePkiKnownForAllUnknownBackends(
    const std::vector<entity::ImportResult>& received) {
    if (status() == UpdateStatus::NOT_RUNNING) return;
    const auto user = session_.getCurrentUser();
    std::vector<std::string> kept;
    for (const auto& backend :
         repository_.findByType<entity::MervaneCertificate>(user, CertificateType::BACKEND_CA_CERTIFICATE)) {
        for (const auto& row : received) {
            if (row.subjectKeyIdentifier == backend->getSubjectKeyIdentifier() &&
                row.authorityKeyIdentifier == backend->getAuthorityKeyIdentifier()) {
                if (backend->getEntityId()) kept.push_back(*backend->getEntityId());
                // Leaving at the first matching row puts an id in the list once, even if the
                // update delivered the same backend twice.
                break;
            }
        }
    }
    // The call is made even when the list is empty, which is the case if no received row matches a
    // stored backend.
    repository_.updatePkiKnownForUnknownBackends(user, kept);
}

// ---------------------------------------------------------------- policy

MervaneCertificatesConfiguration::MervaneCertificatesConfiguration(
    ChainSession& session, repository::IdenticalCertificates& identicals, common::control::Logger& logger,
    const common::control::MetadataManager& messages, IPkiKnownHandler& pkiKnownHandler)
    : session_(session),
      identicals_(identicals),
      logger_(logger),
      messages_(messages),
      pkiKnownHandler_(pkiKnownHandler) {}

std::unique_ptr<IAddUnderBackendHandler> MervaneCertificatesConfiguration::getAddBackendHandler(
    UnderBackendChainOfTrust& chain, search::SearchEngine& searchEngine) {
    return std::make_unique<AddUnderBackendHandlerDefault>(chain, searchEngine);
}

std::vector<CertificateType> MervaneCertificatesConfiguration::availableCertificateTypesForCSRCreation()
    const {
    return {CertificateType::ECU_CERTIFICATE, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
            CertificateType::TIME_CERTIFICATE, CertificateType::ENHANCED_RIGHTS_CERTIFICATE,
            CertificateType::VARIANT_CODE_USER_CERTIFICATE};
}

// This policy names no invalid field for any combination of type, VIN and ECU.
std::vector<std::string> MervaneCertificatesConfiguration::certificateImportNotAllowedInvalidFields(
    std::optional<CertificateType>, const std::optional<std::string>&,
    const std::optional<std::string>&) const {
    return {};
}

bool MervaneCertificatesConfiguration::checkCSRExists() {
    auto user = session_.getCurrentUser();
    return configuration::user_configuration::hasUserExtendedValidation(*user, logger_, messages_);
}

// Builds one summary per certificate in the same order. Each pointer is dereferenced, so the input
// must not contain null.
std::vector<entity::MervaneCertificateSummary> MervaneCertificatesConfiguration::convertToCertificateSummary(
    const std::vector<entity::CertificatePtr>& certificates) const {
    std::vector<entity::MervaneCertificateSummary> out;
    out.reserve(certificates.size());
    for (const auto& c : certificates) {
        out.emplace_back(*c);
    }
    return out;
}

std::chrono::sys_seconds MervaneCertificatesConfiguration::getCSRValidTo() const {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so the fields hold 8099 and 11 for
    // December 9999. The negative tm_isdst lets mktime work out whether daylight saving time
    // applies.
    local.tm_year = 9999 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_isdst = -1;
    // Seconds: the year 9999 lies beyond a nanosecond clock's range.
    return std::chrono::sys_seconds(std::chrono::seconds(std::mktime(&local)));
}

entity::CertificatePtr MervaneCertificatesConfiguration::getMatchingRolledBackCertificate(
    const entity::Certificate&) const {
    return nullptr;
}

bool MervaneCertificatesConfiguration::isCertificateImportNotAllowed(
    const entity::Certificate& certificate) const {
    return certificate.getType() == CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE;
}

// Without a current user the answer is false, so the signature check stays on.
bool MervaneCertificatesConfiguration::isImportWithoutSignatureCheck() {
    auto user = session_.getCurrentUser();
    return user && validation::certificate::isBasicValidation(*user);
}

bool MervaneCertificatesConfiguration::isSubjectValid(const entity::Certificate&) const { return true; }

// ECU certificates have a uniqueness rule of their own; the other types are compared by signature
// and public key within the certificate's user.
bool MervaneCertificatesConfiguration::isUnique(const entity::Certificate& certificate) {
    if (certificate.getType() == CertificateType::ECU_CERTIFICATE)
        return identicals_.isECUUnique(certificate);
    return identicals_.checkUniqueSignatureAndSPK(certificate.getUser(), certificate.x509.signature,
                                                  certificate.x509.subjectPublicKey);
}

bool MervaneCertificatesConfiguration::isUserRoleValid(const entity::Certificate&) const { return true; }

void MervaneCertificatesConfiguration::logCertificateImportNotAllowed(
    const entity::Certificate& certificate) {
    logger_.logWithTranslation(common::control::Level::INFO, "000148X",
                               "failedCertificateTypeVariantCodingDevice",
                               {certificate.getPKIRole(), certificate.getSubjectKeyIdentifier().value_or("")},
                               "MervaneCertificatesConfiguration");
}

// This is not the plain opposite of isImportWithoutSignatureCheck. With the setting "true" this
// method gives true and the other false; with "false" it is the reverse; with no setting or no
// user, both give false.
bool MervaneCertificatesConfiguration::shouldDoExtendedValidation() {
    auto user = session_.getCurrentUser();
    if (!user) return false;
    const auto setting = validation::certificate::getValidCertsConfiguration(*user);
    return setting && !validation::certificate::isBasicValidation(*user);
}

// Tells the import whether similar older records may be deleted in favour of the new one. CA, link
// and ECU certificates are kept; a missing type and the types not listed are replaced. Enhanced
// rights certificates, for example, reach the default branch. A type added to the enumeration
// later would also be replaceable unless it gets a case here.
bool MervaneCertificatesConfiguration::shouldReplaceDuringImport(std::optional<CertificateType> type) const {
    if (!type) return true;
    switch (*type) {
        case CertificateType::ROOT_CA_CERTIFICATE:
        case CertificateType::BACKEND_CA_CERTIFICATE:
        case CertificateType::ROOT_CA_LINK_CERTIFICATE:
        case CertificateType::BACKEND_CA_LINK_CERTIFICATE:
        case CertificateType::ECU_CERTIFICATE:
            return false;
        default:
            return true;
    }
}

bool MervaneCertificatesConfiguration::shouldReplaceECUCertificate() const { return false; }

}  // namespace mervane::certificates::control::chain

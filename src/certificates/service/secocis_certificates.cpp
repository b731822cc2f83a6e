// SecOC-IS certificates: the stored certificate for a holder, an ECU and a vehicle; otherwise a
// CSR (reused while one waits) and its download on demand.

#include "certificates/service/secocis_certificates.hpp"

#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/enhanced_rights_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/service/certificate_downloads.hpp"
#include "certificates/service/on_demand_certificates.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/update/certificates_updater_factory.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::service {

namespace hex = common::control::hex;
using common::control::Level;
namespace user_configuration = configuration::user_configuration;
using downloads::issued;
using downloads::kCsrAlgorithm;
using downloads::kCsrVersion;
using downloads::readAfresh;
using downloads::resultFor;
using downloads::text;
using entity::CertificatePtr;
using entity::CertificateType;
using OptText = std::optional<std::string>;

namespace {

constexpr const char* kMandatoryFields =
    "Wrong input! Please check the mandatory fields. They cannot be empty!";

constexpr PoolStepCodes kSecocisCsr{"000580", "000581"};
constexpr PoolStepCodes kSecocisDownload{"000582", nullptr};

}  // namespace

// Runs before any transaction is opened. The record is written from the same exception object that
// is then thrown, so log and caller see one text.
void SecocisCertificatesService::checkMandatoryParametersForSecOCIs(const entity::ISecOCIsInput& request) {
    if (!request.isInvalid()) return;
    const entity::SecOCISException error{std::string(kMandatoryFields)};
    c_.logger.logWithExceptionByInfo("000501X", error);
    throw error;
}

// Checks the input, then picks a certificate in one transaction and turns it into the result. The
// automatic path can end in a stored certificate, a downloaded one or a CSR still waiting; the
// manual path only reads the user's choice.
entity::ExtendedCertificateWithSNResult SecocisCertificatesService::getSecOCISCert(
    const entity::ISecOCIsInput& request) {
    checkMandatoryParametersForSecOCIs(request);
    control::validation::input::validateGetSecOCISCert(request, c_.messages, c_.logger);
    return c_.frame.inTransaction([&] {
        const users::UserPtr user = c_.frame.currentUser();
        CertificatePtr selected;
        // Without automatic selection the request's ECU, vehicle and diagnostic fields play no
        // part: the certificate marked active for testing is taken, and no CSR is created if there
        // is none.
        if (user_configuration::isAutomaticSelection(*c_.frame.currentUser(), c_.logger, c_.messages))
            selected = getSecOCISCertForAutomaticSelection(user, request);
        else
            selected = c_.enhancedRights.findSecOCISCertificateActiveForTesting(user);
        // The result is built from the certificate readAfresh passes to the callback, not from the
        // selected object, which may stem from a pool step that ran apart from this code.
        auto result = readAfresh(
            c_.frame.transactions(), c_.certificates, selected, [&](const CertificatePtr& current) {
                return resultFor(current, c_.factory, c_.messages.getMessage("noSecOcisFoundmatchingFilter"));
            });
        // The success record depends on the state because the selection may be a CSR, for instance
        // when the download was skipped for lack of a backend login.
        if (issued(selected))
            c_.logger.logWithTranslation(Level::INFO, "000498", "secOcisFoundmatchingFilter", {}, kService);
        // Reached whenever a result was built, even for a stored certificate or a waiting CSR; an
        // exception from the steps above skips it.
        c_.scheduleBackup();
        return result;
    });
}

// Narrows the request down to one diagnostic certificate, uses it with the ECU certificate to
// search the store, and leaves what follows from the hits to handleSecOCISCertsResult.
CertificatePtr SecocisCertificatesService::getSecOCISCertForAutomaticSelection(
    const users::UserPtr& user, const entity::ISecOCIsInput& request) {
    // The request carries identifiers in Base64 while the searches compare hex, so both are
    // converted first. The bytes 0A FF arrive as "Cv8=" and are searched as hex.
    const std::string backendSki = c_.errors.convertFromBase64ToHex(text(request.getBackendCertSubjKeyId()));
    const std::string serialHex = c_.errors.convertFromBase64ToHex(text(request.getDiagCertSerialNumber()));
    const OptText targetVIN = request.getTargetVIN();
    const OptText targetECU = request.getTargetECU();

    const auto diagnostics = c_.selection.findValidDiagnosticCertificates(user, backendSki, serialHex);
    // Exactly one diagnostic certificate must remain, as its issuer and identifiers shape the CSR.
    // None and several are different errors, and neither falls back to a guess.
    if (diagnostics.empty()) throw c_.errors.getAndLogCertificateNotFound();
    if (diagnostics.size() > 1) {
        const entity::CertificateMoreResultsFoundException error(
            c_.messages.getMessage("moreDiagCertFoundForCombo"), std::string("moreDiagCertFoundForCombo"));
        c_.logger.logWithExceptionByInfo("000500X", error);
        throw error;
    }
    const CertificatePtr& diagnostic = diagnostics.front();
    // Read from the request and not looked up in the store. Its subject key identifier is what
    // counts from here on: it narrows the stored certificates and the waiting CSRs, and it is
    // written into a new CSR.
    const CertificatePtr ecuCertificate =
        c_.factory.getCertificateFromBytes(c_.errors.decodeBase64Input(request.getEcuCertificate()));
    const auto stored = c_.enhancedRights.findSecOCISCertificates(user, *diagnostic, targetVIN, targetECU,
                                                                  ecuCertificate->getSubjectKeyIdentifier());
    return handleSecOCISCertsResult(stored, diagnostic, user, ecuCertificate, serialHex, targetVIN,
                                    targetECU);
}

// Tries the cheapest source first: a stored certificate ends the search, and only without one are
// the conditions for a CSR checked and the backend involved.
CertificatePtr SecocisCertificatesService::handleSecOCISCertsResult(
    const std::vector<CertificatePtr>& stored, const CertificatePtr& diagnostic, const users::UserPtr& user,
    const CertificatePtr& ecuCertificate, const std::string& serialHex, const OptText& targetVIN,
    const OptText& targetECU) {
    if (!stored.empty()) {
        // A single hit is taken as it is; the ranking by validity and signature is needed only
        // when several compete.
        CertificatePtr chosen = stored.size() == 1
                                    ? stored.front()
                                    : control::search::getCertificateByValidityAndSignatureAscending(stored);
        c_.logger.log(Level::INFO, "000286",
                      "Retrieved from user-specific certificate store Secocis Certificate with authority key "
                      "identifier " +
                          text(chosen->getAuthorityKeyIdentifier()) + " serial number " +
                          text(chosen->x509.serialNo),
                      kService);
        return chosen;
    }
    // Placed after the stored hits on purpose of order: the default user can still receive a
    // stored certificate but gets no further than this without one.
    if (c_.session.isDefaultUser())
        c_.errors.logAndThrowMervaneCertificateException("noSecOCISCSRCanBeCreatedUserIsNotLoggedIn",
                                                         "000277X");
    // The diagnostic certificate's parent is the backend a CSR would be addressed to. If it is
    // marked as unknown to the PKI, the request ends here, before a CSR is created that nobody
    // could answer.
    if (entity::isMarkedPkiUnknown(diagnostic->getParent()))
        c_.errors.logAndThrowMervaneCertificateException("noCSRCanBeCreatedForPKIUnknownBackend", "000679X");
    // The two pool steps run one after the other, since the download needs the CSR that the first
    // returns, whether new or reused.
    const CertificatePtr csr =
        createCSRSecocis(user, serialHex, targetVIN, targetECU, diagnostic, ecuCertificate);
    return downloadSecocis(diagnostic, csr);
}

CertificatePtr SecocisCertificatesService::createCSRSecocis(
    const users::UserPtr& user, const std::string& serialHex, const OptText& targetVIN,
    const OptText& targetECU, const CertificatePtr& diagnostic, const CertificatePtr& ecuCertificate) {
    // The lambda copies its arguments instead of referring to the caller's, so the step owns the
    // texts and shares the certificates. Only the service itself is held by plain pointer and must
    // outlive the step.
    return c_.frame.awaitPoolStep(
        [this, user, serialHex, targetVIN, targetECU, diagnostic, ecuCertificate] {
            return processCSRsSecocis(user, serialHex, targetVIN, targetECU, diagnostic, ecuCertificate);
        },
        kSecocisCsr);
}

CertificatePtr SecocisCertificatesService::processCSRsSecocis(
    const users::UserPtr& user, const std::string& serialHex, const OptText& targetVIN,
    const OptText& targetECU, const CertificatePtr& diagnostic, const CertificatePtr& ecuCertificate) {
    // A waiting CSR counts as the same only if user, diagnostic serial number, vehicle, ECU, ECU
    // key and issuer key all fit. Searching inside the pool step keeps this check next to the
    // creation that depends on it.
    const auto csrs = c_.searchEngine.findSecOCISCSRs(user, serialHex, targetVIN, targetECU,
                                                      ecuCertificate->getSubjectKeyIdentifier(),
                                                      diagnostic->getAuthorityKeyIdentifier());
    if (csrs.empty())
        return createCSRForSecOCISCertificate(diagnostic, targetVIN, targetECU,
                                              ecuCertificate->getSubjectKeyIdentifier());
    // With several matches the first is taken without ranking. Reusing it means a repeated request
    // does not leave a second CSR behind.
    const CertificatePtr& csr = csrs.front();
    c_.logger.log(Level::INFO, "000057",
                  "Secocis CSR already exists:  Diagnostic SKI:" +
                      text(diagnostic->getSubjectKeyIdentifier()) + " Target VIN: " + text(targetVIN) +
                      " Target ECU: " + text(targetECU) + " Internal Id: " + text(csr->getEntityId()),
                  kService);
    return csr;
}

CertificatePtr SecocisCertificatesService::createCSRForSecOCISCertificate(const CertificatePtr& diagnostic,
                                                                          const OptText& targetVIN,
                                                                          const OptText& targetECU,
                                                                          const OptText& ecuSki) {
    // The request ties the new CSR to this user and to the diagnostic certificate by their entity
    // identifiers. The issuer key is converted from hex to Base64 for it, while the CSR search
    // above uses the identifier as the certificate gives it.
    const users::UserPtr user = c_.frame.currentUser();
    const std::string none;
    // No special ECU: a given one must be one character, and the row stores none as "".
    entity::CertificateSignRequest request(
        std::string("CN="), std::string(entity::getText(CertificateType::ENHANCED_RIGHTS_CERTIFICATE)), none,
        targetECU, targetVIN, none, none, none, std::nullopt, db::Timestamp(c_.policy.getCSRValidTo()),
        diagnostic->getEntityId(), user->getEntityId(), std::string(kCsrAlgorithm), std::string(kCsrVersion),
        c_.settings.prodQualifierValue, none,
        entity::CertificateParser::hexToBase64(diagnostic->getAuthorityKeyIdentifier()), none);
    // Set separately because the constructor call does not pass it. It is the ECU key that
    // processCSRsSecocis searches by, so leaving it out would break the link between this CSR and
    // later requests for the same ECU.
    request.targetSubjectKeyIdentifier = ecuSki;
    return c_.onDemand.createCertificateInSignRequestState(request, false);
}

CertificatePtr SecocisCertificatesService::downloadSecocis(const CertificatePtr& diagnostic,
                                                           const CertificatePtr& csr) {
    // Both certificates are captured as shared pointers, so they stay alive for the step
    // independently of the caller's references.
    return c_.frame.awaitPoolStep(
        [this, diagnostic, csr] { return downloadSecOCISCertificate(diagnostic, csr); }, kSecocisDownload);
}

// Hands back the CSR itself when no download can be tried, or the certificate that the download
// stored for it. An import that fails is an exception, never a quiet return of the CSR.
CertificatePtr SecocisCertificatesService::downloadSecOCISCertificate(const CertificatePtr& diagnostic,
                                                                      const CertificatePtr& csr) {
    // A missing login is no error here: the CSR stays in the store, and a later request that finds
    // it through processCSRsSecocis tries the download again without creating another.
    if (!c_.backendLogin.isBackendStateValid()) {
        c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, kService);
        return csr;
    }
    try {
        // The CA comes from the holder's issuer: the holder was loaded by the request's
        // transaction, which lives on while this step runs.
        auto request =
            update::certificates_updater_factory::getEhhRightSimpleRequest(*csr, *diagnostic, c_.logger);
        // Set before the request is handed over, since the download reads the request as it stands
        // at the call.
        request->notBasedOnPermission = false;
        const entity::ImportResult imported = c_.updateTasks.downloadSecOCISCertificate(request, *csr);
        // The import result tells success but is not the certificate, so that is looked up
        // afterwards by the CSR it answers.
        if (imported.isSuccess) return c_.updateTasks.findDownloadedSecocis(*csr);
        // The import's own message is placed into the English text, so the cause is kept in the
        // exception.
        throw entity::SecOCISException(c_.messages.getEnglishMessage(
            "couldNotImportCertificateDownloadedFromPKI", {text(imported.message)}));
    } catch (const integration::DownloadRightsException& refused) {
        c_.errors.logCertificateNotFoundOnDownloadException(refused, "Secocis");
    }
}

}  // namespace mervane::certificates::service

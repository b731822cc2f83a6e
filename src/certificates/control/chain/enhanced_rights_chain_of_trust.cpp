/*
 * Imports enhanced rights certificates, which hang below a diagnostic certificate rather than
 * directly below the backend. validateCert finds the backend, handleBCertValidFromStore then picks
 * the diagnostic certificate that the attribute certificate names as its holder, tests uniqueness
 * and checks the signature. When storing is wanted, checkIfExistsCSRAndAddCertificate either
 * completes a waiting signing request or adds a new child. A refusal on the way is written to the
 * log and appended to the caller's error list instead of being thrown, so callers must look at
 * that list.
 */
#include <algorithm>
#include <string>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/identical_certificates.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::chain {

namespace ascii = common::control::ascii;

namespace {
constexpr const char* kClass = "EnhancedRightsChainOfTrust";

// Split at commas, blanks around them dropped, then sorted.
std::vector<std::string> sortedList(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    // Absent and empty text both give an empty list, so the two compare as equal in
    // sameCommaSeparatedLists. Sorting makes order irrelevant: "B, A" and "A,B" both become A, B.
    // Repeats are kept, so "A,A" differs from "A".
    if (!text || text->empty()) return out;
    for (const std::string& part : ascii::splitKeepingEmpty(*text, ","))
        out.emplace_back(ascii::trimWhitespace(part));
    std::sort(out.begin(), out.end());
    return out;
}

bool sameCommaSeparatedLists(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return sortedList(a) == sortedList(b);
}

// Null when the record has no raw data or the raw data holds no attribute certificate; callers
// must test for it.
entity::AttributeCertificatePtr attributeOf(const Certificate& c) {
    const entity::RawData* data = c.getRawData();
    return data ? data->getAttributesCertificateHolder() : nullptr;
}
}  // namespace

// Gives the first issuer name of the holder reference, or empty text when there is no reference or
// no name. matchingDiagCertificate compares the result with diagnosticIssuerText as plain text, so
// both methods must keep writing names in the same format; changing one alone would stop
// diagnostic certificates from being found.
std::string EnhancedRightsChainOfTrust::holderIssuerText(
    const crypto::AttributeCertificateHolder& attribute) {
    const auto& base = attribute.getHolderBaseCertificateID();
    if (!base || base->issuer.empty()) return {};
    return base->issuer.front().toString();
}

std::string EnhancedRightsChainOfTrust::diagnosticIssuerText(const crypto::X509Certificate& diagnostic) {
    return diagnostic.getIssuer().toRfc2253();
}

// Errors need both forms: the translated one goes into the message, while the English one goes
// into the audit entry and the error's argument list.
std::string EnhancedRightsChainOfTrust::kindText(const Certificate& c, bool english) const {
    const std::string key(entity::getLanguageProperty(entity::getTypeForLogging(c)));
    return english ? s_.i18n.getEnglishMessage(key) : s_.i18n.getMessage(key);
}

void EnhancedRightsChainOfTrust::validateCert(CertificateList& userCertificates,
                                              CertificatePrivateKeyHolder& holder, ErrorList& errors,
                                              bool underPKIChain, bool addToStore) {
    const auto& c = holder.getCertificate();
    // The first stored certificate that yields a backend decides the outcome. The search ends
    // there even if handleBCertValidFromStore refuses the certificate, so at most one backend is
    // tried in full.
    for (const auto& stored : userCertificates) {
        const auto backend = getBackendCertificateValidFromStore(stored, *c, underPKIChain);
        if (!backend) continue;
        handleBCertValidFromStore(holder, *backend, errors, addToStore);
        return;
    }
    const std::string signature = c->x509.signature.value_or("");
    const std::string key = "backendNotFoundIssuedDiagCertForEnhRights";
    errors.emplace_back(c->getSubjectKeyIdentifier(),
                        s_.i18n.getMessage(key, {kindText(*c, false), signature}), key,
                        std::vector<std::string>{kindText(*c, true), signature});
    audit(common::control::Level::WARNING, "000107X", key, {kindText(*c, true), signature}, kClass);
    logHolderNotFound(*c);
}

// The checks run in a fixed order: holder, uniqueness, signature. Each failure adds its own error
// and returns, so one call reports one reason at most.
void EnhancedRightsChainOfTrust::handleBCertValidFromStore(CertificatePrivateKeyHolder& holder,
                                                           const CertificatePtr& backend, ErrorList& errors,
                                                           bool addToStore) {
    const auto& c = holder.getCertificate();
    const std::string signature = c->x509.signature.value_or("");
    const auto attribute = attributeOf(*c);

    CertificatePtr diagnostic;
    // Without an attribute certificate there is no holder to look for; the diagnostic pointer
    // stays null and the import ends in the same refusal as an unsuccessful search.
    if (attribute) {
        const auto candidates = s_.repo.findByTypeAndParent<entity::Certificate>(
            c->getUser(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, backend);
        for (const auto& candidate : candidates)
            if (matchingDiagCertificate(*candidate, *attribute)) {
                diagnostic = candidate;
                break;
            }
    }
    if (!diagnostic) {
        const std::string key = "diagNotFoundForInputEnhRights";
        audit(common::control::Level::WARNING, "000024", key, {kindText(*c, true), signature}, kClass);
        errors.emplace_back(c->getSubjectKeyIdentifier(),
                            s_.i18n.getMessage(key, {kindText(*c, false), signature}), key,
                            std::vector<std::string>{kindText(*c, true), signature});
        logHolderNotFound(*c);
        return;
    }
    if (!s_.identicals.checkUniqueSignatureAndSPK(c->getUser(), c->x509.signature,
                                                  c->x509.subjectPublicKey)) {
        const std::string key = "enhRightsAlreadyExistsWithSignature";
        logCertificateAlreadyExist(*c);
        errors.emplace_back(c->getSubjectKeyIdentifier(),
                            s_.i18n.getMessage(key, {kindText(*c, false), signature}), key,
                            std::vector<std::string>{kindText(*c, true), signature});
        return;
    }
    c->setParent(diagnostic);
    // The parent is the diagnostic certificate, but the signature is verified against the backend.
    // Where the policy waives the check, verifySignature isn't called at all. With addToStore
    // false the method ends here without storing anything.
    if (s_.profileConfiguration.isImportWithoutSignatureCheck() || verifySignature(*backend, *c)) {
        if (addToStore) checkIfExistsCSRAndAddCertificate(holder, diagnostic);
        return;
    }
    const std::string key = "sigVerificationFailedForEnhRightsWithSigKey";
    audit(common::control::Level::WARNING, "000106X", key, {signature}, kClass);
    addError(errors, *c, key, {signature});
}

// A candidate matches when it is issued, has X.509 data, and its serial number and issuer equal
// the holder reference of the attribute certificate. The signature algorithms must agree too: a
// candidate with the right serial and issuer but another algorithm OID is passed over.
bool EnhancedRightsChainOfTrust::matchingDiagCertificate(
    const Certificate& candidate, const crypto::AttributeCertificateHolder& attribute) {
    if (candidate.getState() != entity::CertificateState::ISSUED) return false;
    const entity::RawData* data = candidate.getRawData();
    const auto x509 = data ? data->getCert() : nullptr;
    // One stored record without X.509 data must not stop the import, so it is logged and the
    // caller goes on to the next candidate.
    if (!x509) {
        s_.logger.log(common::control::Level::WARNING, "000024",
                      "Diagnostic[" + candidate.x509.serialNo.value_or("") +
                          "] type does not contain X509 data. It is skipped in lookup.",
                      kClass);
        return false;
    }
    const auto& base = attribute.getHolderBaseCertificateID();
    if (!base) return false;
    if (!(base->serial == x509->getSerialNumber())) return false;
    if (holderIssuerText(attribute) != diagnosticIssuerText(*x509)) return false;
    return x509->getSigAlgOID() == attribute.getSignatureAlgorithm().algorithm.toString();
}

void EnhancedRightsChainOfTrust::checkIfExistsCSRAndAddCertificate(CertificatePrivateKeyHolder& holder,
                                                                   const CertificatePtr& diagnostic) {
    const CertificatePtr c = holder.getCertificate();
    // The request has to be found before the replacement step, because that step must spare it.
    const CertificatePtr csr = findCSR(diagnostic, *c);
    checkIdenticalWithDifferences(holder, diagnostic, c, csr);
    // With a waiting request, its existing record takes over the attribute certificate and its
    // bytes, and that record is updated. The imported object is not added as a second child.
    if (csr) {
        const auto attribute = attributeOf(*c);
        csr->updateCSR(attribute, entity::getBytesFromAttributeCertificate(attribute, csr->modelLog()));
        csr->setBaseCertificateIDForEnh();
        s_.repo.update(csr);
        return;
    }
    addChildToParent(diagnostic, c);
    c->setBaseCertificateIDForEnh();
    s_.repo.update(c);
}

CertificatePtr EnhancedRightsChainOfTrust::findCSR(const CertificatePtr& diagnostic, const Certificate& c) {
    // For this one subject, compared without regard to case, the target subject key identifier is
    // left out of the comparison below; the other fields still have to agree.
    const bool secOcIs = ascii::equalsIgnoringCase(c.x509.subject.value_or(""), Certificate::kSecOcIsSubject);
    for (const auto& r : diagnostic->getChildren()) {
        if (!r || r->getState() != entity::CertificateState::SIGNING_REQUEST) continue;
        const entity::RawData* data = r->getRawData();
        // A request that already carries an X.509 certificate is not a candidate.
        if (data && data->getCert()) continue;
        if (r->getAuthorityKeyIdentifier() != c.getAuthorityKeyIdentifier() ||
            r->store.issuerSerialNumber != c.store.issuerSerialNumber || r->x509.issuer != c.x509.issuer)
            continue;
        if (!secOcIs && r->extensions.targetSubjectKeyIdentifier != c.extensions.targetSubjectKeyIdentifier)
            continue;
        // Targets are compared as lists, so a request for "E1,E2" fits a certificate for "E2, E1".
        // The first child passing all tests is returned, and null means none fits.
        if (!sameCommaSeparatedLists(r->extensions.targetECU, c.extensions.targetECU) ||
            !sameCommaSeparatedLists(r->extensions.targetVIN, c.extensions.targetVIN))
            continue;
        return r;
    }
    return nullptr;
}

void EnhancedRightsChainOfTrust::checkIdenticalWithDifferences(CertificatePrivateKeyHolder& holder,
                                                               const CertificatePtr& diagnostic,
                                                               const CertificatePtr& certificate,
                                                               const CertificatePtr& takenOverCsr) {
    // The policy decides by type whether older records may give way; if not, nothing below runs.
    if (!s_.profileConfiguration.shouldReplaceDuringImport(certificate->getType())) return;
    // The CSR record that becomes the certificate is never among the replaced ones.
    CertificateList candidates;
    for (const auto& child : diagnostic->getChildren())
        if (child != takenOverCsr) candidates.push_back(child);
    const CertificateList replaced =
        uniqueness::findIdenticalWithDifferences(candidates, *certificate, s_.clock.wallMillis());
    if (replaced.empty()) return;
    // The holder is told of the replaced records before they are deleted.
    holder.addPossibleReplaceableCertificate(replaced);
    deleteCertificates(replaced);
    logReplacedCertificate(replaced, *certificate);
}

void EnhancedRightsChainOfTrust::logHolderNotFound(const Certificate& c) {
    // Logging also has to work without an attribute certificate or holder reference; serial and
    // issuer are then empty in the message.
    const auto attribute = attributeOf(c);
    std::string serial;
    std::string issuer;
    if (attribute && attribute->getHolderBaseCertificateID()) {
        serial = common::control::hex::bytesToHex(
            attribute->getHolderBaseCertificateID()->serial.twosComplement());
        issuer = holderIssuerText(*attribute);
    }
    s_.logger.log(common::control::Level::WARNING, "000024",
                  "Cannot import enhanced rights due to unknown holder " + serial + " and issuer " + issuer,
                  kClass);
}

}  // namespace mervane::certificates::control::chain

/*
 * Assembles replacement packages in two ways. The manual way takes the certificates the user has
 * marked active for testing. The automatic way starts from the request: key identifiers lead to
 * the target CAs, the submitted certificate leads to its issuer, and links and ECU certificates
 * are then searched under the target. Where a local search finds nothing, a download and import
 * may follow, after which the same search runs again. The factories at the end choose the way and
 * the target, and each result passes through one conversion to bytes, serial number and key
 * identifier.
 */
#include "certificates/replacement/replacement_packages.hpp"

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_factories.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::replacement {

namespace {

namespace ascii = common::control::ascii;
namespace hex = common::control::hex;
using common::control::Level;
using entity::CertificateNotFoundException;

// Given to the logger as text because the log entry is written before the exception object exists.
constexpr const char* kNotFoundClass = "CertificateNotFoundException";

// The stored form of a Base64 identifier; absent stays absent, bad Base64 matches nothing.
OptionalText hexOf(const OptionalText& base64) {
    if (!base64) return std::nullopt;
    try {
        return hex::base64ToHex(*base64);
    } catch (const std::invalid_argument&) {
        // Bad input thus ends as a certificate that is not found, with its log entry, instead of a
        // conversion error leaving the lookup.
        return std::nullopt;
    }
}

common::control::Bytes bytesOf(const OptionalText& hex) { return hex::hexToBytesUnchecked(hex.value_or("")); }

// Splits at commas, trims each piece and drops blanks at the end: "E1, E2,," gives E1 and E2. A
// text of nothing but blanks and commas gives an empty list, just as an absent one does.
std::vector<std::string> ecuIds(const OptionalText& text) {
    std::vector<std::string> out;
    if (!text) return out;
    for (const std::string& piece : ascii::splitKeepingEmpty(*text, ","))
        out.emplace_back(ascii::trimWhitespace(piece));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace

// ---- conversion

std::shared_ptr<entity::ExtendedCertificateWithSnSkiResult>
AbstractReplacementPackage::getCertificateWithSnSkiResult(const Certificate& certificate) {
    // Serial number and key identifier are kept as hex text and leave as bytes; "0A1B" becomes the
    // two bytes 0A and 1B. An absent one becomes an empty byte string, not an error.
    const entity::CertificateWithSnSkiResult base(s_.factory.getCertificateBytes(certificate),
                                                  bytesOf(certificate.x509.serialNo),
                                                  bytesOf(certificate.getSubjectKeyIdentifier()));
    return std::make_shared<entity::ExtendedCertificateWithSnSkiResult>(base,
                                                                        certificate.getBackendContext().zkNo);
}

// ---- manual packages

CertificatePtr ManualReplacementPackage::findActiveForTesting(CertificateType type) {
    // Callers dereference the result at once, so this has to give a certificate or throw. The link
    // that may be missing in the chain package goes through the OrNone lookup instead.
    return s_.selection.findCertificateActiveForTesting(s_.session.currentUser(), type);
}

// Of the request only the target counts. Certificate, key identifiers and ECU id are not read,
// since the user's marks decide.
PackageResult ManualReplacementPackage::getReplacementPackage(const PackageRequest& request) {
    return getFullReplacementPackage(request.getTarget());
}

PackageResult ManualReplacementPackage::getFullReplacementPackage(std::optional<ReplacementTarget> target) {
    PackageResult result;
    result.target = target;
    const auto ecu = entity::testing_use_case::extractCertificateSpecificUseCase(
        s_.session.currentUser, s_.messages,
        [this](const entity::UserPtr& user, CertificateType type) {
            return s_.search.findCertificateActiveForTestingWithoutValidation<entity::MervaneCertificate>(
                user, type);
        },
        entity::TestingUseCaseType::RP, CertificateType::ECU_CERTIFICATE, s_.logger);
    result.ecuCertificate = getCertificateWithSnSkiResult(*ecu);
    // ROOT fills root, root link and backend, and BACKEND fills backend and its link but no root.
    // For ECU or an absent target only the ECU certificate found above is returned.
    if (target == ReplacementTarget::ROOT) {
        result.rootCertificate =
            getCertificateWithSnSkiResult(*findActiveForTesting(CertificateType::ROOT_CA_CERTIFICATE));
        result.linkCertificate =
            getCertificateWithSnSkiResult(*findActiveForTesting(CertificateType::ROOT_CA_LINK_CERTIFICATE));
        result.backendCertificate =
            getCertificateWithSnSkiResult(*findActiveForTesting(CertificateType::BACKEND_CA_CERTIFICATE));
    } else if (target == ReplacementTarget::BACKEND) {
        result.backendCertificate =
            getCertificateWithSnSkiResult(*findActiveForTesting(CertificateType::BACKEND_CA_CERTIFICATE));
        result.linkCertificate = getCertificateWithSnSkiResult(
            *findActiveForTesting(CertificateType::BACKEND_CA_LINK_CERTIFICATE));
    }
    return result;
}

// The chain package carries CA certificates and one link but no ECU certificate, so the use-case
// lookup of the full package is not needed.
ChainResult ManualReplacementPackage::getFullChainReplacementPackage() {
    ChainResult result;
    result.rootCertificate =
        getCertificateWithSnSkiResult(*findActiveForTesting(CertificateType::ROOT_CA_CERTIFICATE));
    result.backendCertificate =
        getCertificateWithSnSkiResult(*findActiveForTesting(CertificateType::BACKEND_CA_CERTIFICATE));
    // The backend's link when one is marked, else the root's.
    CertificatePtr link = s_.selection.findCertificateActiveForTestingOrNone(
        s_.session.currentUser(), CertificateType::BACKEND_CA_LINK_CERTIFICATE);
    if (!link) link = findActiveForTesting(CertificateType::ROOT_CA_LINK_CERTIFICATE);
    result.linkCertificate = getCertificateWithSnSkiResult(*link);
    return result;
}

// ---- automatic packages: lookups

bool AbstractAutomaticReplacementPackage::uniqueEcuIdsListIntersects(const OptionalText& first,
                                                                     const OptionalText& second) {
    // One shared id is enough: "E1,E2" and "E2, E3" meet in E2. The comparison is exact, so "E1"
    // and "e1" differ, and an absent or empty list meets nothing.
    const auto a = ecuIds(first);
    const auto b = ecuIds(second);
    for (const auto& x : a)
        for (const auto& y : b)
            if (x == y) return true;
    return false;
}

void AbstractAutomaticReplacementPackage::logAndThrowCertNotFound(CertificateType type, const char* code) {
    // Ends in a throw on every path, and callers rely on that by using their certificate as
    // non-null afterwards. The log gets the English type name and the exception the one from
    // getMessage. The code tells the failing lookup apart from others of the same type.
    const std::string key(entity::getLanguageProperty(type));
    s_.logger.logWithTranslation(Level::WARNING, code, "certificateOfTypeNotFound",
                                 {s_.messages.getEnglishMessage(key)}, kNotFoundClass);
    throw CertificateNotFoundException(
        s_.messages.getMessage("certificateOfTypeNotFound",
                               std::vector<std::string>{s_.messages.getMessage(key)}),
        std::string("certificateOfTypeNotFound"));
}

CertificatePtr AbstractAutomaticReplacementPackage::getCertificateByType(const OptionalText& skiHex,
                                                                         CertificateType type,
                                                                         const char* code) {
    // An absent identifier names no certificate (the lookup would not narrow by it).
    auto found = skiHex ? s_.selection.findValidCertificate(user(), skiHex, type) : nullptr;
    if (!found) logAndThrowCertNotFound(type, code);
    return found;
}

CertificatePtr AbstractAutomaticReplacementPackage::requestCertificate(
    const OptionalText& certificateBase64) {
    CertificatePtr parsed;
    try {
        // An absent text is parsed as an empty one, and a null result and an exception are treated
        // alike. Whatever the bytes were, the error speaks of an ECU certificate, because that is
        // what the request should carry.
        parsed = s_.factory.getCertificateFromBase64(certificateBase64.value_or(""));
    } catch (const std::exception&) {
        // Bytes that are no certificate: the factory has recorded why.
        parsed = nullptr;
    }
    if (parsed) return parsed;
    const std::string key(entity::getLanguageProperty(CertificateType::ECU_CERTIFICATE));
    const CertificateNotFoundException error(
        s_.messages.getMessage("certificateOfTypeNotFound",
                               std::vector<std::string>{s_.messages.getMessage(key)}),
        std::string("certificateOfTypeNotFound"));
    s_.logger.logWithExceptionByInfo("000489X", error);
    throw error;
}

CertificatePtr AbstractAutomaticReplacementPackage::getECUParentCertificate(
    const OptionalText& certificateBase64, const char* code) {
    const auto certificate = requestCertificate(certificateBase64);
    // Finds the backend that issued the submitted certificate by matching its authority key
    // identifier with the subject key identifier of a stored backend CA. Without that identifier
    // the lookup is skipped and the error is the same as for an unknown issuer.
    const auto issuerSki = certificate->getAuthorityKeyIdentifier();
    auto found =
        issuerSki ? s_.selection.findValidCertificate(user(), issuerSki, CertificateType::BACKEND_CA_CERTIFICATE)
                  : nullptr;
    if (!found) logAndThrowCertNotFound(CertificateType::BACKEND_CA_CERTIFICATE, code);
    return found;
}

CertificateList AbstractAutomaticReplacementPackage::getECUsByIntersectedUniqueEcuIds(
    const Certificate& parent, const Certificate& c, const OptionalText& uniqueEcuId) {
    // A candidate must have the public key of the submitted certificate and share an ECU id with
    // it. A non-empty request id narrows further: with "E1,E2" submitted and "E2,E3" on the
    // candidate, request id "E3" keeps it and "E1" drops it, although E2 is shared.
    const bool withRequestId = uniqueEcuId && !uniqueEcuId->empty();
    CertificateList kept;
    for (auto& candidate : s_.filters.findValidCertificatesUnderParentByTypeAndPublicKey(
             user(), parent.getSubjectKeyIdentifier(), CertificateType::ECU_CERTIFICATE,
             c.x509.subjectPublicKey)) {
        // Repeats the key condition already given to the lookup, so a candidate with another key
        // is dropped even if the lookup returns it.
        if (candidate->x509.subjectPublicKey != c.x509.subjectPublicKey) continue;
        if (!uniqueEcuIdsListIntersects(candidate->extensions.uniqueECUID, c.extensions.uniqueECUID))
            continue;
        if (withRequestId && !uniqueEcuIdsListIntersects(candidate->extensions.uniqueECUID, uniqueEcuId))
            continue;
        kept.push_back(std::move(candidate));
    }
    return kept;
}

CertificatePtr AbstractAutomaticReplacementPackage::getCertificateBasedOnValidityAndSignature(
    const Certificate& parent, CertificateType type, const std::optional<CertificateList>& given) {
    // A list that is given but empty still counts as given: it leads to the not-found error and
    // does not start a wider search by type alone. That search ignores the public key and runs
    // only when no list was passed.
    const CertificateList candidates =
        given ? *given
              : s_.filters.findValidCertificatesUnderParentByTypeAndPublicKey(
                    user(), parent.getSubjectKeyIdentifier(), type, std::nullopt);
    if (candidates.empty()) logAndThrowCertNotFound(type, "000302X");
    // A single candidate is taken without ranking. Two or more are ranked by the newest start of
    // validity and then by signature.
    if (candidates.size() == 1) return candidates.front();
    auto chosen =
        control::search::getCertificateByNewestValidFromAndSignatureAscending(candidates);
    if (!chosen) logAndThrowCertNotFound(type, "000302X");
    return chosen;
}

CertificatePtr AbstractAutomaticReplacementPackage::getEcuCertificate(const CertificatePtr& backend,
                                                                      const Certificate& c,
                                                                      const PackageRequest& request,
                                                                      bool download) {
    // Looks locally first and goes to the PKI only if that gives nothing and the caller allows
    // downloads. A missing PKI backend or an empty download is no error here; the list simply
    // stays empty and the final selection throws.
    auto candidates = getECUsByIntersectedUniqueEcuIds(*backend, c, request.uniqueEcuId);
    if (download && candidates.empty()) {
        const auto pkiBackend = s_.search.findPKIKnownBackendBySki<entity::MervaneCertificate>(
            user(), hexOf(request.targetBackendCertSubjKeyId));
        if (pkiBackend) {
            auto downloaded = downloads_.downloadEcuCertificates(*pkiBackend, request);
            if (!downloaded.empty()) {
                importer_.importCertificatesFromBase64NewTransaction(downloaded, true, false);
                // Downloaded texts are not used directly. They are imported, and the stored
                // certificates must then pass the same key and id conditions as local ones.
                candidates = getECUsByIntersectedUniqueEcuIds(*pkiBackend, c, request.uniqueEcuId);
            }
        }
    }
    return getCertificateBasedOnValidityAndSignature(*backend, CertificateType::ECU_CERTIFICATE, candidates);
}

// ---- automatic packages: links

bool AbstractAutomaticReplacementPackage::checkExtendedValidationLink(const Certificate& link) {
    // A link whose issuer cannot be found counts as not valid.
    const auto issuer = s_.search.getIssuerOfLinkCertificate(user(), link);
    return issuer && control::validation::certificate::isValidLinkCertInChain(
                         *issuer, link, s_.messages, s_.logger, s_.filters.environment());
}

CertificatePtr AbstractAutomaticReplacementPackage::getPKIKnownCertificate(const CertificatePtr& ca,
                                                                           CertificateType linkType) {
    // A root CA is used for the download as it is. A backend is exchanged for the one the PKI
    // knows under the same key identifier, and if there is none the null result makes the caller
    // skip the download.
    if (linkType == CertificateType::ROOT_CA_LINK_CERTIFICATE) return ca;
    return s_.search.findPKIKnownBackendBySki<entity::MervaneCertificate>(user(),
                                                                          ca->getSubjectKeyIdentifier());
}

// A link is stored as a child of the target CA and names the source CA as its issuer. For a change
// from a CA with key identifier 11 to one with 22, the link hangs under 22 and has authority key
// identifier 11. If either CA is null, search and download are skipped and only the existence rule
// decides.
CertificatePtr AbstractAutomaticReplacementPackage::getLinkCertificate(const CertificatePtr& targetCa,
                                                                       const CertificatePtr& sourceCa,
                                                                       CertificateType linkType,
                                                                       bool download, Link existence) {
    CertificatePtr chosen;
    if (targetCa && sourceCa) {
        CertificateList candidates;
        for (const auto& child : targetCa->getChildren()) {
            if (child->getType() == linkType &&
                child->getAuthorityKeyIdentifier() == sourceCa->getSubjectKeyIdentifier())
                candidates.push_back(child);
        }
        // Filtering comes before the ranking, so that a link failing the extended check cannot be
        // chosen ahead of one that passes it.
        if (s_.filters.isExtendedValidation()) {
            CertificateList valid;
            for (const auto& c : candidates)
                if (checkExtendedValidationLink(*c)) valid.push_back(c);
            candidates = std::move(valid);
        }
        chosen = control::search::getCertificateByValidityAndSignatureAscending(candidates);
        if (chosen) return chosen;

        // A download needs the caller's permission and an access token. The function itself is
        // tested first, because calling an empty std::function would throw.
        if (download && s_.session.hasAccessToken && s_.session.hasAccessToken()) {
            const auto pkiTarget = getPKIKnownCertificate(targetCa, linkType);
            const auto pkiSource = getPKIKnownCertificate(sourceCa, linkType);
            if (pkiTarget && pkiSource) {
                auto downloaded = downloads_.downloadLinkCertificates(*pkiTarget, *pkiSource);
                if (!downloaded.empty()) {
                    importer_.importCertificatesFromBase64SameTransaction(downloaded, true, false);
                    // The search walks the children of the target CA, and the object in hand was
                    // read before the import, so the CA is fetched again to see new links.
                    auto reloaded = s_.search.findCertificateBySkiAndType(
                        user(), targetCa->getSubjectKeyIdentifier(),
                        targetCa->getType().value_or(CertificateType::NO_TYPE));
                    // Download is false in this second pass, which ends the recursion after one
                    // level even if the import brought no matching link. The existence rule is
                    // handed on, so that pass throws or returns null as the first would.
                    return getLinkCertificate(reloaded ? reloaded : targetCa, sourceCa, linkType, false,
                                              existence);
                }
            }
        }
    }
    if (existence == Link::MustExist) logAndThrowCertNotFound(linkType, "000302X");
    return nullptr;
}

// A null certificate leaves its field unset, which is how the three targets return differently
// filled packages from one method.
PackageResult AbstractAutomaticReplacementPackage::createReplacementPackageResult(
    std::optional<ReplacementTarget> target, const CertificatePtr& ecu, const CertificatePtr& backend,
    const CertificatePtr& root, const CertificatePtr& link) {
    PackageResult result;
    result.target = target;
    if (ecu) result.ecuCertificate = getCertificateWithSnSkiResult(*ecu);
    if (backend) result.backendCertificate = getCertificateWithSnSkiResult(*backend);
    if (root) result.rootCertificate = getCertificateWithSnSkiResult(*root);
    if (link) result.linkCertificate = getCertificateWithSnSkiResult(*link);
    return result;
}

// ---- the three targets

PackageResult ECUReplacementPackage::getAutomaticReplacementPackage(const PackageRequest& request,
                                                                    bool download) {
    // The ECU stays within one CA, so neither link nor root is needed. The backend serves only as
    // the parent under which the new ECU certificate is searched, and it is not part of the
    // result.
    const auto backend = getCertificateByType(hexOf(request.targetBackendCertSubjKeyId),
                                              CertificateType::BACKEND_CA_CERTIFICATE, "000310X");
    const auto c = requestCertificate(request.certificate);
    const auto ecu = getEcuCertificate(backend, *c, request, download);
    return createReplacementPackageResult(request.getTarget(), ecu, nullptr, nullptr, nullptr);
}

PackageResult BackendReplacementPackage::getAutomaticReplacementPackage(const PackageRequest& request,
                                                                        bool download) {
    // The source is the issuer of the submitted certificate and the target comes from the request;
    // the link joins the two. Link download is always on here, so the caller's flag governs only
    // the ECU certificate. The link is resolved first, so a missing one fails before any ECU
    // download.
    const auto source = getECUParentCertificate(request.certificate, "000306X");
    const auto backend = getCertificateByType(hexOf(request.targetBackendCertSubjKeyId),
                                              CertificateType::BACKEND_CA_CERTIFICATE, "000307X");
    const auto link = getLinkCertificate(backend, source, CertificateType::BACKEND_CA_LINK_CERTIFICATE, true,
                                         Link::MustExist);
    const auto c = requestCertificate(request.certificate);
    const auto ecu = getEcuCertificate(backend, *c, request, download);
    return createReplacementPackageResult(request.getTarget(), ecu, backend, nullptr, link);
}

CertificatePtr BackendReplacementPackage::getLinkCertificateForChainReplacementPackage(
    const CertificatePtr& target, const CertificatePtr& source) {
    // MayBeMissing is needed here: with MustExist the first search would throw and the root link
    // would never be tried.
    if (auto link = getLinkCertificate(target, source, CertificateType::BACKEND_CA_LINK_CERTIFICATE, true,
                                       Link::MayBeMissing))
        return link;
    const OptionalText targetKey = target->getAuthorityKeyIdentifier();
    const OptionalText sourceKey = source->getAuthorityKeyIdentifier();
    // Under the same root a root link would lead nowhere, so the search stops. Two present
    // identifiers are compared without regard to case, so "AB01" equals "ab01". If one is absent,
    // they count as equal only when both are, so "AB01" against an absent one goes on to the root
    // link.
    if (targetKey && sourceKey ? ascii::equalsIgnoringCase(*targetKey, *sourceKey) : targetKey == sourceKey)
        return nullptr;
    // Either parent may be null; getLinkCertificate then returns null, as the link may be missing.
    return getLinkCertificate(target->getParent(), source->getParent(),
                              CertificateType::ROOT_CA_LINK_CERTIFICATE, true, Link::MayBeMissing);
}

ChainResult BackendReplacementPackage::getAutomaticChainReplacementPackage(
    const entity::ChainReplacementPackageInput& request) {
    const auto targetSki = hexOf(request.targetBackendCertSubjKeyId);
    const auto target = getCertificateByType(targetSki, CertificateType::BACKEND_CA_CERTIFICATE, "000307X");
    const auto source = getCertificateByType(hexOf(request.sourceBackendCertSubjKeyId),
                                             CertificateType::BACKEND_CA_CERTIFICATE, "000307X");
    // The root is the target's issuer, not the source's, since the package has to lead to the new
    // backend.
    const auto root = getCertificateByType(target->getAuthorityKeyIdentifier(),
                                           CertificateType::ROOT_CA_CERTIFICATE, "000304X");
    const auto link = getLinkCertificateForChainReplacementPackage(target, source);
    // Both kinds of link have been tried by now, so the error names the target's key identifier
    // instead of one certificate type.
    if (!link) {
        const std::vector<std::string> args{targetSki.value_or("null")};
        s_.logger.logWithTranslation(Level::WARNING, "000302X", "notFoundLinkCertificate", args,
                                     kNotFoundClass);
        throw CertificateNotFoundException(s_.messages.getMessage("notFoundLinkCertificate", args),
                                           std::string("notFoundLinkCertificate"));
    }
    ChainResult result;
    result.rootCertificate = getCertificateWithSnSkiResult(*root);
    result.backendCertificate = getCertificateWithSnSkiResult(*target);
    result.linkCertificate = getCertificateWithSnSkiResult(*link);
    return result;
}

PackageResult RootReplacementPackage::getAutomaticReplacementPackage(const PackageRequest& request,
                                                                     bool download) {
    // Two chains are climbed: submitted certificate to source backend to source root, and target
    // backend to target root. The link joins the two roots. Each of the four CA lookups has its
    // own log code, so a log entry shows which step of which chain was missing.
    const auto source = getECUParentCertificate(request.certificate, "000306X");
    const auto sourceRoot = getCertificateByType(source->getAuthorityKeyIdentifier(),
                                                 CertificateType::ROOT_CA_CERTIFICATE, "000305X");
    const auto backend = getCertificateByType(hexOf(request.targetBackendCertSubjKeyId),
                                              CertificateType::BACKEND_CA_CERTIFICATE, "000303X");
    const auto root = getCertificateByType(backend->getAuthorityKeyIdentifier(),
                                           CertificateType::ROOT_CA_CERTIFICATE, "000304X");
    const auto link = getLinkCertificate(root, sourceRoot, CertificateType::ROOT_CA_LINK_CERTIFICATE, true,
                                         Link::MustExist);
    const auto c = requestCertificate(request.certificate);
    const auto ecu = getEcuCertificate(backend, *c, request, download);
    return createReplacementPackageResult(request.getTarget(), ecu, backend, root, link);
}

// ---- factories

PackageResult AutomaticReplacementPackageFactory::getReplacementPackage(const PackageRequest& request,
                                                                        bool download) {
    // An absent target is refused before the input validation, and the switch below can then
    // dereference it.
    const auto target = request.getTarget();
    if (!target)
        throw common::control::InvalidInputException(
            messages_.getMessage("invalidReplacementPackageTargetValue"),
            std::string("invalidReplacementPackageTargetValue"));
    control::validation::input::validateAutomaticReplacementPackageInput(request, logger_, messages_);
    switch (*target) {
        case ReplacementTarget::ECU:
            return ecu_.getAutomaticReplacementPackage(request, download);
        case ReplacementTarget::BACKEND:
            return backend_.getAutomaticReplacementPackage(request, download);
        case ReplacementTarget::ROOT:
            // ROOT leaves the switch for the return below, which gives the function a value on
            // every path.
            break;
    }
    return root_.getAutomaticReplacementPackage(request, download);
}

ChainResult AutomaticReplacementPackageFactory::getChainReplacementPackage(
    const entity::ChainReplacementPackageInput& request) {
    control::validation::input::validateAutomaticChainReplacementPackageInput(request, logger_, messages_);
    // Chain packages have no target to switch on; the backend package is the one that builds them.
    return backend_.getAutomaticChainReplacementPackage(request);
}

PackageResult ReplacementPackageFactory::getReplacementPackage(const PackageRequest& request,
                                                               const configuration::Configuration& selection,
                                                               bool download) {
    // The user's configuration picks the way on each call. In manual mode the download flag has no
    // effect and the automatic input validation does not run.
    if (configuration::user_configuration::isAutomaticSelection(selection))
        return automatic_.getReplacementPackage(request, download);
    return manual_.getReplacementPackage(request);
}

ChainResult ReplacementPackageFactory::getChainReplacementPackage(
    const entity::ChainReplacementPackageInput& request, const configuration::Configuration& selection) {
    if (configuration::user_configuration::isAutomaticSelection(selection))
        return automatic_.getChainReplacementPackage(request);
    // The manual chain ignores the request altogether, so its key identifiers are neither checked
    // nor used.
    return manual_.getFullChainReplacementPackage();
}

}  // namespace mervane::certificates::replacement

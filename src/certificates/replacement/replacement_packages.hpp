#pragma once

// Certificate and chain replacement packages: the certificates a secured ECU needs to move to
// a new backend CA or root CA, built from the current user's store. Automatic packages look the
// certificates up by their key identifiers and, when allowed, download missing ECU and link
// certificates from the PKI backend; manual packages return the certificates marked active for
// testing. Every call runs in the caller's transaction; only a downloaded ECU certificate is
// imported in a transaction of its own, so it stays when the package then fails. The first
// lookup that finds nothing ends the call with its CertificateNotFoundException.

#include <functional>
#include <optional>
#include <string>

#include "certificates/control/importing/download_certificates_handler.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::configuration {
class Configuration;
}

namespace mervane::certificates::replacement {

using control::search::CertificateList;
using control::search::OptionalText;
using entity::Certificate;
using entity::CertificatePtr;
using entity::CertificateType;
using entity::ReplacementTarget;
using PackageRequest = entity::AbstractCertificateReplacementPackageInput;
using PackageResult = entity::CertificateReplacementPackageExtendedResult;
using ChainResult = entity::ChainReplacementPackageResult;

struct ReplacementSession {
    std::function<entity::UserPtr()> currentUser;
    // The user is logged in at the backend (the session holds an access token).
    std::function<bool()> hasAccessToken;
};

struct ReplacementServices {
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    ReplacementSession session;
    control::search::SearchEngine& search;
    control::search::ValidityFilters& filters;
    control::search::CertificateSelection& selection;
    control::importing::AbstractCertificateFactory& factory;
};

class AbstractReplacementPackage {
public:
    explicit AbstractReplacementPackage(ReplacementServices services) : s_(std::move(services)) {}
    virtual ~AbstractReplacementPackage() = default;

    // DER, serial number and subject key identifier (absent ones as no bytes) and the ZK number.
    std::shared_ptr<entity::ExtendedCertificateWithSnSkiResult> getCertificateWithSnSkiResult(
        const Certificate& certificate);

protected:
    ReplacementServices s_;
};

class ManualReplacementPackage : public AbstractReplacementPackage {
public:
    using AbstractReplacementPackage::AbstractReplacementPackage;
    // The request's identifiers play no part: only the marked certificates count.
    PackageResult getReplacementPackage(const PackageRequest& request);
    PackageResult getFullReplacementPackage(std::optional<ReplacementTarget> target);
    ChainResult getFullChainReplacementPackage();

private:
    CertificatePtr findActiveForTesting(CertificateType type);
};

class AbstractAutomaticReplacementPackage : public AbstractReplacementPackage {
public:
    AbstractAutomaticReplacementPackage(ReplacementServices services,
                                        control::importing::IDownloadCertificatesHandler& downloads,
                                        control::importing::ImportCertificatesEngine& importer)
        : AbstractReplacementPackage(std::move(services)), downloads_(downloads), importer_(importer) {}

    virtual PackageResult getAutomaticReplacementPackage(const PackageRequest& request, bool download) = 0;

    // Some piece of the first list equals some piece of the second, after splitting at "," and
    // stripping white space (case-sensitive; empty trailing pieces dropped).
    static bool uniqueEcuIdsListIntersects(const OptionalText& first, const OptionalText& second);

protected:
    enum class Link { MustExist, MayBeMissing };

    // The certificate-not-found error of the type, recorded at WARNING under the code.
    [[noreturn]] void logAndThrowCertNotFound(CertificateType type, const char* code);
    CertificatePtr getCertificateByType(const OptionalText& skiHex, CertificateType type, const char* code);
    CertificatePtr getECUParentCertificate(const OptionalText& certificateBase64, const char* code);
    CertificatePtr getEcuCertificate(const CertificatePtr& backend, const Certificate& requestCertificate,
                                     const PackageRequest& request, bool download);
    CertificateList getECUsByIntersectedUniqueEcuIds(const Certificate& parent,
                                                     const Certificate& requestCertificate,
                                                     const OptionalText& uniqueEcuId);
    CertificatePtr getCertificateBasedOnValidityAndSignature(
        const Certificate& parent, CertificateType type, const std::optional<CertificateList>& candidates);
    CertificatePtr getLinkCertificate(const CertificatePtr& targetCa, const CertificatePtr& sourceCa,
                                      CertificateType linkType, bool download, Link existence);
    bool checkExtendedValidationLink(const Certificate& link);
    PackageResult createReplacementPackageResult(std::optional<ReplacementTarget> target,
                                                 const CertificatePtr& ecu, const CertificatePtr& backend,
                                                 const CertificatePtr& root, const CertificatePtr& link);
    // The parsed request certificate; CertificateNotFoundException when it does not parse.
    CertificatePtr requestCertificate(const OptionalText& certificateBase64);
    entity::UserPtr user() { return s_.session.currentUser(); }

private:
    CertificatePtr getPKIKnownCertificate(const CertificatePtr& ca, CertificateType linkType);

    control::importing::IDownloadCertificatesHandler& downloads_;
    control::importing::ImportCertificatesEngine& importer_;
};

class ECUReplacementPackage : public AbstractAutomaticReplacementPackage {
public:
    using AbstractAutomaticReplacementPackage::AbstractAutomaticReplacementPackage;
    PackageResult getAutomaticReplacementPackage(const PackageRequest& request, bool download) override;
};

class BackendReplacementPackage : public AbstractAutomaticReplacementPackage {
public:
    using AbstractAutomaticReplacementPackage::AbstractAutomaticReplacementPackage;
    PackageResult getAutomaticReplacementPackage(const PackageRequest& request, bool download) override;
    ChainResult getAutomaticChainReplacementPackage(const entity::ChainReplacementPackageInput& request);

private:
    CertificatePtr getLinkCertificateForChainReplacementPackage(const CertificatePtr& target,
                                                                const CertificatePtr& source);
};

class RootReplacementPackage : public AbstractAutomaticReplacementPackage {
public:
    using AbstractAutomaticReplacementPackage::AbstractAutomaticReplacementPackage;
    PackageResult getAutomaticReplacementPackage(const PackageRequest& request, bool download) override;
};

class AutomaticReplacementPackageFactory {
public:
    AutomaticReplacementPackageFactory(ECUReplacementPackage& ecu, BackendReplacementPackage& backend,
                                       RootReplacementPackage& root,
                                       const common::control::MetadataManager& messages,
                                       common::control::Logger& logger)
        : ecu_(ecu), backend_(backend), root_(root), messages_(messages), logger_(logger) {}

    // InvalidInputException for an absent target and for input the validation refuses.
    PackageResult getReplacementPackage(const PackageRequest& request, bool download);
    ChainResult getChainReplacementPackage(const entity::ChainReplacementPackageInput& request);

private:
    ECUReplacementPackage& ecu_;
    BackendReplacementPackage& backend_;
    RootReplacementPackage& root_;
    const common::control::MetadataManager& messages_;
    common::control::Logger& logger_;
};

class ReplacementPackageFactory {
public:
    ReplacementPackageFactory(ManualReplacementPackage& manual, AutomaticReplacementPackageFactory& automatic)
        : manual_(manual), automatic_(automatic) {}

    // `selection` is the user's CERT_SELECTION row: automatic only for exactly "automatic".
    PackageResult getReplacementPackage(const PackageRequest& request,
                                        const configuration::Configuration& selection, bool download);
    ChainResult getChainReplacementPackage(const entity::ChainReplacementPackageInput& request,
                                           const configuration::Configuration& selection);

private:
    ManualReplacementPackage& manual_;
    AutomaticReplacementPackageFactory& automatic_;
};

}  // namespace mervane::certificates::replacement

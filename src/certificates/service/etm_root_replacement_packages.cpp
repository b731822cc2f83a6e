// ETM root replacement packages of the current user: the lookups by identifier fields and by
// package id, the version-3 import and the package nodes of the certificate table.

#include "certificates/service/etm_root_replacement_packages.hpp"

#include "certificates/control/search/search_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/replacement/etm_root_replacement_package_builders.hpp"
#include "certificates/replacement/etm_root_replacement_package_dto.hpp"
#include "certificates/replacement/import_etm_root_replacement_packages_engine.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/user_store.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::certificates::service {

using common::control::InvalidInputException;
using common::control::Level;
using entity::CertificateNotFoundException;
using entity::CertificatePtr;
using entity::CertificateType;
using entity::ETMRootReplacementPackage;
using entity::ETMRootReplacementPackagePtr;
using integration::CertificateETMRootReplacementPackageResult;
using Catalogue = std::vector<CertificateETMRootReplacementPackageResult>;

namespace {

// Present and equal to b, ignoring case.
bool presentAndEqualIgnoringCase(const std::optional<std::string>& a, const std::string& b) {
    return a && common::control::ascii::equalsIgnoringCase(*a, b);
}

bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

entity::RootReplacementPackageDetailsResult resultOf(const ETMRootReplacementPackage& package) {
    return entity::RootReplacementPackageDetailsResult(
        package.ehrCert, package.targetETMRoot, package.targetETMRootSignature.value_or(""),
        package.kavroRrpSignature.value_or(""), package.rootReplacementPublicKey.value_or(""));
}

}  // namespace

// ---- steps

Catalogue EtmRootReplacementPackagesService::searchRrpMetaDataInPKI(
    const entity::RRPSearchDetails& details, const std::optional<std::string>& sentThirdField) {
    const std::string key =
        common::control::hex::withoutDashes(details.rootReplacementPublicKey.value_or(""));
    const std::string source = common::control::hex::withoutDashes(details.sourceEtmRootSki.value_or(""));
    const std::string target =
        common::control::hex::withoutDashes(details.targetEtmRootSkiOrAsnr.value_or(""));
    Catalogue kept;
    for (const auto& entry : c_.updateTasks.getRRPListFromPKI()) {
        const bool byTarget =
            presentAndEqualIgnoringCase(entry.targetEtmRootSki, target) ||
            (!blank(entry.asnrOfEtmTargetRoot) &&
             presentAndEqualIgnoringCase(entry.asnrOfEtmTargetRoot, sentThirdField.value_or("")));
        if (presentAndEqualIgnoringCase(entry.rootReplacementPublicKey, key) &&
            presentAndEqualIgnoringCase(entry.sourceEtmRootSki, source) && byTarget)
            kept.push_back(entry);
    }
    if (kept.empty())
        c_.errors.logCertificateNotFoundException(
            Level::INFO, c_.messages.getMessage("notFoundRRPInPKIUsingDetails", {details.toString()}),
            "000709X");
    return kept;
}

Catalogue EtmRootReplacementPackagesService::searchRrpMetaDataInPKI(const std::string& packageId) {
    Catalogue kept;
    for (const auto& entry : c_.updateTasks.getRRPListFromPKI())
        if (entry.id == packageId) kept.push_back(entry);
    if (kept.empty())
        c_.errors.logCertificateNotFoundException(
            Level::INFO, c_.messages.getMessage("notFoundRRPInPKIUsingDetails", {packageId}), "000709X");
    return kept;
}

ETMRootReplacementPackagePtr EtmRootReplacementPackagesService::searchRrpInPKI(const Catalogue& entries,
                                                                               const CertificatePtr& holder,
                                                                               bool store) {
    // Both callers hand over at least one entry; none would leave the lookup without an answer.
    if (entries.empty())
        c_.errors.logCertificateNotFoundException(Level::INFO, c_.messages.getMessage("etmRrpNotFound"),
                                                  "000709X");
    const integration::PkiRRPDetailsHolderRequest holderText{crypto::certificate_crypto::addPEMHeader(
        common::control::base64::encode(c_.factory.getCertificateBytes(*holder)))};
    const auto user = c_.frame.currentUser();
    replacement::ImportETMRootReplacementPackagesEngine engine(
        c_.frame.transactions(), c_.packages, c_.messages, [this] { return c_.frame.currentUser(); });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        try {
            const auto details = c_.pki.downloadRRPDetails(entry.id.value_or(""), holderText);
            auto package = replacement::packageFromCatalogue(entry, details, holder, user);
            c_.updateTasks.validateETMRRPDetail(*package);
            if (store) engine.createRRPWithDetails(package);
            return package;
        } catch (const CertificateNotFoundException& failure) {
            c_.logger.log(
                Level::FINEST, "000709X",
                c_.messages.getEnglishMessage("notFoundRRPUsingId",
                                              {entry.id.value_or(""), holder->x509.serialNo.value_or("")}),
                kService);
            if (i + 1 == entries.size()) {
                c_.logger.log(Level::INFO, "000709X", failure.what(), kService);
                throw;
            }
        }
    }
    throw std::logic_error("unreachable");
}

ETMRootReplacementPackagePtr EtmRootReplacementPackagesService::handleInvisibleRrp(
    const std::string& packageId, const CertificatePtr& holder) {
    c_.logger.log(Level::INFO, "000720", c_.messages.getEnglishMessage("invisibleRrp"), kService);
    CertificateETMRootReplacementPackageResult entry;
    entry.id = packageId;
    return searchRrpInPKI({entry}, holder, false);
}

// ---- the certificate by serial

CertificatePtr EtmRootReplacementPackagesService::getDiagnosticCertificateBySerialNo(
    const users::UserPtr& user, const std::optional<std::string>& serialNumber) {
    const auto found = c_.searchEngine.findDiagnosticCertificateBySerialNo(user, serialNumber);
    if (found.empty())
        c_.errors.logCertificateNotFoundException(
            Level::WARNING,
            c_.messages.getMessage("notFoundDiagCertificateBySerial",
                                   {serialNumber.value_or(std::string("null"))}),
            "000021X");
    return found.front();
}

// ---- lookups

entity::RootReplacementPackageDetailsResult EtmRootReplacementPackagesService::getEtmRootReplacementPackage(
    entity::RRPSearchDetails details) {
    return c_.frame.inTransaction([&] {
        if (!details.rootReplacementPublicKey || !details.sourceEtmRootSki ||
            !details.targetEtmRootSkiOrAsnr || !details.diagCertSerialNumber)
            throw InvalidInputException(c_.messages.getMessage("wrongInputAllParamsMandatory"),
                                        std::string("wrongInputAllParamsMandatory"));
        const auto sentThirdField = details.targetEtmRootSkiOrAsnr;
        try {
            details.convertFromBase64ToHex(c_.zkNumbers);
        } catch (const std::invalid_argument&) {
            c_.logger.log(Level::WARNING, "000195X",
                          c_.messages.getEnglishMessage("invalidInputNotBase64EncodedNoPlaceholder"),
                          kService);
            throw InvalidInputException(c_.messages.getMessage("invalidInputNotBase64EncodedNoPlaceholder"),
                                        std::string("invalidInputNotBase64EncodedNoPlaceholder"));
        }
        const auto holder =
            getDiagnosticCertificateBySerialNo(c_.frame.currentUser(), details.diagCertSerialNumber);
        const std::string searched = details.toString();
        const auto stored = c_.packages.getRrpBasedOnFields(details, c_.frame.currentUser());
        ETMRootReplacementPackagePtr package;
        if (stored.empty()) {
            c_.logger.log(Level::WARNING, "000708",
                          c_.messages.getEnglishMessage("notFoundRRPInDBUsingDetails", {searched}), kService);
        } else {
            c_.logger.log(Level::INFO, "000713",
                          c_.messages.getEnglishMessage("foundRRPInDBUsingDetails", {searched}), kService);
            package = stored.front();
            bool outside = true;
            try {
                const auto ehr = c_.factory.getCertificateFromBase64(
                    crypto::certificate_crypto::checkPEMHeader(package->ehrCert, &c_.logger));
                const auto root = c_.factory.getCertificateFromBase64(
                    crypto::certificate_crypto::checkPEMHeader(package->targetETMRoot, &c_.logger));
                outside = entity::CertificateParser::isExpired(*ehr, *root, c_.frame.clock().wallMillis());
            } catch (const std::exception& unreadable) {
                // A stored package that cannot be judged is not served: the PKI's is asked for.
                c_.logger.logExceptionOnFinest(unreadable, kService);
            }
            if (!outside) return resultOf(*package);
        }
        if (c_.session.isDefaultUser()) {
            const char* key = package ? "etmExpiredCertificate" : "etmRrpNotFound";
            c_.logger.log(Level::WARNING, "000709X", c_.messages.getEnglishMessage(key), kService);
            throw CertificateNotFoundException(c_.messages.getMessage(key), std::string(key));
        }
        return resultOf(*searchRrpInPKI(searchRrpMetaDataInPKI(details, sentThirdField), holder, true));
    });
}

entity::RootReplacementPackageDetailsResult EtmRootReplacementPackagesService::getEtmRootReplacementPackage(
    const entity::RRPSearchDetailsByIdInput& input) {
    return c_.frame.inTransaction([&] {
        if (blank(input.packageId) || !input.diagCertSerialNumber)
            throw InvalidInputException(c_.messages.getMessage("wrongInputAllParamsMandatory"),
                                        std::string("wrongInputAllParamsMandatory"));
        const std::string& packageId = *input.packageId;
        const auto holder = getDiagnosticCertificateBySerialNo(
            c_.frame.currentUser(), c_.errors.convertFromBase64ToHex(*input.diagCertSerialNumber));
        if (const auto stored =
                c_.packages.findByCatalogueIdAndParent(packageId, holder, c_.frame.currentUser())) {
            c_.logger.log(Level::INFO, "000713",
                          c_.messages.getEnglishMessage("foundRRPInDBUsingDetails", {packageId}), kService);
            return resultOf(**stored);
        }
        c_.logger.log(Level::WARNING, "000708",
                      c_.messages.getEnglishMessage("notFoundRRPInDBUsingDetails", {packageId}), kService);
        if (c_.session.isDefaultUser())
            c_.errors.logCertificateNotFoundException(Level::WARNING,
                                                      c_.messages.getMessage("etmRrpNotFound"), "000709X");
        ETMRootReplacementPackagePtr package;
        try {
            package = searchRrpInPKI(searchRrpMetaDataInPKI(packageId), holder, true);
        } catch (const CertificateNotFoundException&) {
            package = handleInvisibleRrp(packageId, holder);
        }
        return resultOf(*package);
    });
}

// ---- version-3 import

std::vector<entity::ImportRRPV3Result> EtmRootReplacementPackagesService::importRRPsV3(
    const std::vector<entity::ImportRRPV3Input>& inputs) {
    return c_.frame.inTransaction([&] {
        // Refused as a whole before anything is read.
        for (const auto& input : inputs) {
            const auto missing = input.missingMembers();
            if (missing.empty()) continue;
            std::string names;
            for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
            throw InvalidInputException(names + (missing.size() == 1 ? " is mandatory." : " are mandatory."));
        }
        auto decode = [&](const std::optional<std::string>& text) {
            // Text that is neither Base64 nor PEM is refused like any other non-Base64 input.
            std::string base64;
            try {
                base64 = crypto::certificate_crypto::checkPEMHeader(text, &c_.logger);
            } catch (const crypto::CryptoException&) {
                base64.clear();
            }
            if (base64.empty() || !common::control::base64::tryDecode(base64)) {
                const std::string message =
                    c_.messages.getMessage("invalidInputNotBase64EncodedNoPlaceholder");
                c_.logger.log(Level::WARNING, "000195X",
                              c_.messages.getEnglishMessage("invalidInputNotBase64EncodedNoPlaceholder"),
                              kService);
                throw InvalidInputException(message,
                                            std::string("invalidInputNotBase64EncodedNoPlaceholder"));
            }
            return c_.factory.getCertificateFromBase64(base64);
        };
        const auto user = c_.frame.currentUser();
        std::vector<entity::ImportRRPV3Result> results;
        std::vector<ETMRootReplacementPackagePtr> valid;
        for (const auto& input : inputs) {
            const auto ehr = decode(input.ehrCert);
            const auto serial = ehr->getBaseCertificateIdSerialNo();
            const auto holders = c_.lookups.getDiagnosticCertificateBySerialNo(user, serial);
            if (holders.empty()) {
                results.emplace_back(
                    input.packageId,
                    c_.messages.getMessage("diagCertNotFound",
                                           {serial.value_or(""), input.packageId.value_or("")}),
                    false);
                continue;
            }
            const auto target = decode(input.targetEtmRootCert);
            auto package =
                replacement::packageFromV3Input(input, ehr->extensions.targetSubjectKeyIdentifier,
                                                target->getSubjectKeyIdentifier(), holders.front(), user);
            try {
                c_.updateTasks.validateETMRRPDetail(*package);
                valid.push_back(std::move(package));
            } catch (const entity::InvalidETMRRPDetailException& refused) {
                results.emplace_back(input.packageId, std::string(refused.what()), false);
                c_.logger.log(Level::FINEST, "000710X", refused.what(), kService);
            }
        }
        replacement::ImportETMRootReplacementPackagesEngine engine(
            c_.frame.transactions(), c_.packages, c_.messages, [this] { return c_.frame.currentUser(); });
        for (const auto& package : valid) results.push_back(engine.createRRPV3WithDetails(package));
        if (!valid.empty() && c_.scheduleBackup) c_.scheduleBackup();
        return results;
    });
}

// ---- nodes of the certificate table

void EtmRootReplacementPackagesService::addEtmRrpTo(
    std::vector<CertificatePtr>& certificates, const std::map<std::string, std::string>& queryParameters) {
    c_.frame.inTransaction([&] {
        const auto user = c_.frame.currentUser();
        const auto userId = user->getEntityId();
        const auto colour = queryParameters.find("validityStrengthColor");
        auto decode = [&](const std::optional<std::string>& text, const ETMRootReplacementPackage& package,
                          CertificateType type) -> CertificatePtr {
            auto node = c_.factory.getCertificateFromBase64(
                crypto::certificate_crypto::checkPEMHeader(text, &c_.logger));
            node->display.parentId = package.getEntityId();
            node->store.storedType = type;
            node->initializeValidityStrength(c_.frame.clock().wallMillis());
            c_.store.applyValidityColor(*node);
            return node;
        };
        std::vector<CertificatePtr> nodes;
        for (const auto& package : c_.packages.getAllRRPS(userId.value_or(""))) {
            if (!package || package->getUserId() != userId || !package->active) continue;
            const auto ehr = decode(package->ehrCert, *package, CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
            auto node = std::make_shared<replacement::ETMRootReplacementPackageDTO>(
                package->getEntityId(), package->name, package->sourceETMRootSki, package->targetETMRootSki,
                package->newETMIntermediateSki, package->rootReplacementPublicKey,
                package->kavroSigningBackendSki, package->asnrOfETMTargetRoot,
                package->targetETMRootSignature, package->kavroRrpSignature, ehr, package->getDiagParent());
            c_.store.applyValidityColor(*node);
            nodes.push_back(ehr);
            nodes.push_back(std::move(node));
            nodes.push_back(decode(package->targetETMRoot, *package, CertificateType::ROOT_CA_CERTIFICATE));
        }
        for (auto& node : nodes) {
            const auto& shown = node->display.validityStrengthColor;
            if (colour != queryParameters.end() &&
                (!shown || colour->second.find(*shown) == std::string::npos))
                continue;
            certificates.push_back(std::move(node));
        }
        return 0;
    });
}

}  // namespace mervane::certificates::service

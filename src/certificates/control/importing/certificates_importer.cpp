#include "certificates/control/importing/certificates_importer.hpp"

#include <algorithm>

#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/crypto_tools.hpp"
#include "db/transaction.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::importing {

using common::control::Level;
using entity::CertificateType;
using entity::ImportResult;

namespace {
constexpr const char* kClass = "CertificatesImporter";
constexpr const char* kEd25519 = "1.3.101.112";

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }
std::string orNull(const std::optional<std::string>& text) { return text.value_or(std::string("null")); }

}  // namespace

ImportValidation ImportValidation::standard(const common::control::MetadataManager& messages,
                                            const entity::EntityEnvironment& environment) {
    return ImportValidation{[&messages, &environment](const entity::Certificate& c) {
                                return validation::certificate::extendedValidation(c, messages, environment);
                            },
                            [&messages, &environment](const entity::Certificate& c, bool deleteExpired) {
                                return validation::certificate::basicValidation(c, deleteExpired, messages,
                                                                                environment);
                            }};
}

CertificatesImporter::CertificatesImporter(ImporterServices services) : s_(std::move(services)) {}

bool CertificatesImporter::getSortComparator(const Holder& a, const Holder& b) {
    return a.getLevel() < b.getLevel();
}

ImportResultList CertificatesImporter::importCertificates(std::vector<entity::ImportInput>& inputs,
                                                          const UserPtr& user, bool underPKIChain,
                                                          bool allowImportOfPrivateKeys) {
    return underPKIChain ? importCertificatesUnderPKIChain(user, inputs, allowImportOfPrivateKeys)
                         : importCertificates(inputs, user, allowImportOfPrivateKeys);
}

ImportResultList CertificatesImporter::importCertificates(std::vector<entity::ImportInput>& inputs,
                                                          const UserPtr& user,
                                                          bool allowImportOfPrivateKeys) {
    return run(inputs, user, false, allowImportOfPrivateKeys);
}

ImportResultList CertificatesImporter::importCertificatesUnderPKIChain(
    const UserPtr& user, std::vector<entity::ImportInput>& inputs, bool allowImportOfPrivateKeys) {
    return run(inputs, user, true, allowImportOfPrivateKeys);
}

ImportResultList CertificatesImporter::run(std::vector<entity::ImportInput>& inputs, const UserPtr& user,
                                           bool underPKIChain, bool allowImportOfPrivateKeys) {
    // Ends last: the import returns once its audit records are written.
    const std::shared_ptr<void> auditGroup = s_.groupAuditRecords ? s_.groupAuditRecords() : nullptr;
    ImportResultList results;
    auto holders = getCertificatesToImport(inputs, user, results, allowImportOfPrivateKeys);
    std::stable_sort(holders.begin(), holders.end(), getSortComparator);
    struct KeyDestroyer {
        std::vector<Holder>& holders;
        ~KeyDestroyer() {
            for (auto& h : holders)
                if (h.hasPrivateKey()) crypto::destroyPrivateKey(h.getPrivateKey());
        }
    } destroyer{holders};
    for (auto& holder : holders) importCertificate(user, results, holder, underPKIChain);
    return results;
}

std::vector<Holder> CertificatesImporter::getCertificatesToImport(std::vector<entity::ImportInput>& inputs,
                                                                  const UserPtr& user,
                                                                  ImportResultList& results,
                                                                  bool allowImportOfPrivateKeys) {
    std::vector<Holder> holders;
    for (auto& input : inputs) {
        const std::string fileName = orEmpty(input.fileName);
        std::optional<std::string> password = input.password;
        if (!password && s_.defaultPkcs12Password) password = s_.defaultPkcs12Password();
        try {
            auto read = s_.factory.createCertificatePrivateKeyHolder(
                input.stream.get(), input.bytes, user, input.isPKCS12(), password, results, fileName);
            if (read.empty() && input.isPKCS12() && !results.empty()) {
                auto& last = results.back();
                last.message = s_.messages.getMessage("cannotReadFile") + ": " +
                               common::control::markup::escapeNamedEntities(fileName) + ", " +
                               orEmpty(last.message);
            }
            for (auto& h : read)
                if (h) holders.push_back(std::move(*h));
        } catch (const std::exception& failure) {
            s_.logger.logToFile(Level::FINEST, kClass, failure.what(), &failure);
            results.emplace_back(fileName, std::string(), std::string(),
                                 s_.messages.getMessage("cannotReadFile") + ": " +
                                     common::control::markup::escapeNamedEntities(fileName) + ". " +
                                     failure.what(),
                                 false);
        }
    }
    for (auto& h : holders) {
        if (h.getCertificate()->x509.algorithmIdentifier == kEd25519)
            h.getCertificate()->store.storedType = CertificateType::ETM_ECU_CERTIFICATE;
    }
    if (!allowImportOfPrivateKeys) {
        std::vector<Holder> kept;
        for (auto& h : holders) {
            if (!h.hasPrivateKey()) {
                kept.push_back(std::move(h));
                continue;
            }
            const auto& c = *h.getCertificate();
            results.emplace_back(
                h.getFileName(), std::string(), std::string(),
                s_.messages.getMessage("notAllowedToImportPrivateKey",
                                       std::vector<std::string>{orNull(c.x509.subjectPublicKey),
                                                                orNull(c.getSubjectKeyIdentifier())}),
                false);
            crypto::destroyPrivateKey(h.getPrivateKey());
        }
        holders = std::move(kept);
    }
    return holders;
}

ImportResult CertificatesImporter::row(const Holder& holder, const std::optional<std::string>& message,
                                       bool success) const {
    const auto& c = *holder.getCertificate();
    return ImportResult(holder.getFileName(), c.getSubjectKeyIdentifier(), c.getAuthorityKeyIdentifier(),
                        message.value_or(std::string()), success);
}

std::string CertificatesImporter::typeText(CertificateType type, bool english) const {
    const std::string key(entity::getLanguageProperty(type));
    return english ? s_.messages.getEnglishMessage(key) : s_.messages.getMessage(key);
}

bool CertificatesImporter::deleteExpired(const UserPtr& user) const {
    if (!user) return false;
    for (const auto& setting : user->getConfigurations()) {
        if (setting && setting->getConfigKey() == "DELETE_EXPIRED_CERTS")
            return common::control::ascii::equalsIgnoringCase(orEmpty(setting->getConfigValue()), "true");
    }
    return false;
}

void CertificatesImporter::importCertificate(const UserPtr& user, ImportResultList& results, Holder& holder,
                                             bool underPKIChain) {
    auto& c = *holder.getCertificate();
    const auto type = c.getType();
    if (!type || *type == CertificateType::NO_TYPE) {
        results.push_back(row(holder, s_.messages.getMessage("unknownCertificateType"), false));
        return;
    }
    const auto invalidFields = s_.policy.certificateImportNotAllowedInvalidFields(
        type, c.extensions.targetVIN, c.extensions.targetECU);
    if (!invalidFields.empty()) {
        std::string key;
        for (std::size_t i = 0; i < invalidFields.size(); ++i) key += (i ? " " : "") + invalidFields[i];
        results.push_back(row(holder, s_.messages.getMessage(key), false));
        s_.policy.logCertificateImportNotAllowed(c);
        return;
    }
    if (s_.policy.isCertificateImportNotAllowed(c)) {
        results.push_back(
            row(holder,
                s_.messages.getMessage("invalidCertificateType",
                                       std::vector<std::string>{std::string(entity::name(*type))}),
                false));
        s_.policy.logCertificateImportNotAllowed(c);
        return;
    }
    if (!s_.policy.isSubjectValid(c)) {
        const std::vector<std::string> args{orNull(c.x509.subject), orNull(c.x509.serialNo),
                                            orNull(c.getSubjectKeyIdentifier()),
                                            orNull(c.getAuthorityKeyIdentifier())};
        results.push_back(row(holder, s_.messages.getMessage("certSubjDoesNotMatchConfigSubj", args), false));
        s_.logger.log(Level::WARNING, "000414X",
                      s_.messages.getEnglishMessage("certSubjDoesNotMatchConfigSubj", args), kClass);
        return;
    }
    if (auto rolledBack = s_.policy.getMatchingRolledBackCertificate(c)) {
        results.push_back(row(
            holder,
            s_.messages.getMessage("certificateImportNotPossibleRollbackActive",
                                   std::vector<std::string>{orNull(rolledBack->getSubjectKeyIdentifier())}),
            false));
        s_.policy.logCertificateImportNotAllowed(c);
        return;
    }
    if (!s_.policy.isUserRoleValid(c)) {
        results.push_back(row(holder,
                              s_.messages.getMessage("importInvalidUserRole",
                                                     std::vector<std::string>{orNull(c.extensions.userRole)}),
                              false));
        return;
    }
    processImport(user, results, holder, underPKIChain);
}

void CertificatesImporter::processImport(const UserPtr& user, ImportResultList& results, Holder& holder,
                                         bool underPKIChain) {
    const auto& c = *holder.getCertificate();
    validation::ValidationResult outcome;
    if (s_.policy.shouldDoExtendedValidation()) {
        if (s_.validation.extendedValidation) outcome = s_.validation.extendedValidation(c);
    } else if (s_.validation.basicValidation) {
        outcome = s_.validation.basicValidation(c, deleteExpired(user));
    }
    const CertificateType typeForMessages = entity::getTypeForLogging(c);
    ErrorList errors;
    for (auto& e : outcome)
        if (e) errors.push_back(*e);
    if (!errors.empty()) {
        extractErrorResults(results, holder, errors, typeForMessages);
        return;
    }
    addCertificateToUserStore(user, results, holder, typeForMessages, underPKIChain);
}

void CertificatesImporter::extractErrorResults(ImportResultList& results, const Holder& holder,
                                               const ErrorList& errors, CertificateType typeForMessages) {
    const auto& c = *holder.getCertificate();
    std::string localised, english;
    for (const auto& e : errors) {
        std::string text = e.errorMessage;
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, ", ");
        localised += text;
        english += s_.messages.getEnglishMessage(e.messageId,
                                                 std::vector<std::string>{orNull(e.subjectKeyIdentifier)}) +
                   ", ";
    }
    auto dropTail = [](std::string text) {
        if (text.size() >= 2)
            text.resize(text.size() - 2);
        else
            text.clear();
        return text;
    };
    const std::vector<std::string> shown{typeText(typeForMessages, false), orNull(c.x509.serialNo),
                                         orNull(c.getAuthorityKeyIdentifier())};
    results.push_back(row(
        holder, s_.messages.getMessage("certificateStructureValidationFailed", shown) + dropTail(localised),
        false));
    const std::vector<std::string> logged{
        std::string(entity::name(c.getType().value_or(CertificateType::NO_TYPE))), orNull(c.x509.serialNo),
        orNull(c.getAuthorityKeyIdentifier())};
    s_.logger.log(
        Level::WARNING, "000114X",
        s_.messages.getEnglishMessage("certificateStructureValidationFailed", logged) + dropTail(english),
        kClass);
}

void CertificatesImporter::addCertificateToUserStore(const UserPtr& user, ImportResultList& results,
                                                     Holder& holder, CertificateType typeForMessages,
                                                     bool underPKIChain) {
    std::optional<db::TransactionScope> scope;
    if (s_.transactions) scope.emplace(*s_.transactions, db::Propagation::Required);
    const auto errors = s_.chain.addCertificateToUserStore(user->getCertificates(), holder, underPKIChain);
    const auto& c = *holder.getCertificate();
    if (errors.empty()) {
        if (s_.storeUser) s_.storeUser(user);
        s_.logger.log(
            Level::INFO, "000117",
            s_.messages.getEnglishMessage(
                "certificateImportedSuccessfullyDetailMessage",
                std::vector<std::string>{typeText(typeForMessages, true), orNull(c.getSubjectKeyIdentifier()),
                                         orNull(c.getAuthorityKeyIdentifier()), orNull(c.x509.serialNo)}),
            kClass);
        std::string message = s_.messages.getMessage(
            "certificateImportedSuccessfully",
            std::vector<std::string>{typeText(typeForMessages, false), orNull(c.getSubjectKeyIdentifier())});
        if (const auto& replaced = holder.getPossibleReplaceableCertificates()) {
            for (const auto& r : *replaced) {
                message +=
                    " " + s_.messages.getMessage(
                              "warningRemovedDuringImport",
                              std::vector<std::string>{orNull(r.authorityKeyIdentifier),
                                                       orNull(r.subjectKeyIdentifier), orNull(r.serialNo)});
            }
        }
        results.push_back(row(holder, message, true));
    } else {
        std::string localised, english;
        for (const auto& e : errors) {
            localised += e.errorMessage + " ";
            english += s_.messages.getEnglishMessage(e.messageId,
                                                     e.messageArgs.value_or(std::vector<std::string>{}));
        }
        s_.logger.log(
            Level::WARNING, "000118X",
            s_.messages.getEnglishMessage("chainOfTrustImportingFailed", std::vector<std::string>{english}),
            kClass);
        results.push_back(row(holder, localised, false));
    }
    if (scope) scope->commit();
}

ImportResult CertificatesImporter::checkImportIntoChain(Holder& holder, const UserPtr& user) {
    const auto& c = *holder.getCertificate();
    auto result = [&](std::string message, bool success) {
        return ImportResult(std::nullopt, c.getSubjectKeyIdentifier(), c.getAuthorityKeyIdentifier(),
                            std::move(message), success);
    };
    if (!c.getType() || *c.getType() == CertificateType::NO_TYPE)
        return result(s_.messages.getMessage("unknownCertificateType"), false);
    std::string message;
    if (s_.validation.extendedValidation) {
        for (auto& e : s_.validation.extendedValidation(c))
            if (e) message += e->errorMessage + "\n";
    }
    if (!message.empty()) {
        s_.logger.logToFile(Level::INFO, kClass, message);
        return result(message, false);
    }
    // The chain may set the parent of the unstored certificate; the user's list stays as it was.
    auto certificates = user->getCertificates();
    const auto errors = s_.chain.checkChainOfTrust(certificates, holder);
    if (!errors.empty()) {
        for (const auto& e : errors) message += e.errorMessage + " ";
        s_.logger.logToFile(
            Level::WARNING, kClass,
            s_.messages.getEnglishMessage("chainOfTrustValidationFailed", std::vector<std::string>{message}));
        return result(message, false);
    }
    const std::vector<std::string> args{c.getPKIRole(), orNull(c.getSubjectKeyIdentifier())};
    s_.logger.logToFile(Level::INFO, kClass,
                        s_.messages.getEnglishMessage("certificateValidatesSuccessfully", args));
    return result(s_.messages.getMessage("certificateValidatesSuccessfully", args), true);
}

std::vector<entity::RRPImportResult> CertificatesImporter::importRRP(
    const UserPtr& user, const std::vector<entity::EncryptedPKCSETMPackageInput>& packages) {
    std::vector<entity::RRPImportResult> results;
    std::vector<RrpImportServices::Package> valid;
    const auto& rrp = s_.rrp;
    for (const auto& package : packages) {
        if (!package.importRrp || package.importRrp->empty()) continue;
        for (const auto& importRrp : *package.importRrp) {
            const std::string serialHex =
                common::control::hex::base64ToHex(orEmpty(importRrp.diagCertSerialNumber));
            const auto found = rrp.findDiagnosticBySerialNo ? rrp.findDiagnosticBySerialNo(user, serialHex)
                                                            : chain::CertificateList{};
            if (found.empty()) {
                entity::RRPImportResult r;
                r.id = importRrp.packageId;
                r.serialNumberHolderCert = serialHex;
                r.backendSubjectKeyIdentifierKavro =
                    common::control::hex::base64ToHex(orEmpty(package.backendSubjectKeyIdentifier));
                r.message = s_.messages.getMessage(
                    "diagCertNotFound", std::vector<std::string>{serialHex, orNull(importRrp.packageId)});
                r.isSuccess = false;
                results.push_back(std::move(r));
                continue;
            }
            const auto entity = rrp.build(importRrp, found.front(), s_.currentUser ? s_.currentUser() : user);
            try {
                if (rrp.validateETMRRPDetail) rrp.validateETMRRPDetail(entity);
                if (auto formatRow = rrp.isValidRRPFormat ? rrp.isValidRRPFormat(entity) : std::nullopt)
                    results.push_back(std::move(*formatRow));
                else
                    valid.push_back(entity);
            } catch (const certificates::entity::InvalidETMRRPDetailException& invalid) {
                entity::RRPImportResult r = rrp.describe ? rrp.describe(entity) : entity::RRPImportResult{};
                r.message = invalid.getMessage();
                r.isSuccess = false;
                results.push_back(std::move(r));
                s_.logger.log(Level::FINEST, "000710X", invalid.getMessage(), kClass);
            }
        }
    }
    for (const auto& entity : valid) results.push_back(rrp.createRRPWithDetails(entity));
    return results;
}

}  // namespace mervane::certificates::control::importing

#include "certificates/control/importing/system_integrity.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::importing {

namespace markup = common::control::markup;
using entity::Certificate;
using entity::CertificateType;

namespace {

std::string joinList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out + "]";
}

void appendToXML(std::string& out, std::string_view tag, std::string_view value) {
    out += '<';
    out += tag;
    out += '>';
    out += value;
    out += "</";
    out += tag;
    out += '>';
}

void endTag(std::string& out, std::string_view name) {
    out += "</";
    out += name;
    out += '>';
}

bool is(const Certificate& c, CertificateType type) { return c.getType() == type; }

bool isUnderBackend(const Certificate& c) {
    const auto t = c.getType();
    return t == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE ||
           t == CertificateType::ECU_CERTIFICATE || t == CertificateType::TIME_CERTIFICATE ||
           t == CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE ||
           t == CertificateType::VARIANT_CODE_USER_CERTIFICATE;
}

std::string idOf(const Certificate& c) { return c.getEntityId().value_or(std::string()); }

}  // namespace

// ---- records

std::string SystemIntegrityCheckError::toString() const {
    return "SystemIntegrityCheckError [certificateId=" + certificateId +
           ", errorMessages=" + joinList(errorMessages) + ", messageIds=" + joinList(messageIds) + "]";
}

void SystemIntegrityCheckResult::clear() {
    std::lock_guard lock(mutex_);
    integrityCheckErrors_.clear();
    integrityCheckXML_.clear();
}

void SystemIntegrityCheckResult::updateIntegrityCheckXML(std::string xml) {
    std::lock_guard lock(mutex_);
    integrityCheckXML_ = std::move(xml);
}

void SystemIntegrityCheckResult::updateTotalNumberOfCheckedCertificates(std::int32_t count) {
    std::lock_guard lock(mutex_);
    totalNumberOfCheckedCertificates_ = count;
}

void SystemIntegrityCheckResult::updateErrosList(const std::vector<SystemIntegrityCheckError>& errors) {
    std::lock_guard lock(mutex_);
    integrityCheckErrors_ = errors;
}

void SystemIntegrityCheckResult::publish(std::string xml,
                                         const std::vector<SystemIntegrityCheckError>& errors,
                                         std::int32_t count) {
    std::lock_guard lock(mutex_);
    integrityCheckXML_ = std::move(xml);
    integrityCheckErrors_ = errors;
    totalNumberOfCheckedCertificates_ = count;
}

std::string SystemIntegrityCheckResult::getIntegrityCheckXML() const {
    std::lock_guard lock(mutex_);
    return integrityCheckXML_;
}

std::vector<SystemIntegrityCheckError> SystemIntegrityCheckResult::getIntegrityCheckErrors() const {
    std::lock_guard lock(mutex_);
    return integrityCheckErrors_;
}

std::int32_t SystemIntegrityCheckResult::getTotalNumberOfCheckedCertificates() const {
    std::lock_guard lock(mutex_);
    return totalNumberOfCheckedCertificates_;
}

std::pair<std::int32_t, std::vector<SystemIntegrityCheckError>> SystemIntegrityCheckResult::snapshot() const {
    std::lock_guard lock(mutex_);
    return {totalNumberOfCheckedCertificates_, integrityCheckErrors_};
}

std::string SystemIntegrityCheckResult::toString() const {
    const auto [count, errors] = snapshot();
    std::vector<std::string> texts;
    for (const auto& e : errors) texts.push_back(e.toString());
    return "SystemIntegrityCheckResult [totalNumberOfCheckedCertificates=" + std::to_string(count) +
           ", totalNumberOfFailedChecks=" + std::to_string(errors.size()) +
           ", integrityCheckErrors=" + joinList(texts) + "]";
}

SystemIntegrityCheckResultWithoutReport::SystemIntegrityCheckResultWithoutReport(
    std::int32_t count, const std::vector<SystemIntegrityCheckError>& errors)
    : totalNumberOfCheckedCertificates(count) {
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& e : errors) {
        const auto [at, added] = positions.emplace(e.certificateId, integrityCheckErrorMap.size());
        if (added)
            integrityCheckErrorMap.emplace_back(e.certificateId, e.messageIds);
        else
            integrityCheckErrorMap[at->second].second = e.messageIds;  // a map: the later entry wins
    }
    totalNumberOfFailedChecks = static_cast<std::int32_t>(integrityCheckErrorMap.size());
}

SystemIntegrityCheckResultWithoutReport::SystemIntegrityCheckResultWithoutReport(
    const SystemIntegrityCheckResult& result)
    : SystemIntegrityCheckResultWithoutReport(result.snapshot().first, result.snapshot().second) {}

nlohmann::json SystemIntegrityCheckResultWithoutReport::toJson() const {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [id, keys] : integrityCheckErrorMap) map[id] = keys;
    return nlohmann::json{{"totalNumberOfCheckedCertificates", totalNumberOfCheckedCertificates},
                          {"integrityCheckErrorMap", map},
                          {"totalNumberOfFailedChecks", totalNumberOfFailedChecks}};
}

// ---- the check

struct SystemIntegrityChecker::Run {
    std::vector<SystemIntegrityCheckError> errors;
    // The positions in `errors` of each certificate's entries, in order: the report and the
    // key checks look a certificate's entries up for every certificate of the store.
    std::unordered_map<std::string, std::vector<std::size_t>> byCertificate;
    std::int32_t count = 0;
    std::function<bool(const Certificate&)> keyPairMatches;

    void add(SystemIntegrityCheckError entry) {
        byCertificate[entry.certificateId].push_back(errors.size());
        errors.push_back(std::move(entry));
    }
    const std::vector<std::size_t>* of(const std::string& certificateId) const {
        const auto it = byCertificate.find(certificateId);
        return it == byCertificate.end() ? nullptr : &it->second;
    }
};

SystemIntegrityChecker::SystemIntegrityChecker(const common::control::MetadataManager& messages,
                                               Checks checks)
    : messages_(messages), checks_(std::move(checks)) {}

void SystemIntegrityChecker::checkSystemIntegrity(const entity::UserPtr& user,
                                                  SystemIntegrityCheckResult& result) {
    const auto& tops = user->getCertificates();
    if (checks_.loadTrees) checks_.loadTrees(user, tops);
    Run run;
    run.keyPairMatches = checks_.keyPairCheckFor ? checks_.keyPairCheckFor(user) : checks_.keyPairMatches;
    check(run, tops, result);
}

void SystemIntegrityChecker::checkCertificatesIntegrity(
    const std::vector<entity::CertificatePtr>& topCertificates, SystemIntegrityCheckResult& result) {
    Run run;
    run.keyPairMatches = checks_.keyPairMatches;
    check(run, topCertificates, result);
}

void SystemIntegrityChecker::check(Run& run, const std::vector<entity::CertificatePtr>& topCertificates,
                                   SystemIntegrityCheckResult& result) {
    std::string body;
    for (const auto& top : topCertificates) {
        if (!top) continue;
        ++run.count;
        if (auto entry = validateCertificate(run, *top)) run.add(std::move(*entry));
        body += createReport(run, top->flattened(), *top);
    }
    const auto failed = static_cast<std::int32_t>(run.errors.size());
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    xml += "<CertificateIntegrityCheck>";
    appendToXML(xml, "IntegrityCheckResult", run.errors.empty() ? "OK" : "Failed");
    appendToXML(xml, "TotalCertificatesChecked", std::to_string(run.count));
    appendToXML(xml, "TotalValidCertificates", std::to_string(run.count - failed));
    appendToXML(xml, "TotalInvalidCertificates", std::to_string(failed));
    xml += body;
    xml += "</CertificateIntegrityCheck>";
    result.publish(std::move(xml), run.errors, run.count);
    if (checks_.clearContext) checks_.clearContext();
}

std::string SystemIntegrityChecker::getCertificateTypeFromEnum(const std::optional<CertificateType>& type) {
    if (!type) return "Certificate";
    switch (*type) {
        case CertificateType::BACKEND_CA_CERTIFICATE:
            return "BackendCertificate";
        case CertificateType::BACKEND_CA_LINK_CERTIFICATE:
            return "BackendLinkCertificate";
        case CertificateType::ROOT_CA_CERTIFICATE:
            return "RootCertificate";
        case CertificateType::ROOT_CA_LINK_CERTIFICATE:
            return "RootLinkCertificate";
        case CertificateType::ECU_CERTIFICATE:
            return "ECUCertificate";
        case CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE:
            return "DiagnosticAuthenticationCertificate";
        case CertificateType::ENHANCED_RIGHTS_CERTIFICATE:
            return "EnhancedRightsCertificate";
        case CertificateType::TIME_CERTIFICATE:
            return "TimeCertificate";
        case CertificateType::VARIANT_CODE_USER_CERTIFICATE:
            return "VariantCodeUserCertificate";
        case CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE:
            return "VariantCodingDeviceCertificate";
        // Kinds a store may hold that have no name of their own; a name keeps the XML well-formed.
        case CertificateType::ETM_ECU_CERTIFICATE:
            return "ETMECUCertificate";
        case CertificateType::SEC_OC_IS:
            return "SecOCISCertificate";
        case CertificateType::SEC_OC_MANIFEST_CERTIFICATE:
            return "SecOCManifestCertificate";
        case CertificateType::VIRTUAL_FOLDER:
            return "VirtualFolder";
        case CertificateType::ETM_RRP:
            return "ETMRRP";
        case CertificateType::NO_TYPE:
            return "Certificate";
    }
    return "Certificate";
}

const entity::RawData* SystemIntegrityChecker::getIssuerCertificateData(const Certificate& c) {
    const auto parent = c.getParent();
    if (!parent) return c.getRawData();
    if (is(c, CertificateType::ROOT_CA_LINK_CERTIFICATE)) {
        if (const auto& user = c.getUser()) {
            if (auto issuer = chain::ChainOfTrust::getParentOfLinkCertificate(user->getCertificates(), c))
                return (*issuer)->getRawData();
        }
        return c.getRawData();
    }
    if (is(c, CertificateType::BACKEND_CA_LINK_CERTIFICATE)) {
        if (const auto grandparent = parent->getParent()) {
            if (auto issuer = chain::ChainOfTrust::getParentOfLinkCertificate(grandparent->getChildren(), c))
                return (*issuer)->getRawData();
        }
        return c.getRawData();
    }
    const auto* data = c.getRawData();
    if (data && data->getCert()) return parent->getRawData();
    const auto grandparent = parent->getParent();
    return grandparent ? grandparent->getRawData() : nullptr;
}

std::optional<SystemIntegrityCheckError> SystemIntegrityChecker::validateCertificate(const Run& run,
                                                                                     const Certificate& c) {
    // The checks read a dozen fields of the certificate: its bytes are parsed once for them all.
    const entity::CertificateData::ParsedOnce parsed(c.getRawData());
    std::vector<validation::ValidationError> errors;
    if (checks_.extendedValidation) {
        for (auto& e : checks_.extendedValidation(c))
            if (e) errors.push_back(*e);
    }
    const auto ski = c.getSubjectKeyIdentifier();
    const std::vector<std::string> args{ski.value_or("null")};
    if (checks_.verifySignature && !checks_.verifySignature(getIssuerCertificateData(c), c.getRawData())) {
        errors.emplace_back(ski, messages_.getMessage("sigVerificationFailedSubjKey", args),
                            "sigVerificationFailedSubjKey", args);
    }
    if (isUnderBackend(c) && run.keyPairMatches && !run.keyPairMatches(c)) {
        errors.emplace_back(ski, messages_.getMessage("invalidOrMissingPrivateKey", args),
                            "invalidOrMissingPrivateKey", args);
    }
    if (errors.empty()) return std::nullopt;
    SystemIntegrityCheckError entry{idOf(c), {}, {}};
    for (const auto& e : errors) {
        entry.errorMessages.push_back(e.errorMessage);
        entry.messageIds.push_back(e.messageId);
    }
    return entry;
}

void SystemIntegrityChecker::addKeysNotMatchError(Run& run, const Certificate& c, const std::string& key) {
    const std::string text = messages_.getMessage(key);
    if (const auto* positions = run.of(idOf(c))) {
        for (const std::size_t at : *positions) {
            run.errors[at].errorMessages.push_back(text);
            run.errors[at].messageIds.push_back(key);
        }
        return;
    }
    run.add({idOf(c), {text}, {key}});
}

void SystemIntegrityChecker::getErrorsFromValidation(Run& run, const Certificate& top, const Certificate& c) {
    if (c.getEntityId() == top.getEntityId()) return;
    if (c.getState() != entity::CertificateState::ISSUED) return;
    ++run.count;
    if (auto entry = validateCertificate(run, c)) run.add(std::move(*entry));
    const auto parent = c.getParent();
    if (!parent) return;
    if (is(c, CertificateType::ROOT_CA_LINK_CERTIFICATE) ||
        is(c, CertificateType::BACKEND_CA_LINK_CERTIFICATE)) {
        const auto own = c.getSubjectKeyIdentifier();
        const auto above = parent->getSubjectKeyIdentifier();
        if (!above || own != above) addKeysNotMatchError(run, c, "parentSubjectKeyNotMatchChildSubjKey");
        return;
    }
    const entity::CertificatePtr reference =
        is(c, CertificateType::ENHANCED_RIGHTS_CERTIFICATE) ? parent->getParent() : parent;
    if (!reference) return;
    const auto above = reference->getSubjectKeyIdentifier();
    if (!above || c.getAuthorityKeyIdentifier() != above)
        addKeysNotMatchError(run, c, "parentSubjectKeyNotMatchChildAuthKey");
}

std::string SystemIntegrityChecker::createReport(Run& run, const std::vector<Certificate*>& flattened,
                                                 const Certificate& top) {
    std::string out;
    bool diagnosticOpen = false, rootOpen = false, backendOpen = false;
    for (std::size_t i = 0; i < flattened.size(); ++i) {
        const Certificate& c = *flattened[i];
        getErrorsFromValidation(run, top, c);
        if (i != 0) {
            if (diagnosticOpen && !is(c, CertificateType::ENHANCED_RIGHTS_CERTIFICATE)) {
                endTag(out, "DiagnosticAuthenticationCertificate");
                diagnosticOpen = false;
            }
            if (backendOpen && (is(c, CertificateType::BACKEND_CA_CERTIFICATE) ||
                                is(c, CertificateType::ROOT_CA_CERTIFICATE))) {
                endTag(out, "BackendCertificate");
                backendOpen = false;
            }
            if (rootOpen && is(c, CertificateType::ROOT_CA_CERTIFICATE)) {
                endTag(out, "RootCertificate");
                rootOpen = false;
            }
        }
        const std::string name = getCertificateTypeFromEnum(c.getType());
        out += '<';
        out += name;
        out += " id=\"" + markup::escapeXmlAttribute(idOf(c)) + "\" name=\"" +
               markup::escapeXmlAttribute(c.x509.subject.value_or("")) + "\">";
        if (!run.errors.empty()) {
            out += "<IntegrityCheckMessage>";
            if (const auto* positions = run.of(idOf(c))) {
                for (const std::size_t at : *positions)
                    for (const auto& text : run.errors[at].errorMessages) out += markup::escapeXmlText(text);
            }
            out += "</IntegrityCheckMessage>";
        }
        auto& children = const_cast<Certificate&>(c).getChildren();
        if (children.empty() && !is(c, CertificateType::ROOT_CA_CERTIFICATE) &&
            !is(c, CertificateType::BACKEND_CA_CERTIFICATE) &&
            !is(c, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)) {
            endTag(out, name);
        }
        if (is(c, CertificateType::ROOT_CA_CERTIFICATE)) rootOpen = true;
        if (is(c, CertificateType::BACKEND_CA_CERTIFICATE)) backendOpen = true;
        if (is(c, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)) diagnosticOpen = true;
        if (i + 1 == flattened.size()) {
            if (diagnosticOpen) endTag(out, "DiagnosticAuthenticationCertificate");
            if (backendOpen) endTag(out, "BackendCertificate");
            endTag(out, "RootCertificate");
        }
    }
    return out;
}

}  // namespace mervane::certificates::control::importing

#include "certificates/control/tools/backend_identifiers.hpp"

#include <algorithm>
#include <cctype>

#include "certificates/control/validation/field_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::tools {

namespace {

constexpr const char* kBackendType = "BACKEND_CA_CERTIFICATE";

bool blank(const std::optional<std::string>& text) {
    return !text ||
           std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool lacksZkNo(const std::vector<ZkNoMappingResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const ZkNoMappingResult& r) { return !r.zkNo; });
}

std::optional<std::string> textAt(const std::vector<db::Value>& tuple, std::size_t index) {
    if (index >= tuple.size()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&tuple[index])) return *text;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> BackendIdentifiers::getColumnsForIdentifierSearch() {
    return {"subjectKeyIdentifier", "zkNo"};
}

BackendIdentifiers::Tuples BackendIdentifiers::getBackendTupleForIdentifier(
    const OptText& identifier, const std::vector<std::string>& columns) {
    db::AttributeMap map;
    map.equal("type", kBackendType);
    if (!blank(identifier)) {
        validation::fields::isIdentifierValid(identifier, s_.zkNumbers, s_.messages, s_.logger);
        if (validation::fields::isSubjectKeyIdentifier(identifier, s_.zkNumbers)) {
            map.literal("subjectKeyIdentifier", common::control::hex::base64ToHex(*identifier));
        } else {
            map.literal("zkNo", *identifier);
        }
    }
    return s_.searchEngine.findTuples(s_.session.getCurrentUser(), map, columns);
}

std::vector<ZkNoMappingResult> BackendIdentifiers::getStoredZkNoMapping(const OptText& identifier) {
    const auto tuples = getBackendTupleForIdentifier(identifier, getColumnsForIdentifierSearch());
    return repository::zk_no::getZkNoMapping(identifier, repository::zk_no::rowsOf(tuples), s_.zkNumbers,
                                             &s_.logger);
}

std::vector<ZkNoMappingResult> BackendIdentifiers::getZkNoMappingResultsForIdentifier(
    const OptText& identifier, bool refreshAllowed) {
    auto results = getStoredZkNoMapping(identifier);
    if ((results.empty() || lacksZkNo(results)) && refreshAllowed) {
        if (s_.refreshMappings) s_.refreshMappings();
        return getZkNoMappingResultsForIdentifier(identifier, false);
    }
    return results;
}

std::vector<ZkNoMappingResult> BackendIdentifiers::getZkNoMapping(const OptText& identifier) {
    if (!identifier || identifier->empty()) {
        std::vector<ZkNoMappingResult> all;
        for (const auto& backend : s_.searchEngine.findAllBackends(s_.session.getCurrentUser())) {
            auto results = getZkNOForCert(*backend);
            all.insert(all.end(), results.begin(), results.end());
        }
        return all;
    }
    auto results = getZkNoMappingResultsForIdentifier(identifier, true);
    if (results.empty()) {
        throw entity::CertificateNotFoundException(
            s_.messages.getMessage("entireMappingNothingFound", {*identifier}),
            std::string("entireMappingNothingFound"));
    }
    if (lacksZkNo(results)) {
        throw common::control::KAVROCertificateException(
            s_.messages.getMessage("backendWithoutZkNo", {*identifier}), std::string("backendWithoutZkNo"));
    }
    return results;
}

std::vector<ZkNoMappingResult> BackendIdentifiers::getZkNOForCert(const entity::Certificate& backend) {
    // A backend without key identifier gets the empty key, which the identifier check refuses
    // like every other length: it must not read as "all backends".
    const OptText key = common::control::hex::hexToBase64(backend.getSubjectKeyIdentifier().value_or(""));
    if (blank(key)) validation::fields::isIdentifierValid(key, s_.zkNumbers, s_.messages, s_.logger);
    const auto tuples = getBackendTupleForIdentifier(key, getColumnsForIdentifierSearch());
    return repository::zk_no::getZkNoMapping(key, repository::zk_no::rowsOf(tuples), s_.zkNumbers, nullptr);
}

std::string BackendIdentifiers::getHexBackendSKI(const OptText& identifier) {
    if (!identifier) throw common::control::NullParamException("identifier");
    const bool isKey = validation::fields::isSubjectKeyIdentifier(identifier, s_.zkNumbers);
    return resolveZkNOAndSki([&] { return identifier; }, !isKey).ski.value_or(std::string());
}

ZkNoMappingResult BackendIdentifiers::resolveZkNOAndSki(const std::function<OptText()>& supplier,
                                                        bool verify) {
    const OptText identifier = supplier();
    if (!identifier) throw common::control::NullParamException("identifier");
    ZkNoMappingResult result;
    if (validation::fields::isSubjectKeyIdentifier(identifier, s_.zkNumbers)) {
        result.ski = common::control::hex::base64ToHex(*identifier);
        result.zkNo = std::string();
    } else {
        const auto tuples = getBackendTupleForIdentifier(identifier, {"subjectKeyIdentifier"});
        if (tuples.empty()) {
            static constexpr const char* kKey = "certificateOfTypeNotFoundForIdentifier";
            backendNotFound(s_.messages.getMessage(
                                kKey, {s_.messages.getMessage(kBackendType), *identifier, std::string()}),
                            kKey, "000553X");
        }
        result.ski = textAt(tuples.front(), 0);
        result.zkNo = identifier;
    }
    if (verify) verifyBackendExists(result.ski.value_or(std::string()));
    return result;
}

void BackendIdentifiers::verifyBackendExists(const std::string& ski) {
    const auto found = s_.searchEngine.findCertificate(s_.session.getCurrentUser(), ski,
                                                       entity::CertificateType::BACKEND_CA_CERTIFICATE);
    if (found) return;
    static constexpr const char* kKey = "certificateOfTypeNotFound";
    backendNotFound(s_.messages.getMessage(kKey, {s_.messages.getMessage(kBackendType)}), kKey, "000483X");
}

void BackendIdentifiers::backendNotFound(const std::string& text, const std::string& key, const char* logId) {
    const entity::CertificateNotFoundException error(text, key);
    s_.logger.logWithExceptionByInfo(logId, error);
    throw error;
}

}  // namespace mervane::certificates::control::tools

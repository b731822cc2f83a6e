#include "certificates/repository/zk_no_support.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "certificates/entity/certificate_parser.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::repository {

namespace {

bool blank(const std::optional<std::string>& text) {
    return !text ||
           std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

nlohmann::ordered_json optionalText(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json ZkNoMappingResult::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["ski"] = optionalText(ski);
    json["zkNo"] = optionalText(zkNo);
    json["errorMessage"] = optionalText(errorMessage);
    return json;
}

namespace zk_no {

ZkNoIdentifierKind kindOf(const std::optional<std::string>& identifier,
                          const provider::pkcs12::ZkNoValidator& zkNumbers) {
    if (!identifier || identifier->empty()) return ZkNoIdentifierKind::EMPTY;
    if (zkNumbers.isZkNo(*identifier)) return ZkNoIdentifierKind::ZK_NUMBER;
    return ZkNoIdentifierKind::BSKI;
}

std::string toJsonText(const std::vector<ZkNoMappingResult>& results) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : results) list.push_back(r.toJson());
    return list.dump();
}

std::vector<ZkNoMappingRow> rowsOf(const std::vector<std::vector<db::Value>>& tuples) {
    auto text = [](const std::vector<db::Value>& row, std::size_t i) -> std::optional<std::string> {
        if (i >= row.size()) return std::nullopt;
        if (auto s = std::get_if<std::string>(&row[i])) return *s;
        return std::nullopt;
    };
    std::vector<ZkNoMappingRow> rows;
    rows.reserve(tuples.size());
    for (const auto& t : tuples) rows.push_back({text(t, 0), text(t, 1)});
    return rows;
}

std::string loggingMessage(const std::optional<std::string>& identifier, ZkNoIdentifierKind kind) {
    switch (kind) {
        case ZkNoIdentifierKind::EMPTY:
            return "EMPTY";
        case ZkNoIdentifierKind::ZK_NUMBER:
            return "ZK Number " + identifier.value_or(std::string());
        case ZkNoIdentifierKind::BSKI:
            break;
    }
    return "BSKI " + common::control::hex::base64ToHex(identifier.value_or(std::string()));
}

std::vector<ZkNoMappingResult> getZkNoMapping(const std::optional<std::string>& identifier,
                                              const std::vector<ZkNoMappingRow>& rows,
                                              const provider::pkcs12::ZkNoValidator& zkNumbers,
                                              common::control::Logger* logger) {
    const ZkNoIdentifierKind kind = kindOf(identifier, zkNumbers);
    std::vector<ZkNoMappingResult> results;
    results.reserve(rows.size());
    for (const auto& row : rows) {
        results.push_back(
            {entity::CertificateParser::hexToBase64(row.subjectKeyIdentifier), row.zkNo, std::nullopt});
    }
    if (logger == nullptr) return results;
    if (blank(identifier)) {
        logger->logWithTranslation(common::control::Level::INFO, "000547", "entireMappingReturned",
                                   {toJsonText(results)}, kClassName);
    }
    if (!results.empty()) {
        for (const auto& row : rows) {
            logger->logWithTranslation(common::control::Level::INFO, "000549", "zNoMappingFound",
                                       {row.zkNo.value_or("null"), row.subjectKeyIdentifier.value_or("null")},
                                       kClassName);
        }
    } else {
        // A record never fails the lookup: white space alone reaches here as a BSKI that is no
        // Base64, and is named as given.
        std::string named;
        try {
            named = loggingMessage(identifier, kind);
        } catch (const std::invalid_argument&) {
            named = "BSKI " + identifier.value_or(std::string());
        }
        logger->logWithTranslation(common::control::Level::INFO, "000548", "entireMappingNothingFound",
                                   {named}, kClassName);
    }
    return results;
}

}  // namespace zk_no

}  // namespace mervane::certificates::repository

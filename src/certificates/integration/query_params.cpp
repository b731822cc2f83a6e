#include "certificates/integration/query_params.hpp"

#include <cctype>
#include <string_view>

namespace mervane::certificates::integration {

namespace {

bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Reserved characters and "%" may stand in a URI as they are.
bool allowedInUri(unsigned char c) {
    static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=%";
    return unreserved(c) || reserved.find(static_cast<char>(c)) != std::string_view::npos;
}

void percent(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

}  // namespace

void QueryParams::add(std::string name, std::string value) {
    for (auto& [existing, values] : entries_) {
        if (existing == name) {
            values.push_back(std::move(value));
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
}

std::string encodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c))
            out += ch;
        else
            percent(out, c);
    }
    return out;
}

std::string withQuery(std::string_view url, const QueryParams& params) {
    std::string out;
    out.reserve(url.size());
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInUri(c))
            out += ch;
        else
            percent(out, c);
    }
    if (params.empty()) return out;
    char separator = out.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, values] : params.entries()) {
        for (const auto& value : values) {
            out += separator;
            out += encodeComponent(name);
            out += '=';
            out += encodeComponent(value);
            separator = '&';
        }
    }
    return out;
}

namespace QueryParamFactory {

QueryParams createRootAndBackendIdentifierParam(const std::optional<std::string>& caId) {
    QueryParams params;
    if (caId && !caId->empty()) params.add("caId", *caId);
    return params;
}

QueryParams createLinkCertParam(const std::optional<std::string>& sourceCa,
                                const std::optional<std::string>& targetCa) {
    QueryParams params;
    if (sourceCa && !sourceCa->empty()) params.add("sourceCa", *sourceCa);
    if (targetCa && !targetCa->empty()) params.add("targetCa", *targetCa);
    return params;
}

QueryParams createCertChainParam(const std::optional<std::string>& ski) {
    QueryParams params;
    params.add("ski", ski.value_or(""));
    return params;
}

}  // namespace QueryParamFactory
}  // namespace mervane::certificates::integration

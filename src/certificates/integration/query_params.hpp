#pragma once

// The query parameters of a backend request: names in the order they were first added, each
// with its values in order, so a name with several values is sent once per value.
//
//   auto params = QueryParamFactory::createLinkCertParam("0A1B", std::nullopt);
//   std::string uri = withQuery(url, params);   // url + "?targetCa=..." percent-encoded as UTF-8

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::certificates::integration {

class QueryParams {
public:
    void add(std::string name, std::string value);
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

// The URL with the parameters appended in order. Names and values are percent-encoded as UTF-8
// (all but letters, digits and "-._~"); characters of the URL that a URI may not hold are
// percent-encoded too, what it holds already stays.
std::string withQuery(std::string_view url, const QueryParams& params);

// Percent-encoding of one component: all but letters, digits and "-._~".
std::string encodeComponent(std::string_view text);

namespace QueryParamFactory {
// "caId" when the identifier is not empty, else no parameter.
QueryParams createRootAndBackendIdentifierParam(const std::optional<std::string>& caId);
// "sourceCa", then "targetCa", each only when not empty; the values as given.
QueryParams createLinkCertParam(const std::optional<std::string>& sourceCa,
                                const std::optional<std::string>& targetCa);
// "ski", whatever it holds.
QueryParams createCertChainParam(const std::optional<std::string>& ski);
}  // namespace QueryParamFactory

}  // namespace mervane::certificates::integration

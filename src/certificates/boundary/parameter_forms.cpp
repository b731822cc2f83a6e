#include "certificates/boundary/parameter_forms.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "certificates/boundary/abstract_certificates_resource.hpp"
#include "certificates/boundary/mervane_certificates_resource.hpp"
#include "certificates/control/search/mervane_filter.hpp"
#include "certificates/entity/input_forms.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/service/store_listing.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::boundary::parameter_forms {

namespace forms = entity::forms;
namespace base = common::control::forms;

namespace {

JsonShape backend(std::string description, BackendKeys keys) {
    if (keys == BackendKeys::BASE64_ONLY) return forms::keyIdentifier(description + "'s key identifier");
    return forms::keyIdentifierOrZkNumber(std::move(description));
}

// The names joined as the document lists them: "a", "b" and "c".
std::string listed(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += "\"" + std::string(names[i]) + "\"";
    }
    return text;
}

// A value of the column filters of the certificate table (repository/filter.hpp).
JsonShape columnFilter(std::string_view column) {
    if (column == "validityStrengthColor")
        return JsonShape::
            text("The colours to keep: the rows whose validity colour (\"green\", \"yellow\", \"red\" or "
                 "\"warn\") the text holds; with \"match\" or \"in\" in it every other filter is left aside "
                 "and the whole store is narrowed by colour")
                .withPattern(control::search::MervaneFilter::valuePattern(column))
                .withExample("match=/red/");
    // Any value holding an operator reaches the store, which has no such attribute; any other
    // value is no filter at all.
    if (service::StoreListingService::filterReachesNoAttribute(column))
        return JsonShape::text("The store has no attribute \"" + std::string(column) +
                               "\": a value with \"match\" or \"in\" is refused (400, \"Unable to locate "
                               "attribute\"), any other filters nothing")
            .withPattern("^(?![\\s\\S]*(?:match|in))[\\s\\S]*$")
            .withExample("-");
    return JsonShape::text("The filter of the column \"" + std::string(column) +
                           "\": \"match=/TEXT/\" (a text the value contains) or \"in=(ITEM,ITEM,...)\" (one "
                           "of the items); \";\" in a text or item stands for \",\"; a value with neither "
                           "operator filters nothing" +
                           (column == "pkirole"
                                ? ", the items of a list are kinds of certificate (their names or "
                                  "texts in any case)"
                                : "") +
                           ", a malformed one is refused")
        .withPattern(control::search::MervaneFilter::valuePattern(column))
        .withExample("match=/a/");
}

JsonShape dateFilters(std::string_view column) {
    return JsonShape::arrayOf(
        JsonShape::text(
            "\"gte=DATE\" (from) or \"lte=DATE\" (up to; a bare DATE is the same), or both "
            "joined by \"/\"; DATE as \"yyyy-MM-ddTHH:mm:ss.SSSZ\" (a field out of its range rolls "
            "over into the next)")
            .withPattern(repository::Filter::dateValuePattern())
            .withExample("gte=2024-01-01T00:00:00.000Z"),
        "The bounds of \"" + std::string(column) +
            "\": one or two values; without them no date filters the table");
}

}  // namespace

std::string filterColumnsWithoutAttribute() {
    std::vector<std::string_view> names;
    for (const auto key : MervaneCertificatesResource::columnKeys())
        if (service::StoreListingService::filterReachesNoAttribute(key)) names.push_back(key);
    return listed(names);
}

std::string optionColumnsWithoutAttribute() {
    std::vector<std::string_view> names;
    for (const auto column : entity::field_names::names())
        if (service::StoreListingService::optionsReachNoAttribute(column)) names.push_back(column);
    return listed(names);
}

JsonShape query(std::string_view name, BackendKeys keys) {
    if (name == "AuthorityKeyIdentifier") return backend("The issuer", keys);
    if (name == "BackendCert-Subject-KeyIdentifier" || name == "Backend-Subject-Key-Identifier")
        return backend("The backend CA", keys);
    if (name == "SerialNumber") return forms::serialNumber("The certificate's serial number");
    if (name == "DiagCertSerialNumber")
        return forms::serialNumber("The diagnostic certificate's serial number");
    if (name == "TargetECU") return forms::ecuNameOfAnyText("The target ECU");
    if (name == "TargetVIN") return forms::vinOrNone("The target vehicle");
    if (name == "UserRole") return AbstractCertificatesResource::userRoleForm();
    if (name == "ProductionSetToInactive")
        return JsonShape::
            text("Not 0: production certificates count as inactive in the choice (a whole number of 32 bits "
                 "in decimal, a sign and leading zeros taken; empty: as none)")
                .withPattern("^" + base::decimalAlternatives(INT32_MIN, INT32_MAX) + "?$")
                .withExample("1");
    if (name == "Services" || name == "services")
        return JsonShape::text("The service identifiers, separated by \",\"").withExample("0x31,0x32");
    if (name == "TargetECUCertificate")
        return JsonShape::anyOf(
                   {base::base64("The target ECU's certificate, whose public key the certificate must name",
                                 {1}),
                    JsonShape::text("None: no target ECU certificate").withLength(0, 0)},
                   "The target ECU's certificate, whose public key the certificate must name (empty: none)")
            .withExample("KioqKg==");
    if (name == "Nonce") return base::paddedBase64("The nonce", {forms::NONCE_BYTES, forms::NONCE_BYTES});
    if (name == "EcuId") return JsonShape::text("The unique ECU id").withExample("ECU-1");
    if (name == "rootOrBackend")
        return JsonShape::oneOf({"ROOT", "BACKEND"}, "Which kind; without it, both (root CAs first)");
    if (name == "identifier")
        return JsonShape::anyOf(
            {forms::keyIdentifier("The backend's key identifier"), forms::zkNumber("The backend")},
            "The backend: Base64 of its 20-byte key identifier, or its ZK number; without it, every backend");
    if (name == "all") return base::flag("Deletes every certificate of the user's store");
    if (name == "aki")
        return base::looseHex(
            "The subject key identifier of the ETM CA the simulated VSM's certificate is under");
    if (name == "columnName") {
        std::vector<std::string> offered;
        for (const auto column : entity::field_names::names())
            if (!service::StoreListingService::optionsReachNoAttribute(column)) offered.emplace_back(column);
        return JsonShape::oneOf(
            std::move(offered),
            "The column whose values are offered. The column names " + optionColumnsWithoutAttribute() +
                " name no attribute of the store (400, \"Unable to locate attribute\"); any other name is "
                "refused as \"Invalid column\"");
    }
    if (name == "q") return JsonShape::text("A text the offered certificates contain, ignoring case");
    if (name == "validFrom" || name == "validTo") return dateFilters(name);
    for (const auto key : MervaneCertificatesResource::columnKeys())
        if (key == name) return columnFilter(name);
    return JsonShape::text();
}

JsonShape path(std::string_view name) {
    if (name == "id") return forms::uuid("The certificate's identifier");
    if (name == "ids")
        return JsonShape::arrayOf(
            forms::uuid("A certificate's identifier"),
            "The certificates' identifiers, separated by \",\" (white space is dropped)");
    if (name == "type") return forms::certificateTypeName("The kind of certificate");
    if (name == "useCase") return forms::testingUseCase("The use case of the mark");
    if (name == "uuid")
        return JsonShape::text(
                   "The identifier of the stored VSM-simulation certificate; blank: "
                   "an empty answer, nothing signed")
            .withExample("0f0e0d0c-0b0a-4909-8807-060504030201");
    return JsonShape::text();
}

}  // namespace mervane::certificates::boundary::parameter_forms

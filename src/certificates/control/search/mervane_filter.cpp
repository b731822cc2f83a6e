#include "certificates/control/search/mervane_filter.hpp"

#include <memory>
#include <string>
#include <vector>

#include "common/control/text_forms.hpp"

namespace mervane::certificates::control::search {

using repository::ExtendedFilterObject;
using repository::FilterObject;
using repository::TextList;

namespace {

TextList namesOf(const std::vector<entity::CertificateType>& types) {
    TextList names;
    for (auto type : types) names.emplace_back(std::string(entity::name(type)));
    return names;
}

}  // namespace

std::string_view MervaneFilter::attributeOf(std::string_view column) {
    return column == "pkirole" ? std::string_view("type") : column;
}

std::string MervaneFilter::valuePattern(std::string_view column) {
    if (column != "pkirole") return common::control::forms::tableFilterPattern();
    std::vector<std::string> names;
    for (const auto type : entity::certificateTypeValues()) {
        if (type == entity::CertificateType::NO_TYPE) continue;
        names.emplace_back(entity::name(type));
        names.emplace_back(entity::getText(type));
    }
    // Each name in any case, without the anchors of a whole text.
    std::string items;
    for (const auto& name : names) {
        const std::string one = common::control::forms::anyCasePattern({name});
        items += (items.empty() ? "" : "|") + one.substr(1, one.size() - 2);
    }
    return common::control::forms::tableFilterPattern(items);
}

void MervaneFilter::match(repository::FilterMap& filters, const std::string& name,
                          const std::string& value) const {
    const std::string text = getValue(value);
    if (name == "pkirole") {
        filters[std::string(attributeOf(name))] =
            std::make_shared<FilterObject>(false, namesOf(entity::typesWhichContains(text)));
    } else if (name == "status") {
        const auto codes = statusNames_.getOrdinalIfContains(text);
        if (codes.empty()) {
            filters["status"] = std::make_shared<FilterObject>(true, text);
        } else {
            filters["status"] =
                std::make_shared<ExtendedFilterObject>(false, TextList(codes.begin(), codes.end()), text);
        }
    } else {
        filters[name] = std::make_shared<FilterObject>(true, text);
    }
}

void MervaneFilter::in(repository::FilterMap& filters, const std::string& name,
                       const std::string& value) const {
    const TextList items = getList(value);
    if (name == "pkirole") {
        std::vector<entity::CertificateType> types;
        for (const auto& item : items) types.push_back(entity::valueFromString(item.value_or(std::string())));
        filters[std::string(attributeOf(name))] = std::make_shared<FilterObject>(false, namesOf(types));
    } else if (name == "status") {
        TextList codes;
        for (const auto& item : items)
            codes.emplace_back(statusNames_.getOrdinalIfMatch(item.value_or(std::string())));
        filters["status"] = std::make_shared<FilterObject>(false, codes);
    } else {
        filters[name] = std::make_shared<FilterObject>(false, items);
    }
}

}  // namespace mervane::certificates::control::search

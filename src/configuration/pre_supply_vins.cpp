#include "configuration/pre_supply_vins.hpp"

#include <nlohmann/json.hpp>

#include "common/boundary/request_body.hpp"

namespace mervane::configuration {

namespace {

std::string text(const std::optional<std::string>& value) { return value ? *value : std::string("null"); }

nlohmann::ordered_json orNull(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

template <class List, class Text>
std::string listText(const List& items, Text text) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += text(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string PreSupplyConfigurationDTO::toString() const {
    return "PreSupplyConfigurationDTO(id=" + text(id) + ", targetVIN=" + text(targetVIN) +
           ", targetVINStatus=" + text(targetVINStatus) + ")";
}

std::string PreSupplyConfigurationWithLimitDTO::toString() const {
    return "PreSupplyConfigurationWithLimitDTO(preSupplyConfigurationsLimit=" +
           std::to_string(preSupplyConfigurationsLimit) + ", preSupplyConfigurations=" +
           listText(preSupplyConfigurations,
                    [](const PreSupplyConfigurationDTO& d) { return d.toString(); }) +
           ")";
}

std::string DeleteMultipleIdDTO::toString() const {
    return "DeleteMultipleIdDTO(idsToDelete=" +
           (idsToDelete
                ? listText(*idsToDelete, [](const std::optional<std::string>& id) { return text(id); })
                : std::string("null")) +
           ", deleteAll=" + (deleteAll ? "true" : "false") + ")";
}

std::string DeleteMultipleIdDTOResponse::toString() const {
    return "DeleteMultipleIdDTOResponse(id=" + text(id) + ", success=" + (success ? "true" : "false") +
           ", errorMessage=" + text(errorMessage) + ")";
}

std::string MultiplePreSupplyTargetVINRequest::toString() const {
    return "MultiplePreSupplyTargetVINRequest(targetVINs=" +
           (targetVINs
                ? listText(*targetVINs, [](const std::optional<std::string>& vin) { return text(vin); })
                : std::string("null")) +
           ", replaceVINs=" + (replaceVINs ? "true" : "false") + ")";
}

void fromJson(const common::boundary::JsonObject& json, MultiplePreSupplyTargetVINRequest& request) {
    request.targetVINs = json.textsOrNulls("targetVINs");
    request.replaceVINs = json.flag("replaceVINs").value_or(false);
}

void fromJson(const common::boundary::JsonObject& json, DeleteMultipleIdDTO& request) {
    request.idsToDelete = json.textsOrNulls("idsToDelete");
    request.deleteAll = json.flag("deleteAll").value_or(false);
}

nlohmann::ordered_json toJson(const PreSupplyConfigurationDTO& dto) {
    return {{"id", orNull(dto.id)},
            {"targetVIN", orNull(dto.targetVIN)},
            {"targetVINStatus", orNull(dto.targetVINStatus)}};
}

nlohmann::ordered_json toJson(const PreSupplyConfigurationWithLimitDTO& dto) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : dto.preSupplyConfigurations) list.push_back(toJson(entry));
    return {{"preSupplyConfigurationsLimit", dto.preSupplyConfigurationsLimit},
            {"preSupplyConfigurations", list}};
}

nlohmann::ordered_json toJson(const DeleteMultipleIdDTOResponse& dto) {
    return {{"id", orNull(dto.id)}, {"success", dto.success}, {"errorMessage", orNull(dto.errorMessage)}};
}

}  // namespace mervane::configuration

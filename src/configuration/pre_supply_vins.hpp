#pragma once

// The pre-supply VINs as the /configurations resource sees them: the value objects of the
// three requests and the operations the resource calls. The operations are the certificate
// update's (they create signing requests and download certificates), so this feature only
// declares them; the composition root hands the resource the implementation.
//
//   resource.setPreSupplyVins(&service);
//   auto entries = service.addPreSupplyVinsAndDownloadCertificates(request);

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mervane::common::boundary {
class JsonObject;
}

namespace mervane::configuration {

// Statuses travel by constant name ("PENDING", "FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID", ...).
struct PreSupplyConfigurationDTO {
    std::optional<std::string> id;  // none for a VIN that was not stored
    std::optional<std::string> targetVIN;
    std::optional<std::string> targetVINStatus;
    std::string toString() const;
};

struct PreSupplyConfigurationWithLimitDTO {
    std::int32_t preSupplyConfigurationsLimit = 0;
    std::vector<PreSupplyConfigurationDTO> preSupplyConfigurations;
    std::string toString() const;
};

// An absent list, or an absent entry in it, is kept as absent: the service decides.
struct MultiplePreSupplyTargetVINRequest {
    std::optional<std::vector<std::optional<std::string>>> targetVINs;
    bool replaceVINs = false;
    std::string toString() const;
};

struct DeleteMultipleIdDTO {
    std::optional<std::vector<std::optional<std::string>>> idsToDelete;
    bool deleteAll = false;
    std::string toString() const;
};

struct DeleteMultipleIdDTOResponse {
    std::optional<std::string> id;
    bool success = false;
    std::optional<std::string> errorMessage;
    std::string toString() const;
};

// Read by the one body reader; a list member that is no list of texts (null entries allowed)
// does not fit.
void fromJson(const common::boundary::JsonObject& json, MultiplePreSupplyTargetVINRequest& request);
void fromJson(const common::boundary::JsonObject& json, DeleteMultipleIdDTO& request);

nlohmann::ordered_json toJson(const PreSupplyConfigurationDTO& dto);
nlohmann::ordered_json toJson(const PreSupplyConfigurationWithLimitDTO& dto);
nlohmann::ordered_json toJson(const DeleteMultipleIdDTOResponse& dto);

class PreSupplyVins {
public:
    virtual ~PreSupplyVins() = default;
    // One entry per distinct requested VIN: the invalid ones, those already stored, those over
    // the limit (the last requested first), then the stored ones, each with its status after
    // the refresh. KAVROCertificateException "No user logged in." for the default user.
    virtual std::vector<PreSupplyConfigurationDTO> addPreSupplyVinsAndDownloadCertificates(
        const MultiplePreSupplyTargetVINRequest& request) = 0;
    virtual PreSupplyConfigurationWithLimitDTO getPreSupplyConfigurations() = 0;
    // MervaneConfigurationException without delete-all and without identifiers.
    virtual std::vector<DeleteMultipleIdDTOResponse> deleteMultiplePreSupplyConfiguration(
        const std::optional<std::vector<std::optional<std::string>>>& ids, bool deleteAll) = 0;
    // MervaneConfigurationNotFoundException for an identifier the user has no record of.
    virtual PreSupplyConfigurationDTO deletePreSupplyConfiguration(const std::string& id) = 0;
};

}  // namespace mervane::configuration

#include "certificates/update/update_records.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace mervane::certificates::update {

namespace {

struct StepNames {
    std::string_view name;
    std::string_view key;
};

constexpr std::array<StepNames, 16> STEPS{{
    {"RETRIEVE_BACKEND_IDENTIFIERS", "updateCertificatesStepRetrieveBackendIdentifiers"},
    {"RETRIEVE_BACKENDS", "updateCertificatesStepRetrieveBackends"},
    {"UPDATE_BACKENDS", "updateCertificatesStepUpdateBackends"},
    {"RETRIEVE_PERMISSIONS", "updateCertificatesStepRetrievePermissions"},
    {"CREATE_CSRS", "updateCertificatesStepCreateCSRs"},
    {"DOWNLOAD_DIAGNOSTIC_CERTIFICATES", "updateCertificatesStepDownloadDiagnosticCertificates"},
    {"DOWNLOAD_OTHER_CERTIFICATES", "updateCertificatesStepDownloadOtherCertificates"},
    {"CREATE_ENHANCED_CSRS", "updateCertificatesStepCreateEnhancedCSRs"},
    {"DOWNLOAD_ENHANCED_CERTIFICATES", "updateCertificatesStepDownloadEnhancedCertificates"},
    {"COLLECTING_TIME_AND_SECOCIS_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS",
     "collectingTimeAndSecocisCSRsNotCreatedBasedOnPermissions"},
    {"DOWNLOAD_TIME_AND_SECOCSI_CERTIFICATE_USING_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS",
     "dowloadingTimeAndSecocisCertificateUsingCSRsNotCreateBasedOnPermissions"},
    {"DOWNLOAD_CERTIFICATES", "updateCertificatesStepDownloadCertificates"},
    {"DOWNLOAD_LINK_CERTIFICATES", "updateCertificatesStepDownloadLinkCertificates"},
    {"UPDATE_NON_VSM_CERTIFICATES", "updateCertificatesStepUpdateNonVSMCertificates"},
    {"NONE", "updateCertificatesStepNone"},
    {"DOWNLOAD_ETM_REPLACEMENT_PACKAGES", "updateDownloadingEtmReplacementPackages"},
}};

}  // namespace

std::string_view toString(UpdateType type) {
    switch (type) {
        case UpdateType::FULL:
            return "FULL";
        case UpdateType::DIFFERENTIAL:
            return "DIFFERENTIAL";
        case UpdateType::ZK_NO_MAPPING:
            return "ZK_NO_MAPPING";
    }
    return "FULL";
}

std::string_view toString(UpdateStatus status) {
    switch (status) {
        case UpdateStatus::RUNNING:
            return "RUNNING";
        case UpdateStatus::NOT_RUNNING:
            return "NOT_RUNNING";
        case UpdateStatus::PAUSED:
            return "PAUSED";
    }
    return "NOT_RUNNING";
}

std::string_view messageKey(UpdateStatus status) {
    switch (status) {
        case UpdateStatus::RUNNING:
            return "updateCertificatesStatusRunning";
        case UpdateStatus::NOT_RUNNING:
            return "updateCertificatesStatusNotRunning";
        case UpdateStatus::PAUSED:
            return "updateCertificatesStatusPause";
    }
    return "updateCertificatesStatusNotRunning";
}

std::string_view toString(UpdateSteps step) { return STEPS.at(static_cast<std::size_t>(step)).name; }

std::string_view messageKey(UpdateSteps step) { return STEPS.at(static_cast<std::size_t>(step)).key; }

void to_json(nlohmann::json& json, const UpdateDetails& details) {
    json = nlohmann::json::object();
    json["step"] = std::string(toString(details.step));
    json["message"] = details.message;
    json["messageArguments"] =
        details.messageArguments ? nlohmann::json(*details.messageArguments) : nlohmann::json(nullptr);
    json["error"] = details.error;
}

}  // namespace mervane::certificates::update

#pragma once

// The records of the certificate update's progress: its status, its kind, the sixteen progress
// steps with their message keys, and one progress entry as the browser reads it.
//
//   UpdateDetails entry{UpdateSteps::CREATE_CSRS, "updateRequestBackendIdentifiers"};
//   nlohmann::json(entry)  // {"error":false,"message":"...","messageArguments":null,"step":"CREATE_CSRS"}

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/integration/pki_update_session.hpp"

namespace mervane::certificates::update {

// RUNNING, NOT_RUNNING, PAUSED: the one status type the PKI client shares.
using UpdateStatus = integration::UpdateStatus;

// Written by its constant name.
enum class UpdateType { FULL, DIFFERENTIAL, ZK_NO_MAPPING };

// In declaration order; the order is part of what the browser shows.
enum class UpdateSteps {
    RETRIEVE_BACKEND_IDENTIFIERS,
    RETRIEVE_BACKENDS,
    UPDATE_BACKENDS,
    RETRIEVE_PERMISSIONS,
    CREATE_CSRS,
    DOWNLOAD_DIAGNOSTIC_CERTIFICATES,
    DOWNLOAD_OTHER_CERTIFICATES,
    CREATE_ENHANCED_CSRS,
    DOWNLOAD_ENHANCED_CERTIFICATES,
    COLLECTING_TIME_AND_SECOCIS_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS,
    DOWNLOAD_TIME_AND_SECOCSI_CERTIFICATE_USING_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS,
    DOWNLOAD_CERTIFICATES,
    DOWNLOAD_LINK_CERTIFICATES,
    UPDATE_NON_VSM_CERTIFICATES,
    NONE,
    DOWNLOAD_ETM_REPLACEMENT_PACKAGES,
};

std::string_view toString(UpdateType type);
std::string_view toString(UpdateStatus status);
std::string_view toString(UpdateSteps step);
// The message key of the status text ("updateCertificatesStatusRunning", ...).
std::string_view messageKey(UpdateStatus status);
// The message key of the step's text ("updateCertificatesStepNone", ...).
std::string_view messageKey(UpdateSteps step);

// One progress entry. `message` is a message key for the tasks' entries (the reader resolves it
// in its language) and a finished text for error entries.
struct UpdateDetails {
    UpdateSteps step = UpdateSteps::NONE;
    std::string message;
    // Never filled by the session: written as null.
    std::optional<std::vector<std::string>> messageArguments;
    bool error = false;
};

void to_json(nlohmann::json& json, const UpdateDetails& details);

}  // namespace mervane::certificates::update

#pragma once

// The pre-supply VINs of the logged-in user: listing, adding with the download of the
// certificates the user's dynamic permissions allow for the new VINs, and deleting. The
// /configurations resource reaches it through configuration::PreSupplyVins.
//
//   MervanePreSupplyVinService service(wiring, differentialCsrs, statuses, progress);
//   auto entries = service.addPreSupplyVinsAndDownloadCertificates(request);
//
// Adding decides every entry in memory first (VINs compare ignoring case, for duplicates in the
// request and against the stored ones), then creates the signing requests for the new VINs that
// no certificate of the user covers yet, downloads and imports each request's certificate (each
// import committing on its own, the progress pushed after each), and only then stores the new
// VIN rows (after deleting the old ones when asked to replace them) and refreshes every
// status, in one transaction: a row written first would hold the write lock that the imports
// wait for. A failure on the way leaves this call's rows unstored and what was imported in
// place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "certificates/update/task/create_csrs_under_backend_task.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/task/update_pre_supply_configurations_task.hpp"
#include "configuration/pre_supply_vins.hpp"

namespace mervane::certificates::update::task {

class MervanePreSupplyVinService : public configuration::PreSupplyVins {
public:
    static constexpr const char* CLASS_NAME = "MervaneConfigurationsService";
    static constexpr const char* LIMIT_KEY = "pre.supply.configuration.limit";
    static constexpr std::int32_t DEFAULT_LIMIT = 10;

    // `progress` gets (requests completed, total requests); the limit is read here, once.
    using Progress = std::function<void(std::int32_t completed, std::int32_t total)>;
    MervanePreSupplyVinService(const TaskWiring& w, AbstractCreateCSRsUnderBackendTask& csrs,
                               MervaneUpdatePreSupplyConfigurationsTask& statuses, Progress progress);

    std::vector<configuration::PreSupplyConfigurationDTO> addPreSupplyVinsAndDownloadCertificates(
        const configuration::MultiplePreSupplyTargetVINRequest& request) override;
    configuration::PreSupplyConfigurationWithLimitDTO getPreSupplyConfigurations() override;
    std::vector<configuration::DeleteMultipleIdDTOResponse> deleteMultiplePreSupplyConfiguration(
        const std::optional<std::vector<std::optional<std::string>>>& ids, bool deleteAll) override;
    configuration::PreSupplyConfigurationDTO deletePreSupplyConfiguration(const std::string& id) override;

    // KAVROCertificateException "No user logged in." (WARNING 000277X) for the default user.
    void isUserLoggedIn();
    // The dynamic permissions with a VIN and no ECU from the signing request, outranked ones removed.
    std::vector<Permission> getPermissionsForPreSupplyVinCertificateDownload();
    // Per backend CA of the user, permission and VIN not yet covered by a certificate of the user.
    PkiRequests getCertificateRequests(const std::vector<std::string>& vins,
                                       std::vector<Permission>& permissions);

    std::int32_t limit() const { return limit_; }

private:
    // Inside the caller's transaction: a refusal leaves it usable for the next identifier.
    configuration::PreSupplyConfigurationDTO deleteOne(const std::string& id);

    const TaskWiring& w_;
    AbstractCreateCSRsUnderBackendTask& csrs_;
    MervaneUpdatePreSupplyConfigurationsTask& statuses_;
    Progress progress_;
    std::int32_t limit_;
};

}  // namespace mervane::certificates::update::task

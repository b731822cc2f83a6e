#include "certificates/update/task/pre_supply_vin_service.hpp"

#include <charconv>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
using configuration::DeleteMultipleIdDTOResponse;
using configuration::PreSupplyConfigurationDTO;
using entity::PreSupplyConfigurationStatus;
namespace ascii = common::control::ascii;

bool validVin(const std::string& vin) {
    return vin.size() == 17 && std::all_of(vin.begin(), vin.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '?';
           });
}

bool containsIgnoringCase(const std::vector<std::string>& list, const std::string& value) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& v) { return ascii::equalsIgnoringCase(v, value); });
}

PreSupplyConfigurationDTO entry(std::optional<std::string> vin, PreSupplyConfigurationStatus status,
                                std::optional<std::string> id = std::nullopt) {
    return {std::move(id), std::move(vin), std::string(entity::name(status))};
}

PreSupplyConfigurationDTO dtoOf(const entity::PreSupplyConfiguration& row) {
    return {row.entityId, row.targetVIN,
            std::string(entity::name(row.targetVINStatus.value_or(PreSupplyConfigurationStatus::PENDING)))};
}

std::int32_t readLimit(const TaskWiring& w) {
    const std::string text = w.setting(MervanePreSupplyVinService::LIMIT_KEY);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return MervanePreSupplyVinService::DEFAULT_LIMIT;
    return value;
}

Permission permissionOf(const entity::PermissionEntity& e) {
    Permission p;
    p.entityId = e.getEntityId();
    p.enrollmentId = e.enrollmentId;
    p.validCAs = e.validCAs;
    p.targetECU = e.targetECU;
    p.targetVIN = e.targetVIN;
    p.renewal = e.renewal;
    p.pkiRole = e.pkiRole;
    p.userRole = e.userRole;
    p.requester = e.requester;
    p.assignee = e.assignee;
    p.assigner = e.assigner;
    p.lifetime = e.lifetime;
    p.review = e.review;
    p.uniqueECUID = e.uniqueECUID;
    p.specialECU = e.specialECU;
    std::vector<std::string> byCsr;
    if (e.targetVINDefinedByCsr) byCsr.emplace_back("targetVIN");
    if (e.targetECUDefinedByCsr) byCsr.emplace_back("targetECU");
    p.specifiedByCSR = byCsr;
    return p;
}

}  // namespace

MervanePreSupplyVinService::MervanePreSupplyVinService(const TaskWiring& w,
                                                       AbstractCreateCSRsUnderBackendTask& csrs,
                                                       MervaneUpdatePreSupplyConfigurationsTask& statuses,
                                                       Progress progress)
    : w_(w), csrs_(csrs), statuses_(statuses), progress_(std::move(progress)), limit_(readLimit(w)) {}

void MervanePreSupplyVinService::isUserLoggedIn() {
    if (!w_.users.isDefaultUser()) return;
    const common::control::KAVROCertificateException error(w_.messages.getMessage("logoutNoUserLoggedIn"));
    w_.logger.log(Level::WARNING, "000277X", error.what(), CLASS_NAME);
    throw error;
}

std::vector<Permission> MervanePreSupplyVinService::getPermissionsForPreSupplyVinCertificateDownload() {
    const auto user = w_.users.getCurrentUser();
    std::vector<Permission> permissions;
    for (const auto& e : w_.permissionRepository.getDynamicPermissions(user->getUserName().value_or(""))) {
        if (e->targetVINDefinedByCsr && !e->targetECUDefinedByCsr) permissions.push_back(permissionOf(*e));
    }
    w_.certificates.permissionRanking.removeLessPowerfulDynamicDiagnosticPermissions(permissions);
    return permissions;
}

PkiRequests MervanePreSupplyVinService::getCertificateRequests(const std::vector<std::string>& vins,
                                                               std::vector<Permission>& permissions) {
    const auto user = w_.users.getCurrentUser();
    // Only the current user's certificates: another user's certificate covers nothing here.
    const auto stored = w_.certificates.searchEngine.findCertificatesByUser<entity::Certificate>(user, true);
    std::vector<entity::CertificatePtr> backends;
    for (const auto& c : stored)
        if (c->getType() == entity::CertificateType::BACKEND_CA_CERTIFICATE) backends.push_back(c);
    PkiRequests requests;
    for (const auto& backend : backends) {
        const auto ski = backend->getSubjectKeyIdentifier();
        for (auto& permission : permissions) {
            for (const auto& vin : vins) {
                const bool covered =
                    std::any_of(stored.begin(), stored.end(), [&](const entity::CertificatePtr& c) {
                        const auto aki = c->getAuthorityKeyIdentifier();
                        const auto enrollment = c->store.enrollmentId;
                        const auto& targets = c->extensions.targetVIN;
                        if (!aki || !ski || !ascii::equalsIgnoringCase(*aki, *ski)) return false;
                        if (!enrollment || !permission.enrollmentId ||
                            !ascii::equalsIgnoringCase(*enrollment, *permission.enrollmentId))
                            return false;
                        if (!targets) return false;
                        const auto parts = ascii::splitKeepingEmpty(*targets, ",");
                        return std::find(parts.begin(), parts.end(), vin) != parts.end();
                    });
                if (covered) continue;
                Permission copy = permission;
                copy.targetVIN = std::vector<std::string>{vin};
                if (auto request =
                        csrs_.createPKICertificateRequestFromCSR(backend, copy, UpdateType::DIFFERENTIAL))
                    requests.push_back(std::move(request));
            }
        }
    }
    return requests;
}

std::vector<PreSupplyConfigurationDTO> MervanePreSupplyVinService::addPreSupplyVinsAndDownloadCertificates(
    const configuration::MultiplePreSupplyTargetVINRequest& request) {
    isUserLoggedIn();
    if (!request.targetVINs)
        throw common::control::MervaneConfigurationException(
            "The list of pre-supply VINs (targetVINs) is missing");
    const auto user = w_.users.getCurrentUser();
    if (request.replaceVINs)
        w_.logger.logToFile(Level::INFO, CLASS_NAME, "Deleting all existing Pre-supply VINs");

    // ---- the entries, decided in memory
    std::vector<PreSupplyConfigurationDTO> invalid, existing, overLimit;
    std::vector<std::string> seen;
    std::vector<std::string> valid;
    for (const auto& vin : *request.targetVINs) {
        if (vin && containsIgnoringCase(seen, *vin)) continue;
        if (vin) seen.push_back(*vin);
        if (!vin || !validVin(*vin)) {
            invalid.push_back(
                entry(vin, PreSupplyConfigurationStatus::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID));
            w_.logger.logToFile(Level::INFO, CLASS_NAME,
                                "Failed to add pre-supply VIN " + vin.value_or("null") + " as it is invalid");
            continue;
        }
        valid.push_back(*vin);
    }
    const auto stored = w_.transactions.run(db::Propagation::Required, [&] {
        return request.replaceVINs ? std::vector<entity::PreSupplyConfiguration>()
                                   : w_.preSupplyRepository.findConfigurationsByUser(user);
    });
    std::vector<std::string> storedVins;
    for (const auto& row : stored) {
        storedVins.push_back(row.targetVIN);
        if (!containsIgnoringCase(valid, row.targetVIN)) continue;
        existing.push_back(entry(
            row.targetVIN, PreSupplyConfigurationStatus::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_ALREADY_EXISTS));
        w_.logger.logToFile(Level::INFO, CLASS_NAME,
                            "Failed to add pre-supply VIN " + row.targetVIN + " as it already exists");
    }
    std::vector<std::string> fresh;
    for (const auto& vin : valid)
        if (!containsIgnoringCase(storedVins, vin)) fresh.push_back(vin);
    const auto total = static_cast<std::int64_t>(fresh.size()) + static_cast<std::int64_t>(stored.size());
    std::int64_t excess = std::min<std::int64_t>(total - limit_, static_cast<std::int64_t>(fresh.size()));
    for (; excess > 0; --excess) {
        overLimit.push_back(
            entry(fresh.back(), PreSupplyConfigurationStatus::FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED));
        w_.logger.logToFile(Level::INFO, CLASS_NAME,
                            "Failed to add pre-supply VIN " + fresh.back() + " as pre supply limit exceeded");
        fresh.pop_back();
    }
    for (auto& vin : fresh) vin = ascii::upperCase(vin);

    // ---- signing requests, downloads and imports, each import committing on its own
    PkiRequests requests;
    if (!fresh.empty()) {
        requests = w_.transactions.run(db::Propagation::RequiresNew, [&] {
            auto permissions = getPermissionsForPreSupplyVinCertificateDownload();
            return getCertificateRequests(fresh, permissions);
        });
    }
    const auto n = static_cast<std::int32_t>(requests.size());
    if (n == 0 && progress_) progress_(0, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const auto answer = w_.pki().downloadCertificates({requests[static_cast<std::size_t>(i)]});
        std::vector<std::string> texts;
        for (const auto& response : answer)
            if (response.certificate) texts.push_back(*response.certificate);
        w_.certificates.engine.importCertificatesFromBase64NewTransaction(texts, true, true);
        if (progress_) progress_(i + 1, n);
    }

    // ---- the rows and the statuses, in one transaction
    return w_.transactions.run(db::Propagation::Required, [&] {
        std::vector<PreSupplyConfigurationDTO> added;
        if (request.replaceVINs) w_.preSupplyRepository.deleteConfigurationsByUser(user);
        for (const auto& vin : fresh) {
            const auto row = w_.preSupplyRepository.create(
                {"", user->getEntityId().value_or(""), vin, PreSupplyConfigurationStatus::PENDING});
            w_.logger.logToFile(Level::INFO, CLASS_NAME,
                                "Pre supply configuration for VIN " + vin + " added successfully.");
            added.push_back(dtoOf(row));
        }
        statuses_.updatePreSupplyVINsStatus();
        std::vector<PreSupplyConfigurationDTO> result;
        for (auto* part : {&invalid, &existing, &overLimit, &added})
            result.insert(result.end(), part->begin(), part->end());
        const auto rows = w_.preSupplyRepository.findConfigurationsByUser(user);
        for (auto& e : result) {
            if (!e.targetVIN) continue;
            for (const auto& row : rows) {
                if (!ascii::equalsIgnoringCase(row.targetVIN, *e.targetVIN)) continue;
                e.targetVINStatus = dtoOf(row).targetVINStatus;
                break;
            }
        }
        return result;
    });
}

configuration::PreSupplyConfigurationWithLimitDTO MervanePreSupplyVinService::getPreSupplyConfigurations() {
    isUserLoggedIn();
    return w_.transactions.run(db::Propagation::Required, [&] {
        configuration::PreSupplyConfigurationWithLimitDTO out;
        out.preSupplyConfigurationsLimit = limit_;
        for (const auto& row : w_.preSupplyRepository.findConfigurationsByUser(w_.users.getCurrentUser()))
            out.preSupplyConfigurations.push_back(dtoOf(row));
        return out;
    });
}

std::vector<DeleteMultipleIdDTOResponse> MervanePreSupplyVinService::deleteMultiplePreSupplyConfiguration(
    const std::optional<std::vector<std::optional<std::string>>>& ids, bool deleteAll) {
    isUserLoggedIn();
    return w_.transactions.run(db::Propagation::Required, [&] {
        std::vector<DeleteMultipleIdDTOResponse> out;
        if (deleteAll) {
            w_.preSupplyRepository.deleteConfigurationsByUser(w_.users.getCurrentUser());
            w_.logger.log(Level::INFO, "000733",
                          "All pre supply configurations deleted successfully for the logged-in user.",
                          CLASS_NAME);
            return out;
        }
        if (!ids || ids->empty()) {
            const std::string text = "Pre-supply configuration ids are empty";
            w_.logger.log(Level::INFO, "000732", text, CLASS_NAME);
            throw common::control::MervaneConfigurationException(text);
        }
        for (const auto& id : *ids) {
            if (!id) continue;
            try {
                out.push_back({deleteOne(*id).id, true, std::nullopt});
            } catch (const configuration::MervaneConfigurationNotFoundException& e) {
                out.push_back({*id, false, std::string(e.what())});
                w_.logger.log(Level::INFO, "000732",
                              "Pre supply configuration not found for given id : " + *id, CLASS_NAME);
            }
        }
        return out;
    });
}

PreSupplyConfigurationDTO MervanePreSupplyVinService::deletePreSupplyConfiguration(const std::string& id) {
    return w_.transactions.run(db::Propagation::Required, [&] { return deleteOne(id); });
}

PreSupplyConfigurationDTO MervanePreSupplyVinService::deleteOne(const std::string& id) {
    {
        const auto found = w_.preSupplyRepository.findByIdAndUser(id, w_.users.getCurrentUser());
        if (!found) {
            const std::string text = "Pre supply configuration not found for given id : " + id;
            w_.logger.log(Level::INFO, "000731", text, CLASS_NAME);
            throw configuration::MervaneConfigurationNotFoundException(text);
        }
        if (w_.preSupplyRepository.deleteById(found->entityId) == 0) {
            const std::string text = "Pre supply configuration could not be deleted for the given id : " + id;
            w_.logger.log(Level::INFO, "000731", text, CLASS_NAME);
            throw common::control::MervaneConfigurationException(text);
        }
        w_.logger.log(Level::INFO, "000731",
                      "Pre supply configuration deleted successfully for VIN " + found->targetVIN +
                          " (ID: " + id + "). ",
                      CLASS_NAME);
        return dtoOf(*found);
    }
}

}  // namespace mervane::certificates::update::task

/*
 * Downloads the catalogue of ETM root replacement packages, has stored packages deleted according
 * to it and imports a detailed package for each matching diagnostic certificate. The catalogue
 * loses its invalid entries right after the download, and only the rest drives the deletions and
 * the search for holders. One user role, chosen before the first entry is handled, narrows that
 * search for the whole catalogue. A package that fails is logged and skipped, whereas a failure of
 * the catalogue download, the role choice, the deletions or the holder search ends the step.
 */
#include "certificates/update/task/download_etm_rrp_task.hpp"

#include "certificates/control/chain/delete_certificates_engine.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/pki_json.hpp"
#include "certificates/replacement/etm_root_replacement_package_builders.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "certificates/update/update_text.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;

// The replacement parts are optional in the wiring and are tested at use, so their absence shows
// only once a package reaches validation or import.
replacement::ReplacementComponents& replacementOf(const TaskWiring& w) {
    if (!w.replacement)
        throw common::control::KAVROException(
            "The ETM root replacement packages are not wired into the update");
    return *w.replacement;
}

std::string emptyFieldsMessage(const std::optional<std::string>& id) {
    return "Mandatory fields from ETM RRP response with catalogue id: " + id.value_or("null") +
           " from PKI are empty";
}

// True for empty text as well, since std::all_of holds for an empty range. The parameter is
// unsigned char because std::isspace is undefined for negative values, which bytes above 127 can
// become as plain char.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

MervaneDownloadETMRRPTask::MervaneDownloadETMRRPTask(const TaskWiring& w) : w_(w) {}

std::string MervaneDownloadETMRRPTask::en(const char* key, const UpdateRun& run) const {
    return w_.messages.getEnglishMessage(key,
                                         common::control::MessageArgs({std::string(toString(run.type))}));
}

void MervaneDownloadETMRRPTask::downloadListWithDetails(const UpdateRun& run,
                                                        const std::vector<Permission>& permissions,
                                                        const DownloadedCertificates& downloaded) {
    if (!w_.session.isRunning(run)) return;
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_ETM_REPLACEMENT_PACKAGES,
                          "updateStartDownloadingEtmReplacementPackages");
    w_.logger.log(Level::INFO, "000239", en("updateStartDownloadingEtmReplacementPackages", run), CLASS_NAME);

    // Only asks whether something arrived: {{}, {}} skips the PKI altogether, {{}, {c}} goes on.
    // The certificates themselves are not passed along; the holders are searched for in the store
    // later.
    const bool anyDownloaded = std::any_of(downloaded.begin(), downloaded.end(),
                                           [](const auto& certificates) { return !certificates.empty(); });
    // Stays empty when nothing was downloaded, and is still added as the step's result.
    Packages result;
    if (anyDownloaded) result = downloadRRPsWithUserRole(executeGetRRPListFromPKI(), permissions);

    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_ETM_REPLACEMENT_PACKAGES,
                          "updateStopDownloadingEtmReplacementPackages");
    w_.session.addStepResult(UpdateSteps::DOWNLOAD_ETM_REPLACEMENT_PACKAGES, result);
    w_.session.resetRetries();
    w_.logger.log(Level::INFO, "000240", en("updateStopDownloadingEtmReplacementPackages", run), CLASS_NAME);
}

// The transaction ends with the filtered catalogue, before any package is handled.
Catalogue MervaneDownloadETMRRPTask::executeGetRRPListFromPKI() {
    return w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.logger.log(Level::INFO, "000060", "Downloading ETM RRP catalogue from PKI...", CLASS_NAME);
        const Catalogue received = w_.pki().downloadRRPList();
        // Logged before the filter, so the record also shows the entries that are dropped next.
        w_.logger.log(
            Level::INFO, "000062",
            "Received ETM RRP catalogue from PKI: " + integration::pki_json::writeList(received).dump(),
            CLASS_NAME);
        return findCertificateETMRootReplement(received);
    });
}

// An entry dropped here is also missing from the list that the deletions in
// downloadRRPsWithUserRole work with.
Catalogue MervaneDownloadETMRRPTask::findCertificateETMRootReplement(const Catalogue& catalogue) {
    Catalogue valid;
    for (const auto& entry : catalogue) {
        if (!entry.isInvalid()) {
            valid.push_back(entry);
            continue;
        }
        w_.logger.log(Level::INFO, "000501X", emptyFieldsMessage(entry.id), CLASS_NAME);
    }
    return valid;
}

// The order of the user's configuration decides, not that of the permissions: with roles {A, B}
// and the value "C,B,A" the result is B.
std::string MervaneDownloadETMRRPTask::findHighPriorityUserRole(const std::vector<Permission>& permissions) {
    std::vector<std::string> codes;
    std::vector<std::string> roles;
    for (const auto& permission : permissions) {
        if (!permission.userRole || blank(*permission.userRole)) continue;
        // Compares the raw codes, so each is translated once. Two codes that give the same role
        // merely put it in the list twice, which does not change the search.
        if (std::find(codes.begin(), codes.end(), *permission.userRole) != codes.end()) continue;
        codes.push_back(*permission.userRole);
        roles.push_back(control::search::certificate_util::getUserRoleFromPermission(permission.userRole));
    }
    const auto user = w_.users.getCurrentUser();
    const auto row = configuration::user_configuration::getConfigurationForUser(*user, "USER_ROLE", w_.logger,
                                                                                w_.messages);
    const std::string value = row->getConfigValue().value_or("");
    // Split at every ",", pieces as they are: " Engineering" never matches "Engineering".
    for (const std::string& piece : common::control::ascii::splitKeepingEmpty(value, ",")) {
        // The blank test keeps an empty piece, as in "A,,B", from matching a role whose text is
        // empty.
        if (!blank(piece) && std::find(roles.begin(), roles.end(), piece) != roles.end()) return piece;
    }
    // Also the end for a user without a configured value. As the role is chosen first, nothing has
    // been deleted or imported by then.
    throw common::control::KAVROCertificateException(
        "No user role of the permissions is in the user's role priority (USER_ROLE)");
}

// The PKI is asked before the transaction block opens, so the block covers just the lookup, the
// check and the import.
entity::ETMRootReplacementPackagePtr MervaneDownloadETMRRPTask::packageFor(
    const integration::CertificateETMRootReplacementPackageResult& entry,
    const entity::CertificatePtr& holder, const entity::UserPtr& user) {
    // Holds base64 text of the certificate's bytes, the form that addPEMHeader is given to build
    // the PEM holder.
    const std::string der =
        common::control::base64::encode(w_.certificates.factory.getCertificateBytes(*holder));
    integration::PkiRRPDetailsHolderRequest request;
    request.holder = crypto::certificate_crypto::addPEMHeader(der);
    const auto details = w_.pki().downloadRRPDetails(entry.id.value_or(""), request);
    if (details.isInvalid()) throw entity::InvalidETMRRPDetailException(emptyFieldsMessage(entry.id));
    return w_.transactions.run(db::Propagation::Required, [&] {
        // The holder as this transaction holds it, with its issuer, which the check reads.
        auto current = w_.certificates.searchEngine.findCertificateById(user, holder->getEntityId());
        // Falls back to the record from the earlier search when the lookup by id finds nothing.
        if (!current) current = holder;
        auto package = replacement::packageFromCatalogue(entry, details, current, user);
        // Must stay ahead of the import: a refusal leaves the block by exception, and the package
        // is not stored.
        validateETMRRPDetail(*package);
        replacementOf(w_).packagesEngine.importRRPWithDetails(package);
        return package;
    });
}

Packages MervaneDownloadETMRRPTask::downloadRRPsWithUserRole(const Catalogue& catalogue,
                                                             const std::vector<Permission>& permissions) {
    const std::string role = findHighPriorityUserRole(permissions);
    // Lists the whole catalogue, inactive entries included, because the deletions compare against
    // all of it and not just the entry at hand.
    std::vector<control::chain::RrpCatalogueEntry> entries;
    for (const auto& entry : catalogue) entries.push_back({entry.id, entry.active});
    Packages result;
    // With an empty catalogue, or one whose entries were all invalid, the loop does not run and so
    // nothing is deleted.
    for (const auto& entry : catalogue) {
        // Again for every entry, as the catalogue's own order gives them; later runs find nothing.
        w_.certificates.deleteEngine.deleteMissingRRPs(entries);
        w_.certificates.deleteEngine.deleteInactiveRRPs(entries);
        // Comes after the deletions, so a catalogue with only inactive entries still triggers
        // them.
        if (!entry.active) continue;
        const auto user = w_.users.getCurrentUser();
        const auto holders = w_.transactions.run(db::Propagation::Required, [&] {
            return w_.certificates.searchEngine.findDiagnosticCertificateByAKI(
                user, entry.kavroSigningBackendSki, role);
        });
        for (const auto& holder : holders) {
            // Caught per holder, so one failure costs one package: two active entries with two
            // holders each and one refusal give three packages.
            try {
                result.push_back(packageFor(entry, holder, user));
            } catch (const std::exception& error) {
                w_.logger.log(Level::INFO, "000710X", error.what(), CLASS_NAME);
            }
        }
    }
    return result;
}

// Returns nothing, so a refusal can reach packageFor only as an exception.
void MervaneDownloadETMRRPTask::validateETMRRPDetail(const entity::ETMRootReplacementPackage& package) {
    replacementOf(w_).detailValidator.validateETMRRPDetail(package);
}

}  // namespace mervane::certificates::update::task

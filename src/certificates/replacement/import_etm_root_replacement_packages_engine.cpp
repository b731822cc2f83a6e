/*
 * Writes packages through the repository and turns each write into the result row that the calling
 * import shows. The create paths share one store-if-absent step, while the update path writes
 * without that lookup. Write and result are made inside one transaction block, so an exception
 * from either leaves through the transaction manager.
 */
#include "certificates/replacement/import_etm_root_replacement_packages_engine.hpp"

#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::replacement {

ImportETMRootReplacementPackagesEngine::ImportETMRootReplacementPackagesEngine(
    db::TransactionManager& transactions, ETMRootReplacementPackageRepository& repository,
    const common::control::MetadataManager& messages, CurrentUser currentUser)
    : transactions_(transactions),
      repository_(repository),
      messages_(messages),
      currentUser_(std::move(currentUser)) {}

// Has to be called inside a transaction block, as the create methods do, so that the lookup and
// the insert belong together. An absent catalogue id, user or holder is looked up as an empty
// string.
void ImportETMRootReplacementPackagesEngine::storeOnce(const ETMRootReplacementPackagePtr& package) {
    const auto user = currentUser_();
    const std::string catalogueId = package->catalogueId.value_or(std::string());
    const std::string userId = user ? user->getEntityId().value_or(std::string()) : std::string();
    const std::string holderId = package->getDiagParentId().value_or(std::string());
    if (repository_.getRRPs(catalogueId, userId, holderId).empty()) repository_.create(package);
}

std::string ImportETMRootReplacementPackagesEngine::importedMessage(
    const ETMRootReplacementPackage& package) const {
    return messages_.getMessage("etmRrpImportedSuccessfully",
                                std::vector<std::string>{package.catalogueId.value_or("null")});
}

// The row is filled from the package passed in, not from a stored record, so a repeated import
// answers with the values of the new input. Without a holder the serial number stays unset.
entity::RRPImportResult ImportETMRootReplacementPackagesEngine::imported(
    const ETMRootReplacementPackage& package) const {
    entity::RRPImportResult row;
    row.id = package.catalogueId;
    if (const auto holder = package.getDiagParent()) row.serialNumberHolderCert = holder->x509.serialNo;
    row.backendSubjectKeyIdentifierKavro = package.kavroSigningBackendSki;
    row.message = importedMessage(package);
    row.isSuccess = true;
    return row;
}

entity::RRPImportResult ImportETMRootReplacementPackagesEngine::createRRPWithDetails(
    const ETMRootReplacementPackagePtr& package) {
    return transactions_.run(db::Propagation::Required, [&] {
        storeOnce(package);
        return imported(*package);
    });
}

entity::RRPImportResult ImportETMRootReplacementPackagesEngine::importRRPWithDetails(
    const ETMRootReplacementPackagePtr& package) {
    return createRRPWithDetails(package);
}

entity::ImportRRPV3Result ImportETMRootReplacementPackagesEngine::createRRPV3WithDetails(
    const ETMRootReplacementPackagePtr& package) {
    return transactions_.run(db::Propagation::Required, [&] {
        storeOnce(package);
        return entity::ImportRRPV3Result(package->catalogueId, importedMessage(*package), true);
    });
}

entity::RRPImportResult ImportETMRootReplacementPackagesEngine::updateRRPWithDetails(
    const ETMRootReplacementPackagePtr& package) {
    return transactions_.run(db::Propagation::Required, [&] {
        // No storeOnce here: it would find the stored record and skip the write.
        repository_.update(package);
        return imported(*package);
    });
}

}  // namespace mervane::certificates::replacement

#pragma once

// Stores ETM root replacement packages for the current user. Each operation joins the caller's
// transaction or starts one. A package whose catalogue id the user already has under the same
// holder is not stored again, and the answer is the same success: the stored record stays.

#include <functional>

#include "certificates/entity/request_records.hpp"
#include "certificates/repository/etm_root_replacement_package_repository.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::certificates::replacement {

using entity::ETMRootReplacementPackage;
using entity::ETMRootReplacementPackagePtr;
using repository::ETMRootReplacementPackageRepository;

class ImportETMRootReplacementPackagesEngine {
public:
    using CurrentUser = std::function<entity::UserPtr()>;

    ImportETMRootReplacementPackagesEngine(db::TransactionManager& transactions,
                                           ETMRootReplacementPackageRepository& repository,
                                           const common::control::MetadataManager& messages,
                                           CurrentUser currentUser);

    // For the import of signature-module packages.
    entity::RRPImportResult createRRPWithDetails(const ETMRootReplacementPackagePtr& package);
    // For the download of the PKI catalogue; the same behaviour.
    entity::RRPImportResult importRRPWithDetails(const ETMRootReplacementPackagePtr& package);
    // For the version-3 import.
    entity::ImportRRPV3Result createRRPV3WithDetails(const ETMRootReplacementPackagePtr& package);
    // Stores the changes of a package that is stored already.
    entity::RRPImportResult updateRRPWithDetails(const ETMRootReplacementPackagePtr& package);

private:
    void storeOnce(const ETMRootReplacementPackagePtr& package);
    std::string importedMessage(const ETMRootReplacementPackage& package) const;
    entity::RRPImportResult imported(const ETMRootReplacementPackage& package) const;

    db::TransactionManager& transactions_;
    ETMRootReplacementPackageRepository& repository_;
    const common::control::MetadataManager& messages_;
    CurrentUser currentUser_;
};

}  // namespace mervane::certificates::replacement
